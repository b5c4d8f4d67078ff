#!/usr/bin/env bash
# The check pass over an up-to-date client against merely reading its files.
#
# Generates a client of FILES files (sizes varied over four orders of magnitude) and SIZE_GIB
# GiB in all under a scratch folder, warms the page cache, then times, best of RUNS each:
#   cat of every file to /dev/null, the check pass (clientFiles::localVersions, every file
#   compared), and one thread of zlib's crc32 against one of libdeflate's on the same data.
# Prints the ratio cat time / check time (1.0 or more: the check is as fast as reading).
#
# Usage: bench/check_pass.sh [SIZE_GIB] [FILES] [RUNS]    (defaults: 4 2000 3)
# Needs a build with the target vantor-hashbench; BUILD_DIR picks it (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."

size_gib=${1:-4}
files=${2:-2000}
runs=${3:-3}
build=${BUILD_DIR:-build}
bench=$(realpath "$build/tools/vantor-hashbench/vantor-hashbench")
[ -x "$bench" ] || { echo "build the target vantor-hashbench first ($bench)" >&2; exit 1; }
[ "$runs" -ge 1 ] && [ "$runs" -le 20 ] || { echo "RUNS must lie in 1..20" >&2; exit 1; }

bytes=$(awk -v g="$size_gib" 'BEGIN { printf "%.0f", g * 1024 * 1024 * 1024 }')
free_kib=$(df -Pk "${TMPDIR:-/tmp}" | awk 'NR == 2 { print $4 }')
[ "$free_kib" -gt $((bytes / 1024 + 1048576)) ] || { echo "not enough room in ${TMPDIR:-/tmp}" >&2; exit 1; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/vantor-check-bench.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
client="$scratch/client"
list="$scratch/patchlist"
mkdir -p "$client"

limit=900 # seconds: no single step may run longer
echo "generating $files files, $size_gib GiB in $client"
timeout "$limit" "$bench" generate "$client" "$files" "$bytes" "$list"
cd "$client"
cut -f1 "$list" | tr -d '\r' > "$scratch/names"

now() { date +%s.%N; }
time_cat() {
  local start end
  start=$(now)
  tr '\n' '\0' < "$scratch/names" | timeout "$limit" xargs -0 cat > /dev/null
  end=$(now)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}
# Best of the runs of a vantor-hashbench command (its own "seconds" field); a run that finds
# a file differing means the client is not up to date, and the figures are void.
best_of() {
  local best="" line seconds differing
  for _ in $(seq "$runs"); do
    line=$(timeout "$limit" "$bench" "$@")
    seconds=$(awk '{ print $2 }' <<< "$line")
    differing=$(awk '{ print $8 }' <<< "$line")
    [ "$differing" = 0 ] || { echo "files differ: $line" >&2; exit 1; }
    best=$(awk -v a="$best" -v b="$seconds" 'BEGIN { print (a == "" || b < a) ? b : a }')
  done
  echo "$best"
}

time_cat > /dev/null # warms the page cache
best_cat=""
for _ in $(seq "$runs"); do
  t=$(time_cat)
  best_cat=$(awk -v a="$best_cat" -v b="$t" 'BEGIN { print (a == "" || b < a) ? b : a }')
done
check=$(best_of check "$list")
gib=$(awk -v b="$bytes" 'BEGIN { print b / 1073741824 }')
rate() { awk -v g="$gib" -v s="$1" 'BEGIN { printf "%.2f GiB/s", g / s }'; }

echo "client: $files files, $gib GiB, page cache warm, best of $runs"
printf '%-34s %8.3f s  %s\n' "cat to /dev/null" "$best_cat" "$(rate "$best_cat")"
printf '%-34s %8.3f s  %s\n' "check pass (localVersions)" "$check" "$(rate "$check")"
for threads in 1 2 8; do
  t=$(best_of check "$list" "$threads")
  printf '%-34s %8.3f s  %s\n' "check pass, $threads thread(s)" "$t" "$(rate "$t")"
done
zlib=$(best_of crc zlib "$list")
deflate=$(best_of crc libdeflate "$list")
printf '%-34s %8.3f s  %s\n' "zlib crc32, one thread" "$zlib" "$(rate "$zlib")"
printf '%-34s %8.3f s  %s\n' "libdeflate_crc32, one thread" "$deflate" "$(rate "$deflate")"
awk -v c="$best_cat" -v k="$check" -v z="$zlib" -v d="$deflate" 'BEGIN {
  printf "ratio cat / check pass: %.2f (goal: 1.0 or more)\n", c / k
  printf "ratio zlib / libdeflate: %.2f\n", z / d
}'
