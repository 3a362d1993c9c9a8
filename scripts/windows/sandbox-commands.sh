#!/usr/bin/env bash
# The command list run against the Windows sandbox and the Linux one (scripts/test-windows.sh),
# with the client given as arguments, in the current directory; prints a transcript as
# differential-commands.sh does. SANDBOX is the sandbox's base address, its login key login.pem
# and its account 13800000000 (demo-pass). PHASE is "first" for a sandbox started on a new state
# directory and "again" for one restarted on it: the key it generated and the order it took
# must still be there.
set -uo pipefail
client=("$@")

# shellcheck source=scripts/windows/run-command.sh
source "$(dirname "$0")/run-command.sh"

g=(--base-url "$SANDBOX" --public-key-file login.pem --session-file sessions.json
  --account 13800000000)
if [ "$PHASE" = first ]; then
  run "${g[@]}" --password wrong-pass --no-persist auth login
  run "${g[@]}" --password demo-pass auth login
  run "${g[@]}" goods search 洗衣液 --page-size 2
  run "${g[@]}" --json goods detail 200201
  run "${g[@]}" order create --item 200201:2 --receiving-id 5000001 \
    --upstream-order-no SANDBOX-ORDER-1
  run "${g[@]}" --json order create --item 300101:1.5 --receiving-id 5000001 \
    --upstream-order-no SANDBOX-ORDER-1
else
  run "${g[@]}" --password demo-pass --no-persist auth login
  run "${g[@]}" order get --upstream-order-no SANDBOX-ORDER-1
  run "${g[@]}" --json order list --page-size 5
fi
