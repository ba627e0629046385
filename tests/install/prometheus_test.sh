#!/usr/bin/env bash
# A real Prometheus server scrapes the host's metrics endpoint: after real clients' queries and a
# refusal, Prometheus's own HTTP API gives back the counters the host served. Slow: the server
# starts and scrapes once a second; the deadlines only catch a hang.
. "$(dirname "$0")/lib.sh"
build=$1
need prometheus "prometheus is not installed (Debian package prometheus)"
host=$build/bin/corvane-host ph=$build/bin/ph
port=$(free_port) metrics=$(free_port) web=$(free_port)
mkdir -p "$scratch/s" "$scratch/prometheus"
cp "$2/examples/demo/CORVANE.INI" "$2/examples/demo/MOTD.TXT" "$build/demo/people.abk" "$scratch/s/"
sed -i "s/^Port : .*/Port : $port/" "$scratch/s/CORVANE.INI"

"$host" --settings "$scratch/s" --metrics "127.0.0.1:$metrics" >"$scratch/host.out" 2>&1 &
pids+=($!)
wait_for_line "$scratch/host.out" "corvane-host: serving" || fail "the host did not serve"
for who in smith alice john; do "$ph" -p "$port" "$who" >/dev/null 2>&1 || true; done

cat >"$scratch/prometheus.yml" <<YML
global:
  scrape_interval: 1s
  scrape_timeout: 1s
scrape_configs:
  - job_name: corvane
    static_configs:
      - targets: ["127.0.0.1:$metrics"]
YML
prometheus --config.file="$scratch/prometheus.yml" --storage.tsdb.path="$scratch/prometheus" \
  --web.listen-address="127.0.0.1:$web" >"$scratch/prometheus.out" 2>&1 &
pids+=($!)

# query EXPRESSION: the value Prometheus has for it now, or nothing.
query() {
  python3 - "$web" "$1" <<'PY'
import json, sys, urllib.parse, urllib.request
url = "http://127.0.0.1:%s/api/v1/query?query=%s" % (sys.argv[1], urllib.parse.quote(sys.argv[2]))
try:
    answer = json.load(urllib.request.urlopen(url, timeout=5))
except Exception:
    sys.exit(0)
for r in answer.get("data", {}).get("result", []):
    print(r["value"][1])
PY
}
# until_value EXPRESSION VALUE: waits (at most 90 s) until Prometheus has that value.
until_value() {
  local got=
  for ((i = 0; i < 180; i++)); do
    got=$(query "$1")
    [ "$got" = "$2" ] && return 0
    sleep 0.5
  done
  echo "--- prometheus:" >&2; tail -20 "$scratch/prometheus.out" >&2
  fail "Prometheus has $1 = '${got}', not $2"
}
until_value 'up{job="corvane"}' 1
until_value corvane_queries_processed_total 3
until_value corvane_connections_total 3
# The query histogram is read back as one: its count, and a quantile over its buckets.
until_value corvane_query_duration_seconds_count 3
q=$(query 'histogram_quantile(0.5, corvane_query_duration_seconds_bucket)')
awk -v q="$q" 'BEGIN { exit !(q > 0 && q <= 10) }' || fail "median query duration '$q'"

# A refusal, then more queries: the scraped counters follow.
sed -i 's/^\[CorvaneH\]/[CorvaneH]\nRefuse : 127.0.0.1/' "$scratch/s/CORVANE.INI"
kill -HUP "${pids[0]}"
wait_for_line "$scratch/host.out" "CORVANE.INI read again" || fail "reload"
"$ph" -p "$port" smith >/dev/null 2>&1 || true
until_value corvane_connections_refused_total 1
until_value corvane_connections_total 4
until_value 'corvane_service_state{state="ready"}' 1
until_value corvane_book_records "$((($(stat -c %s "$scratch/s/people.abk") - 128) / 458))"
echo "scraped by Prometheus"
