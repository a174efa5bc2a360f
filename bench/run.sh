#!/usr/bin/env bash
# Runs every benchmark program of a build and prints its figures; each program measures our code
# and its peer in the same run and prints the ratio.
#   bench/run.sh [--smoke] <build-dir>
# --smoke runs each benchmark for a moment, to show the programs work (CI).
set -euo pipefail
cd "$(dirname "$0")/.."
min_time=""
if [ "${1:-}" = "--smoke" ]; then
  min_time="--benchmark_min_time=0.01"
  export VD_BENCH_SCAN_FILES=${VD_BENCH_SCAN_FILES:-300}
  export VD_BENCH_DECODE_SECONDS=${VD_BENCH_DECODE_SECONDS:-20}
  shift
fi
dir=${1:-build}
status=0
for bin in $(find "$dir/bench" -maxdepth 1 -type f -executable -name 'bench_*' 2>/dev/null | sort); do
  echo "--- $(basename "$bin")"
  "$bin" $min_time --benchmark_counters_tabular=true || status=1
done
for script in bench/*_bench.py; do
  [ -f "$script" ] || continue
  echo "--- $(basename "$script")"
  python3 "$script" ${min_time:+--smoke} "$dir" || status=1
done
exit $status
