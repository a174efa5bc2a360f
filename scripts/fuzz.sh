#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build on its corpus for a fixed time, several at once.
#   scripts/fuzz.sh <build-dir> [seconds]
# A crash, leak or time-out fails the run; the input is left in fuzz/crashes/.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1
seconds=${2:-30}
mkdir -p fuzz/crashes
targets=$(find "$dir/fuzz" -maxdepth 1 -type f -executable -name 'fuzz_*' | sort)
[ -n "$targets" ] || { echo "no fuzz targets"; exit 0; }

run_one() {
  local bin=$1 seconds=$2 name work log
  name=$(basename "$bin")
  work=$(mktemp -d)
  log=$work/log
  mkdir -p "fuzz/corpus/$name"
  cp -r "fuzz/corpus/$name/." "$work/" 2>/dev/null || true
  mkdir -p "$work/new"
  local dict=()
  [ -f "fuzz/dict/$name.dict" ] && dict=("-dict=fuzz/dict/$name.dict")
  if "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="fuzz/crashes/$name-" "${dict[@]}" "$work/new" "fuzz/corpus/$name" >"$log" 2>&1; then
    local execs rate
    execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo 0)
    rate=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo 0)
    printf '%-28s %10s execs %8s exec/s\n' "$name" "$execs" "$rate"
    rm -rf "$work"
  else
    echo "$name FAILED:"
    tail -n 60 "$log"
    rm -rf "$work"
    return 1
  fi
}
export -f run_one
echo "$targets" | xargs -P "$(nproc)" -I{} bash -c 'run_one "$@"' _ {} "$seconds"
