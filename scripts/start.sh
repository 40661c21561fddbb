#!/usr/bin/env bash
# Installs what is missing, builds, and starts Batch Ping's window.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target batchping batchping-cli 2>/dev/null ||
  cmake --build build -j"$(nproc)"

if [[ ! -x build/bin/batchping ]]; then
  echo "The window is not built yet; the headless front end is build/bin/batchping-cli."
  exec build/bin/batchping-cli --help
fi
exec scripts/run-window.sh build/bin/batchping "$@"
