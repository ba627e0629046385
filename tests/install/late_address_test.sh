#!/usr/bin/env bash
# An Interface address that is not up when the host starts (a late DHCP lease, an address added
# after the boot): the host starts all the same, says so, and serves the address once it comes
# up, without a restart. Run in a network namespace of its own, so that adding the address
# touches nothing else of this machine; skipped where one cannot be made.
. "$(dirname "$0")/lib.sh"
build=$1
[ "$(id -u)" = 0 ] || skip "a network namespace needs root"
command -v unshare >/dev/null && command -v ip >/dev/null || skip "unshare or ip is not installed"
unshare -n true 2>/dev/null || skip "no network namespace can be made here"
address=192.0.2.10
port=$(free_port)
mkdir -p "$scratch/s"
printf '[CorvaneH]\nInterface : %s\nPort : %s\nAddressbook : %s\n' "$address" "$port" \
  "$build/demo/people.abk" >"$scratch/s/CORVANE.INI"
cat >"$scratch/inside.sh" <<'SH'
set -eu
build=$1 scratch=$2 address=$3 port=$4
ip link set lo up
"$build/bin/corvane-host" --check --user root --settings "$scratch/s" >"$scratch/check.out" 2>&1 ||
  { cat "$scratch/check.out"; echo "FAIL: --check fails on an address not up yet"; exit 1; }
"$build/bin/corvane-host" --settings "$scratch/s" >"$scratch/host.out" 2>&1 &
host=$!
for i in $(seq 100); do grep -q "corvane-host: serving" "$scratch/host.out" && break; sleep 0.1; done
grep -q "corvane-host: serving" "$scratch/host.out" || { cat "$scratch/host.out"; echo "FAIL: no serving"; exit 1; }
grep -q "Interface $address is not up yet; listening for it" "$scratch/host.out" ||
  { cat "$scratch/host.out"; echo "FAIL: the late address is not told"; exit 1; }
ip addr add "$address/32" dev lo
"$build/bin/ph" -s "$address" -p "$port" -t 5 smith >"$scratch/ph.out" 2>&1 ||
  { cat "$scratch/ph.out" "$scratch/host.out"; echo "FAIL: not served once the address is up"; exit 1; }
grep -q "name: " "$scratch/ph.out" || { cat "$scratch/ph.out"; echo "FAIL: no record"; exit 1; }
kill -TERM "$host"
wait "$host" || { cat "$scratch/host.out"; echo "FAIL: exit status after SIGTERM"; exit 1; }
grep -q "warning: Interface $address is not an address of this machine now" "$scratch/check.out" ||
  { cat "$scratch/check.out"; echo "FAIL: --check says nothing of the late address"; exit 1; }
SH
unshare -n bash "$scratch/inside.sh" "$build" "$scratch" "$address" "$port" || fail "late address (above)"
echo "an Interface address that comes up after the start is served"
