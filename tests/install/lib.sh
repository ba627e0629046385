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
# need PROGRAM WHY: skipped without the program, except under CI (CI=true), where
# scripts/install-deps has installed every program the tests use and a skip would hide a test
# that never ran.
need() {
  command -v "$1" >/dev/null && return 0
  [ "${CI:-}" = true ] && fail "$2 (and CI must run every test)"
  skip "$2"
}
# have PROGRAM WHAT: whether a check that needs the program can be made (a note when it cannot;
# under CI a failure, as for need).
have() {
  command -v "$1" >/dev/null && return 0
  [ "${CI:-}" = true ] && fail "$1 is not installed: $2 (and CI must run every check)"
  echo "$1 is not installed: $2"
  return 1
}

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
