#!/usr/bin/env bash
# Builds the Debian package and checks its files, control fields, unit and maintainer scripts,
# and runs lintian on it (skipped with a note where lintian is missing). With
# CORVANE_TEST_DPKG_INSTALL=1 on a machine where the test may install packages (as root), it
# also installs the package with dpkg, serves with it as the corvane user and removes it again.
. "$(dirname "$0")/lib.sh"
build=$1
need dpkg-deb "dpkg-deb is not installed"
need dpkg-shlibdeps "dpkg-dev is not installed"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/out" >"$scratch/cpack.out" 2>&1 ||
  { cat "$scratch/cpack.out"; fail "cpack"; }
arch=$(dpkg --print-architecture)
deb=$(ls "$scratch"/out/corvane_*_"$arch".deb)
version=$(dpkg-deb -f "$deb" Version)
# One package a part: the server, its status window, the ph client and ph-web.
declare -A pkg_deb
for p in corvane corvane-gui corvane-ph corvane-web; do
  pkg_deb[$p]=$scratch/out/${p}_${version}_${arch}.deb
  [ -f "${pkg_deb[$p]}" ] || fail "no package ${p}_${version}_${arch}.deb: $(ls "$scratch/out")"
  [ "$(dpkg-deb -f "${pkg_deb[$p]}" Package)" = "$p" ] || fail "Package field of $p"
  [ "$(dpkg-deb -f "${pkg_deb[$p]}" Version)" = "$version" ] || fail "Version of $p"
  dpkg-deb -c "${pkg_deb[$p]}" | awk '{print $6}' | sed 's|^\./|/|' >"$scratch/files.$p"
  grep -qx "/usr/share/doc/$p/copyright" "$scratch/files.$p" || fail "$p has no copyright file"
done
depends=$(dpkg-deb -f "$deb" Depends)
for d in libc6 libstdc++6 libfreetype6 libfontconfig1 libmicrohttpd adduser; do
  grep -q "$d" <<<"$depends" || fail "Depends lacks $d: $depends"
done
# The server runs headless: no desktop, audio or X library among its dependencies, nor among
# theirs (apt's view of this machine's archive, when it has one).
desktop='^(libsdl2|libx11|libxcb|libxext|libxrandr|libxi|libxss|libwayland|libdecor|libpulse|libasound|libcairo|libpango|libgtk|libgl1|libegl|libdrm|libgbm|libvulkan|libdbus)'
dep_names=$(sed 's/([^)]*)//g; s/|/,/g; s/,/\n/g' <<<"$depends" | tr -d ' ')
if grep -E "$desktop" <<<"$dep_names"; then fail "the server package depends on the desktop (above)"; fi
if apt-cache show libc6 >/dev/null 2>&1; then
  # shellcheck disable=SC2086
  apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks --no-replaces \
    --no-enhances $dep_names 2>/dev/null | grep -v '^ ' | sort -u >"$scratch/closure"
  [ -s "$scratch/closure" ] || fail "apt-cache found none of the server's dependencies"
  if grep -E "$desktop" "$scratch/closure"; then fail "the server package pulls in the desktop (above)"; fi
else
  echo "apt knows no archive here: the server's dependencies were checked one level deep only"
fi
grep -q "libsdl2" <<<"$(dpkg-deb -f "${pkg_deb[corvane-gui]}" Depends)" || fail "corvane-gui does not depend on SDL2"
grep -q "corvane (= $version)" <<<"$(dpkg-deb -f "${pkg_deb[corvane-gui]}" Depends)" ||
  fail "corvane-gui does not depend on its server"
grep -q "libmicrohttpd" <<<"$(dpkg-deb -f "${pkg_deb[corvane-web]}" Depends)" || fail "corvane-web lacks libmicrohttpd"
for p in corvane-ph corvane-web; do
  if dpkg-deb -f "${pkg_deb[$p]}" Depends | grep -q "corvane\b[^-]"; then fail "$p needs the server"; fi
  dpkg-deb -f "${pkg_deb[$p]}" Replaces | grep -q "corvane (<<" || fail "$p does not take over the files of the package before the split"
done
# Where each file went.
check_files() { # PACKAGE FILE...
  local p=$1 f; shift
  for f in "$@"; do grep -qx -- "$f" "$scratch/files.$p" || fail "the package $p lacks $f"; done
}
check_files corvane /usr/sbin/corvane-host /usr/bin/abook /usr/lib/corvane/corvaneh.so \
  /usr/lib/corvane/libcorvane_platform.so /usr/lib/corvane/WSOCK32.DLL \
  /usr/share/corvane/fonts.conf /usr/share/man/man8/corvane-host.8.gz /usr/share/man/man1/abook.1.gz \
  /usr/share/man/man5/CORVANE.INI.5.gz /usr/share/doc/corvane/changelog.gz \
  /usr/lib/systemd/system/corvane.service /etc/corvane/CORVANE.INI /etc/logrotate.d/corvane \
  /usr/lib/systemd/system/corvane-sync.service /usr/lib/systemd/system/corvane-sync.timer \
  /etc/corvane/sync.conf /var/lib/corvane/ /var/log/corvane/ /var/log/corvane/transcripts/ \
  /usr/lib/tmpfiles.d/corvane.conf
check_files corvane-gui /usr/lib/corvane/display/libcorvane_display_sdl.so
check_files corvane-ph /usr/bin/ph /usr/share/man/man1/ph.1.gz
check_files corvane-web /usr/bin/ph-web /usr/share/man/man1/ph-web.1.gz /etc/corvane/ph-web.conf \
  /usr/lib/systemd/system/corvane-web.service
if grep -h -e display/ -e /ph$ -e /ph-web -e corvane-web "$scratch/files.corvane"; then
  fail "the server package holds the files above of another"
fi
if sort "$scratch"/files.* | grep -v '/$' | uniq -d | grep .; then fail "files in two packages (above)"; fi
cat "$scratch"/files.* >"$scratch/files"
if grep -v -e '^/usr/' -e '^/etc/corvane/' -e '^/etc/logrotate.d/' -e '^/var/lib/corvane/' \
     -e '^/var/log/corvane/' -e '^/$' -e '^/etc/$' -e '^/var/$' -e '^/var/lib/$' -e '^/var/log/$' "$scratch/files"; then
  fail "files outside the package's places (above)"
fi
dpkg-deb -e "$deb" "$scratch/control"
grep -qx /etc/corvane/CORVANE.INI "$scratch/control/conffiles" || fail "CORVANE.INI is no conffile"
grep -qx /etc/corvane/sync.conf "$scratch/control/conffiles" || fail "sync.conf is no conffile"
grep -q "libldap" <<<"$depends" || fail "Depends lacks libldap: $depends"
grep -q "adduser --system" "$scratch/control/postinst" || fail "postinst makes no system user"
# The units' links are recorded for purge and never made by systemctl behind dpkg's back.
grep -q "deb-systemd-helper update-state 'corvane.service'" "$scratch/control/postinst" ||
  fail "postinst does not record the unit's state"
grep -q "deb-systemd-helper purge 'corvane.service'" "$scratch/control/postrm" || fail "postrm does not purge the unit's links"
grep -q "deb-systemd-invoke stop 'corvane.service'" "$scratch/control/prerm" || fail "prerm does not stop the unit"
if grep -n "^[^#]*systemctl \(start\|stop\|restart\|try-restart\|enable\)" "$scratch/control/postinst" \
     "$scratch/control/prerm" "$scratch/control/postrm"; then fail "maintainer scripts call systemctl (above)"; fi
for script in postinst prerm postrm; do sh -n "$scratch/control/$script" || fail "$script: shell syntax"; done
for p in corvane corvane-ph corvane-web; do dpkg-deb -x "${pkg_deb[$p]}" "$scratch/root"; done
dpkg-deb -e "${pkg_deb[corvane-web]}" "$scratch/control-web"
grep -qx /etc/corvane/ph-web.conf "$scratch/control-web/conffiles" || fail "ph-web.conf is no conffile"
grep -q "adduser --system" "$scratch/control-web/postinst" || fail "corvane-web's postinst makes no system user"
grep -q "deb-systemd-helper update-state 'corvane-web.service'" "$scratch/control-web/postinst" ||
  fail "corvane-web's postinst does not record its unit"
# Without the status window's package, --gui says which package brings it.
if DISPLAY=:0 "$scratch/root/usr/sbin/corvane-host" --gui --settings "$scratch/root/etc/corvane" >"$scratch/gui.out" 2>&1; then
  fail "--gui ran without the package corvane-gui"
fi
grep -q "install the package corvane-gui" "$scratch/gui.out" || { cat "$scratch/gui.out"; fail "--gui without corvane-gui"; }
unit=$scratch/root/usr/lib/systemd/system/corvane.service
for line in Type=notify User=corvane AmbientCapabilities=CAP_NET_BIND_SERVICE \
            "ExecStart=/usr/sbin/corvane-host --settings /etc/corvane" ProtectSystem=strict \
            ReadWritePaths=/var/log/corvane Restart=on-failure "RestartPreventExitStatus=1 2" \
            WatchdogSec=30 StartLimitBurst=5; do
  grep -qx -- "$line" "$unit" || fail "the unit lacks $line"
done
web_unit=$scratch/root/usr/lib/systemd/system/corvane-web.service
for line in User=corvane "ExecStart=/usr/bin/ph-web --config /etc/corvane/ph-web.conf" ProtectSystem=strict \
            NoNewPrivileges=yes CapabilityBoundingSet= "WantedBy=multi-user.target"; do
  grep -qx -- "$line" "$web_unit" || fail "the web unit lacks $line"
done
# Not enabled by the package: the administrator turns it on.
if grep -v "^[[:space:]]*#" "$scratch/control/postinst" | grep -q "systemctl enable"; then fail "postinst enables a service"; fi
# The /etc example serves nothing until a book is named, and says so when checked.
as_self=(); [ "$(id -u)" = 0 ] && as_self=(--user root) # not the package's user, as root would
if "$scratch/root/usr/sbin/corvane-host" --check "${as_self[@]}" --settings "$scratch/root/etc/corvane" >"$scratch/check.out" 2>&1; then
  fail "--check passed a settings file that names no address book"
fi
grep -q "no AddressBook is named" "$scratch/check.out" || { cat "$scratch/check.out"; fail "check text"; }
sync_unit=$scratch/root/usr/lib/systemd/system/corvane-sync.service
for line in Type=oneshot User=corvane ReadWritePaths=/var/lib/corvane \
            "ExecStart=/usr/bin/abook sync --config /etc/corvane/sync.conf"; do
  grep -qx -- "$line" "$sync_unit" || fail "the sync unit lacks $line"
done
grep -qx "OnCalendar=hourly" "$scratch/root/usr/lib/systemd/system/corvane-sync.timer" || fail "the timer is not hourly"
# Every service says how many descriptors it may hold (the default of 1024 stops the server at
# about a thousand connections), and which exit statuses mean it cannot start, so that a
# settings error is not restarted for ever.
for service in "$scratch"/root/usr/lib/systemd/system/*.service; do
  grep -q "^LimitNOFILE=[0-9]" "$service" || fail "$(basename "$service") sets no LimitNOFILE="
  grep -q "^RestartPreventExitStatus=[0-9]" "$service" || fail "$(basename "$service") sets no RestartPreventExitStatus="
done
grep -qx "RestartPreventExitStatus=1 2" "$web_unit" || fail "the web unit restarts after a settings error"
# The example names no directory yet, and abook says what is missing.
if "$scratch/root/usr/bin/abook" sync --config "$scratch/root/etc/corvane/sync.conf" >"$scratch/sync.out" 2>&1; then
  fail "abook sync ran from the example sync.conf"
fi
grep -q "no BOOK given" "$scratch/sync.out" || { cat "$scratch/sync.out"; fail "sync.conf check text"; }
if have systemd-analyze "the units were not verified"; then
  # Verified on this system, with the programs taken from the unpacked package.
  mkdir -p "$scratch/unit"
  sed "s|/usr/sbin/corvane-host|$scratch/root/usr/sbin/corvane-host|" "$unit" >"$scratch/unit/corvane.service"
  sed "s|/usr/bin/ph-web|$scratch/root/usr/bin/ph-web|" "$web_unit" >"$scratch/unit/corvane-web.service"
  sed "s|/usr/bin/abook|$scratch/root/usr/bin/abook|" "$sync_unit" >"$scratch/unit/corvane-sync.service"
  cp "$scratch/root/usr/lib/systemd/system/corvane-sync.timer" "$scratch/unit/"
  systemd-analyze verify --man=no "$scratch/unit/corvane.service" "$scratch/unit/corvane-web.service" \
    "$scratch/unit/corvane-sync.service" "$scratch/unit/corvane-sync.timer" >"$scratch/verify" 2>&1 ||
    { cat "$scratch/verify"; fail "systemd-analyze verify"; }
  if grep -v -e "^$" "$scratch/verify" | grep -iv "mount\|cgroup" ; then fail "systemd-analyze warnings (above)"; fi
  # Exposure as systemd-analyze rates it, 2.0 at most for every service (the container test
  # asks the running systemd too).
  for u in corvane corvane-web corvane-sync; do
    systemd-analyze security --offline=yes --threshold=20 "$scratch/unit/$u.service" >"$scratch/security" 2>&1 ||
      { cat "$scratch/security"; fail "$u.service is exposed more than 2.0"; }
  done
fi
if have lintian "the packages were not checked by it"; then
  # Clean at error and warning level; the informational tags are left to taste.
  lintian --fail-on error,warning "${pkg_deb[@]}" >"$scratch/lintian" 2>&1 ||
    { cat "$scratch/lintian"; fail "lintian"; }
  if grep -E "^[EW]: " "$scratch/lintian"; then fail "lintian errors or warnings (above)"; fi
fi
echo "packages $(cd "$scratch/out" && echo ./*.deb) checked"

[ "${CORVANE_TEST_DPKG_INSTALL:-0}" = 1 ] || { echo "dpkg install not tried (set CORVANE_TEST_DPKG_INSTALL=1 to allow it)"; exit 0; }
[ "$(id -u)" = 0 ] || skip "installing the package needs root"
for p in corvane corvane-ph corvane-web corvane-gui; do
  if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q " installed"; then
    skip "a package $p is installed already; left alone"
  fi
done
trap 'dpkg -P corvane-web corvane-ph corvane >/dev/null 2>&1 || true; cleanup' EXIT
dpkg -i "$deb" "${pkg_deb[corvane-ph]}" "${pkg_deb[corvane-web]}" >"$scratch/dpkg.out" 2>&1 ||
  { cat "$scratch/dpkg.out"; fail "dpkg -i"; }
getent passwd corvane >/dev/null && getent group corvane >/dev/null || fail "no corvane user and group"
[ "$(stat -c %U /var/log/corvane)" = corvane ] || fail "/var/log/corvane is not the service's"
port=$(free_port)
mkdir -p "$scratch/etc" && chmod 755 "$scratch" "$scratch/etc"
sed "s|^#Addressbook : .*|Addressbook : /usr/share/corvane/examples/demo/people.abk|; s|^#Port : 105|Port : $port|" \
  /etc/corvane/CORVANE.INI >"$scratch/etc/CORVANE.INI"
/usr/sbin/corvane-host --check --settings "$scratch/etc" || fail "--check of the installed example"
/usr/sbin/corvane-host --user corvane --settings "$scratch/etc" >"$scratch/host.out" 2>&1 &
pids+=($!)
wait_for_line "$scratch/host.out" "corvane-host: serving" || fail "the installed host did not serve"
[ "$(awk '/^Uid:/{print $2}' /proc/${pids[0]}/status)" = "$(id -u corvane)" ] || fail "serving as root"
/usr/bin/ph -p "$port" smith | grep -q "name: " || fail "ph through the installed package"
# ph-web as the service runs it: the corvane user, the installed settings file, this host.
wport=$(free_port)
setpriv --reuid corvane --regid corvane --init-groups /usr/bin/ph-web --config /etc/corvane/ph-web.conf --listen "127.0.0.1:$wport" \
  --server "127.0.0.1:$port" >"$scratch/web.out" 2>"$scratch/web.err" &
pids+=($!)
wait_for_line "$scratch/web.err" "ph-web: serving" || { cat "$scratch/web.err"; fail "the installed ph-web did not serve"; }
[ "$(awk '/^Uid:/{print $2}' /proc/${pids[1]}/status)" = "$(id -u corvane)" ] || fail "ph-web serving as root"
python3 -c 'import sys, urllib.request; sys.stdout.write(urllib.request.urlopen(sys.argv[1]).read().decode())' \
  "http://127.0.0.1:$wport/?q=smith" | grep -q '<td data-label="Name"' || fail "no match from the installed ph-web"
kill -TERM "${pids[1]}"; wait "${pids[1]}" || fail "ph-web's exit status after SIGTERM"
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
# The administrator's book, as the example settings suggest making it.
cp /usr/share/corvane/examples/demo/people.abk /var/lib/corvane/people.abk
# The administrator enables the service; purge must not leave that link dangling.
systemctl enable corvane.service >/dev/null 2>&1 || fail "systemctl enable"
[ -L /etc/systemd/system/multi-user.target.wants/corvane.service ] || fail "no link made by enable"
dpkg -r corvane-web corvane-ph corvane >/dev/null || fail "dpkg -r"
[ ! -e /usr/sbin/corvane-host ] && [ ! -e /usr/bin/ph-web ] || fail "left after remove"
getent passwd corvane >/dev/null || fail "the user went with the package"
[ -e /etc/corvane/CORVANE.INI ] || fail "the conffile went with remove"
[ -e /var/lib/corvane/people.abk ] && [ -e /var/log/corvane/activity.log ] || fail "the book or the log went with remove"
dpkg -P corvane-web corvane >/dev/null || fail "dpkg -P"
for left in /var/lib/corvane /var/log/corvane /etc/corvane /etc/systemd/system/multi-user.target.wants/corvane.service; do
  [ ! -e "$left" ] && [ ! -L "$left" ] || fail "$left is left after purge"
done
getent passwd corvane >/dev/null || fail "the user went with purge"
echo "installed with dpkg, served as corvane, removed and purged"
