#!/usr/bin/env bash
# Delta updates of a large pack by the real launcher, against the whole-file (".bz") path and
# against zchunk on the same files.
#
# Generates a pack of assets of 16 to 512 KiB (about 55 % incompressible, the others hex text
# that bzip2 packs to about half), PACK_MIB MiB in all, and its next release: 1 % of the assets
# (every hundredth) changed in place and 5 new ones inserted, so that later offsets shift. Builds the mirror of
# each release with vantor-mirror and serves it from a local nginx on a free loopback port that
# logs every reply's body bytes. Then, with the last release's pack in the client folder:
#   delta:   the launcher updates the pack from its chunked form (bytes fetched, time, peak
#            memory by /usr/bin/time -v);
#   .bz:     the same with the side file hidden, so the launcher fetches and unpacks the .bz;
#   zchunk:  zck_delta_size between the two releases made by zck -u (bytes only).
# Also: a fresh install (empty folder) by both paths; the delta killed once its staging file
# holds half of the pack, then resumed (bytes of both starts against the delta alone); the
# chunked forms' build time and size next to the .bz. With RUNS above 1 each timing is the best
# of RUNS. Goals: delta bytes <= 1.5 % of the pack, update >= 10x faster than the .bz path,
# peak memory <= 64 MiB, fresh install >= 1.0x the .bz path's speed, resumed <= 1.1x.
#
# Usage: bench/delta_update.sh [PACK_MIB] [RUNS]      (defaults: 512 1)
# BUILD_DIR picks the build folder (default: build-bench); KEEP=1 keeps the scratch folder.
set -euo pipefail
cd "$(dirname "$0")/.."
pack_mib=${1:-512}
runs=${2:-1}
source bench/lib/client.sh
limit=1800 # seconds: no single step may run longer

[ "$pack_mib" -ge 16 ] && [ "$pack_mib" -le 4096 ] || { echo "PACK_MIB must lie in 16..4096" >&2; exit 1; }
[ "$runs" -ge 1 ] && [ "$runs" -le 10 ] || { echo "RUNS must lie in 1..10" >&2; exit 1; }
for tool in zck zck_delta_size /usr/bin/time openssl nginx; do
  command -v "$tool" > /dev/null || { echo "$tool is needed" >&2; exit 1; }
done
client_bench_setup
bytes=$((pack_mib * 1024 * 1024))
need_room "$bytes" 12
port=$(free_port)
prefix="http://127.0.0.1:$port/vantor-patch/"

echo "building the launcher with its patch list at 127.0.0.1:$port"
build_targets "$port" vantor-patcher vantor-mirror
patcher=$(realpath "$build/src/vantor-patcher")
tool=$(realpath "$build/tools/vantor-mirror/vantor-mirror")

# The asset sources: incompressible bytes and hex text, each as long as the pack and a little
# more for the changed and inserted assets.
echo "generating a pack of $pack_mib MiB and its next release"
source_bytes=$((bytes + bytes / 8 + 8 * 1024 * 1024))
(
  set +o pipefail
  openssl enc -aes-128-ctr -nosalt -pass pass:vantor-noise -pbkdf2 -in /dev/zero 2> /dev/null \
    | head -c "$source_bytes" > "$scratch/noise"
  # shellcheck disable=SC2020 # tr maps the 64 base64 symbols onto 16 hex digits on purpose
  openssl enc -aes-128-ctr -nosalt -pass pass:vantor-text -pbkdf2 -in /dev/zero 2> /dev/null \
    | head -c $((source_bytes * 3 / 4 + 4)) | base64 -w 0 | tr 'A-Za-z0-9+/' '0-9a-f0-9a-f0-9a-f0-9a-f' \
    | head -c "$source_bytes" > "$scratch/text"
)
# One line per asset of each release: source file, offset in it, size.
awk -v total="$bytes" -v src="$source_bytes" -v noise="$scratch/noise" -v text="$scratch/text" \
  -v old="$scratch/old.assets" -v new="$scratch/new.assets" 'BEGIN {
    srand(16); sum = 0
    while (sum < total) {
      size = 16384 + int(rand() * (524288 - 16384))
      if (sum + size > total) size = total - sum
      n++; s[n] = size; f[n] = rand() < 0.55 ? noise : text; o[n] = sum; sum += size
    }
    spare = total # changed and inserted assets come from beyond the pack in the sources
    for (i = 1; i <= n; i++) {
      print f[i], o[i], s[i] > old
      if (i % 100 == 50) { print f[i], spare, s[i] > new; spare += s[i]; changed++ }
      else print f[i], o[i], s[i] > new
      if (i % int(n / 6) == 0 && inserted < 5) {
        size = 16384 + int(rand() * (524288 - 16384))
        print noise, spare, size > new; spare += size; inserted++
      }
    }
    printf "%d assets, %d changed, %d inserted\n", n, changed, inserted > "/dev/stderr"
  }'
assemble() { # ASSETS OUT
  local file offset size
  while read -r file offset size; do
    dd if="$file" bs=64K iflag=skip_bytes,count_bytes skip="$offset" count="$size" status=none
  done < "$1" > "$2"
}
for release in old new; do
  mkdir -p "$scratch/$release/pack"
  assemble "$scratch/$release.assets" "$scratch/$release/pack/ui.vnp"
  echo "$release index" > "$scratch/$release/pack/ui.vnx"
done
rm -f "$scratch/noise" "$scratch/text"
new_size=$(stat -c %s "$scratch/new/pack/ui.vnp")

echo "building the mirror of each release"
timeout "$limit" "$tool" build "$scratch/old" "$scratch/mirror" --version 7 --patch-url "$prefix" > /dev/null
start=$(now)
timeout "$limit" "$tool" build "$scratch/new" "$scratch/mirror" --version 7 --patch-url "$prefix" > /dev/null
build_both=$(elapsed "$start" "$(now)")
# The chunked forms alone: built again while the .bz stays.
rm -rf "$scratch/mirror/chunks" "$scratch/mirror/patchlist.chunks"
start=$(now)
timeout "$limit" "$tool" build "$scratch/new" "$scratch/mirror" --version 7 --patch-url "$prefix" > /dev/null
build_chunks=$(elapsed "$start" "$(now)")
bz_size=$(stat -c %s "$scratch/mirror/pack/ui.vnp.bz")
vzd_size=$(stat -c %s "$scratch"/mirror/chunks/*.vzd)
vzi_size=$(stat -c %s "$scratch"/mirror/chunks/*.vzi)

echo "zchunk on the same two releases"
timeout "$limit" zck -u -o "$scratch/old.zck" "$scratch/old/pack/ui.vnp" > /dev/null
timeout "$limit" zck -u -o "$scratch/new.zck" "$scratch/new/pack/ui.vnp" > /dev/null
zck_report=$(timeout "$limit" zck_delta_size "$scratch/old.zck" "$scratch/new.zck")
zck_bytes=$(echo "$zck_report" | sed -n -E 's/^Would download ([0-9]+) of .*/\1/p')

nginx_serve "$port" "access_log $scratch/nginx/access.log; location /vantor-patch/ { alias $scratch/mirror/; }"
served() { awk '{ sum += $10 } END { print sum + 0 }' "$scratch/nginx/access.log"; }
reset_log() { : > "$scratch/nginx/access.log"; }
find "$scratch/mirror" -type f -exec cat {} + > /dev/null

# run_launcher FOLDER [KILL_AT]: the launcher in FOLDER until "Patching done!" (or, with
# KILL_AT, until its staging file holds that many bytes, then killed); prints the time and
# leaves the peak memory in FOLDER.time.
run_launcher() {
  local folder=$1 kill_at=${2:-} log deadline start
  log="$folder/patch.log"
  rm -f "$log"
  start=$(now)
  (cd "$folder" && exec env QT_QPA_PLATFORM=offscreen /usr/bin/time -v -o "$folder.time" \
    "$patcher" > /dev/null 2>&1) &
  launcher_pid=$!
  deadline=$(($(date +%s) + limit))
  while :; do
    if [ -n "$kill_at" ]; then
      [ "$(stat -c %s "$folder/pack/ui.vnp.vantor-delta" 2> /dev/null || echo 0)" -lt "$kill_at" ] || break
    else
      ! grep -q -P '\tCRITICAL\t|\tPatching done!\r?$' "$log" 2> /dev/null || break
    fi
    kill -0 "$launcher_pid" 2> /dev/null || { echo "the launcher ended early" >&2; exit 1; }
    [ "$(date +%s)" -lt "$deadline" ] || { echo "the launcher took too long" >&2; exit 1; }
    sleep 0.005
  done
  elapsed "$start" "$(now)"
  pkill -KILL -P "$launcher_pid" 2> /dev/null || true # the launcher under time, by its parent
  wait "$launcher_pid" 2> /dev/null || true
  launcher_pid=""
  if grep -q -P '\tCRITICAL\t' "$log"; then
    grep -P '\tCRITICAL\t' "$log" >&2
    exit 1
  fi
}
peak_mib() { awk -F': ' '/Maximum resident set size/ { printf "%.1f", $2 / 1024 }' "$1.time"; }
# prepare FOLDER old|empty: a client folder with the last release, or an empty one.
prepare() {
  rm -rf "$1"
  mkdir -p "$1/pack"
  cp -r resources "$1/"
  [ "$2" = empty ] || cp "$scratch/old/pack/ui.vnp" "$scratch/old/pack/ui.vnx" "$1/pack/"
}
check_pack() { cmp -s "$1/pack/ui.vnp" "$scratch/new/pack/ui.vnp" || { echo "$1 does not hold the new pack" >&2; exit 1; }; }
hide_side() { mv "$scratch/mirror/patchlist.chunks" "$scratch/side.hidden"; }
show_side() { mv "$scratch/side.hidden" "$scratch/mirror/patchlist.chunks"; }
best() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }

delta_time="" bz_time="" fresh_chunked="" fresh_bz=""
for run in $(seq "$runs"); do
  prepare "$scratch/client" old
  reset_log
  t=$(run_launcher "$scratch/client")
  check_pack "$scratch/client"
  delta_bytes=$(served)
  delta_peak=$(peak_mib "$scratch/client")
  delta_time=$(best "$delta_time" "$t")
  grep -o -P 'Updating pack/ui.vnp: .*' "$scratch/client/patch.log" | tr -d '\r' > "$scratch/delta.record"

  hide_side
  prepare "$scratch/client" old
  reset_log
  t=$(run_launcher "$scratch/client")
  check_pack "$scratch/client"
  bz_bytes=$(served)
  bz_peak=$(peak_mib "$scratch/client")
  bz_time=$(best "$bz_time" "$t")
  prepare "$scratch/client" empty
  t=$(run_launcher "$scratch/client")
  check_pack "$scratch/client"
  fresh_bz=$(best "$fresh_bz" "$t")
  show_side

  prepare "$scratch/client" empty
  reset_log
  t=$(run_launcher "$scratch/client")
  check_pack "$scratch/client"
  fresh_bytes=$(served)
  fresh_chunked=$(best "$fresh_chunked" "$t")
  echo "run $run: delta $delta_time s, .bz $bz_time s; fresh install: chunked $fresh_chunked s, .bz $fresh_bz s"
done

# Cut at half of the pack in the staging file, then started again.
prepare "$scratch/client" old
reset_log
run_launcher "$scratch/client" $((new_size / 2)) > /dev/null
cut_bytes=$(served)
reset_log
run_launcher "$scratch/client" > /dev/null
check_pack "$scratch/client"
resumed_bytes=$(served)
grep -q 'Resuming pack/ui.vnp' "$scratch/client/patch.log" || echo "note: the second start found no staging file to resume" >&2

percent() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f %%", 100 * a / b }'; }
echo
echo "pack: $new_size bytes; record: $(cat "$scratch/delta.record")"
echo "mirror build of the release: $build_both s (.bz and chunked form); chunked form alone: $build_chunks s"
echo "sizes: .bz $bz_size bytes, chunked data $vzd_size + index $vzi_size bytes ($(ratio "$vzd_size" "$bz_size") of the .bz)"
echo "bytes fetched for the update: delta $delta_bytes ($(percent "$delta_bytes" "$new_size") of the pack; goal: 1.5 % or less), .bz path $bz_bytes ($(percent "$bz_bytes" "$new_size")), zck_delta_size $zck_bytes ($(percent "$zck_bytes" "$new_size"))"
echo "update time: delta $delta_time s, .bz path $bz_time s: $(ratio "$bz_time" "$delta_time")x faster (goal: 10 or more)"
echo "peak memory (whole launcher, Qt included): delta $delta_peak MiB, .bz path $bz_peak MiB (goal: 64 MiB or less)"
echo "fresh install: chunked $fresh_chunked s ($fresh_bytes bytes), .bz $fresh_bz s: $(ratio "$fresh_bz" "$fresh_chunked")x the .bz path's speed (goal: 1.0 or more)"
echo "cut at half, then resumed: $cut_bytes + $resumed_bytes bytes = $(ratio $((cut_bytes + resumed_bytes)) "$delta_bytes")x the delta alone (goal: 1.1 or less)"
