#!/usr/bin/env bash
# Two hosts behind HAProxy with the shipped configuration: queries go through; once one host
# is stopped every later query is answered by the other and HAProxy marks the stopped one down.
. "$(dirname "$0")/lib.sh"
build=$1 source=$2
command -v haproxy >/dev/null || skip "haproxy is not installed (scripts/install-deps installs it)"
front=$(free_port); a=$(free_port); b=$(free_port)
for name in a b; do
  port=${!name}
  mkdir -p "$scratch/$name"
  cp "$source/examples/demo/CORVANE.INI" "$source/examples/demo/MOTD.TXT" "$build/demo/people.abk" "$scratch/$name/"
  sed -i "s/^Port : .*/Port : $port/; s/^Logfile : .*/Logfile : activity.log/" "$scratch/$name/CORVANE.INI"
  "$build/bin/corvane-host" --settings "$scratch/$name" >"$scratch/$name.out" 2>&1 &
  pids+=($!)
  wait_for_line "$scratch/$name.out" "corvane-host: serving" || fail "host $name did not serve"
done
host_a=${pids[0]}

# The shipped file, with the test's addresses and a stats socket to read the servers' state.
sed -e "s/^\tbind :105/\tbind 127.0.0.1:$front/" \
    -e "s/^\tserver ph1 .*/\tserver ph1 127.0.0.1:$a/" -e "s/^\tserver ph2 .*/\tserver ph2 127.0.0.1:$b/" \
    -e "s/inter 2s/inter 200ms/" \
    -e "s|^\tmaxconn 4096|\tmaxconn 4096\n\tstats socket $scratch/stats.sock level admin|" \
    "$source/docs/scaling/haproxy.cfg" >"$scratch/haproxy.cfg"
grep -q "127.0.0.1:$a" "$scratch/haproxy.cfg" || fail "the server lines were not found in haproxy.cfg"
haproxy -c -q -f "$scratch/haproxy.cfg" || fail "haproxy rejects the configuration"
haproxy -db -f "$scratch/haproxy.cfg" >"$scratch/haproxy.out" 2>&1 &
pids+=($!)

state() { # the status of server $1 in HAProxy
  python3 - "$scratch/stats.sock" "$1" <<'PY'
import socket, sys
s = socket.socket(socket.AF_UNIX); s.connect(sys.argv[1]); s.sendall(b"show stat\n")
data = b""
while True:
    chunk = s.recv(65536)
    if not chunk: break
    data += chunk
lines = data.decode().splitlines()
head = lines[0].lstrip("# ").split(",")
for line in lines[1:]:
    row = dict(zip(head, line.split(",")))
    if row.get("pxname") == "ph_hosts" and row.get("svname") == sys.argv[2]:
        print(row["status"])
PY
}
for i in $(seq 100); do
  [ "$(state ph1 2>/dev/null)" = UP ] && [ "$(state ph2 2>/dev/null)" = UP ] && break
  sleep 0.1
done
[ "$(state ph1)" = UP ] && [ "$(state ph2)" = UP ] || fail "the hosts were not both up: $(state ph1) $(state ph2)"

ask() { "$build/bin/ph" -p "$front" -t 5 smith >"$scratch/ph.out" 2>&1 && grep -q "name: " "$scratch/ph.out"; }
for i in $(seq 6); do ask || { cat "$scratch/ph.out"; fail "query $i through haproxy"; }; done
grep -q "Connection from" "$scratch/a.out" && grep -q "Connection from" "$scratch/b.out" ||
  fail "leastconn did not use both hosts"

kill -TERM "$host_a"; wait "$host_a" || fail "host a did not end with 0"
pids=("${pids[@]:1}")
for i in $(seq 100); do [ "$(state ph1)" = DOWN ] && break; sleep 0.1; done
[ "$(state ph1)" = DOWN ] || fail "the stopped host is not marked down: $(state ph1)"
before=$(grep -c "Connection from" "$scratch/b.out")
for i in $(seq 10); do ask || { cat "$scratch/ph.out"; fail "query $i after the stop"; }; done
after=$(grep -c "Connection from" "$scratch/b.out")
# The health checks that send STATUS are sessions too: at least the ten queries arrived.
[ $((after - before)) -ge 10 ] || fail "host b answered $((after - before)) of 10 queries"
echo "two hosts behind haproxy: ph1 $(state ph1), ph2 $(state ph2)"
