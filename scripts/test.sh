#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite: a normal
# (Release) build with the Debian package test, an AddressSanitizer +
# UndefinedBehaviorSanitizer build, the Windows cross build with its tests
# under Wine, and a short fuzzing run of the reply decoder.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --all

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

# The packager's build type, so that what is tested is what is shipped.
echo "== normal build"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBATCHPING_WERROR=ON \
  -DBATCHPING_TESTS=ON -DBATCHPING_BENCH=ON -DBATCHPING_PACKAGE_TEST=ON >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

echo "== sanitizer build (ASan + UBSan)"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DBATCHPING_SANITIZE=ON -DBATCHPING_WERROR=ON \
  -DBATCHPING_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs"

# The core, batchping-cli and the core's suites cross-built with MinGW-w64
# and run under Wine, in a Wine prefix of the build tree.
echo "== Windows cross build (tests under Wine)"
cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DBATCHPING_WERROR=ON >/dev/null
cmake --build build-windows -j"$jobs"
ctest --test-dir build-windows --output-on-failure -j"$jobs"

if [[ -f tests/fuzz/CMakeLists.txt ]]; then
  echo "== fuzzing the reply decoder"
  cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DBATCHPING_FUZZ=ON -DBATCHPING_WINDOW=OFF -DBATCHPING_TESTS=OFF -DBATCHPING_BENCH=OFF >/dev/null
  cmake --build build-fuzz -j"$jobs"
  for fuzzer in build-fuzz/bin/*_fuzz; do
    "$fuzzer" -max_total_time="${FUZZ_SECONDS:-30}" -print_final_stats=1 2>&1 | tail -3
  done
fi
