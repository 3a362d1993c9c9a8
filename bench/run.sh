#!/usr/bin/env bash
# Runs every benchmark of bench/README.md in one go:
#   installs the measuring tools (hyperfine, time, curl, jq, python3) from Debian's archive,
#   builds an optimised program into build-release (no tests),
#   starts the sandbox and a large-answer server on 127.0.0.1,
#   measures, writes bench/results/<date>.{md,json} and the table in bench/README.md,
#   and stops what it started.
# Arguments go to bench/bench.py (--quick for a short smoke run, --only N[,N] for some).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh hyperfine time curl jq python3
BUILD_DIR=build-release BUILD_TYPE=Release scripts/build.sh -DMIBU_BUILD_TESTS=OFF

exec python3 bench/bench.py --build build-release "$@"
