#!/usr/bin/env bash
# Installs the build into a temporary prefix (through DESTDIR, as a package build does), moves
# the prefix elsewhere, and serves the installed demo with the installed host, asked by the
# installed ph. Nothing installed may name the source or build tree.
. "$(dirname "$0")/lib.sh"
build=$1 source=$2
DESTDIR=$scratch/stage cmake --install "$build" --prefix /opt/corvane --strip >/dev/null
mv "$scratch/stage/opt/corvane" "$scratch/moved"
p=$scratch/moved
for f in sbin/corvane-host bin/ph bin/ph-web bin/abook lib/corvane/corvaneh.so lib/corvane/libcorvane_platform.so \
         lib/corvane/WSOCK32.DLL share/corvane/fonts.conf share/corvane/examples/CORVANE.INI \
         share/corvane/examples/demo/people.abk share/man/man8/corvane-host.8.gz share/man/man1/ph.1.gz \
         share/man/man1/abook.1.gz share/man/man1/ph-web.1.gz share/man/man5/CORVANE.INI.5.gz \
         lib/systemd/system/corvane.service lib/systemd/system/corvane-web.service \
         etc/corvane/CORVANE.INI etc/corvane/ph-web.conf etc/logrotate.d/corvane share/doc/corvane/copyright \
         lib/systemd/system/corvane-sync.service lib/systemd/system/corvane-sync.timer \
         etc/corvane/sync.conf share/corvane/examples/sync.conf lib/tmpfiles.d/corvane.conf \
         var/log/corvane/transcripts; do
  [ -e "$p/$f" ] || fail "not installed: $f"
done
for c in corvane-host ph ph-web abook; do
  [ -e "$p/share/bash-completion/completions/$c" ] || fail "no bash completion for $c"
done
[ -e "$p/share/zsh/vendor-completions/_corvane" ] || fail "no zsh completion"
bash "$source/tests/unit/tools/completion_test.sh" "$p/share/bash-completion/completions/ph" >/dev/null ||
  fail "the installed bash completion does not complete"
[ -d "$p/var/lib/corvane" ] && [ -d "$p/var/log/corvane" ] || fail "no var directories"
[ ! -e "$p/bin/phbench" ] || fail "phbench is a development tool and is not installed"
grep -q "ExecStart=/opt/corvane/sbin/corvane-host --settings /opt/corvane/etc/corvane" \
  "$p/lib/systemd/system/corvane.service" || fail "unit names the wrong program"
grep -q "ExecStart=/opt/corvane/bin/ph-web --config /opt/corvane/etc/corvane/ph-web.conf" \
  "$p/lib/systemd/system/corvane-web.service" || fail "web unit names the wrong program"
# What is installed for the service names the places of this prefix, never the ones of /usr.
grep -qx "ReadWritePaths=/opt/corvane/var/log/corvane" "$p/lib/systemd/system/corvane.service" ||
  fail "the unit names another log directory"
grep -q "^/opt/corvane/var/log/corvane/\*.log {" "$p/etc/logrotate.d/corvane" || fail "logrotate names another log"
grep -qx "e /opt/corvane/var/log/corvane/transcripts - - - m:30d" "$p/lib/tmpfiles.d/corvane.conf" ||
  fail "the transcripts' age rule names another directory"
for ini in etc/corvane/CORVANE.INI share/corvane/examples/CORVANE.INI; do
  grep -qx "Logfile : /opt/corvane/var/log/corvane/activity.log" "$p/$ini" || fail "$ini names another log"
  grep -q "#Addressbook : /opt/corvane/var/lib/corvane/" "$p/$ini" || fail "$ini names another book place"
done
if grep -n -e " /var/" -e " /etc/" -e " /usr/" "$p/etc/corvane/CORVANE.INI" "$p/etc/logrotate.d/corvane" \
     "$p/lib/systemd/system/corvane.service"; then
  fail "the files above name places outside the prefix"
fi
grep -qx "ExecStart=/opt/corvane/bin/abook sync --config /opt/corvane/etc/corvane/sync.conf" \
  "$p/lib/systemd/system/corvane-sync.service" || fail "the sync unit names the wrong program"
if grep -rlF -e "$(cd "$build" && pwd)" -e "$(cd "$source" && pwd)" "$p"; then
  fail "the files above name the build or source tree"
fi

port=$(free_port)
demo_settings "$scratch/settings" "$port" "$p/share/corvane/examples/demo"
# Checked as whoever runs the test (as root the check would take on the package's user), and
# before the host takes the port, which the check tries to bind.
as_self=(); [ "$(id -u)" = 0 ] && as_self=(--user root)
"$p/sbin/corvane-host" --check "${as_self[@]}" --settings "$scratch/settings" >/dev/null || fail "--check of the demo"
# Only the installed libraries may be found: no LD_LIBRARY_PATH, nothing from the build.
env -u LD_LIBRARY_PATH "$p/sbin/corvane-host" --settings "$scratch/settings" >"$scratch/host.out" 2>&1 &
pids+=($!)
wait_for_line "$scratch/host.out" "corvane-host: serving" || fail "the installed host did not serve"
grep -q "lib/corvane" /proc/${pids[0]}/maps || fail "host not running on the installed libraries"
if grep "$(cd "$build" && pwd)" /proc/${pids[0]}/maps; then fail "host maps a file of the build"; fi
"$p/bin/ph" -p "$port" smith >"$scratch/ph.out" || { cat "$scratch/ph.out"; fail "ph found nothing"; }
grep -q "name: " "$scratch/ph.out" || fail "no match printed"
# The installed ph-web with the installed settings file, pointed at this host.
wport=$(free_port)
env -u LD_LIBRARY_PATH "$p/bin/ph-web" --config "$p/etc/corvane/ph-web.conf" --listen "127.0.0.1:$wport" \
  --server "127.0.0.1:$port" >"$scratch/web.out" 2>"$scratch/web.err" &
pids+=($!)
wait_for_line "$scratch/web.err" "ph-web: serving" || { cat "$scratch/web.err"; fail "the installed ph-web did not serve"; }
python3 -c 'import sys, urllib.request; sys.stdout.write(urllib.request.urlopen(sys.argv[1]).read().decode())' \
  "http://127.0.0.1:$wport/api/query?q=smith" >"$scratch/web.json" || fail "ph-web answered no query"
grep -q '"matches":\[{"name"' "$scratch/web.json" || { cat "$scratch/web.json"; fail "no match from ph-web"; }
kill -TERM "${pids[1]}"
wait "${pids[1]}" || fail "ph-web did not end with 0 on SIGTERM"
"$p/bin/abook" check "$p/share/corvane/examples/demo/people.abk" >/dev/null || fail "abook check"
kill -TERM "${pids[0]}"
wait "${pids[0]}" || fail "the host did not end with 0 on SIGTERM"
pids=()
echo "installed, moved and served from $p"
