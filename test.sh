#!/usr/bin/env bash
# Builds everything and runs the whole test suite through ctest (arguments go to ctest).
# ./test.sh --sanitize [thread|address] runs the sanitizer builds instead (scripts/sanitize.sh).
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/deps.sh
if [ "${1:-}" = "--sanitize" ]; then
  shift
  exec scripts/sanitize.sh "$@"
fi
cmake -S . -B build-test -G Ninja -DZEL_BUILD_TESTS=ON >/dev/null
cmake --build build-test
cd build-test
ctest --output-on-failure -j2 "$@"
