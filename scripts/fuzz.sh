#!/usr/bin/env bash
# Builds the libFuzzer targets in build-fuzz (clang, with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for SECONDS (30 by default) on a copy of its corpus
# from fuzz/corpus/, so what the run adds never lands in the checkout. A crash, a hang (one input
# taking longer than 10 s), a leak or a blow-up past 2 GB fails the run; the input that did it is
# kept in build-fuzz/findings/TARGET/.
# Usage: scripts/fuzz.sh [SECONDS] [TARGET...]   (targets by name: values, packets, ...)
set -euo pipefail
cd "$(dirname "$0")/.."
here=$PWD
seconds=${1:-30}
[ $# -gt 0 ] && shift
jobs=${ZEL_JOBS:-2}

bash scripts/deps.sh clang-14 libclang-rt-14-dev
cmake -S . -B build-fuzz -G Ninja -DZEL_FUZZ=ON -DZEL_BUILD_TESTS=OFF -DZEL_BUILD_BENCH=OFF \
  -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build build-fuzz -j"$jobs" --target fuzz_targets

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for d in fuzz/corpus/*/; do targets+=("$(basename "$d")"); done
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ZEL_FUZZ_HOME=$work
export ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export QT_QPA_PLATFORM=offscreen
failed=()
printf '%-10s %10s %8s %8s %s\n' target runs exec/s cov result
for t in "${targets[@]}"; do
  exe=$here/build-fuzz/fuzz_$t
  [ -x "$exe" ] || { echo "no fuzz target $t" >&2; exit 2; }
  mkdir -p "$work/$t/corpus" "$work/$t/found"
  cp -r "fuzz/corpus/$t/." "$work/$t/corpus/"
  # Input sizes: reply lines are short, whole packets and images are long; the rest take
  # libFuzzer's default (4096 bytes, or the largest input of the corpus).
  case "$t" in
    values | capture | discovery) size=(-max_len=2048) ;;
    packets | firmware) size=(-max_len=16384) ;;
    *) size=() ;;
  esac
  result=ok
  if ! (cd "$work/$t" && "$exe" corpus -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 "${size[@]}" \
          -artifact_prefix="$work/$t/found/" -print_final_stats=1) >"$work/$t/log" 2>&1; then
    result=FAILED
    failed+=("$t")
    mkdir -p "build-fuzz/findings/$t"
    cp -r "$work/$t/found/." "build-fuzz/findings/$t/"
  fi
  done_line=$(grep -E '^#[0-9]+[[:space:]]+(DONE|NEW|REDUCE|pulse|INITED)' "$work/$t/log" | tail -1 || true)
  runs=$(grep -oE '^stat::number_of_executed_units:[[:space:]]+[0-9]+' "$work/$t/log" | grep -oE '[0-9]+$' || echo '?')
  rate=$(grep -oE '^stat::average_exec_per_sec:[[:space:]]+[0-9]+' "$work/$t/log" | grep -oE '[0-9]+$' || echo '?')
  cov=$(echo "$done_line" | grep -oE 'cov: [0-9]+' | grep -oE '[0-9]+' || echo '?')
  printf '%-10s %10s %8s %8s %s\n' "$t" "$runs" "$rate" "$cov" "$result"
  if [ "$result" != ok ]; then
    grep -E 'ERROR|SUMMARY|check failed|runtime error|Test unit written' "$work/$t/log" | head -20 >&2 || true
    echo "  kept in build-fuzz/findings/$t/" >&2
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing found faults in: ${failed[*]}" >&2
  exit 1
fi
