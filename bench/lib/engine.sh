# Shared by the patch engine benchmarks: the bench program, a scratch folder, a local nginx on
# a free loopback port (stopped by its own pid), timing and best-of helpers.
# shellcheck shell=bash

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
  if [ -n "$nginx_pid" ]; then
    kill "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Serves $scratch/www at http://127.0.0.1:$port/ .
start_nginx() {
  port=$(free_port)
  mkdir -p "$scratch/www" "$scratch/nginx"
  cat > "$scratch/nginx/nginx.conf" <<CONF
daemon off;
worker_processes 1;
pid $scratch/nginx/nginx.pid;
error_log $scratch/nginx/error.log;
events { worker_connections 256; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 1000000;
  client_body_temp_path $scratch/nginx/body;
  proxy_temp_path $scratch/nginx/proxy;
  fastcgi_temp_path $scratch/nginx/fastcgi;
  uwsgi_temp_path $scratch/nginx/uwsgi;
  scgi_temp_path $scratch/nginx/scgi;
  server {
    listen 127.0.0.1:$port;
    root $scratch/www;
  }
}
CONF
  nginx -p "$scratch/nginx" -c "$scratch/nginx/nginx.conf" &
  nginx_pid=$!
  local tries=0
  until curl -s -o /dev/null "http://127.0.0.1:$port/"; do
    tries=$((tries + 1))
    [ "$tries" -le 100 ] || { echo "nginx did not start" >&2; exit 1; }
    sleep 0.05
  done
  base="http://127.0.0.1:$port"
}

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
min_of() { printf '%s\n' "$@" | sort -g | head -1; }
max_of() { printf '%s\n' "$@" | sort -g | tail -1; }
# Field NAME=value of a vantor-enginebench line.
field() { tr ' ' '\n' <<< "$1" | sed -n "s/^$2=//p"; }
