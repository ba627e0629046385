#!/bin/sh
# Run by a unit of the container's systemd at boot: installs the package as an administrator
# would and checks what systemd makes of the service. One line per check in /mnt/out/log, the
# word PASS in /mnt/out/result when all held; the container powers off either way.
exec >/mnt/out/log 2>&1
set -u
failed=0
check() { # WHAT COMMAND...
  what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; failed=1; fi
}
prop() { systemctl show -P "$1" corvane.service; }
# until SECONDS COMMAND...: the command holds within the deadline (which only catches a hang).
until_true() {
  n=$(($1 * 10)); shift
  while [ "$n" -gt 0 ]; do "$@" && return 0; sleep 0.1; n=$((n - 1)); done
  return 1
}
active() { [ "$(prop ActiveState)" = active ]; }
failed_for_good() { [ "$(prop ActiveState)" = failed ]; }
scrape() { printf 'GET /metrics HTTP/1.0\r\n\r\n' | nc -q 2 127.0.0.1 9105; }

check "dpkg -i" dpkg -i /mnt/test/corvane.deb
cp /usr/share/corvane/examples/demo/people.abk /var/lib/corvane/people.abk
sed -i 's|^#Addressbook : .*|Addressbook : /var/lib/corvane/people.abk|; s|^#Metrics : .*|Metrics : 127.0.0.1:9105|' \
  /etc/corvane/CORVANE.INI
# A shorter watchdog than the package's, so that a starved one is seen within seconds.
mkdir -p /etc/systemd/system/corvane.service.d
printf '[Service]\nWatchdogSec=8\n' >/etc/systemd/system/corvane.service.d/test.conf
systemctl daemon-reload
check "corvane-host --check" corvane-host --check --settings /etc/corvane
check "systemctl enable --now" systemctl enable --now corvane.service
check "active" until_true 30 active
check "ph through the service" sh -c 'ph -p 105 smith | grep -q "name: "'
check "status line" until_true 15 sh -c 'systemctl show -P StatusText corvane.service | grep -q "^Ready: .* 1 query"'
counted() { scrape | grep -qx "corvane_queries_processed_total 1"; }
check "metrics" counted
check "watchdog on" sh -c '[ "$(systemctl show -P WatchdogUSec corvane.service)" = 8s ]'
sleep 10
check "fed watchdog: still the first start" sh -c '[ "$(systemctl show -P NRestarts corvane.service)" = 0 ] && [ "$(systemctl show -P ActiveState corvane.service)" = active ]'

# A crash is restarted.
pid=$(prop MainPID)
systemctl kill -s KILL corvane.service
check "restarted after kill -9" until_true 30 sh -c '[ "$(systemctl show -P NRestarts corvane.service)" = 1 ] && [ "$(systemctl show -P ActiveState corvane.service)" = active ] && [ "$(systemctl show -P MainPID corvane.service)" != '"$pid"' ]'

# The listener fails (the port taken while the service was stopped): the watchdog starves, systemd
# restarts the host, which cannot bind and exits 1, and the unit then stays failed.
systemctl kill -s USR1 --kill-whom=main corvane.service
until_true 10 sh -c '! nc -z 127.0.0.1 105'
nc -l 105 >/dev/null &
holder=$!
sleep 0.5
systemctl kill -s USR2 --kill-whom=main corvane.service
check "failed after the watchdog and a start that cannot bind" until_true 90 failed_for_good
check "the watchdog ended the wedged one" sh -c 'journalctl -u corvane.service --no-pager | grep -qi "watchdog timeout"'
check "the reason is in the journal" sh -c 'journalctl -u corvane.service --no-pager | grep -Eq "cannot serve|bind to .* failed"'
check "the reason is an error in the journal" sh -c 'journalctl -p err -u corvane.service --no-pager | grep -q "cannot serve"'
check "the status lines are not" sh -c '! journalctl -p warning -u corvane.service --no-pager | grep -q "corvane-host: serving"'
check "no restart loop" sh -c '[ "$(systemctl show -P NRestarts corvane.service)" -le 3 ] && [ "$(systemctl show -P Result corvane.service)" = exit-code ]'
sleep 5
check "still failed" failed_for_good
kill "$holder"
systemctl reset-failed corvane.service
start_again() { systemctl start corvane.service && until_true 30 active; }
check "starts again once the port is free" start_again

# ph-web with a settings error exits 2: the unit fails once and is not restarted every 2 s.
echo "no-such-setting = 1" >>/etc/corvane/ph-web.conf
systemctl start corvane-web.service
check "web unit failed for good on a settings error" until_true 30 sh -c '[ "$(systemctl show -P ActiveState corvane-web.service)" = failed ]'
sleep 3 # longer than its RestartSec
check "web unit not restarted" sh -c '[ "$(systemctl show -P NRestarts corvane-web.service)" = 0 ] && [ "$(systemctl show -P ActiveState corvane-web.service)" = failed ]'

check "dpkg -P" dpkg -P corvane
check "enable link gone with purge" sh -c '[ ! -e /etc/systemd/system/multi-user.target.wants/corvane.service ] && [ ! -L /etc/systemd/system/multi-user.target.wants/corvane.service ]'
check "book and logs gone with purge" sh -c '[ ! -e /var/lib/corvane ] && [ ! -e /var/log/corvane ]'
check "user stays" getent passwd corvane

journalctl -u corvane.service --no-pager | tail -40
[ $failed = 0 ] && echo PASS >/mnt/out/result
systemctl poweroff
