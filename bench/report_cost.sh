#!/usr/bin/env bash
# The cost of the progress reports, with a receiving thread that holds a QLabel and a
# QProgressBar (as the window does): emissions per second, queue lag once the sender is done,
# and peak memory, with the receiving thread responsive and with it blocked for the whole
# transfer (as while the options program runs). Measured for a real downloadFile from a local
# nginx (reports at a bounded rate) and, for comparison, for two emissions per 1024-byte chunk
# of the same size without any transfer (what an unbounded report rate costs).
#
# Usage: bench/report_cost.sh [SIZE_MIB]     (default: 1024)
set -euo pipefail
cd "$(dirname "$0")/.."
size_mib=${1:-1024}
runs=1
source bench/lib/engine.sh
engine_setup
start_nginx
head -c "$((size_mib * 1024 * 1024))" /dev/urandom > "$scratch/www/big.vnx"
mkdir -p "$scratch/client"
limit=900
bytes=$((size_mib * 1024 * 1024))
for mode in responsive blocked; do
  arg=""; [ "$mode" = blocked ] && arg=blocked
  rm -f "$scratch/client/big.vnx"
  (cd "$scratch/client" && timeout "$limit" "$enginebench" fetch "$base/big.vnx" big.vnx $arg)
  timeout "$limit" "$enginebench" emit-per-chunk "$bytes" $arg
done
