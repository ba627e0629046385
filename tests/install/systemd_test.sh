#!/usr/bin/env bash
# The package under a real systemd: a Debian 12 root (debootstrapped once and kept in
# /var/cache/corvane-test, or CORVANE_NSPAWN_ROOT) is booted with systemd-nspawn on a throwaway
# overlay, without network; a unit inside installs the package and checks the service as an
# administrator would (systemd/run-in-container.sh): it serves, shows its status line and its
# metrics, is restarted after kill -9 and after a starved watchdog, fails for good instead of
# looping when its port cannot be bound, purge removes what it made, and an upgrade from the
# previous version keeps the administrator's files and restarts the service on the new
# program. Slow; skipped with the reason where debootstrap, systemd-nspawn or root are missing.
. "$(dirname "$0")/lib.sh"
build=$1 here=$(cd "$(dirname "$0")" && pwd)
[ "$(id -u)" = 0 ] || skip "booting a container needs root"
need systemd-nspawn "systemd-nspawn is not installed (Debian package systemd-container)"
need debootstrap "debootstrap is not installed"
# What the server and ph need, and no desktop library: the server package must install without.
packages=systemd,systemd-sysv,dbus,adduser,logrotate,netcat-openbsd,libmicrohttpd12,libldap-2.5-0,libfreetype6,libfontconfig1,libpng16-16,fonts-liberation2
# The root is named after its package list, so a package the .deb comes to depend on makes a new one.
root=${CORVANE_NSPAWN_ROOT:-/var/cache/corvane-test/bookworm-$(printf %s "$packages" | md5sum | cut -c1-8)}

# One root for every run, made by the first (under a lock: other runs may start meanwhile).
mkdir -p "$(dirname "$root")"
exec 9>"$root.lock"
flock 9
if [ ! -x "$root/lib/systemd/systemd" ]; then
  rm -rf "$root.new"
  echo "making the Debian 12 root $root (once)"
  debootstrap --variant=minbase --include="$packages" bookworm "$root.new" http://deb.debian.org/debian \
    >"$scratch/debootstrap.log" 2>&1 || { tail -20 "$scratch/debootstrap.log"; rm -rf "$root.new"; skip "debootstrap failed (no network to the Debian mirror?)"; }
  mv "$root.new" "$root"
fi
flock -u 9

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/deb" >"$scratch/cpack.out" 2>&1 ||
  { cat "$scratch/cpack.out"; fail "cpack"; }
mkdir -p "$scratch/in" "$scratch/out"
for p in corvane corvane-ph corvane-web; do cp "$scratch"/deb/${p}_*.deb "$scratch/in/$p.deb"; done
# The previous version for the upgrade: the same build under a lower version number (~ sorts
# before the release it precedes).
version=$(dpkg-deb -f "$scratch/in/corvane.deb" Version)
cpack --config "$build/CPackConfig.cmake" -G DEB -D CPACK_PACKAGE_VERSION="$version~previous" -B "$scratch/previous" \
  >"$scratch/cpack.out" 2>&1 || { cat "$scratch/cpack.out"; fail "cpack of the previous version"; }
mkdir -p "$scratch/in/previous"
for p in corvane corvane-ph corvane-web; do cp "$scratch"/previous/${p}_*.deb "$scratch/in/previous/$p.deb"; done
cp "$here/systemd/run-in-container.sh" "$here/systemd/corvane-test.service" "$scratch/in/"
chmod 777 "$scratch/out"

# The machine powers itself off when the checks end; the deadline only catches a hang.
status=0
timeout 600 systemd-nspawn --quiet --register=no --keep-unit --console=pipe --volatile=overlay --private-network \
  --directory="$root" --machine="corvane-test-$$" \
  --bind-ro="$scratch/in:/mnt/test" --bind="$scratch/out:/mnt/out" \
  --bind-ro="$scratch/in/corvane-test.service:/etc/systemd/system/corvane-test.service" \
  --boot -- systemd.wants=corvane-test.service </dev/null >"$scratch/boot.log" 2>&1 || status=$?
if [ ! -s "$scratch/out/log" ]; then
  tail -30 "$scratch/boot.log"
  # A machine where containers cannot boot (no cgroups for them, no namespaces) is not a fault of ours.
  grep -qiE "cgroup|namespace|Operation not permitted|Failed to" "$scratch/boot.log" &&
    skip "systemd-nspawn cannot boot a container here (exit $status; see above)"
  fail "the container ran no checks (systemd-nspawn exit $status)"
fi
cat "$scratch/out/log"
[ "$(cat "$scratch/out/result" 2>/dev/null)" = PASS ] || fail "checks under systemd (above)"
echo "checked under systemd $(chroot "$root" /lib/systemd/systemd --version | head -1 | awk '{print $2}')"
