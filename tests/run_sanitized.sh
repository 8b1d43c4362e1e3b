#!/usr/bin/env bash
# Builds the C++ core with clang 19, AddressSanitizer and UBSan (no recovery) in one tree,
# together with the fuzz targets, and runs CTest there: the GoogleTest suites, and each fuzz
# target for a fixed number of inputs from its committed seeds with its dictionary (label
# "fuzz"). A sanitizer report, a crash or a failed property fails the run.
#   CXX=clang++-19 bash tests/run_sanitized.sh [extra ctest arguments]
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/sanitize
cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="${CXX:-clang++-19}" \
  -DKELVANE_BUILD_TESTS=ON -DKELVANE_BUILD_MODULE=OFF -DKELVANE_SANITIZE=ON \
  -DKELVANE_BUILD_FUZZERS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)"
(cd "$build" && ctest --output-on-failure -j "$(nproc)" "$@")
