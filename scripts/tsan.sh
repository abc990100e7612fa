#!/usr/bin/env bash
# Builds the Mdb modules and their SQL tests with ThreadSanitizer in build/tsan and runs the tests that
# drive several sessions on several threads at once. Any report of a data race fails the run.
# Not part of scripts/test.sh: the extra build costs too much of CI's time. Extra arguments go to the
# build (e.g. -j3).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
build=build/tsan
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELLUM_TSAN=ON -DVELLUM_BENCH=OFF >/dev/null
cmake --build "$build" --target vellum_mdb_query_tests "$@"
# halt_on_error: the first race ends the run with its report; second_deadlock_stack names both sides of
# a lock-order inversion.
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
"$build/engines/mdb/query/vellum_mdb_query_tests" --gtest_filter='MdbConcurrencyTest.*:MdbSQLRecordLockTest.*'
echo "ThreadSanitizer run of the Mdb concurrency tests: no race reported"
