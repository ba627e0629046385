#!/usr/bin/env bash
# Two hosts behind HAProxy with the shipped configuration: queries go through, and each host
# judges and names the client HAProxy names in its PROXY header (clients from 127.0.0.2 are
# allowed, from 127.0.0.3 refused, from ::1 served as an IPv6 client); a drain of one host during
# continuous queries fails none of them, nor does a rolling restart of both by SIGTERM; once one
# host is stopped every later query is answered
# by the other and HAProxy marks the stopped one down.
. "$(dirname "$0")/lib.sh"
build=$1 source=$2
need haproxy "haproxy is not installed (scripts/install-deps installs it)"
front=$(free_port); a=$(free_port); b=$(free_port)
for name in a b; do
  port=${!name}
  mkdir -p "$scratch/$name"
  cp "$source/examples/demo/CORVANE.INI" "$source/examples/demo/MOTD.TXT" "$build/demo/people.abk" "$scratch/$name/"
  sed -i "s/^Port : .*/Port : $port/; s/^Logfile : .*/Logfile : activity.log/" "$scratch/$name/CORVANE.INI"
  # The balancer connects from 127.0.0.1; the rules judge the clients it names.
  printf 'Proxy : 127.0.0.1\nAllow : 127.0.0.2\nRefuse : 127.0.0.3\n' >>"$scratch/$name/CORVANE.INI"
  "$build/bin/corvane-host" --settings "$scratch/$name" >"$scratch/$name.out" 2>&1 &
  pids+=($!)
  wait_for_line "$scratch/$name.out" "corvane-host: serving" || fail "host $name did not serve"
done
host_a=${pids[0]}

# The shipped file, with the test's addresses and a stats socket to read the servers' state.
sed -e "s/^\tbind :::105 v4v6/\tbind :::$front v4v6/" \
    -e "s/^\tserver ph1 .*/\tserver ph1 127.0.0.1:$a/" -e "s/^\tserver ph2 .*/\tserver ph2 127.0.0.1:$b/" \
    -e "s/inter 2s/inter 200ms/" \
    -e "s|^\tmaxconn 4096|\tmaxconn 4096\n\tstats socket $scratch/stats.sock level admin|" \
    "$source/docs/scaling/haproxy.cfg" >"$scratch/haproxy.cfg"
grep -q "127.0.0.1:$a" "$scratch/haproxy.cfg" || fail "the server lines were not found in haproxy.cfg"
grep -q ":::$front v4v6" "$scratch/haproxy.cfg" || fail "the bind line was not found in haproxy.cfg"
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

# PH clients from a chosen source address: "once SOURCE" prints the final line of one query's
# reply; "loop THREADS STOPFILE" queries from 127.0.0.2 on that many threads until STOPFILE
# exists and prints how many replies were whole and how many failed.
cat >"$scratch/client.py" <<'PY'
import os, socket, sys, threading
port = int(sys.argv[1])
def final_line(data):
    for line in data.split(b"\r\n")[:-1]:
        if line[:1] != b"-" and line[:3].isdigit() and int(line[:3]) >= 200:
            return line.decode()
    return None
def query(source):
    family = socket.AF_INET6 if ":" in source else socket.AF_INET
    s = socket.socket(family, socket.SOCK_STREAM)
    s.settimeout(10)
    s.bind((source, 0))
    s.connect(("::1" if family == socket.AF_INET6 else "127.0.0.1", port))
    s.sendall(b"QUERY smith\r\n")
    data = b""
    while final_line(data) is None:
        chunk = s.recv(65536)
        if not chunk:
            break
        data += chunk
    try:
        s.sendall(b"QUIT\r\n")
    except OSError:
        pass
    s.close()
    return final_line(data) or "nothing whole: %r" % data[:80]
if sys.argv[2] == "once":
    print(query(sys.argv[3]))
    sys.exit(0)
threads, stop = int(sys.argv[3]), sys.argv[4]
counts, failures, lock = [0, 0], [], threading.Lock()
def run():
    while not os.path.exists(stop):
        try:
            line = query("127.0.0.2")
        except OSError as e:
            line = "error: %s" % e
        with lock:
            if line == "200:OK.":
                counts[0] += 1
            else:
                counts[1] += 1
                failures.append(line)
workers = [threading.Thread(target=run) for _ in range(threads)]
for w in workers: w.start()
for w in workers: w.join()
print("whole %d failed %d %s" % (counts[0], counts[1], "; ".join(sorted(set(failures))[:5])))
PY
client() { python3 "$scratch/client.py" "$front" "$@"; }
logs() { cat "$scratch/a/activity.log" "$scratch/b/activity.log" 2>/dev/null; }
for i in $(seq 6); do
  r=$(client once 127.0.0.2); [ "$r" = "200:OK." ] || fail "client 127.0.0.2, query $i: $r"
done
for i in $(seq 4); do
  r=$(client once 127.0.0.3)
  [ "$r" = "510:Connection not permitted from this address" ] || fail "client 127.0.0.3, query $i: $r"
done
r=$(client once ::1); [ "$r" = "200:OK." ] || fail "client ::1: $r"
sleep 0.3
[ "$(logs | grep -c 'Connection from 127.0.0.2, ')" = 6 ] || { logs; fail "the logs do not name 127.0.0.2 six times"; }
[ "$(logs | grep -c 'Connection refused from 127.0.0.3, ')" = 4 ] || { logs; fail "the logs do not name 127.0.0.3 four times"; }
[ "$(logs | grep -c 'Connection from ::1, ')" = 1 ] || { logs; fail "the logs do not name ::1"; }
# The balancer's own address stands only for its health checks, which are never refused. They
# come every 200 ms with a LOCAL header, and are counted apart: the only lines naming 127.0.0.1
# are the six queries' own (ph connects from it).
! logs | grep -q "refused from 127.0.0.1" || { logs; fail "a connection was refused as the balancer's"; }
[ "$(logs | grep -c 'Connection from 127.0.0.1, ')" = 6 ] || { logs; fail "health checks were logged as clients"; }
! grep -q "PROXY header refused" "$scratch/a.out" "$scratch/b.out" || fail "a PROXY header was refused"

# A drain during continuous queries: host a stops listening, HAProxy sends its connections to b.
client loop 8 "$scratch/stop" >"$scratch/loop.out" &
loop=$!
sleep 1.5
kill -USR1 "$host_a"
for i in $(seq 100); do [ "$(state ph1)" = DOWN ] && break; sleep 0.05; done
[ "$(state ph1)" = DOWN ] || fail "the drained host is not marked down: $(state ph1)"
sleep 1
kill -USR2 "$host_a"
for i in $(seq 100); do [ "$(state ph1)" = UP ] && break; sleep 0.05; done
sleep 1
touch "$scratch/stop"
wait "$loop" || fail "the query loop failed"
read -r _ whole _ failed rest <"$scratch/loop.out"
[ "$failed" = 0 ] && [ "$whole" -gt 0 ] || fail "during the drain: $(cat "$scratch/loop.out")"
echo "drain during continuous queries: $whole whole, $failed failed"

# A rolling restart by SIGTERM under load, as systemctl restart does it: each host in turn
# closes its port at once, lets the sessions in progress finish and ends; HAProxy sends the new
# clients to the other, and the host started again takes its share. No query is lost.
start_host() { # NAME: starts host NAME again; its pid in started
  "$build/bin/corvane-host" --settings "$scratch/$1" >"$scratch/$1.out" 2>&1 &
  started=$!
  pids+=($started)
  wait_for_line "$scratch/$1.out" "corvane-host: serving" || fail "host $1 did not serve again"
}
host_b=${pids[1]}
client loop 32 "$scratch/stop-rolling" >"$scratch/rolling.out" &
loop=$!
sleep 1
for name in a b; do
  pid_var=host_$name; server=ph1; [ $name = b ] && server=ph2
  kill -TERM "${!pid_var}"
  wait "${!pid_var}" || fail "host $name did not end with 0 after SIGTERM"
  grep -q "SIGTERM received; shutting down" "$scratch/$name.out" || fail "host $name: no SIGTERM line"
  start_host $name
  printf -v "$pid_var" %s "$started"
  for i in $(seq 100); do [ "$(state $server)" = UP ] && break; sleep 0.05; done
  [ "$(state $server)" = UP ] || fail "host $name is not up again: $(state $server)"
  sleep 0.5
done
touch "$scratch/stop-rolling"
wait "$loop" || fail "the query loop failed"
read -r _ whole _ failed rest <"$scratch/rolling.out"
[ "$failed" = 0 ] && [ "$whole" -gt 0 ] || fail "during the rolling restart: $(cat "$scratch/rolling.out")"
echo "rolling restart by SIGTERM under load: $whole whole, $failed failed"

kill -TERM "$host_a"; wait "$host_a" || fail "host a did not end with 0"
# The restarted host a was marked up again by checks of its own: they are counted apart.
grep -Eq "Balancer health checks.* [1-9][0-9]*$" "$scratch/a.out" ||
  { tail -8 "$scratch/a.out"; fail "host a counted no health check"; }
for i in $(seq 100); do [ "$(state ph1)" = DOWN ] && break; sleep 0.1; done
[ "$(state ph1)" = DOWN ] || fail "the stopped host is not marked down: $(state ph1)"
before=$(grep -c "Connection from" "$scratch/b.out")
for i in $(seq 10); do ask || { cat "$scratch/ph.out"; fail "query $i after the stop"; }; done
after=$(grep -c "Connection from" "$scratch/b.out")
# At least the ten queries arrived (the health checks are no sessions).
[ $((after - before)) -ge 10 ] || fail "host b answered $((after - before)) of 10 queries"
echo "two hosts behind haproxy: ph1 $(state ph1), ph2 $(state ph2)"
