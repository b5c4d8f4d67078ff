#!/usr/bin/env bash
# What a hostile patch list costs the real launcher: a list of ENTRIES short entries (about
# 63 MiB at 8 million) and a list of one 60 MiB line, each served by a local nginx. For each,
# prints the launcher's peak memory (/usr/bin/time -v), the seconds from its first log record to
# its first fetch of a client file (or to the run's end when none is made) and the size of
# patch.log.
#
# Usage: bench/hostile_list.sh LAUNCHER PORT [ENTRIES]     (default ENTRIES: 8000000)
# LAUNCHER is a launcher built with its patch list at 127.0.0.1:PORT (the end-to-end build,
# build/tests/vantor-patcher-e2e, with PORT its VANTOR_E2E_PORT). KEEP=1 keeps the scratch folder.
set -euo pipefail
cd "$(dirname "$0")/.."
launcher=$(realpath "$1")
port=$2
entries=${3:-8000000}
limit=300 # seconds a run may take
source bench/lib/client.sh
client_bench_setup
prefix="http://127.0.0.1:$port/vantor-patch/"
mkdir -p "$scratch/mirror" "$scratch/nginx"
chmod 755 "$scratch/mirror"
start_nginx "$scratch/mirror" "$port"

header() { printf 'Version\t7\nNewPatchUrl\tx\nNewScriptUrl\tx\nPatchUrl\t%s\n' "$prefix"; }

# measure NAME: runs the launcher on the mirror's current list in a fresh client folder.
measure() {
  local name=$1 client="$scratch/client-$1"
  mkdir -p "$client"
  cp -r resources "$client/"
  local start
  start=$(date +%s.%N)
  (cd "$client" && QT_QPA_PLATFORM=offscreen /usr/bin/time -v "$launcher" 2> "$scratch/time-$name" > /dev/null) &
  launcher_pid=$!
  local waited=0
  until grep -q -e 'Patching done!' -e $'\tCRITICAL\t' "$client/patch.log" 2> /dev/null; do
    waited=$((waited + 1))
    [ "$waited" -le $((limit * 10)) ] || break
    sleep 0.1
  done
  local ended
  ended=$(date +%s.%N)
  sleep 0.5
  local timer process
  timer=$(pgrep -P "$launcher_pid" || true) # /usr/bin/time, whose child is the launcher
  process=$(pgrep -P "${timer:-0}" || true)
  [ -z "$process" ] || kill "$process" 2> /dev/null || true
  wait "$launcher_pid" 2> /dev/null || true
  launcher_pid=""
  # The first fetch fails (the mirror holds no client file), so its retry record stamps it.
  local first until_first
  first=$(awk -F '\t' 'NR == 1 { s = seconds($1) } $3 == "downloadFile" { print seconds($1) - s; exit }
    function seconds(t) { split(substr(t, 12), p, /[:,]/); return p[1] * 3600 + p[2] * 60 + p[3] + p[4] / 1000 }' \
    "$client/patch.log")
  if [ -n "$first" ]; then until_first="$first s from the log's first record to the first fetch"
  else until_first="no file fetched; run ended after $(elapsed "$start" "$ended") s"; fi
  printf '%s: peak memory %s MB, %s, patch.log %s bytes\n    last record: %s\n' "$name" \
    "$(awk '/Maximum resident/ { printf "%d", $NF / 1024 }' "$scratch/time-$name")" \
    "$until_first" "$(stat -c %s "$client/patch.log")" \
    "$(tail -c 300 "$client/patch.log" | tail -n 1 | cut -c 1-200)"
}

{ header; awk -v n="$entries" 'BEGIN { for (i = 0; i < n; i++) printf "%x\t\n", i }'; } \
  > "$scratch/mirror/patchlist"
echo "list of $entries entries: $(stat -c %s "$scratch/mirror/patchlist") bytes"
measure many-entries
{ header; head -c $((60 * 1024 * 1024)) /dev/zero | tr '\0' 'a'; printf '\t1\n'; } \
  > "$scratch/mirror/patchlist"
echo "list with one line of 60 MiB: $(stat -c %s "$scratch/mirror/patchlist") bytes"
measure long-line
