#!/usr/bin/env bash
# Builds an optimised mibu-partner and mibu-partner-sandbox into ./build-package (or
# $BUILD_DIR) without the tests, and makes two Debian packages of them (cpack -G DEB, one per
# install component): mibu-partner (the client, its manual page and completions) and
# mibu-partner-sandbox (the sandbox and its manual page). The programs are stripped, each
# package's dependencies come from dpkg-shlibdeps. Prints the paths of the two .deb files, the
# client's first. Extra arguments go to the CMake configure step, e.g.
# -DMIBU_DEFAULT_BASE_URL=https://... -DMIBU_LOGIN_PUBLIC_KEY_FILE=/path/to/login.pem.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${BUILD_DIR:-build-package}"
BUILD_DIR="$build_dir" BUILD_TYPE="${BUILD_TYPE:-Release}" scripts/build.sh -DMIBU_BUILD_TESTS=OFF "$@" >&2
rm -f "$build_dir"/mibu-partner_*.deb "$build_dir"/mibu-partner-sandbox_*.deb
(cd "$build_dir" && cpack -G DEB >/dev/null)
ls "$build_dir"/mibu-partner_*.deb
ls "$build_dir"/mibu-partner-sandbox_*.deb
