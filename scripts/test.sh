#!/usr/bin/env bash
# Builds and runs every test: the release build (on the pinned StormLib); when GODOT_CPP_DIR names a godot-cpp 4.5 checkout, the
# engine library built against it (warnings are errors there), loaded by the registration check, with the
# API probes compiled against its headers; the release tests; the Windows x86_64 cross-build
# (scripts/build-windows.sh) and its tests under Wine (IRONQUAY_WINDOWS=0 leaves that stage out, and its
# packages uninstalled); the same tests under AddressSanitizer and UndefinedBehaviorSanitizer; the
# concurrency suite under ThreadSanitizer; then each libFuzzer target for a short run.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc 2>/dev/null || echo 2)
# 10 s a target keeps CI, with the Windows stage, within its hour on two cores.
fuzz_seconds=${IRONQUAY_FUZZ_SECONDS:-10}

# Runs a build folder's ctest tests and fails on any skip that does not say why. ctest counts a skipped test
# as no failure, and GoogleTest skips every test of a fixture whose suite-level setup failed; the only skips
# allowed are those whose output says why after "skipped on purpose: " (tests/main/skip_rule.h), such as the
# real-file suite without its folder. Prints one line per reason for the allowed ones.
skipped_tests=0
run_ctest() {
  local dir=$1
  shift
  local junit="$root/$dir/ctest-results.xml"
  rm -f "$junit"
  local status=0
  "$@" ctest --test-dir "$dir" --output-on-failure -j"$jobs" --output-junit "$junit" || status=$?
  # Under Wine, now and then a test program is not started at all (no output, a few milliseconds, on a loaded
  # machine); such a test, and only such, gets one more run. A test that printed anything has failed.
  if [ "$status" != 0 ] && [ -n "${RETRY_UNSTARTED:-}" ]; then
    local unstarted
    unstarted=$(python3 - "$junit" <<'PY'
import re, sys, xml.etree.ElementTree as ET
failed = [c for c in ET.parse(sys.argv[1]).getroot().iter("testcase") if c.get("status") == "fail"]
if failed and all(not (c.findtext("system-out") or "").strip() for c in failed):
    print("|".join(re.escape(c.get("name")) for c in failed))
PY
)
    if [ -n "$unstarted" ]; then
      echo "-- not started by Wine, run once more: ${unstarted//\\/}"
      status=0
      "$@" ctest --test-dir "$dir" --output-on-failure -R "^($unstarted)\$" --output-junit "$root/$dir/ctest-rerun.xml" ||
        status=$?
      [ "$status" != 0 ] || retried_tests+="${retried_tests:+, }${unstarted//\\/}"
    fi
  fi
  [ "$status" = 0 ] || exit "$status"
  skipped_tests=$(python3 - "$junit" <<'PY'
import collections, sys, xml.etree.ElementTree as ET
prefix = "skipped on purpose: "
reasons, unexplained = collections.Counter(), []
for case in ET.parse(sys.argv[1]).getroot().iter("testcase"):
    if case.find("skipped") is None:
        continue
    out = case.findtext("system-out") or ""
    said = [line[line.index(prefix) + len(prefix):] for line in out.splitlines() if prefix in line]
    if said:
        reasons[said[0].strip()] += 1
    else:
        unexplained.append(case.get("name"))
for reason, count in sorted(reasons.items()):
    print(f"allowed skip: {count} tests: {reason}", file=sys.stderr)
if unexplained:
    print("skipped without saying why (a failed setup, or a skip outside the rule):", file=sys.stderr)
    for name in unexplained:
        print(f"  {name}", file=sys.stderr)
    sys.exit(1)
print(sum(reasons.values()))
PY
)
}

windows=${IRONQUAY_WINDOWS:-1}
if [ "$windows" = 1 ]; then
  bash scripts/install-deps.sh
else
  bash scripts/install-deps.sh --without-windows
fi

# The release tests read archives through the pinned StormLib the addon embeds (cmake/source-pins.txt), so
# they check what ships; IRONQUAY_SYSTEM_STORMLIB=1 takes the system's. The sanitizer and fuzz builds keep
# the system's, uninstrumented, as the archive library is not the code under test there.
storm_source=ON storm_label=pinned
[ "${IRONQUAY_SYSTEM_STORMLIB:-0}" = 1 ] && { storm_source=OFF; storm_label="the system's"; }
echo "== release build (StormLib: $storm_label)"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DIRONQUAY_STORMLIB_FROM_SOURCE=$storm_source
cmake --build build -j"$jobs"

if [ -n "${GODOT_CPP_DIR:-}" ]; then
  godot_cpp=$(cd "$GODOT_CPP_DIR" && pwd)
  echo "== engine build against $godot_cpp, registration check, API probes"
  cmake -S . -B build-godot -DCMAKE_BUILD_TYPE=Release -DGODOT_CPP_DIR="$godot_cpp" -DIRONQUAY_TESTS=ON \
    -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
  cmake --build build-godot -j"$jobs" --target ironquay engine_registration_check
  run_ctest build-godot
fi

echo "== release tests"
run_ctest build
release_skipped=$skipped_tests

# Wine's programs: in PATH, or where Debian keeps those it does not put there (/usr/lib/wine on Debian 12
# and 13, the multiarch folder on the development suite).
wine_program() { # NAME...
  local name dir
  for name in "$@"; do
    command -v "$name" 2>/dev/null && return 0
  done
  for name in "$@"; do
    for dir in /usr/lib/wine /usr/lib/x86_64-linux-gnu/wine; do
      [ -x "$dir/$name" ] && { echo "$dir/$name"; return 0; }
    done
  done
  echo "test: Wine's $1 is not installed (scripts/install-deps.sh installs it)" >&2
  return 1
}

# The Windows x86_64 cross-build and its tests under Wine.
windows_total=0
windows_skipped=0
if [ "$windows" = 1 ]; then
  echo "== Windows x86_64 cross-build, its tests under Wine"
  # Wine runs headless with its own prefix in the build folder; one wine server serves every test program.
  bash scripts/build-windows.sh
  wine=$(wine_program wine64 wine)
  wineserver=$(wine_program wineserver)
  wine_env=(env WINEPREFIX="$root/build-windows/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=)
  # The persistent server first: wineboot starts a short-lived one of its own, which a later `-p` would find
  # still running and refuse to replace (exit 2).
  mkdir -p "$root/build-windows/wine-prefix" # the server keys on the prefix folder, which must exist
  "${wine_env[@]}" "$wineserver" -k >/dev/null 2>&1 || true
  "${wine_env[@]}" "$wineserver" -p
  "${wine_env[@]}" "$wine" wineboot --init >/dev/null 2>&1 || true
  RETRY_UNSTARTED=1 run_ctest build-windows "${wine_env[@]}"
  windows_skipped=$skipped_tests
  windows_total=$("${wine_env[@]}" ctest --test-dir build-windows -N | sed -n 's/^Total Tests: //p')
  "${wine_env[@]}" "$wineserver" -k || true
fi

# The sanitizer builds at -O1 with line tables only (-g1): the reports keep their file:line stacks, and the
# build takes less than half the time of -O2 -g, which matters most for the heavy test files.
sanitizer_flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG")

echo "== sanitizer build (address, undefined) and tests"
cmake -S . -B build-sanitize "${sanitizer_flags[@]}" -DIRONQUAY_SANITIZE=ON -DIRONQUAY_BENCH=OFF
cmake --build build-sanitize -j"$jobs"
run_ctest build-sanitize env ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

echo "== thread sanitizer build and the concurrency suite"
# Only the suite that runs threads; StormLib itself is not instrumented, which is sound as long as each of
# its handles is used by one thread at a time. Any report fails the run.
cmake -S . -B build-tsan "${sanitizer_flags[@]}" -DIRONQUAY_TSAN=ON -DIRONQUAY_BENCH=OFF
cmake --build build-tsan -j"$jobs" --target test_concurrency
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 ./build-tsan/tests/test_concurrency

echo "== fuzz targets (${fuzz_seconds}s each)"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DIRONQUAY_FUZZ=ON \
  -DIRONQUAY_TESTS=OFF -DIRONQUAY_BENCH=OFF
cmake --build build-fuzz -j"$jobs" --target fuzz_all
# Seeds: small well-formed inputs for each target, and the longest input each should try (its seeds and
# some growth), so that a short run still tries thousands of inputs a second.
seeds="$root/build-fuzz/seeds"
rm -rf "$seeds"
build-fuzz/fuzz/make_fuzz_seeds "$seeds"

# The archive target: small archives of every format, storage kind and compression, the sample client's
# small archives, the inputs the archive tests replay, and the real archives of ../shared/real-data/mpq
# (and its malformed ones) when that folder is there; they stay there, the seeds are copies in the build.
mkdir -p "$seeds/fuzz_mpq"
build-fuzz/fuzz/mpq_seed_writer "$seeds/fuzz_mpq"
./build/ironquay sample "$seeds/client" >/dev/null
find "$seeds/client" -name '*.mpq' -size -64k -exec sh -c 'cp "$1" "$2/sample-$(basename "$1")"' _ {} "$seeds/fuzz_mpq" \;
cp tests/archive/hostile/*.mpq "$seeds/fuzz_mpq/"
real_mpq="$root/../shared/real-data/mpq"
if [ -d "$real_mpq" ]; then
  for archive in "$real_mpq"/*.mpq "$real_mpq"/malformed/*.mpq; do
    [ -f "$archive" ] && cp "$archive" "$seeds/fuzz_mpq/real-$(basename "$(dirname "$archive")")-$(basename "$archive")"
  done
else
  echo "-- no $real_mpq: fuzz_mpq is seeded without real archives"
fi
echo 65536 > "$seeds/fuzz_mpq.max_len"

for target in build-fuzz/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus="build-fuzz/corpus/$name"
  mkdir -p "$corpus"
  max_len=$(cat "$seeds/$name.max_len")
  log="build-fuzz/$name.log"
  echo "-- $name ($(ls "$seeds/$name" | wc -l) seeds, inputs up to $max_len bytes)"
  if ! "$target" -max_total_time="$fuzz_seconds" -max_len="$max_len" -rss_limit_mb=2048 -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$root/build-fuzz/" "$corpus" "$seeds/$name" >"$log" 2>&1; then
    # The whole report, from the sanitizer's or libFuzzer's first line on, and the input that caused it.
    sed -n '/^==[0-9]*==\|ERROR: libFuzzer\|deadly signal/,$p' "$log" | head -n 120
    for input in build-fuzz/crash-* build-fuzz/timeout-* build-fuzz/oom-* build-fuzz/leak-*; do
      [ -f "$input" ] && { echo "input $input, base64:"; base64 -w 120 "$input" | head -n 300; }
    done
    exit 1
  fi
  tail -n 12 "$log"
done

# The closing line every runner reads: the release suite's count, then the Windows suite's under Wine.
total=$(ctest --test-dir build -N | sed -n 's/^Total Tests: //p')
summary="tests: $((total - release_skipped)) passed, 0 failed, ${release_skipped} skipped"
if [ "$windows" = 1 ]; then
  summary+="; windows under wine: $((windows_total - windows_skipped)) passed, 0 failed, ${windows_skipped} skipped"
else
  summary+="; windows: not run (IRONQUAY_WINDOWS=0)"
fi
[ -z "${retried_tests:-}" ] || echo "-- passed on a second run, after Wine did not start them: $retried_tests"
echo "$summary"
