#!/usr/bin/env bash
# Cross-builds the Windows program on Debian with mingw-w64 into build-windows/mibu-partner.exe
# (or $WINDOWS_BUILD_DIR), and the sandbox into build-windows/src/sandbox/mibu-partner-sandbox.exe:
# stripped, with the C++ runtime linked in, so it runs on a clean
# Windows 10 or later with nothing beside it. It uses the system's own WinHTTP and CNG.
# Extra arguments are passed to the CMake configure step (deployment settings as in build.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
build_dir="${WINDOWS_BUILD_DIR:-build-windows}"
# The sandbox's HTTP library as one whole header, from Debian's source package (fetched once).
httplib_header="$(scripts/windows/httplib-source.sh "$build_dir/httplib")"
cmake -S . -B "$build_dir" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DMIBU_HTTPLIB_HEADER="$httplib_header" \
  -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" -DMIBU_BUILD_TESTS="${MIBU_BUILD_TESTS:-OFF}" \
  "$@" >/dev/null
targets=(--target mibu-partner --target mibu-partner-sandbox)
if [ "${MIBU_BUILD_TESTS:-OFF}" = ON ]; then
  targets+=(--target mibu_tests --target mibu_trust_test_ca)
fi
cmake --build "$build_dir" --parallel "$(nproc)" "${targets[@]}"
x86_64-w64-mingw32-strip "$build_dir/mibu-partner.exe" "$build_dir/src/sandbox/mibu-partner-sandbox.exe"
echo "build-windows: $build_dir/mibu-partner.exe $build_dir/src/sandbox/mibu-partner-sandbox.exe"
