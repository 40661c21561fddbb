#!/usr/bin/env bash
# Installs what the window needs and is missing, builds the window and
# batchping-cli, and starts the window. The test tool chain is left to
# scripts/test.sh. A build tree made by scripts/test.sh is reused as it is.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --window
if [[ ! -f build/CMakeCache.txt ]]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBATCHPING_TESTS=OFF \
    -DBATCHPING_BENCH=OFF >/dev/null
fi
cmake --build build -j"$(nproc)" --target batchping batchping-cli
exec scripts/run-window.sh build/bin/batchping "$@"
