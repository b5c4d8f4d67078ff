# Shared by bench/lib/client.sh and bench/lib/engine.sh: timing, and a local nginx on a loopback
# port, run in the foreground and stopped by its own pid ($nginx_pid).
# shellcheck shell=bash

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

# nginx_serve PORT DIRECTIVE: nginx in $scratch/nginx listening on 127.0.0.1:PORT, its server
# block holding DIRECTIVE (what it serves); returns once it answers. $scratch is the sourcing
# file's scratch folder.
# shellcheck disable=SC2154
nginx_serve() {
  local port=$1 directive=$2
  mkdir -p "$scratch/nginx"
  cat > "$scratch/nginx/nginx.conf" << CONF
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
    $directive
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
}

# Stops the nginx that nginx_serve started, if any.
nginx_stop() {
  if [ -n "$nginx_pid" ]; then
    kill "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
  fi
}
