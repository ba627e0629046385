#!/usr/bin/env bash
# Installs the build into a temporary prefix (through DESTDIR, as a package build does), moves
# the prefix elsewhere, and serves the installed demo with the installed host, asked by the
# installed ph. Nothing installed may name the source or build tree.
. "$(dirname "$0")/lib.sh"
build=$1 source=$2
DESTDIR=$scratch/stage cmake --install "$build" --prefix /opt/corvane --strip >/dev/null
mv "$scratch/stage/opt/corvane" "$scratch/moved"
p=$scratch/moved
for f in bin/corvane-host bin/ph bin/abook lib/corvane/corvaneh.so lib/corvane/libcorvane_platform.so \
         lib/corvane/WSOCK32.DLL share/corvane/fonts.conf share/corvane/examples/CORVANE.INI \
         share/corvane/examples/demo/people.abk share/man/man8/corvane-host.8 share/man/man1/ph.1 \
         share/man/man1/abook.1 share/man/man5/CORVANE.INI.5 lib/systemd/system/corvane.service \
         etc/corvane/CORVANE.INI etc/logrotate.d/corvane share/doc/corvane/copyright \
         lib/systemd/system/corvane-sync.service lib/systemd/system/corvane-sync.timer \
         etc/corvane/sync.conf share/corvane/examples/sync.conf; do
  [ -e "$p/$f" ] || fail "not installed: $f"
done
[ -d "$p/var/lib/corvane" ] && [ -d "$p/var/log/corvane" ] || fail "no var directories"
[ ! -e "$p/bin/phbench" ] || fail "phbench is a development tool and is not installed"
grep -q "ExecStart=/opt/corvane/bin/corvane-host --settings /opt/corvane/etc/corvane" \
  "$p/lib/systemd/system/corvane.service" || fail "unit names the wrong program"
grep -q "ExecStart=/opt/corvane/bin/abook sync --config /opt/corvane/etc/corvane/sync.conf --quiet" \
  "$p/lib/systemd/system/corvane-sync.service" || fail "the sync unit names the wrong program"
if grep -rlF -e "$(cd "$build" && pwd)" -e "$(cd "$source" && pwd)" "$p"; then
  fail "the files above name the build or source tree"
fi

port=$(free_port)
demo_settings "$scratch/settings" "$port" "$p/share/corvane/examples/demo"
# Only the installed libraries may be found: no LD_LIBRARY_PATH, nothing from the build.
env -u LD_LIBRARY_PATH "$p/bin/corvane-host" --settings "$scratch/settings" >"$scratch/host.out" 2>&1 &
pids+=($!)
wait_for_line "$scratch/host.out" "corvane-host: serving" || fail "the installed host did not serve"
grep -q "lib/corvane" /proc/${pids[0]}/maps || fail "host not running on the installed libraries"
if grep "$(cd "$build" && pwd)" /proc/${pids[0]}/maps; then fail "host maps a file of the build"; fi
"$p/bin/ph" -p "$port" smith >"$scratch/ph.out" || { cat "$scratch/ph.out"; fail "ph found nothing"; }
grep -q "name: " "$scratch/ph.out" || fail "no match printed"
"$p/bin/corvane-host" --check --settings "$scratch/settings" >/dev/null || fail "--check of the demo"
"$p/bin/abook" check "$p/share/corvane/examples/demo/people.abk" >/dev/null || fail "abook check"
kill -TERM "${pids[0]}"
wait "${pids[0]}" || fail "the host did not end with 0 on SIGTERM"
pids=()
echo "installed, moved and served from $p"
