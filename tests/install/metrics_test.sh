#!/usr/bin/env bash
# The host's metrics endpoint against the real host and module: the page passes promtool's
# check, the counters follow the queries and refusals of real clients, other requests get 404, a
# client that stops sending is cut, the endpoint is off unless asked for and turned on by the
# settings, and an address that cannot be served fails the start with the reason.
. "$(dirname "$0")/lib.sh"
build=$1
host=$build/bin/corvane-host ph=$build/bin/ph demo=$build/demo
port=$(free_port) metrics=$(free_port)
mkdir -p "$scratch/s"
cp "$2/examples/demo/CORVANE.INI" "$2/examples/demo/MOTD.TXT" "$demo/people.abk" "$scratch/s/"
sed -i "s/^Port : .*/Port : $port/" "$scratch/s/CORVANE.INI"

# get PATH [METHOD]: the status code, then the body, of a request to the endpoint.
get() {
  python3 - "$metrics" "$1" "${2:-GET}" <<'PY'
import http.client, sys
c = http.client.HTTPConnection("127.0.0.1", int(sys.argv[1]), timeout=10)
c.request(sys.argv[3], sys.argv[2], body=b"x=1" if sys.argv[3] == "POST" else None)
r = c.getresponse()
print(r.status)
sys.stdout.write(r.read().decode())
PY
}
value() { awk -v m="$1" '$1 == m { print $2 }' <<<"$page"; }

# Off unless asked for: nothing answers on the port.
"$host" --settings "$scratch/s" >"$scratch/off.out" 2>&1 &
pids+=($!)
wait_for_line "$scratch/off.out" "corvane-host: serving" || fail "the host did not serve"
if get /metrics >/dev/null 2>&1; then fail "metrics served without being asked for"; fi
kill -TERM "${pids[0]}"; wait "${pids[0]}"; pids=()

# Turned on by the host's own section of the settings.
printf '\n[corvane-host]\nMetrics : 127.0.0.1:%s\n' "$metrics" >>"$scratch/s/CORVANE.INI"
"$host" --settings "$scratch/s" >"$scratch/host.out" 2>&1 &
pids+=($!)
wait_for_line "$scratch/host.out" "corvane-host: serving" || fail "the host did not serve"
"$ph" -p "$port" smith >/dev/null || fail "ph smith"
"$ph" -p "$port" nobody-here >/dev/null 2>&1 || true
page=$(get /metrics) || fail "GET /metrics"
[ "$(head -1 <<<"$page")" = 200 ] || fail "GET /metrics: $(head -1 <<<"$page")"
page=$(tail -n +2 <<<"$page")
[ "$(value corvane_queries_processed_total)" = 2 ] || { echo "$page"; fail "queries counted"; }
[ "$(value corvane_connections_total)" = 2 ] || { echo "$page"; fail "connections counted"; }
[ "$(value corvane_connections_refused_total)" = 0 ] || fail "refusals counted"
[ "$(value 'corvane_service_state{state="ready"}')" = 1 ] || fail "service not ready"
records=$((($(stat -c %s "$scratch/s/people.abk") - 128) / 458))
[ "$records" -gt 0 ] && [ "$(value corvane_book_records)" = "$records" ] || fail "book records: $(value corvane_book_records)"
[ "$(value corvane_book_last_change_timestamp_seconds)" = "$(stat -c %Y "$scratch/s/people.abk")" ] || fail "book change time"
[ "$(value process_open_fds)" -gt 3 ] && [ "$(value process_threads)" -gt 1 ] || fail "process figures"
[ "$(value process_resident_memory_bytes)" -gt 1000000 ] || fail "resident memory"
[ "$(value process_max_fds)" = "$(ulimit -n)" ] || [ "$(value process_max_fds)" -ge 1024 ] || fail "max fds: $(value process_max_fds)"
awk '$1 == "process_cpu_seconds_total" && $2 > 0 { ok = 1 } END { exit !ok }' <<<"$page" || fail "cpu seconds"
# Two queries timed: the histogram's buckets rise to its count, which is the queries'.
[ "$(value corvane_query_duration_seconds_count)" = 2 ] || { echo "$page"; fail "query durations counted"; }
[ "$(value 'corvane_query_duration_seconds_bucket{le="+Inf"}')" = 2 ] || fail "+Inf bucket"
awk -F'[ "]' '/^corvane_query_duration_seconds_bucket/ { if ($NF < last) bad = 1; last = $NF } END { exit bad }' <<<"$page" ||
  fail "buckets not cumulative"
[ "$(value 'corvane_refusals_total{reason="rule"}')" = 0 ] || fail "refusals by reason before any"
now=$(date +%s) start=$(value process_start_time_seconds)
[ "$start" -le "$now" ] && [ "$start" -ge $((now - 600)) ] || fail "start time $start"
grep -q '^corvane_build_info{version="[0-9.]*"} 1$' <<<"$page" || fail "build info"
if have promtool "the page's format was not checked by it"; then
  promtool check metrics <<<"$page" >"$scratch/promtool" 2>&1 || { cat "$scratch/promtool"; fail "promtool check metrics"; }
fi

# A refused client is counted; the service stopped by SIGUSR1 is offline.
sed -i 's/^\[CorvaneH\]/[CorvaneH]\nRefuse : 127.0.0.1/' "$scratch/s/CORVANE.INI"
kill -HUP "${pids[0]}"
wait_for_line "$scratch/host.out" "CORVANE.INI read again" || fail "reload"
"$ph" -p "$port" smith >/dev/null 2>&1 || true
page=$(get /metrics | tail -n +2)
[ "$(value corvane_connections_refused_total)" = 1 ] || { echo "$page"; fail "refusal counted"; }
[ "$(value 'corvane_refusals_total{reason="rule"}')" = 1 ] || fail "refusal by rule counted"
[ "$(value 'corvane_refusals_total{reason="pause"}')" = 0 ] || fail "no refusal by the pause"
kill -USR1 "${pids[0]}"
for ((i = 0; i < 100; i++)); do
  page=$(get /metrics | tail -n +2)
  [ "$(value 'corvane_service_state{state="offline"}')" = 1 ] && break
  sleep 0.1
done
[ "$(value 'corvane_service_state{state="offline"}')" = 1 ] || { echo "$page"; fail "not offline after SIGUSR1"; }

# Only GET and HEAD /metrics; HEAD without the body.
for request in "/ GET" "/metrics/x GET" "/metrics POST" "/metrics HEAD" "/metrics?x GET"; do
  set -- $request
  code=$(get "$1" "$2" | sed -n 1p)
  case "$request" in "/metrics?x GET" | "/metrics HEAD") expect=200 ;; *) expect=404 ;; esac
  [ "$code" = "$expect" ] || fail "$2 $1 answered $code"
done
[ "$(get /metrics HEAD | wc -l)" = 1 ] || fail "HEAD /metrics sent a body"

# A client that sends half a request and then nothing gets a 408 and the close (the deadline
# only catches a hang).
python3 - "$metrics" <<'PY' || fail "a silent client was not answered 408"
import socket, sys, time
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
s.sendall(b"GET /metrics HTTP/1.1\r\nHost: x\r\n")
s.settimeout(60)
sys.exit(0 if s.recv(100).startswith(b"HTTP/1.1 408 ") else 1)
PY
get /metrics >/dev/null || fail "the endpoint stopped answering after a cut client"
kill -TERM "${pids[0]}"; wait "${pids[0]}" || fail "exit status after SIGTERM"; pids=()

# What cannot be served: a wrong value is a wrong command line; a port in use fails the start.
for bad in "abc" "127.0.0.1:0" "127.0.0.1:70000" "localhost:9105" ":"; do
  set +e; "$host" --settings "$scratch/s" --metrics "$bad" >"$scratch/bad.out" 2>&1; rc=$?; set -e
  [ $rc = 2 ] || fail "--metrics $bad: exit $rc"
  grep -q "corvane-host: --metrics: " "$scratch/bad.out" || { cat "$scratch/bad.out"; fail "--metrics $bad: reason"; }
done
python3 -c 'import socket,sys,time; s=socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1); s.bind(("127.0.0.1",int(sys.argv[1]))); s.listen(); print("held", flush=True); time.sleep(60)' \
  "$metrics" >"$scratch/holder.out" &
pids+=($!)
wait_for_line "$scratch/holder.out" held || fail "could not hold the port"
set +e; "$host" --settings "$scratch/s" >"$scratch/taken.out" 2>&1; rc=$?; set -e
[ $rc = 1 ] || fail "a taken metrics port: exit $rc"
grep -q "bind to 127.0.0.1:$metrics failed: address is already in use" "$scratch/taken.out" ||
  { cat "$scratch/taken.out"; fail "a taken metrics port: reason"; }
# --check reads the key too.
sed "s/^Metrics : .*/Metrics : 127.0.0.1:http/" "$scratch/s/CORVANE.INI" >"$scratch/CORVANE.INI.bad"
mkdir -p "$scratch/bad" && cp "$scratch/s/people.abk" "$scratch/s/MOTD.TXT" "$scratch/bad/"
mv "$scratch/CORVANE.INI.bad" "$scratch/bad/CORVANE.INI"
as_self=(); [ "$(id -u)" = 0 ] && as_self=(--user root) # not the package's user, as root would
set +e; "$host" --check "${as_self[@]}" --settings "$scratch/bad" >"$scratch/check.out" 2>&1; rc=$?; set -e
[ $rc = 1 ] && grep -q "check: \[corvane-host\] Metrics: metrics port 'http'" "$scratch/check.out" ||
  { cat "$scratch/check.out"; fail "--check passed a bad Metrics key"; }
# The option wins over the settings.
"$host" --settings "$scratch/s" --metrics off >"$scratch/optoff.out" 2>&1 &
pids+=($!)
wait_for_line "$scratch/optoff.out" "corvane-host: serving" || fail "--metrics off did not serve"
echo "metrics endpoint checked"
