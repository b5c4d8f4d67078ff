# Shared by the patch engine benchmarks: the bench program, a scratch folder, a local nginx on
# a free loopback port (stopped by its own pid), timing and best-of helpers.
# shellcheck shell=bash

# shellcheck source=bench/lib/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

engine_setup() {
  build=${BUILD_DIR:-build}
  enginebench=$(realpath "$build/tools/vantor-enginebench/vantor-enginebench")
  [ -x "$enginebench" ] || { echo "build the target vantor-enginebench first ($enginebench)" >&2; exit 1; }
  [ "$runs" -ge 1 ] && [ "$runs" -le 20 ] || { echo "RUNS must lie in 1..20" >&2; exit 1; }
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/vantor-engine-bench.XXXXXX")
  chmod 755 "$scratch" # nginx workers may run as another user
  nginx_pid=""
  trap engine_cleanup EXIT
  export QT_QPA_PLATFORM=offscreen
}

engine_cleanup() {
  nginx_stop
  rm -rf "$scratch"
}

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Serves $scratch/www at http://127.0.0.1:$port/ .
start_nginx() {
  port=$(free_port)
  mkdir -p "$scratch/www"
  nginx_serve "$port" "root $scratch/www;"
  base="http://127.0.0.1:$port"
}

min_of() { printf '%s\n' "$@" | sort -g | head -1; }
max_of() { printf '%s\n' "$@" | sort -g | tail -1; }
# Field NAME=value of a vantor-enginebench line.
field() { tr ' ' '\n' <<< "$1" | sed -n "s/^$2=//p"; }
