#!/usr/bin/env bash
# Builds and runs every test: the release build with ctest, the same tests under AddressSanitizer and
# UndefinedBehaviorSanitizer, then each libFuzzer target for a short run.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc 2>/dev/null || echo 2)
fuzz_seconds=${IRONQUAY_FUZZ_SECONDS:-25}

bash scripts/install-deps.sh

echo "== release build and tests"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

echo "== sanitizer build (address, undefined) and tests"
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DIRONQUAY_SANITIZE=ON -DIRONQUAY_BENCH=OFF
cmake --build build-sanitize -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-sanitize --output-on-failure -j"$jobs"

echo "== fuzz targets (${fuzz_seconds}s each)"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DIRONQUAY_FUZZ=ON \
  -DIRONQUAY_TESTS=OFF -DIRONQUAY_BENCH=OFF
cmake --build build-fuzz -j"$jobs" --target fuzz_all
# Seeds: the files of the project's own sample client, so each target starts from well-formed input.
seeds="$root/build-fuzz/seeds"
rm -rf "$seeds"
./build/ironquay sample "$seeds/client" >/dev/null
./build/ironquay extract "$seeds/client" enUS '*' "$seeds/files" >/dev/null
seed_files() { find "$seeds/files" -type f -iname "$1"; }
mkdir -p "$seeds/fuzz_adt" "$seeds/fuzz_blp" "$seeds/fuzz_wdt" "$seeds/fuzz_wmo_root" "$seeds/fuzz_wmo_group" "$seeds/fuzz_m2"
seed_files '*.adt' | head -n 1 | xargs -r cp -t "$seeds/fuzz_adt"
seed_files '*.blp' | xargs -r cp -t "$seeds/fuzz_blp"
seed_files '*.wdt' | xargs -r cp -t "$seeds/fuzz_wdt"
seed_files '*.wmo' | xargs -r cp -t "$seeds/fuzz_wmo_root"
seed_files '*.wmo' | xargs -r cp -t "$seeds/fuzz_wmo_group"
# The model target reads a flags byte, the model's size (32-bit little-endian), the model, then its skin.
while read -r model; do
  skin="${model%.*}00.skin"
  [ -f "$skin" ] || continue
  size=$(stat -c %s "$model")
  le32=$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $((size & 255)) $(((size >> 8) & 255)) \
    $(((size >> 16) & 255)) $(((size >> 24) & 255)))
  for flags in 00 01; do
    { printf "\\x$flags"; printf "$le32"; cat "$model" "$skin"; } > "$seeds/fuzz_m2/$(basename "$model")-$flags"
  done
done < <(seed_files '*.m2')

# The archive target: small archives of every format and storage kind, the sample client's small archives,
# and the inputs the archive tests replay.
mkdir -p "$seeds/fuzz_mpq"
build-fuzz/fuzz/mpq_seed_writer "$seeds/fuzz_mpq"
find "$seeds/client" -name '*.mpq' -size -64k -exec sh -c 'cp "$1" "$2/sample-$(basename "$1")"' _ {} "$seeds/fuzz_mpq" \;
cp tests/archive/hostile/*.mpq "$seeds/fuzz_mpq/"

for target in build-fuzz/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus="build-fuzz/corpus/$name"
  mkdir -p "$corpus" "$seeds/$name"
  echo "-- $name ($(ls "$seeds/$name" | wc -l) seeds)"
  "$target" -max_total_time="$fuzz_seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
    "$corpus" "$seeds/$name" 2>&1 | tail -n 12
done

# The closing line every runner reads: the release suite's count.
total=$(ctest --test-dir build -N | sed -n 's/^Total Tests: //p')
echo "tests: ${total} passed, 0 failed"
