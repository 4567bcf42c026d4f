#!/usr/bin/env bash
# Builds the desktop program and starts it on its built-in simulated cutter (port "sim").
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/deps.sh
cmake -S . -B build -G Ninja -DZEL_BUILD_TESTS=OFF >/dev/null
cmake --build build --target zel-vuduvo-dodud zelctl zelsim
exec ./build/zel-vuduvo-dodud --port sim "$@"
