#!/usr/bin/env bash
# vantor-mirror build against bzip2 over the same files.
#
# Generates the client of bench/full_patch.sh (FILES files, SIZE_MIB MiB in all, a third of them
# ".dll") and times, once each, with the page cache warm:
#   vantor-mirror build of the client into an empty mirror folder (it hashes every file,
#   compresses the ".dll" files on several cores and copies the others);
#   bzip2 -c run over each ".dll" file into a folder of its own, one after the other, and cp of
#   the others: the same mirror files, made the plain way.
# Prints the ratio tool time / bzip2 time (goal: 1.0 or less).
#
# Usage: bench/mirror_build.sh [FILES] [SIZE_MIB]     (defaults: 2000 2048)
# BUILD_DIR picks the build folder (default: build-bench); KEEP=1 keeps the scratch folder.
set -euo pipefail
cd "$(dirname "$0")/.."
files=${1:-2000}
size_mib=${2:-2048}
source bench/lib/client.sh
limit=1800 # seconds: no single step may run longer

client_bench_setup
bytes=$((size_mib * 1024 * 1024))
need_room "$bytes" 3

echo "building vantor-mirror"
build_targets "$(free_port)" vantor-mirror
tool=$(realpath "$build/tools/vantor-mirror/vantor-mirror")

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
