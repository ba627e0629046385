# Shared by the install tests: a scratch directory removed at exit, free ports, and waiting for
# a host's port.
set -euo pipefail
scratch=$(mktemp -d "${TMPDIR:-/tmp}/corvane-test.XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "SKIP: $*"; exit 77; }

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# wait_for_line FILE TEXT [SECONDS]
wait_for_line() {
  local file=$1 text=$2 seconds=${3:-10} i
  for ((i = 0; i < seconds * 20; i++)); do
    grep -qF -- "$text" "$file" 2>/dev/null && return 0
    sleep 0.05
  done
  echo "--- $file:" >&2; cat "$file" >&2 || true
  return 1
}

# serve_demo DIR PORT: a settings directory with the demo book, listening on 127.0.0.1:PORT.
demo_settings() {
  local dir=$1 port=$2 demo=$3
  mkdir -p "$dir"
  cp "$demo/CORVANE.INI" "$demo/MOTD.TXT" "$demo/people.abk" "$dir/"
  sed -i "s/^Port : .*/Port : $port/" "$dir/CORVANE.INI"
}
