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

check "dpkg -i of the server" dpkg -i /mnt/test/corvane.deb
# The root holds what the server needs and nothing of a desktop, so the install above shows that
# the server needs none of it; nothing of one is there afterwards either.
no_desktop() { ! dpkg-query -W -f '${Package}\n' | grep -E '^(libsdl2|libx11|libxcb|libwayland|libpulse|libasound|libcairo|libpango|libgtk)'; }
check "no desktop library with the server" no_desktop
check "dpkg -i of ph and ph-web" dpkg -i /mnt/test/corvane-ph.deb /mnt/test/corvane-web.deb
gui_says_package() { ! DISPLAY=:0 corvane-host --gui --settings /etc/corvane >/tmp/gui.out 2>&1 && grep -q "install the package corvane-gui" /tmp/gui.out; }
check "--gui without corvane-gui names the package" gui_says_package
cp /usr/share/corvane/examples/demo/people.abk /var/lib/corvane/people.abk
sed -i 's|^#Addressbook : .*|Addressbook : /var/lib/corvane/people.abk|; s|^#Metrics : .*|Metrics : 127.0.0.1:9105|;
        s|^#Session_Logging : |Session_Logging : |; s|^#Session_Logmode : 1|Session_Logmode : 1|' \
  /etc/corvane/CORVANE.INI
# The units' exposure as systemd-analyze rates it (0 to 10, lower is better): 2.0 at most.
exposure() { systemd-analyze security "$1" 2>/dev/null | sed -n 's/.*Overall exposure level for .*: \([0-9.]*\) .*/\1/p'; }
hardened() { e=$(exposure "$1"); echo "  $1: exposure $e"; [ -n "$e" ] && awk -v e="$e" 'BEGIN { exit !(e <= 2.0) }'; }
for unit in corvane.service corvane-sync.service corvane-web.service; do check "$unit hardened" hardened "$unit"; done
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
# Under the sandbox (UMask=0027) the logs are the service's and its group's alone.
transcript() { f=$(find /var/log/corvane/transcripts -type f | head -1); [ -n "$f" ] && [ "$(stat -c %a "$f")" = 640 ]; }
check "a transcript written, not for others to read" until_true 10 transcript
# The transcripts' age rule: one not written for 40 days goes, a fresh one stays.
aged_out() {
  t=/var/log/corvane/transcripts
  touch "$t/fresh.test" && touch -m -d '40 days ago' "$t/old.test" && systemd-tmpfiles --clean corvane.conf &&
    [ ! -e "$t/old.test" ] && [ -e "$t/fresh.test" ] && rm "$t/fresh.test"
}
check "transcripts age out after 30 days" aged_out
check "the activity log not for others to read" sh -c '[ "$(stat -c %a /var/log/corvane/activity.log)" = 640 ]'
pid=$(prop MainPID)
reloaded() { journalctl -u corvane.service --no-pager | grep -q "CORVANE.INI read again"; }
check "systemctl reload" systemctl reload corvane.service
check "reload read the settings again" until_true 10 reloaded
check "same process after the reload" sh -c '[ "$(systemctl show -P MainPID corvane.service)" = '"$pid"' ] && [ "$(systemctl show -P ActiveState corvane.service)" = active ]'
check "queries after the reload" sh -c 'ph -p 105 smith | grep -q "name: "'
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

# A password file the administrator made, as README and abook(1) say: purge leaves it (and so
# /etc/corvane) and removes the package's own settings.
install -m 0640 -o root -g corvane /dev/null /etc/corvane/sync.password
check "dpkg -P" dpkg -P corvane-web corvane-ph corvane
check "purge removed the package's settings" sh -c '[ ! -e /etc/corvane/CORVANE.INI ] && [ ! -e /etc/corvane/sync.conf ] && [ ! -e /etc/corvane/ph-web.conf ]'
check "purge left the administrator's password file" test -f /etc/corvane/sync.password
check "enable link gone with purge" sh -c '[ ! -e /etc/systemd/system/multi-user.target.wants/corvane.service ] && [ ! -L /etc/systemd/system/multi-user.target.wants/corvane.service ]'
check "book and logs gone with purge" sh -c '[ ! -e /var/lib/corvane ] && [ ! -e /var/log/corvane ]'
check "user stays" getent passwd corvane

# An upgrade from the previous version's packages (/mnt/test/previous/, a lower version number):
# the administrator's settings, book, logs and enabled state are kept, the running service is
# restarted on the new program, and dpkg asks nothing (no terminal is there to answer).
check "dpkg -i of the previous version" dpkg -i /mnt/test/previous/corvane.deb /mnt/test/previous/corvane-ph.deb \
  /mnt/test/previous/corvane-web.deb
cp /usr/share/corvane/examples/demo/people.abk /var/lib/corvane/people.abk
sed -i 's|^#Addressbook : .*|Addressbook : /var/lib/corvane/people.abk|; s|^#Timeout : 30|Timeout : 45|' \
  /etc/corvane/CORVANE.INI
echo "# the administrator's own line" >>/etc/corvane/sync.conf
systemctl enable --now corvane.service >/dev/null 2>&1
check "the previous version active" until_true 30 active
check "the previous version serves" sh -c 'ph -p 105 smith | grep -q "name: "'
sums() { md5sum /etc/corvane/CORVANE.INI /etc/corvane/sync.conf /var/lib/corvane/people.abk; }
kept() { sums | cmp -s - /tmp/sums.before; }
sums >/tmp/sums.before
log_lines=$(wc -l </var/log/corvane/activity.log)
old_pid=$(prop MainPID)
previous=$(dpkg-query -W -f '${Version}' corvane)
new=$(dpkg-deb -f /mnt/test/corvane.deb Version)
upgrade() { timeout 120 dpkg -i /mnt/test/corvane.deb /mnt/test/corvane-ph.deb /mnt/test/corvane-web.deb </dev/null >/tmp/upgrade.out 2>&1; }
check "upgrade $previous -> $new without a question" upgrade
sed 's/^/  /' /tmp/upgrade.out
check "no question about a configuration file" sh -c '! grep -q "Configuration file" /tmp/upgrade.out'
check "every package at the new version" sh -c 'for p in corvane corvane-ph corvane-web; do [ "$(dpkg-query -W -f "\${Version}" $p)" = '"$new"' ] || exit 1; done'
check "settings and book kept" kept
check "the log kept" sh -c '[ "$(wc -l </var/log/corvane/activity.log)" -ge '"$log_lines"' ]'
check "still enabled" sh -c '[ "$(systemctl is-enabled corvane.service)" = enabled ]'
# The process is a new one, running the program the new package installed (the old one's file
# is gone, so a process left running on it would show "(deleted)").
on_new_program() {
  pid=$(prop MainPID)
  [ "$pid" != 0 ] && [ "$pid" != "$old_pid" ] && [ "$(prop ActiveState)" = active ] &&
    [ "$(stat -L -c %i /proc/"$pid"/exe)" = "$(stat -c %i /usr/sbin/corvane-host)" ]
}
check "restarted on the new program" until_true 30 on_new_program
check "queries after the upgrade" sh -c 'ph -p 105 smith | grep -q "name: "'
check "dpkg -P after the upgrade" dpkg -P corvane-web corvane-ph corvane

journalctl -u corvane.service --no-pager | tail -40
[ $failed = 0 ] && echo PASS >/mnt/out/result
systemctl poweroff
