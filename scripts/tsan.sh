#!/usr/bin/env bash
# Builds the Mdb modules and their tests with ThreadSanitizer in build/tsan and runs every test file
# that drives several threads at once (sessions on threads of their own, the locks, the cache's
# cleaning thread): each Mdb module's test files that start a std::thread, or run their bodies through
# the shared thread runner (MdbRunThreads), are found here, so a new one is run without being listed. Any report (a data race, a lock-order inversion) fails the run.
# Not part of scripts/test.sh: the extra build costs too much of CI's time. Extra arguments go to the
# build (e.g. -j3).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
build=build/tsan
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELLUM_TSAN=ON -DVELLUM_BENCH=OFF >/dev/null

# module -> the suites of its test files that start threads
declare -A filters
for module in runtime storage components query; do
  suites=$(grep -lE 'std::thread|MdbRunThreads' engines/mdb/$module/tests/*.cpp 2>/dev/null |
           xargs -r grep -ohE '^(TEST|TEST_F|TEST_P)\(\s*[A-Za-z0-9_]+' |
           sed -E 's/^TEST(_F|_P)?\(\s*//' | sort -u | sed 's/$/.*/' | paste -sd: -) || true
  if [ -n "$suites" ]; then filters[$module]=$suites; fi
done
targets=()
for module in "${!filters[@]}"; do targets+=("vellum_mdb_${module}_tests"); done
cmake --build "$build" --target "${targets[@]}" "$@"

# halt_on_error: the first report ends the run; second_deadlock_stack names both sides of a lock-order
# inversion.
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
for module in runtime storage components query; do
  [ -n "${filters[$module]:-}" ] || continue
  echo "== $module: ${filters[$module]}"
  "$build/engines/mdb/$module/vellum_mdb_${module}_tests" --gtest_filter="${filters[$module]}"
done
echo "ThreadSanitizer run of the Mdb multi-threaded tests: no report"
