#!/usr/bin/env bash
# Configures and builds everything into build/ (or $QM_BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
B="${QM_BUILD_DIR:-build}"
cmake -S . -B "$B" -DCMAKE_BUILD_TYPE="${QM_BUILD_TYPE:-RelWithDebInfo}" >/dev/null
cmake --build "$B" -j"$(nproc)"
