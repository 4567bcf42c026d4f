#!/usr/bin/env bash
# Builds everything and runs the whole test suite through ctest.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/deps.sh
cmake -S . -B build-test -G Ninja -DZEL_BUILD_TESTS=ON >/dev/null
cmake --build build-test
cd build-test
ctest --output-on-failure -j2 "$@"
