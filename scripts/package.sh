#!/usr/bin/env bash
# Builds an optimised mibu-partner and mibu-partner-sandbox into ./build-package (or
# $BUILD_DIR) without the tests, and makes a Debian package of them with the manual page and the
# shell completions (cpack -G DEB; the programs are stripped, the dependencies come from
# dpkg-shlibdeps). Prints the path of the .deb. Extra arguments go to the CMake configure step,
# e.g. -DMIBU_DEFAULT_BASE_URL=https://... -DMIBU_LOGIN_PUBLIC_KEY_FILE=/path/to/login.pem.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${BUILD_DIR:-build-package}"
BUILD_DIR="$build_dir" BUILD_TYPE="${BUILD_TYPE:-Release}" scripts/build.sh -DMIBU_BUILD_TESTS=OFF "$@" >&2
(cd "$build_dir" && cpack -G DEB >/dev/null)
ls "$build_dir"/mibu-partner_*.deb
