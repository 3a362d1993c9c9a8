#!/usr/bin/env bash
# The command list of the differential run (scripts/test-windows.sh): every command in text and
# --json form, and the main failures, run with the client given as arguments (the Linux program,
# or wine and the Windows program) in the current directory. Prints a transcript: each command,
# then its standard output, standard error and exit code.
#
# HEALTHY is the base address of a sandbox with the accounts 13800000000 (demo-pass) and
# 13900000000 (other-pass, no monthly credit); DROPPING one that drops every connection. Its
# login key is login.pem; order.json is an order document.
set -uo pipefail
client=("$@")

# shellcheck source=scripts/windows/run-command.sh
source "$(dirname "$0")/run-command.sh"

g=(--base-url "$HEALTHY" --public-key-file login.pem --session-file sessions.json)
a=(--account 13800000000)

# Offline commands and the front end.
run --version
run version
run --json version
run --base-url not-an-address --json version
run order
run order get --bogus
run "${g[@]}" order prepare --item 200201:2 --receiving-id 5000001 --upstream-order-no DIFF-PREPARE-1
run --json order prepare --file order.json
run --stdin '{"items":[[1,"1"]],"upstreamOrderNo":" PO-2024-0001 "}' order prepare --stdin
run --json order prepare
run "${g[@]}" crypto encrypt-password --password 'pass word'
run --stdin $'密码\r\n\r\n' "${g[@]}" --json crypto encrypt-password --password-stdin
run "${g[@]}" crypto encrypt-password
run --public-key-file missing.pem version

# Not logged in, bad addresses.
run "${g[@]}" auth status
run "${g[@]}" --json auth status
run "${g[@]}" order list
run "${g[@]}" --json "${a[@]}" order list
run --base-url http://gw.example.com --token t address regions
run --json --base-url gw.example.com address regions
# The host before the backslash is the one contacted, on both platforms.
run --base-url "$HEALTHY\\@gw.example.com" --json --token t address regions
run "${g[@]}" --json goods search --page-size 0

# Logging in: a wrong password, the password on standard input with CR LF and a 0x1A byte,
# which stay part of it (the sandbox refuses it), then the right one.
run --stdin $'wrong\n' "${g[@]}" "${a[@]}" auth login --password-stdin
run --stdin $'demo\r\n-pass\x1a\n' "${g[@]}" "${a[@]}" --json auth login --password-stdin
run --stdin $'demo-pass\r\n' "${g[@]}" "${a[@]}" auth login --password-stdin
run "${g[@]}" --json "${a[@]}" --password demo-pass auth login
run "${g[@]}" auth status
run "${g[@]}" --json auth status
run "${g[@]}" "${a[@]}" auth permission
run "${g[@]}" "${a[@]}" --json auth permission

# Catalogue, regions and addresses.
run "${g[@]}" address regions
run "${g[@]}" --json address regions --parent-id 440000
run "${g[@]}" "${a[@]}" address list
run "${g[@]}" "${a[@]}" --json address list --receiving-id 5000001
run "${g[@]}" "${a[@]}" address create --receiving-area '广东省;深圳市;南山区;粤海街道' \
  --detail-address '科技园 2 号' --consignee 王五 --phone 13700000000
run "${g[@]}" "${a[@]}" goods categories
run "${g[@]}" goods categories --parent-id 1
run "${g[@]}" "${a[@]}" goods search 洗衣液 --page-size 2
run "${g[@]}" "${a[@]}" --json goods search 牛奶 --filter brand=蓝月亮 --page 1 --page-size 20
run "${g[@]}" "${a[@]}" goods filters --keyword 洗衣液
run "${g[@]}" "${a[@]}" goods detail 200201
run "${g[@]}" "${a[@]}" goods batch 200201 300101

# The cart: idempotent writes under request ids.
run "${g[@]}" "${a[@]}" cart add --gid 200201 --option-id 200201-1 --count 2 --request-id diff-add-1
run "${g[@]}" "${a[@]}" --json cart add --gid 200201 --option-id 200201-1 --count 2 \
  --request-id diff-add-1
run "${g[@]}" "${a[@]}" cart batch-add --item 300101:300101-1:1 --request-id diff-batch-1
run "${g[@]}" "${a[@]}" cart list
run "${g[@]}" "${a[@]}" cart preview --item 200201:200201-1:1
run "${g[@]}" "${a[@]}" cart update --item-id ci-1 --option-id 200201-1 --count 3 \
  --request-id diff-update-1
run "${g[@]}" "${a[@]}" cart remove ci-2 --request-id diff-remove-1

# Orders, a refused write and temporary orders.
run "${g[@]}" "${a[@]}" order create --item 200201:2 --receiving-id 5000001 \
  --upstream-order-no DIFF-CREATE-1
run "${g[@]}" "${a[@]}" --json order create --file order.json --receiving-id 5000001
run "${g[@]}" "${a[@]}" order create-lite --item 200201:1 --receiving-id 5000001 \
  --upstream-order-no DIFF-CREATE-1
run "${g[@]}" "${a[@]}" order get --upstream-order-no DIFF-CREATE-1
run "${g[@]}" "${a[@]}" --json order get --upstream-order-no DIFF-ORDER-0001 --include-items false
run "${g[@]}" "${a[@]}" order get --upstream-order-no NO-SUCH-ORDER
run "${g[@]}" "${a[@]}" order wait --upstream-order-no DIFF-CREATE-1 --until-status PENDING_SORTING
run "${g[@]}" "${a[@]}" --json order wait --upstream-order-no NO-SUCH-ORDER --wait-timeout 0
run "${g[@]}" "${a[@]}" order list --page-size 5

# A batch: worker threads, lines in input order (one new order, one that exists, two bad lines,
# so that the order keys do not depend on which thread runs first); the numbers filled in
# offline; a dry run; retries and the audit log on a healthy gateway (nothing to retry).
printf '%s\n' '{"items":[[200201,"1"]],"receivingId":5000001,"upstreamOrderNo":"DIFF-BATCH-1"}' \
  '{"items":[[200201,"2"]],"receivingId":5000001,"upstreamOrderNo":"DIFF-CREATE-1"}' \
  '{"items":[[200201,"1"]],"receivingId":5000001}' 'not json' >batch.ndjson
run "${g[@]}" "${a[@]}" order create --batch batch.ndjson --parallel 3
run "${g[@]}" "${a[@]}" order create --batch batch.ndjson --parallel 2 --check-existing
run "${g[@]}" order prepare --batch batch.ndjson
run "${g[@]}" "${a[@]}" --json cart add --gid 200201 --option-id 200201-1 --count 1 \
  --request-id diff-dry-1 --dry-run
run "${g[@]}" "${a[@]}" --retry 2 --log-file audit.log goods detail 200201
run "${g[@]}" --account 13900000000 --password other-pass order create --item 200201:1 \
  --receiving-id 5000004 --upstream-order-no DIFF-REFUSED-1
run "${g[@]}" --account 13900000000 --password other-pass --json order create --item 200201:1 \
  --receiving-id 5000004 --upstream-order-no DIFF-REFUSED-2
# The current account: 13900000000 logged in last; a switch makes 13800000000 current.
run "${g[@]}" auth status
run "${g[@]}" "${a[@]}" auth switch
run "${g[@]}" --json auth status
run "${g[@]}" --account 13700000000 --json auth switch
run "${g[@]}" "${a[@]}" temp-order list
run "${g[@]}" "${a[@]}" --json temp-order list --type ONLINE_UNPAID --status ALL
run "${g[@]}" "${a[@]}" temp-order get --id 770000005

# Output formats: each format, chosen columns and paths, bare values, ASCII-safe JSON, the BOM,
# a table of wide characters, streaming with --all, a batch as CSV, and the usage errors.
run "${g[@]}" "${a[@]}" --output ndjson order list --page-size 5
run "${g[@]}" "${a[@]}" --output tsv --header order list --all --page-size 2
run "${g[@]}" "${a[@]}" --output csv --bom order list --all --page-size 2 \
  --columns upstreamOrderNo,receiver.consignee,summary.netPayableAmount,fulfillmentOrders
run "${g[@]}" "${a[@]}" --output table address list
run "${g[@]}" "${a[@]}" --output table goods search 洗衣液
run "${g[@]}" "${a[@]}" --output json --columns gId,name goods search 洗衣液
run "${g[@]}" "${a[@]}" order get --upstream-order-no DIFF-CREATE-1 --columns upstreamOrderNo -r
run "${g[@]}" order prepare --item 200201:2 --receiving-id 5000001 \
  --upstream-order-no DIFF-PREPARE-2 -r
run "${g[@]}" "${a[@]}" --ascii order get --upstream-order-no DIFF-CREATE-1
run "${g[@]}" "${a[@]}" --ascii --output ndjson address list
run "${g[@]}" "${a[@]}" --output csv order create --batch batch.ndjson \
  --columns line,upstreamOrderNo,ok
run --output csv version
run "${g[@]}" "${a[@]}" --output csv --columns receiver.nope order list
run "${g[@]}" "${a[@]}" --json -r address list
run --output xml version

# Standard output that cannot be written (a full disk): an error, and for a write that took
# effect the key and hint of an uncertain write.
run_to_full() {
  printf '==== %s >/dev/full\n' "$*"
  local status=0
  timeout 120 "${client[@]}" "$@" </dev/null >/dev/full 2>err.txt || status=$?
  printf -- '-- stderr\n'
  cat err.txt
  printf -- '-- exit %s\n' "$status"
}
run_to_full version
run_to_full "${g[@]}" "${a[@]}" --json order create --item 200201:1 --receiving-id 5000001 \
  --upstream-order-no DIFF-FULL-1

# A dropped connection: a read fails, a write is uncertain.
d=(--base-url "$DROPPING" --public-key-file login.pem --no-persist --account 13800000000)
run "${d[@]}" --token tok address regions
run "${d[@]}" --token tok --json cart add --gid 200201 --option-id 200201-1 --count 1 \
  --request-id diff-dropped-1
run "${d[@]}" --token tok order create --item 200201:1 --receiving-id 5000001 \
  --upstream-order-no DIFF-DROPPED-1
# The same read retried once (a wait of the sleeper), then the error with its attempts.
run "${d[@]}" --token tok --retry 1 --json address regions

# Profiles: a settings file in this directory, written by the program itself, then read.
export MIBU_PARTNER_CONFIG_FILE=config.toml
run --profile diff config set base_url "$HEALTHY"
run --profile diff config set session_file sessions.json
run --profile diff --json config set public_key_file login.pem
run --profile diff config set timeout 30
run --profile diff config set timeout soon
run --profile diff --ca-file '' config list --show-origin
run --profile diff --ca-file '' --retry 1 --json config list --show-origin
run --profile diff config get timeout
run --profile diff "${a[@]}" auth status
run --profile missing config list
run config profiles
unset MIBU_PARTNER_CONFIG_FILE

# Logging out, then nothing is left.
run "${g[@]}" "${a[@]}" auth logout
run "${g[@]}" "${a[@]}" --json auth logout
run "${g[@]}" "${a[@]}" auth status
run "${g[@]}" "${a[@]}" cart list
exit 0
