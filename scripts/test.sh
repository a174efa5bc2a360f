#!/usr/bin/env bash
# Installs what is missing, then builds and runs every check in stages:
#   format, build + tests, ASan/UBSan tests, TSan tests (threaded ones), fuzzing, bench smoke run.
# FUZZ_SECONDS sets each fuzz target's time (default 30). STAGES limits the stages run.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
stages=${STAGES:-"install format build test asan tsan fuzz bench"}
export SDL_AUDIODRIVER=dummy
# GLib's slice allocator (under GdkPixbuf) hides allocations from the sanitizers.
export G_SLICE=always-malloc

# Every test with a failed try, one "stage: test (failed cases)" a line; named at the end, so a
# retry that passed cannot hide a fault.
retries="${TMPDIR:-/tmp}/vd-test-retries.$$"
report_retries() {
  [ -e "$retries" ] || return 0
  if [ -s "$retries" ]; then
    echo "=== tests that needed a retry:"
    sed 's/^/  /' "$retries"
  else
    echo "=== tests that needed a retry: none"
  fi
  rm -f "$retries"
}
trap report_retries EXIT

stage() {
  local name=$1
  shift
  case " $stages " in *" $name "*) ;; *) return 0 ;; esac
  current_stage=$name
  local start=$SECONDS
  echo "=== stage '$name'"
  # In a subshell of its own, so that `set -e` holds inside the stage's function (bash ignores
  # it in functions called from a condition).
  local rc=0
  set +e
  (set -e; "$@")
  rc=$?
  set -e
  if [ "$rc" -eq 0 ]; then
    echo "=== stage '$name' passed in $((SECONDS - start)) s"
  else
    echo "=== stage '$name' failed after $((SECONDS - start)) s"
    exit 1
  fi
}

configure() {  # dir, extra options...
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DVD_WERROR=ON -DVD_TESTS=ON -DVD_FUZZ=OFF "$@" >/dev/null
}

# Tests are retried once on failure so that one unlucky scheduling does not hide the rest; a
# test that fails twice fails the stage.
run_ctest() {  # dir, ctest options...
  local dir=$1
  shift
  local log="$dir/Testing/ctest-output.log" rc=0
  mkdir -p "$dir/Testing"
  ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$jobs" --repeat until-pass:2 "$@" \
    2>&1 | tee "$log" || rc=$?
  awk -f scripts/failed_tries.awk "$log" | sed "s/^/$current_stage: /" >>"$retries"
  return "$rc"
}

do_build() {
  configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVD_BENCH=ON -DVD_BUILD_UI=ON
  cmake --build build -j "$jobs"
}

do_test() { run_ctest build; }

do_asan() {
  configure build-asan -DCMAKE_BUILD_TYPE=Debug -DVD_SANITIZE=address -DVD_BUILD_UI=OFF
  cmake --build build-asan -j "$jobs"
  # Leak detection on, with full stacks through GLib (built without frame pointers) so that the
  # suppressions can name where a library's own allocation is kept.
  ASAN_OPTIONS=detect_leaks=1:fast_unwind_on_malloc=0:abort_on_error=1 \
    LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_ctest build-asan -LE "e2e|ui|bench"
}

do_tsan() {
  configure build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVD_SANITIZE=thread -DVD_BUILD_UI=OFF
  cmake --build build-tsan -j "$jobs"
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp" \
    run_ctest build-tsan -L threads
}

do_fuzz() {
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DVD_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVD_FUZZ=ON -DVD_TESTS=OFF -DVD_BUILD_UI=OFF >/dev/null
  cmake --build build-fuzz -j "$jobs"
  bash scripts/fuzz.sh build-fuzz "${FUZZ_SECONDS:-30}"
}

do_bench() {
  [ -x bench/run.sh ] || return 0
  bash bench/run.sh --smoke build
}

stage install bash scripts/deps.sh
stage format bash scripts/check-format.sh
stage build do_build
stage test do_test
stage asan do_asan
stage tsan do_tsan
stage fuzz do_fuzz
stage bench do_bench
echo "=== all stages passed in $SECONDS s"
