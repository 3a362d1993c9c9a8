#!/usr/bin/env bash
# The long fault run: a long stretch of mixed commands (orders under generated numbers, cart adds,
# updates and removes, address creates, reads, idle pauses and logouts) against a sandbox that
# delays every answer, answers every 7th request with HTTP 500, drops every 5th connection after
# reading the request and answers 429 with Retry-After above 6 requests a second. Every uncertain
# write is repeated only with the key it reported; at the end the sandbox's orders, cart and
# addresses must be exactly what the run intended. The test suite runs 250 operations of it.
#
# Usage: scripts/fault-run.sh [OPERATIONS [SEED]]
#   OPERATIONS  how many operations (default 20000)
#   SEED        the sequence to run (default: a new one, printed so that a failure can be rerun)
# MIBU_FAULT_RUN_PROCESSES=1 runs every command as the built binary instead of in-process (slower).
set -euo pipefail
cd "$(dirname "$0")/.."

operations="${1:-20000}"
seed="${2:-$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')}"
case "$operations$seed" in
  *[!0-9]*)
    echo "usage: scripts/fault-run.sh [OPERATIONS [SEED]] (whole numbers)" >&2
    exit 2
    ;;
esac

scripts/build.sh
echo "fault run: $operations operations, seed $seed (again: scripts/fault-run.sh $operations $seed)"
MIBU_FAULT_RUN_OPERATIONS="$operations" MIBU_FAULT_RUN_SEED="$seed" \
  nice "${BUILD_DIR:-build}/tests/mibu_tests" --gtest_filter='E2eFaultRun.*'
