#!/usr/bin/env bash
# Installs the module into the current Python and runs every test: the GoogleTest suites of
# the C++ core through CTest, the Python tests with pytest (arguments go to pytest), then the
# core's tests and the fuzz targets' smoke runs under ASan and UBSan (tests/run_sanitized.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
python3 -m pip install -q --disable-pip-version-check --no-build-isolation .
cmake -S . -B build/ctest -G Ninja -DKELVANE_BUILD_TESTS=ON -DKELVANE_BUILD_MODULE=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/ctest -j "$(nproc)"
(cd build/ctest && ctest --output-on-failure -j "$(nproc)")
export KELVANE_CORE_BUILD_DIR="$PWD/build/ctest"
python3 -m pytest "$@"
bash tests/run_sanitized.sh
