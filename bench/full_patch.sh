#!/usr/bin/env bash
# A full patch by the real launcher against the same work done by standard tools.
#
# Generates a client of FILES files and SIZE_MIB MiB in all (a third of them ".dll", which travel
# bzip2-compressed), builds its mirror with vantor-mirror and serves it from a local nginx on a
# free loopback port. Then times, once each, into empty folders:
#   the launcher, from its start until patch.log says "Patching done!" (the launcher is built
#   here with its patch list on that port, and runs on the offscreen platform);
#   one curl process fetching the patch list and every file over the same URLs, one after the
#   other on a kept-alive connection, then bzip2 -d on the compressed ones.
# With RUNS above 1 both are timed that often, taking turns, and the best time of each counts
# (the machine's other load then matters less). Prints the ratio launcher time / tools time
# (goal: 1.1 or less).
#
# Usage: bench/full_patch.sh [FILES] [SIZE_MIB] [RUNS]     (defaults: 2000 2048 1)
# BUILD_DIR picks the build folder (default: build-bench); KEEP=1 keeps the scratch folder.
set -euo pipefail
cd "$(dirname "$0")/.."
files=${1:-2000}
size_mib=${2:-2048}
runs=${3:-1}
source bench/lib/client.sh
limit=1800 # seconds: no single step may run longer

[ "$runs" -ge 1 ] && [ "$runs" -le 10 ] || { echo "RUNS must lie in 1..10" >&2; exit 1; }
client_bench_setup
bytes=$((size_mib * 1024 * 1024))
need_room "$bytes" 4
port=$(free_port)
prefix="http://127.0.0.1:$port/vantor-patch/"

echo "building the launcher with its patch list at 127.0.0.1:$port"
build_targets "$port" vantor-patcher vantor-mirror
patcher=$(realpath "$build/src/vantor-patcher")
tool=$(realpath "$build/tools/vantor-mirror/vantor-mirror")

echo "generating $files files, $size_mib MiB"
generate_client "$scratch/client" "$files" "$bytes"
echo "building the mirror"
timeout "$limit" "$tool" build "$scratch/client" "$scratch/mirror" --version 7 \
  --patch-url "$prefix" > "$scratch/mirror-build.log"
start_nginx "$scratch/mirror" "$port"

# The same URLs as the launcher fetches, in the same order; the page cache is warmed for both.
{
  printf 'url = "%spatchlist"\noutput = "patchlist"\n' "$prefix"
  tail -n +5 "$scratch/mirror/patchlist" | cut -f1 | while read -r name; do
    case "$name" in
      *.dll) printf 'url = "%s%s.bz"\noutput = "%s.bz"\n' "$prefix" "$name" "$name" ;;
      *) printf 'url = "%s%s"\noutput = "%s"\n' "$prefix" "$name" "$name" ;;
    esac
  done
} > "$scratch/curl.cfg"
find "$scratch/mirror" -type f -exec cat {} + > /dev/null

time_tools() {
  rm -rf "$scratch/by-tools"
  mkdir -p "$scratch/by-tools"
  local start
  start=$(now)
  (cd "$scratch/by-tools" && timeout "$limit" curl -f -s -S --create-dirs -K "$scratch/curl.cfg")
  find "$scratch/by-tools" -name '*.bz' -print0 | timeout "$limit" xargs -0 -r bzip2 -d
  elapsed "$start" "$(now)"
}

time_launcher() {
  rm -rf "$scratch/by-launcher"
  mkdir -p "$scratch/by-launcher"
  cp -r resources "$scratch/by-launcher/"
  local start log deadline
  log="$scratch/by-launcher/patch.log"
  start=$(now)
  (cd "$scratch/by-launcher" && exec env QT_QPA_PLATFORM=offscreen "$patcher" > /dev/null 2>&1) &
  launcher_pid=$!
  deadline=$(($(date +%s) + limit))
  until grep -q -P '\tCRITICAL\t|\tPatching done!\r?$' "$log" 2> /dev/null; do
    kill -0 "$launcher_pid" 2> /dev/null || { echo "the launcher ended early" >&2; exit 1; }
    [ "$(date +%s)" -lt "$deadline" ] || { echo "the launcher took too long" >&2; exit 1; }
    sleep 0.01
  done
  elapsed "$start" "$(now)"
  kill "$launcher_pid"
  wait "$launcher_pid" 2> /dev/null || true
  launcher_pid=""
  if grep -q -P '\tCRITICAL\t' "$log"; then
    grep -P '\tCRITICAL\t' "$log" >&2
    exit 1
  fi
}

# Both folders must hold the client after each run.
check_folder() {
  diff -rq -x patch.log -x VantorZerith.lock -x VantorZerith.run.lock -x resources -x patchlist \
    "$scratch/client" "$scratch/$1" > "$scratch/differences" \
    || { echo "$1 does not hold the client:" >&2; head -5 "$scratch/differences" >&2; exit 1; }
}

tools_time="" launcher_time=""
for run in $(seq "$runs"); do
  t=$(time_tools)
  check_folder by-tools
  l=$(time_launcher)
  check_folder by-launcher
  echo "run $run: curl + bzip2 -d $t s, launcher $l s"
  tools_time=$(awk -v a="$tools_time" -v b="$t" 'BEGIN { print (a == "" || b < a) ? b : a }')
  launcher_time=$(awk -v a="$launcher_time" -v b="$l" 'BEGIN { print (a == "" || b < a) ? b : a }')
done

echo "curl + bzip2 -d: $tools_time s"
echo "launcher:        $launcher_time s"
echo "ratio launcher / tools: $(ratio "$launcher_time" "$tools_time") (goal: 1.1 or less)"
