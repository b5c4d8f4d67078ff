#!/usr/bin/env bash
# Extraction of a bzip2 file: bz2Decompress (1024-byte reads, temporary target put in place)
# against `bzip2 -dc FILE > target` on the same disk. Best of RUNS each; prints the
# throughput ratio (goal: >= 0.95).
#
# Usage: bench/extract.sh [SIZE_MIB] [RUNS]     (defaults: 200 3)
set -euo pipefail
cd "$(dirname "$0")/.."
size_mib=${1:-200}
runs=${2:-3}
source bench/lib/engine.sh
engine_setup

echo "making a $size_mib MiB bzip2 file (compressed size, from mixed text and random data)"
mkdir -p "$scratch/client"
# Half text-like, half random: roughly what a pack file holds.
python3 - "$scratch/plain" "$((size_mib * 1024 * 1024 * 3 / 2))" <<'PY'
import os, random, sys
path, size = sys.argv[1], int(sys.argv[2])
random.seed(1)
words = [bytes(random.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(random.randint(2, 9))) for _ in range(5000)]
with open(path, "wb") as f:
    written = 0
    while written < size:
        block = b" ".join(random.choice(words) for _ in range(20000)) if random.random() < 0.5 else os.urandom(131072)
        f.write(block)
        written += len(block)
PY
bzip2 -c "$scratch/plain" > "$scratch/pack.vnp.bz"
compressed_mib=$(awk -v b="$(stat -c %s "$scratch/pack.vnp.bz")" 'BEGIN { printf "%.1f", b / 1048576 }')
echo "compressed: $compressed_mib MiB"
limit=900

ours=() theirs=()
for run in $(seq "$runs"); do
  rm -f "$scratch/client/pack.vnp"
  start=$(now)
  timeout "$limit" bzip2 -dc "$scratch/pack.vnp.bz" > "$scratch/client/pack.vnp"
  theirs+=("$(elapsed "$start" "$(now)")")
  rm -f "$scratch/client/pack.vnp"
  ln "$scratch/pack.vnp.bz" "$scratch/client/pack.vnp.bz" # bz2Decompress deletes its input
  line=$(cd "$scratch/client" && timeout "$limit" "$enginebench" extract pack.vnp.bz)
  cmp -s "$scratch/plain" "$scratch/client/pack.vnp" || { echo "unpacked file differs" >&2; exit 1; }
  ours+=("$(field "$line" seconds)")
  echo "run $run: bzip2 -dc ${theirs[-1]} s, bz2Decompress ${ours[-1]} s"
done
best_ours=$(min_of "${ours[@]}")
best_theirs=$(min_of "${theirs[@]}")
echo "bzip2 -dc:     best $best_theirs s ($(ratio "$compressed_mib" "$best_theirs") compressed MiB/s)"
echo "bz2Decompress: best $best_ours s ($(ratio "$compressed_mib" "$best_ours") compressed MiB/s)"
echo "throughput ratio bz2Decompress / bzip2 -dc: $(ratio "$best_theirs" "$best_ours") (goal >= 0.95)"
