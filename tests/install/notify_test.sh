#!/usr/bin/env bash
# The host under a service manager, played by a datagram socket named by NOTIFY_SOCKET: it says
# READY, sends its one-line status every few seconds with the counters of real clients, feeds
# the watchdog while the service runs and while it is stopped on request, and stops feeding it
# once the listener has failed (here: the port taken while the service was stopped).
. "$(dirname "$0")/lib.sh"
build=$1
host=$build/bin/corvane-host ph=$build/bin/ph
port=$(free_port)
mkdir -p "$scratch/s"
cp "$2/examples/demo/CORVANE.INI" "$2/examples/demo/MOTD.TXT" "$build/demo/people.abk" "$scratch/s/"
sed -i "s/^Port : .*/Port : $port/" "$scratch/s/CORVANE.INI"

# Every datagram, one a line, as "SECONDS TEXT" (newlines inside a datagram become "|").
python3 - "$scratch/notify" >"$scratch/manager.out" <<'PY' &
import socket, sys, time
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind(sys.argv[1])
print("bound", flush=True)
while True:
    data = s.recv(4096).decode(errors="replace")
    print("%.3f %s" % (time.monotonic(), data.replace("\n", "|")), flush=True)
PY
pids+=($!)
wait_for_line "$scratch/manager.out" bound || fail "the manager's socket"

# A watchdog time of 6 s: the host sends every 3 s, half of it.
NOTIFY_SOCKET=$scratch/notify WATCHDOG_USEC=6000000 "$host" --settings "$scratch/s" >"$scratch/host.out" 2>&1 &
pids+=($!)
hostpid=$!
wait_for_line "$scratch/manager.out" "READY=1" || fail "no READY=1"
wait_for_line "$scratch/manager.out" "STATUS=Ready: 0 connections, 0 queries, 0 refused" || fail "first status"
"$ph" -p "$port" smith >/dev/null || fail "ph smith"
wait_for_line "$scratch/manager.out" "STATUS=Ready: 0 connections, 1 query, 0 refused" 15 || fail "status after a query"

# watchdogs_after SECONDS: the number of WATCHDOG=1 received since that moment of the manager.
watchdogs_after() { awk -v t="$1" '$1 > t && $2 == "WATCHDOG=1"' "$scratch/manager.out" | wc -l; }
stamp() { python3 -c 'import time; print("%.3f" % time.monotonic())'; }
wait_for_watchdogs() { # FROM COUNT
  for ((i = 0; i < 300; i++)); do
    [ "$(watchdogs_after "$1")" -ge "$2" ] && return 0
    sleep 0.05
  done
  return 1
}
t=$(stamp)
wait_for_watchdogs "$t" 2 || fail "the watchdog is not fed while the service runs"

# Stopped on request: still alive, still fed.
kill -USR1 "$hostpid"
wait_for_line "$scratch/manager.out" "STATUS=Offline" 15 || fail "no Offline status after SIGUSR1"
t=$(stamp)
wait_for_watchdogs "$t" 2 || fail "the watchdog is not fed while the service is stopped on request"

# The port taken meanwhile: the start fails in the listener, and the watchdog starves.
python3 -c 'import socket,sys,time; s=socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1); s.bind(("0.0.0.0",int(sys.argv[1]))); s.listen(); print("held", flush=True); time.sleep(120)' \
  "$port" >"$scratch/holder.out" &
pids+=($!)
wait_for_line "$scratch/holder.out" held || fail "could not hold the port"
kill -USR2 "$hostpid"
wait_for_line "$scratch/host.out" "Listener stopped: " 15 || fail "the listener did not fail on a taken port"
sleep 0.5
t=$(stamp)
sleep 5 # more than two of the host's rounds
[ "$(watchdogs_after "$t")" = 0 ] || { cat "$scratch/manager.out"; fail "the watchdog was fed with the listener failed"; }
grep -q "STATUS=Offline" <(awk -v t="$t" '$1 > t' "$scratch/manager.out") || fail "the status did not stay Offline"
kill -TERM "$hostpid"
wait "$hostpid" || fail "exit status after SIGTERM"
wait_for_line "$scratch/manager.out" "STOPPING=1" || fail "no STOPPING=1"
echo "notify protocol and watchdog checked"
