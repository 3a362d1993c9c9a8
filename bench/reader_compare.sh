#!/usr/bin/env bash
# Builds bench/reader_compare.cpp against the optimised program library (build-release, made by
# bench/run.sh) and Debian's simdjson, then times both readers on the given JSON files.
#   bench/reader_compare.sh FILE...   (inputs: bench/make_data.py, or bench/run.sh --keep-work)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh libsimdjson-dev
out=build-release/reader_compare
c++ -std=c++20 -O3 -DNDEBUG -Isrc -Ibuild-release/generated bench/reader_compare.cpp \
  build-release/libmibu_partner_lib.a -lsimdjson -o "$out"
exec "$out" "$@"
