#!/usr/bin/env bash
# Times a benchmark of the working tree against the same benchmark at an earlier commit: both built
# optimised, run one after the other on one core, alternating which goes first, and the medians of
# each side printed per benchmark with the ratio of working tree to base.
#
#   scripts/bench_against.sh [options] COMMIT BENCH [-- ARGS...]
#     COMMIT   the base: any commit name git knows (a2a6a327, main, HEAD~3)
#     BENCH    a bench/ program (bench_mdb_sql, bench_anchor_insert, ...)
#     ARGS     passed to both runs of the program (e.g. --benchmark_min_time=2)
#   -f REGEX   which benchmarks of the program run (--benchmark_filter), all unless given
#   -n N       alternations (default 5; a median wants at least 5)
#   -c CORE    the core both sides run on (default 7: leave it to the timing, builds go elsewhere)
#   -b CORES   the cores the builds use (default 0-5)
#   --remove   removes the base's checkout and build (given alone, with COMMIT: nothing is run)
#
# The base is checked out with `git worktree add --detach` into build/bench-base/<commit>/src and built
# in build/bench-base/<commit>/release; both stay for the next comparison with the same commit (the
# checkout is never changed, so its build is reused) until --remove. The working tree is built in
# build/release, as scripts/run.sh builds it. Each run of a program gives one figure per benchmark (its
# real time per iteration); a side's figure is the median of its runs.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

usage() { sed -n '5,15p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }

filter="" runs=5 core=7 build_cores="0-5" remove=0
positional=()
while [ $# -gt 0 ]; do
  case "$1" in
    -f) filter=$2; shift 2 ;;
    -n) runs=$2; shift 2 ;;
    -c) core=$2; shift 2 ;;
    -b) build_cores=$2; shift 2 ;;
    --remove) remove=1; shift ;;
    --) shift; break ;;
    -h|--help) usage ;;
    -*) echo "unknown option $1" >&2; usage ;;
    *) positional+=("$1"); shift ;;
  esac
done
extra=("$@")
[ ${#positional[@]} -ge 1 ] || usage
sha=$(git rev-parse --verify --quiet "${positional[0]}^{commit}") || { echo "no such commit: ${positional[0]}" >&2; exit 2; }
short=${sha:0:12}
base=build/bench-base/$short

if [ "$remove" = 1 ]; then
  [ -d "$base/src" ] && git worktree remove --force "$base/src"
  rm -rf "$base"
  git worktree prune
  echo "removed $base"
  exit 0
fi
[ ${#positional[@]} -eq 2 ] || usage
bench=${positional[1]}
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || { echo "-n wants a positive count" >&2; exit 2; }

build() {  # source folder, build folder
  cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELLUM_TESTS=OFF >/dev/null
  taskset -c "$build_cores" cmake --build "$2" --target "$bench" -- -j "$(taskset -c "$build_cores" nproc)" >/dev/null
}

scripts/deps.sh
if [ ! -d "$base/src" ]; then
  mkdir -p "$base"
  git worktree add --detach --quiet "$base/src" "$sha"
fi
echo "building $bench at $short and in the working tree" >&2
build "$base/src" "$base/release"
build "$root" build/release
programs=("$base/release/bench/$bench" "build/release/bench/$bench")
sides=(base work)

results=$(mktemp)
trap 'rm -f "$results"' EXIT
args=(--benchmark_format=csv)
[ -n "$filter" ] && args+=("--benchmark_filter=$filter")
for ((i = 0; i < runs; i++)); do
  # Odd rounds run the working tree first: a machine that warms or cools over the rounds shifts both.
  order=(0 1)
  [ $((i % 2)) -eq 1 ] && order=(1 0)
  for s in "${order[@]}"; do
    echo "round $((i + 1))/$runs: ${sides[$s]}" >&2
    # The CSV rows: name,iterations,real_time,cpu_time,time_unit,... (the header and the library's
    # notes go elsewhere or are skipped by the name's quote).
    taskset -c "$core" "${programs[$s]}" "${args[@]}" "${extra[@]}" 2>/dev/null |
      awk -F, -v side="${sides[$s]}" '$1 ~ /^"/ && $3 != "" { gsub(/"/, "", $1); print side, $1, $3, $5 }' >>"$results"
  done
done

echo "$bench: base $short against the working tree, core $core, median of $runs runs each"
printf '%-48s %12s %12s %8s\n' benchmark base work work/base
# Each benchmark's medians, then the runs of each side in the order they ran.
awk '{ key = $2; unit[key] = $4; n = ++count[$1 SUBSEP key]; v[$1 SUBSEP key SUBSEP n] = $3; names[key] = 1 }
  function median(side, key,    n, i, j, t, a) {
    n = count[side SUBSEP key]
    if (n == 0) return -1
    for (i = 1; i <= n; i++) a[i] = v[side SUBSEP key SUBSEP i]
    for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  END {
    for (key in names) {
      b = median("base", key); w = median("work", key)
      ratio = (b > 0 && w >= 0) ? sprintf("%.3f", w / b) : "-"
      printf "%-48s %9.3f %-2s %9.3f %-2s %8s\n", key, b, unit[key], w, unit[key], ratio
      for (s = 0; s < 2; s++) {
        side = s ? "work" : "base"; line = ""
        for (i = 1; i <= count[side SUBSEP key]; i++) line = line " " v[side SUBSEP key SUBSEP i]
        printf "%-48s   %s runs:%s\n", key, side, line
      }
    }
  }' "$results" | LC_ALL=C sort
