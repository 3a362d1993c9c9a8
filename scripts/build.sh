#!/usr/bin/env bash
# Installs missing packages, then configures and builds into ./build (or $BUILD_DIR).
# Extra arguments are passed to the CMake configure step. BUILD_TARGETS (space-separated) builds
# only those targets instead of everything.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build_dir="${BUILD_DIR:-build}"
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" "$@" >/dev/null
targets=()
for target in ${BUILD_TARGETS:-}; do
  targets+=(--target "$target")
done
cmake --build "$build_dir" --parallel "$(nproc)" "${targets[@]}"
