#!/usr/bin/env bash
# Builds and runs every test: the release build with ctest, the same tests under AddressSanitizer and
# UndefinedBehaviorSanitizer, the concurrency suite under ThreadSanitizer, then each libFuzzer target for a
# short run.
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

echo "== thread sanitizer build and the concurrency suite"
# Only the suite that runs threads; StormLib itself is not instrumented, which is sound as long as each of
# its handles is used by one thread at a time. Any report fails the run.
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DIRONQUAY_TSAN=ON -DIRONQUAY_BENCH=OFF
cmake --build build-tsan -j"$jobs" --target test_concurrency
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 ./build-tsan/tests/test_concurrency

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
