#!/usr/bin/env bash
# Builds the Debian package and checks its files, control fields and unit. With
# CORVANE_TEST_DPKG_INSTALL=1 on a machine where the test may install packages (as root), it
# also installs the package with dpkg, serves with it as the corvane user and removes it again.
. "$(dirname "$0")/lib.sh"
build=$1
command -v dpkg-deb >/dev/null && command -v dpkg-shlibdeps >/dev/null || skip "dpkg-dev is not installed"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/out" >"$scratch/cpack.out" 2>&1 ||
  { cat "$scratch/cpack.out"; fail "cpack"; }
deb=$(ls "$scratch"/out/corvane_*_*.deb)
version=$(dpkg-deb -f "$deb" Version)
arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "corvane_${version}_${arch}.deb" ] || fail "package named $(basename "$deb")"
[ "$(dpkg-deb -f "$deb" Package)" = corvane ] || fail "Package field"
depends=$(dpkg-deb -f "$deb" Depends)
for d in libc6 libstdc++6 libfreetype6 libfontconfig1 adduser; do
  grep -q "$d" <<<"$depends" || fail "Depends lacks $d: $depends"
done
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$scratch/files"
for f in /usr/bin/corvane-host /usr/bin/ph /usr/bin/abook /usr/lib/corvane/corvaneh.so \
         /usr/lib/corvane/libcorvane_platform.so /usr/lib/corvane/WSOCK32.DLL \
         /usr/share/corvane/fonts.conf /usr/share/man/man8/corvane-host.8 \
         /usr/share/man/man5/CORVANE.INI.5 /usr/share/doc/corvane/copyright \
         /usr/lib/systemd/system/corvane.service /etc/corvane/CORVANE.INI /etc/logrotate.d/corvane \
         /usr/lib/systemd/system/corvane-sync.service /usr/lib/systemd/system/corvane-sync.timer \
         /etc/corvane/sync.conf \
         /var/lib/corvane/ /var/log/corvane/; do
  grep -qx -- "$f" "$scratch/files" || fail "the package lacks $f"
done
if grep -v -e '^/usr/' -e '^/etc/corvane/' -e '^/etc/logrotate.d/' -e '^/var/lib/corvane/' \
     -e '^/var/log/corvane/' -e '^/$' -e '^/etc/$' -e '^/var/$' -e '^/var/lib/$' -e '^/var/log/$' "$scratch/files"; then
  fail "files outside the package's places (above)"
fi
dpkg-deb -e "$deb" "$scratch/control"
grep -qx /etc/corvane/CORVANE.INI "$scratch/control/conffiles" || fail "CORVANE.INI is no conffile"
grep -qx /etc/corvane/sync.conf "$scratch/control/conffiles" || fail "sync.conf is no conffile"
grep -q "libldap" <<<"$depends" || fail "Depends lacks libldap: $depends"
grep -q "adduser --system" "$scratch/control/postinst" || fail "postinst makes no system user"
dpkg-deb -x "$deb" "$scratch/root"
unit=$scratch/root/usr/lib/systemd/system/corvane.service
for line in Type=notify User=corvane AmbientCapabilities=CAP_NET_BIND_SERVICE \
            "ExecStart=/usr/bin/corvane-host --settings /etc/corvane" ProtectSystem=strict \
            ReadWritePaths=/var/log/corvane Restart=on-failure; do
  grep -qx -- "$line" "$unit" || fail "the unit lacks $line"
done
# The /etc example serves nothing until a book is named, and says so when checked.
if "$scratch/root/usr/bin/corvane-host" --check --settings "$scratch/root/etc/corvane" >"$scratch/check.out" 2>&1; then
  fail "--check passed a settings file that names no address book"
fi
grep -q "no AddressBook is named" "$scratch/check.out" || { cat "$scratch/check.out"; fail "check text"; }
sync_unit=$scratch/root/usr/lib/systemd/system/corvane-sync.service
for line in Type=oneshot User=corvane ReadWritePaths=/var/lib/corvane \
            "ExecStart=/usr/bin/abook sync --config /etc/corvane/sync.conf --quiet"; do
  grep -qx -- "$line" "$sync_unit" || fail "the sync unit lacks $line"
done
grep -qx "OnCalendar=hourly" "$scratch/root/usr/lib/systemd/system/corvane-sync.timer" || fail "the timer is not hourly"
# The example names no directory yet, and abook says what is missing.
if "$scratch/root/usr/bin/abook" sync --config "$scratch/root/etc/corvane/sync.conf" >"$scratch/sync.out" 2>&1; then
  fail "abook sync ran from the example sync.conf"
fi
grep -q "no BOOK given" "$scratch/sync.out" || { cat "$scratch/sync.out"; fail "sync.conf check text"; }
if command -v systemd-analyze >/dev/null; then
  # Verified on this system, with the programs taken from the unpacked package.
  mkdir -p "$scratch/unit"
  sed "s|/usr/bin/corvane-host|$scratch/root/usr/bin/corvane-host|" "$unit" >"$scratch/unit/corvane.service"
  sed "s|/usr/bin/abook|$scratch/root/usr/bin/abook|" "$sync_unit" >"$scratch/unit/corvane-sync.service"
  cp "$scratch/root/usr/lib/systemd/system/corvane-sync.timer" "$scratch/unit/"
  systemd-analyze verify --man=no "$scratch/unit/corvane.service" "$scratch/unit/corvane-sync.service" \
    "$scratch/unit/corvane-sync.timer" >"$scratch/verify" 2>&1 ||
    { cat "$scratch/verify"; fail "systemd-analyze verify"; }
  if grep -v -e "^$" "$scratch/verify" | grep -iv "mount\|cgroup" ; then fail "systemd-analyze warnings (above)"; fi
fi
echo "package $(basename "$deb") checked"

[ "${CORVANE_TEST_DPKG_INSTALL:-0}" = 1 ] || { echo "dpkg install not tried (set CORVANE_TEST_DPKG_INSTALL=1 to allow it)"; exit 0; }
[ "$(id -u)" = 0 ] || skip "installing the package needs root"
if dpkg-query -W -f='${Status}' corvane 2>/dev/null | grep -q " installed"; then
  skip "a corvane package is installed already; left alone"
fi
trap 'dpkg -P corvane >/dev/null 2>&1 || true; cleanup' EXIT
dpkg -i "$deb" >"$scratch/dpkg.out" 2>&1 || { cat "$scratch/dpkg.out"; fail "dpkg -i"; }
getent passwd corvane >/dev/null && getent group corvane >/dev/null || fail "no corvane user and group"
[ "$(stat -c %U /var/log/corvane)" = corvane ] || fail "/var/log/corvane is not the service's"
port=$(free_port)
mkdir -p "$scratch/etc" && chmod 755 "$scratch" "$scratch/etc"
sed "s|^#Addressbook : .*|Addressbook : /usr/share/corvane/examples/demo/people.abk|; s|^#Port : 105|Port : $port|" \
  /etc/corvane/CORVANE.INI >"$scratch/etc/CORVANE.INI"
/usr/bin/corvane-host --check --settings "$scratch/etc" || fail "--check of the installed example"
/usr/bin/corvane-host --user corvane --settings "$scratch/etc" >"$scratch/host.out" 2>&1 &
pids+=($!)
wait_for_line "$scratch/host.out" "corvane-host: serving" || fail "the installed host did not serve"
[ "$(awk '/^Uid:/{print $2}' /proc/${pids[0]}/status)" = "$(id -u corvane)" ] || fail "serving as root"
/usr/bin/ph -p "$port" smith | grep -q "name: " || fail "ph through the installed package"
# The sync's password file as the README sets it up (root:corvane 0640) is the service user's
# to read, so the run gets as far as the server; one open to others is refused.
install -m 0640 -o root -g corvane /dev/null "$scratch/etc/sync.password"
echo secret >"$scratch/etc/sync.password"
sync_args=(sync "$scratch/etc/people.abk" --uri "ldaps://127.0.0.1:$(free_port)" --base dc=example,dc=org
           --bind-dn cn=phbook,dc=example,dc=org --password-file "$scratch/etc/sync.password")
if runuser -u corvane -- /usr/bin/abook "${sync_args[@]}" >"$scratch/sync.out" 2>&1; then fail "sync without a server"; fi
grep -q "cannot reach" "$scratch/sync.out" || { cat "$scratch/sync.out"; fail "sync as corvane"; }
chmod 0644 "$scratch/etc/sync.password"
if runuser -u corvane -- /usr/bin/abook "${sync_args[@]}" >"$scratch/sync.out" 2>&1; then fail "sync with an open password file"; fi
grep -q "open to others" "$scratch/sync.out" || { cat "$scratch/sync.out"; fail "open password file"; }
kill -TERM "${pids[0]}"; wait "${pids[0]}" || fail "exit status after SIGTERM"; pids=()
dpkg -r corvane >/dev/null || fail "dpkg -r"
[ ! -e /usr/bin/corvane-host ] || fail "left after remove"
getent passwd corvane >/dev/null || fail "the user went with the package"
[ -e /etc/corvane/CORVANE.INI ] || fail "the conffile went with remove"
dpkg -P corvane >/dev/null || fail "dpkg -P"
echo "installed with dpkg, served as corvane, removed"
