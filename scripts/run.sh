#!/usr/bin/env bash
# Installs what is needed, builds and starts Quillmoor.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh
export GDK_BACKEND=x11
exec ./build/quillmoor "$@"
