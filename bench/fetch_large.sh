#!/usr/bin/env bash
# One large file from a local nginx: downloadFile (with its per-chunk reports going to a
# QLabel and a QProgressBar on a receiving thread) against `curl -o FILE` from the same server
# to the same disk. Best of RUNS each; prints throughput, peak memory and the ratio
# (goal: ratio >= 0.95, peak memory under 64 MB). The verified variant is the fetch of a build
# with a mirror key: size and BLAKE2b-256 checked while receiving (goal: ratio >= 0.9).
#
# Usage: bench/fetch_large.sh [SIZE_MIB] [RUNS]     (defaults: 1024 3)
# Needs a build with the target vantor-enginebench; BUILD_DIR picks it (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."
size_mib=${1:-1024}
runs=${2:-3}
source bench/lib/engine.sh
engine_setup
start_nginx

echo "making a $size_mib MiB file"
head -c "$((size_mib * 1024 * 1024))" /dev/urandom > "$scratch/www/big.vnx"
mkdir -p "$scratch/client"
big_size=$(stat -c %s "$scratch/www/big.vnx")
big_hash=$(b2sum -l 256 "$scratch/www/big.vnx" | cut -c1-64)
limit=600

ours=() theirs=() our_peak=() their_peak=() verified=() verified_peak=()
for run in $(seq "$runs"); do
  rm -f "$scratch/client/big.vnx"
  start=$(now)
  timeout "$limit" /usr/bin/time -f "%M" -o "$scratch/curl.mem" \
    curl -f -s -S -o "$scratch/client/big.vnx" "$base/big.vnx"
  theirs+=("$(elapsed "$start" "$(now)")")
  their_peak+=("$(cat "$scratch/curl.mem")")
  rm -f "$scratch/client/big.vnx"

  line=$(cd "$scratch/client" && timeout "$limit" "$enginebench" fetch "$base/big.vnx" big.vnx)
  cmp -s "$scratch/www/big.vnx" "$scratch/client/big.vnx" || { echo "fetched file differs" >&2; exit 1; }
  ours+=("$(field "$line" seconds)")
  our_peak+=("$(field "$line" peak_kib)")
  rm -f "$scratch/client/big.vnx"
  line=$(cd "$scratch/client" && timeout "$limit" "$enginebench" fetch-verified "$base/big.vnx" big.vnx "$big_size" "$big_hash")
  cmp -s "$scratch/www/big.vnx" "$scratch/client/big.vnx" || { echo "verified fetch differs" >&2; exit 1; }
  verified+=("$(field "$line" seconds)")
  verified_peak+=("$(field "$line" peak_kib)")
  echo "run $run: curl ${theirs[-1]} s, downloadFile ${ours[-1]} s, verified ${verified[-1]} s"
done

best_ours=$(min_of "${ours[@]}")
best_theirs=$(min_of "${theirs[@]}")
echo "curl -o:      best $best_theirs s, $(awk -v m="$size_mib" -v s="$best_theirs" 'BEGIN { printf "%.0f", m / s }') MiB/s, peak $(max_of "${their_peak[@]}") KiB"
echo "downloadFile: best $best_ours s, $(awk -v m="$size_mib" -v s="$best_ours" 'BEGIN { printf "%.0f", m / s }') MiB/s, peak $(max_of "${our_peak[@]}") KiB"
echo "throughput ratio downloadFile / curl: $(ratio "$best_theirs" "$best_ours") (goal >= 0.95)"
best_verified=$(min_of "${verified[@]}")
echo "verified:     best $best_verified s, $(awk -v m="$size_mib" -v s="$best_verified" 'BEGIN { printf "%.0f", m / s }') MiB/s, peak $(max_of "${verified_peak[@]}") KiB"
echo "throughput ratio verified downloadFile / curl: $(ratio "$best_theirs" "$best_verified") (goal >= 0.9)"
