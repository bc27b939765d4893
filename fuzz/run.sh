#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, ASan+UBSan) in a build directory
# of their own and runs each on its committed corpus.
#
#   fuzz/run.sh [SECONDS | -runs=N] [TARGET...]
#
# SECONDS per target (default: $LUMO_FUZZ_SECONDS, else 60), or N inputs per
# target (stopping after $LUMO_FUZZ_SECONDS when that is set). TARGET names as under fuzz/corpus/ (default: all). Exits non-zero
# when a target crashes, leaks or hits undefined behaviour; the input that did
# it stays in $LUMO_FUZZ_BUILD_DIR/artifacts/TARGET/, and the target's log
# next to it. Inputs that found new coverage go to the build directory, never
# into the committed corpus.
#
# Environment: LUMO_FUZZ_BUILD_DIR (default: build-fuzz in the source tree),
# LUMO_FUZZ_JOBS (build jobs, default 2), LUMO_FUZZ_WORKERS (targets run at
# once, default 1).
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${LUMO_FUZZ_BUILD_DIR:-$ROOT/build-fuzz}
JOBS=${LUMO_FUZZ_JOBS:-2}
WORKERS=${LUMO_FUZZ_WORKERS:-1}

length="-max_total_time=${LUMO_FUZZ_SECONDS:-60}"
if [ $# -gt 0 ]; then
  case $1 in
    -runs=[0-9]*) length=$1${LUMO_FUZZ_SECONDS:+ -max_total_time=$LUMO_FUZZ_SECONDS}; shift ;;
    [0-9]*) length="-max_total_time=$1"; shift ;;
  esac
fi
if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for dir in "$ROOT"/fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi

log() { printf '[fuzz] %s\n' "$*" >&2; }

for tool in clang clang++; do
  command -v "$tool" >/dev/null || { log "$tool is missing (scripts/deps/fuzz.apt)"; exit 2; }
done
if [ ! -f "$BUILD/build.ninja" ]; then
  mkdir -p "$BUILD"
  launcher=()
  if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache); fi
  # Debug keeps Q_ASSERT and assert() armed; -O1 keeps the run fast enough.
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DLUMO_FUZZ=ON -DLUMO_BUILD_TESTS=OFF -DLUMO_BUILD_BENCH=OFF \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_FLAGS_DEBUG="-O1 -g" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" "${launcher[@]}" >"$BUILD/configure.log" 2>&1 \
    || { cat "$BUILD/configure.log" >&2; exit 2; }
fi
build_targets=()
for t in "${targets[@]}"; do build_targets+=("fuzz_$t"); done
ninja -C "$BUILD" -j "$JOBS" "${build_targets[@]}" >&2

# A slow input is a finding too (a reply must not take seconds); the
# sanitizers stop at the first report so libFuzzer keeps the input.
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

run_one() {
  local t=$1 work="$BUILD/corpus/$1" artifacts="$BUILD/artifacts/$1/" logfile="$BUILD/logs/$1.log"
  local args=($length -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts")
  mkdir -p "$work" "$artifacts" "$(dirname "$logfile")"
  if [ -f "$ROOT/fuzz/dicts/$t.dict" ]; then args+=(-dict="$ROOT/fuzz/dicts/$t.dict"); fi
  if "$BUILD/fuzz/fuzz_$t" "${args[@]}" "$work" "$ROOT/fuzz/corpus/$t" >"$logfile" 2>&1; then
    local runs speed cov
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$logfile" | tail -1)
    speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$logfile" | tail -1)
    cov=$(grep -o 'cov: [0-9]*' "$logfile" | tail -1 | cut -d' ' -f2)
    printf '%-12s ok      runs %-10s exec/s %-7s cov %s\n' "$t" "${runs:-?}" "${speed:-?}" "${cov:-?}"
    return 0
  fi
  printf '%-12s FAILED  log %s\n' "$t" "$logfile"
  grep -E '^==[0-9]+==ERROR|runtime error|Test unit written to|SUMMARY' "$logfile" | head -8 | sed 's/^/    /' || true
  return 1
}

failed=0
if [ "$WORKERS" -le 1 ]; then
  for t in "${targets[@]}"; do run_one "$t" || failed=1; done
else
  for t in "${targets[@]}"; do
    run_one "$t" &
    while [ "$(jobs -rp | wc -l)" -ge "$WORKERS" ]; do wait -n || failed=1; done
  done
  while [ "$(jobs -rp | wc -l)" -gt 0 ]; do wait -n || failed=1; done
fi
exit $failed
