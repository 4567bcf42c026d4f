#!/usr/bin/env bash
# Builds and runs the tests under the sanitizers; any finding fails the run.
#  - build-tsan: ThreadSanitizer over the suites where threads meet (the serial link with its
#    reader thread, the LAN link and discovery, job sending);
#  - build-asan: AddressSanitizer with UndefinedBehaviorSanitizer over the whole suite.
# Only the test programs and the two helper programs they start are built, at -O1, without
# benchmarks. Usage: scripts/sanitize.sh [thread|address] (both when none is named).
set -euo pipefail
cd "$(dirname "$0")/.."
here=$PWD
jobs=${ZEL_JOBS:-2}
kinds=("$@")
[ ${#kinds[@]} -eq 0 ] && kinds=(thread address)
for kind in "${kinds[@]}"; do
  case "$kind" in
    thread | address) ;;
    *)
      echo "usage: scripts/sanitize.sh [thread|address]" >&2
      exit 2
      ;;
  esac
done

TSAN_SUITES=(test_link test_lan test_job)

configure() {
  cmake -S . -B "$1" -G Ninja -DZEL_BUILD_TESTS=ON -DZEL_BUILD_BENCH=OFF -DZEL_SANITIZE="$2" >/dev/null
}

# ctest -L takes a regular expression over the labels, which name each test's executable.
labels() { local IFS='|'; echo "^($*)\$"; }

for kind in "${kinds[@]}"; do
  case "$kind" in
    thread)
      echo "== ThreadSanitizer: ${TSAN_SUITES[*]}"
      configure build-tsan thread
      cmake --build build-tsan -j"$jobs" --target "${TSAN_SUITES[@]}" zelsim zelctl
      export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$here/scripts/tsan.supp"
      (cd build-tsan && ctest -j"$jobs" --output-on-failure -L "$(labels "${TSAN_SUITES[@]}")")
      ;;
    address)
      echo "== AddressSanitizer + UndefinedBehaviorSanitizer: whole suite"
      configure build-asan address
      cmake --build build-asan -j"$jobs"
      export ASAN_OPTIONS="detect_leaks=1 strict_string_checks=1 detect_stack_use_after_return=1"
      export UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1"
      (cd build-asan && ctest -j"$jobs" --output-on-failure -LE '^test_main_menu$')
      # The Main Menu suite opens the main window, which loads every image format plugin; at
      # exit LeakSanitizer's tracer crashes (signal 11) reading one plugin's dynamic TLS. That
      # suite runs without scanning thread-local storage, and glib's per-thread blocks, which
      # then look lost, are suppressed.
      (cd build-asan && LSAN_OPTIONS="use_tls=0:suppressions=$here/scripts/lsan.supp" \
        ctest -j"$jobs" --output-on-failure -L '^test_main_menu$')
      ;;
  esac
done
