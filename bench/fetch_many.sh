#!/usr/bin/env bash
# Many small files one after another from a local nginx: downloadFile for each (one worker,
# so one kept-alive connection) against one curl process fetching the same URLs with
# keep-alive. Best of RUNS each; prints the ratio curl time / our time (goal: >= 1.0).
#
# Usage: bench/fetch_many.sh [FILES] [SIZE_KIB] [RUNS]     (defaults: 5000 4 3)
set -euo pipefail
cd "$(dirname "$0")/.."
files=${1:-5000}
size_kib=${2:-4}
runs=${3:-3}
source bench/lib/engine.sh
engine_setup
start_nginx

mkdir -p "$scratch/www/data"
head -c "$((size_kib * 1024))" /dev/urandom > "$scratch/sample"
for i in $(seq "$files"); do cp "$scratch/sample" "$scratch/www/data/f$i.vnx"; done
: > "$scratch/ours.list"
: > "$scratch/curl.cfg"
for i in $(seq "$files"); do
  printf '%s\tdata/f%d.vnx\n' "$base/data/f$i.vnx" "$i" >> "$scratch/ours.list"
  printf 'url = "%s"\noutput = "data/f%d.vnx"\n' "$base/data/f$i.vnx" "$i" >> "$scratch/curl.cfg"
done
limit=600

ours=() theirs=()
for run in $(seq "$runs"); do
  rm -rf "$scratch/client"; mkdir -p "$scratch/client/data"
  start=$(now)
  (cd "$scratch/client" && timeout "$limit" curl -f -s -S -K "$scratch/curl.cfg")
  theirs+=("$(elapsed "$start" "$(now)")")
  rm -rf "$scratch/client"; mkdir -p "$scratch/client"
  line=$(cd "$scratch/client" && timeout "$limit" "$enginebench" fetch-many "$scratch/ours.list")
  [ "$(find "$scratch/client/data" -type f | wc -l)" -eq "$files" ] || { echo "files missing" >&2; exit 1; }
  ours+=("$(field "$line" seconds)")
  echo "run $run: curl ${theirs[-1]} s, downloadFile x $files ${ours[-1]} s"
done
best_ours=$(min_of "${ours[@]}")
best_theirs=$(min_of "${theirs[@]}")
echo "curl -K (one process, keep-alive): best $best_theirs s"
echo "downloadFile one after another:    best $best_ours s"
echo "ratio curl time / our time: $(ratio "$best_theirs" "$best_ours") (goal >= 1.0)"
