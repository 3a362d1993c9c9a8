#!/usr/bin/env bash
# Installs missing packages, builds, and runs the whole test suite under CTest.
# Extra arguments are passed to the CMake configure step.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh -DMIBU_BUILD_TESTS=ON "$@"
cd "${BUILD_DIR:-build}"
ctest --output-on-failure --parallel "$(nproc)"
