#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test, after the
# guard rails: the layering check, warnings as errors, and one real test-all run of an optimised build;
# then checks that the fuzzing build (clang) still compiles.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh --fuzz
jobs=$(nproc)

# 1. Layering: each folder includes only what stands below it; engines never include each other or app/.
scripts/check_layers.sh

# 2. The sanitized test build, warnings as errors.
build=build/test
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELLUM_SANITIZE=ON -DVELLUM_WERROR=ON >/dev/null
cmake --build "$build" -j "$jobs"
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$build" --output-on-failure -j "$jobs" "$@"

# 3. An optimised build of the headless driver, run once through the real window with a few thousand
#    rows, so that real saves and loads of every engine cross the stream's block flush (256 KB) here.
release=build/ci-release
cmake -S . -B "$release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELLUM_TESTS=OFF >/dev/null
cmake --build "$release" -j "$jobs" --target testall
"$release/bench/testall" --append 5000 --insert 5000 --floor >/dev/null
echo "test-all run of the optimised build: ok"

# 4. The fuzzing build, as docs/fuzzing.md makes it with clang and its standard library: every harness's
#    own file compiled (each includes the headers of the module it reads and of those below it, where a
#    construct that compiler or its library lacks shows first), and the harness with the fewest sources
#    behind it built whole and run for a few seconds (the fuzzer's runtime and the sanitizers linked).
#    The whole fuzzing build would take most of CI's spare time; this much takes a few minutes cold.
fuzz=build/ci-fuzz
cmake -S . -B "$fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
      -DVELLUM_FUZZ=ON -DVELLUM_TESTS=OFF -DVELLUM_BENCH=OFF >/dev/null
mapfile -t harnesses < <(ninja -C "$fuzz" -t targets all | grep -oE '^[^:]*/tests/fuzz/[A-Za-z0-9]+Fuzz\.cpp\.o' | sort -u)
cmake --build "$fuzz" -j "$jobs" --target "${harnesses[@]}" ObjectTextFuzz
if ! "$fuzz/platform/classes/ObjectTextFuzz" -max_total_time=5 -max_len=4096 -artifact_prefix="$fuzz/" \
     >"$fuzz/run.log" 2>&1; then
  tail -n 40 "$fuzz/run.log" >&2
  echo "the fuzzing build's ObjectTextFuzz failed its run (the input it met is in $fuzz/)" >&2
  exit 1
fi
echo "fuzzing build (${#harnesses[@]} harnesses compiled, one run): ok"
