# Shared by the whole-program benchmarks: a generated client folder, a launcher build with its
# patch list on a loopback port, a local nginx on that port (stopped by its own pid), timing.
# shellcheck shell=bash

# shellcheck source=bench/lib/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# A scratch folder removed on exit, with nginx stopped first when one was started.
client_bench_setup() {
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/vantor-client-bench.XXXXXX")
  chmod 755 "$scratch" # nginx workers may run as another user
  nginx_pid=""
  launcher_pid=""
  trap client_bench_cleanup EXIT
}

client_bench_cleanup() {
  if [ -n "$launcher_pid" ]; then
    kill "$launcher_pid" 2>/dev/null || true
    wait "$launcher_pid" 2>/dev/null || true
  fi
  nginx_stop
  [ -n "${KEEP:-}" ] || rm -rf "$scratch"
}

# Room for COPIES copies of a client of BYTES bytes in the scratch folder, plus 1 GiB.
need_room() {
  local free_kib
  free_kib=$(df -Pk "$scratch" | awk 'NR == 2 { print $4 }')
  [ "$free_kib" -gt $(($1 * $2 / 1024 + 1048576)) ] || { echo "not enough room in $scratch" >&2; exit 1; }
}

# A loopback port that nothing listens on, from 18700 up.
free_port() {
  local port
  for port in $(seq 18700 18899); do
    if ! (exec 3<> "/dev/tcp/127.0.0.1/$port") 2> /dev/null; then
      echo "$port"
      return 0
    fi
  done
  echo "no free port in 18700..18899" >&2
  return 1
}

# generate_client FOLDER FILES BYTES: FILES files, BYTES in all, sizes spread over three orders
# of magnitude; every third file is a ".dll" (fetched compressed), the others ".dat". The content
# is random hex text (bzip2 packs it to about half), the same for the same arguments.
generate_client() {
  local folder=$1 files=$2 bytes=$3
  mkdir -p "$folder"
  awk -v n="$files" -v total="$bytes" 'BEGIN {
      srand(7)
      for (i = 1; i <= n; i++) { w[i] = 10 ^ (3 * rand()); sum += w[i] }
      for (i = 1; i <= n; i++) {
        size = int(w[i] / sum * total)
        if (i % 3 == 0) name = sprintf("bin/module%04d.dll", i)
        else name = sprintf("data/set%02d/file%04d.dat", i % 20, i)
        print name, size
      }
    }' > "$folder.sizes"
  local name size
  while read -r name size; do
    mkdir -p "$folder/$(dirname "$name")"
    # The heads end the pipe early on purpose: only the last command's status counts.
    # shellcheck disable=SC2020 # tr maps the 64 base64 symbols onto 16 hex digits on purpose
    (
      set +o pipefail
      openssl enc -aes-128-ctr -nosalt -pass "pass:vantor-$name" -pbkdf2 -in /dev/zero 2> /dev/null \
        | head -c $((size * 3 / 4 + 4)) | base64 -w 0 | tr 'A-Za-z0-9+/' '0-9a-f0-9a-f0-9a-f0-9a-f' \
        | head -c "$size" > "$folder/$name"
    )
  done < "$folder.sizes"
}

# Configures and builds, in BUILD (default: build-bench), the targets given, with the launcher's
# patch list at 127.0.0.1:PORT.
build_targets() {
  local port=$1
  shift
  build=${BUILD_DIR:-build-bench}
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTOR_BUILD_TESTS=OFF \
    -DVANTOR_PATCH_HOST="127.0.0.1:$port" > "$scratch/cmake.log" \
    || { cat "$scratch/cmake.log" >&2; exit 1; }
  cmake --build "$build" --target "$@" > "$scratch/build.log" \
    || { tail -30 "$scratch/build.log" >&2; exit 1; }
}

# Serves the folder MIRROR at http://127.0.0.1:PORT/vantor-patch/ .
start_nginx() {
  local mirror=$1 port=$2
  nginx_serve "$port" "location /vantor-patch/ { alias $mirror/; }"
}
