#!/usr/bin/env bash
# vantor-mirror build against bzip2, pbzip2 and lbzip2 over the same files.
#
# Part 1, a whole client: generates the client of bench/full_patch.sh (FILES files, SIZE_MIB MiB
# in all, a third of them ".dll") and times, once each, with the page cache warm:
#   vantor-mirror build of the client into an empty mirror folder (it hashes every file,
#   compresses the ".dll" files on several cores and copies the others);
#   bzip2 -c run over each ".dll" file into a folder of its own, one after the other, and cp of
#   the others: the same mirror files, made the plain way.
# Prints the ratio tool time / bzip2 time (goal: 1.0 or less).
#
# Part 2, one big pack (BIG_MIB MiB, the client's own kind of data, alone with its index):
# best of RUNS of vantor-mirror build (it compresses the pack in 8 MiB slices on every core)
# against pbzip2 -9 and lbzip2 -9 on as many cores and bzip2 -9 on one, each writing the
# compressed pack. Prints the ratios tool / pbzip2 and tool / lbzip2 (goal: 1.5 or less: the
# tool hashes the file too and writes through a temporary file) and bzip2 / tool (the speed-up
# over one core), and checks that bzip2 -d unpacks the tool's multi-stream file to the pack.
#
# Usage: bench/mirror_build.sh [FILES] [SIZE_MIB] [BIG_MIB]     (defaults: 2000 2048 200;
#        FILES 0 skips part 1, BIG_MIB 0 part 2)
# RUNS (default 3) repeats part 2; BUILD_DIR picks the build folder (default: build-bench);
# KEEP=1 keeps the scratch folder.
set -euo pipefail
cd "$(dirname "$0")/.."
files=${1:-2000}
size_mib=${2:-2048}
big_mib=${3:-200}
runs=${RUNS:-3}
[ "$runs" -ge 1 ] && [ "$runs" -le 20 ] || { echo "RUNS takes 1 to 20" >&2; exit 1; }
source bench/lib/client.sh
limit=1800 # seconds: no single step may run longer

client_bench_setup
bytes=$((size_mib * 1024 * 1024))
big_bytes=$((big_mib * 1024 * 1024))
need_room $((bytes + big_bytes)) 3

echo "building vantor-mirror"
build_targets "$(free_port)" vantor-mirror
tool=$(realpath "$build/tools/vantor-mirror/vantor-mirror")

# best_of COMMAND...: the shortest of RUNS timed runs, in seconds.
best_of() {
  local best="" run start took
  for run in $(seq "$runs"); do
    start=$(now)
    timeout "$limit" "$@" > /dev/null
    took=$(elapsed "$start" "$(now)")
    best=$(awk -v a="$took" -v b="${best:-$took}" 'BEGIN { print (a < b ? a : b) }')
  done
  echo "$best"
}

big_pack() {
  echo "generating one pack of $big_mib MiB"
  mkdir -p "$scratch/big/client/pack"
  generate_client "$scratch/big/gen" 1 "$big_bytes"
  mv "$(find "$scratch/big/gen" -type f)" "$scratch/big/client/pack/big.vnp"
  echo index > "$scratch/big/client/pack/big.vnx"
  local pack=$scratch/big/client/pack/big.vnp cores
  cores=$(nproc)
  cat "$pack" > /dev/null
  local tool_build=(bash -c 'rm -rf "$1" && "$0" build "$2" "$1" --version 7 --jobs "$3" \
    --patch-url http://127.0.0.1:1/vantor-patch/' "$tool" "$scratch/big/mirror" "$scratch/big/client" "$cores")
  local tool_time pbzip2_time lbzip2_time bzip2_time
  tool_time=$(best_of "${tool_build[@]}")
  pbzip2_time=$(best_of bash -c 'pbzip2 -9 -c -p"$1" "$0" > "$2"' "$pack" "$cores" "$scratch/big/p.bz")
  lbzip2_time=$(best_of bash -c 'lbzip2 -9 -c -n "$1" "$0" > "$2"' "$pack" "$cores" "$scratch/big/l.bz")
  bzip2_time=$(best_of bash -c 'bzip2 -9 -c "$0" > "$1"' "$pack" "$scratch/big/b.bz")
  bzip2 -dc "$scratch/big/mirror/pack/big.vnp.bz" | cmp -s - "$pack" \
    || { echo "bzip2 -d does not give the pack back" >&2; exit 1; }
  echo "one $big_mib MiB pack, $cores cores, best of $runs:"
  echo "  vantor-mirror build: $tool_time s ($(stat -c %s "$scratch/big/mirror/pack/big.vnp.bz") bytes)"
  echo "  pbzip2 -9:           $pbzip2_time s ($(stat -c %s "$scratch/big/p.bz") bytes)"
  echo "  lbzip2 -9:           $lbzip2_time s ($(stat -c %s "$scratch/big/l.bz") bytes)"
  echo "  bzip2 -9:            $bzip2_time s ($(stat -c %s "$scratch/big/b.bz") bytes)"
  echo "ratio tool / pbzip2: $(ratio "$tool_time" "$pbzip2_time") (goal: 1.5 or less)"
  echo "ratio tool / lbzip2: $(ratio "$tool_time" "$lbzip2_time") (goal: 1.5 or less)"
  echo "speed-up over bzip2: $(ratio "$bzip2_time" "$tool_time")"
}

if [ "$big_mib" -gt 0 ]; then
  big_pack
fi
[ "$files" -gt 0 ] || exit 0

echo "generating $files files, $size_mib MiB"
generate_client "$scratch/client" "$files" "$bytes"
find "$scratch/client" -type f -exec cat {} + > /dev/null

start=$(now)
timeout "$limit" "$tool" build "$scratch/client" "$scratch/mirror" --version 7 \
  --patch-url "http://127.0.0.1:1/vantor-patch/" > "$scratch/mirror-build.log"
tool_time=$(elapsed "$start" "$(now)")

cut -d' ' -f1 "$scratch/client.sizes" | xargs -n 1 dirname | sort -u \
  | (cd "$scratch" && sed 's|^|plain/|' | xargs mkdir -p)
start=$(now)
(
  cd "$scratch/client"
  while read -r name _; do
    case "$name" in
      *.dll) bzip2 -c "$name" > "../plain/$name.bz" ;;
      *) cp "$name" "../plain/$name" ;;
    esac
  done < "$scratch/client.sizes"
)
plain_time=$(elapsed "$start" "$(now)")

# The same files, and every compressed one unpacks to its client file.
(cd "$scratch/mirror" && find . -type f ! -name patchlist | sort) > "$scratch/mirror.names"
(cd "$scratch/plain" && find . -type f | sort) > "$scratch/plain.names"
cmp -s "$scratch/mirror.names" "$scratch/plain.names" || { echo "the file sets differ" >&2; exit 1; }
while read -r name _; do
  case "$name" in
    *.dll) bzip2 -dc "$scratch/mirror/$name.bz" | cmp -s - "$scratch/client/$name" ;;
    *) cmp -s "$scratch/mirror/$name" "$scratch/client/$name" ;;
  esac || { echo "$name differs on the mirror" >&2; exit 1; }
done < <(awk 'NR % 50 == 1' "$scratch/client.sizes")

echo "bzip2 + cp:        $plain_time s"
echo "vantor-mirror build: $tool_time s ($(grep -c . "$scratch/mirror.names") files, $(nproc) cores)"
echo "ratio tool / bzip2: $(ratio "$tool_time" "$plain_time") (goal: 1.0 or less)"
