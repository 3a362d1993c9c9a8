#!/usr/bin/env bash
# A short real session of mibu-partner against the local sandbox, as a partner's job would run it:
# log in, search goods, add to the cart, settle an order number, create the order under that
# number, read it back by the number, log out.
#
# Builds the two programs it runs first (scripts/build.sh installs missing Debian packages; the
# test suite is left to scripts/test.sh), starts mibu-partner-sandbox on 127.0.0.1 with a demo
# account, and stops it again at the end, also when a step fails. Everything the session writes (accounts file, login key, session file) lives in a
# temporary directory that is removed afterwards; your own configuration is never touched.
# Exits with the failing step's exit code, or 1 when the sandbox does not come up.
set -euo pipefail
cd "$(dirname "$0")/.."

# The demo says who it is and where the gateway is; settings of the caller's own environment
# (a token, another account or gateway, a verbose switch) would change what it shows or make it
# fail.
while IFS= read -r name; do
  case "$name" in
    MIBU_PARTNER_*) unset "$name" ;;
  esac
done < <(compgen -e)

build_dir="${BUILD_DIR:-build}"
BUILD_TARGETS="mibu-partner mibu-partner-sandbox" scripts/build.sh
client="$build_dir/mibu-partner"
sandbox="$build_dir/src/sandbox/mibu-partner-sandbox"

work="$(mktemp -d "${TMPDIR:-/tmp}/mibu-demo.XXXXXX")"
sandbox_pid=""
cleanup() {
  if [ -n "$sandbox_pid" ]; then
    kill -TERM "$sandbox_pid" 2>/dev/null || true
    wait "$sandbox_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The demo account. Its password goes to the sandbox through a file, and to the client through
# standard input, so that it appears in no process listing.
account=13800000000
password="demo-$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')"
(
  umask 077
  printf '# demo partner account of the local sandbox\n%s:%s\n' "$account" "$password" \
    >"$work/partners.txt"
)

# The sandbox picks a free port and prints its base address as the first line of its output.
"$sandbox" --accounts-file "$work/partners.txt" --public-key-out "$work/login-public-key.pem" \
  >"$work/sandbox.out" 2>"$work/sandbox.log" &
sandbox_pid=$!
base_url=""
for _ in $(seq 300); do
  if IFS= read -r line <"$work/sandbox.out" && [ -n "$line" ]; then
    base_url="$line"
    break
  fi
  if ! kill -0 "$sandbox_pid" 2>/dev/null; then
    break
  fi
  sleep 0.1
done
if [ -z "$base_url" ]; then
  echo "demo: the sandbox did not start:" >&2
  cat "$work/sandbox.log" >&2
  exit 1
fi

# Every command talks to the sandbox with its login key and keeps its session in the temporary
# directory.
global=(--base-url "$base_url" --public-key-file "$work/login-public-key.pem"
  --session-file "$work/sessions.json" --account "$account")
echo "Sandbox: $base_url (demo account $account)"
echo "Every command below runs as: $client ${global[*]} <command>"

# Prints the command as a partner would type it, then runs it and shows what it printed (standard
# output is also kept in step.out for the steps that need it). A failing step ends the demo with
# that step's exit code.
run() {
  printf '\n$ mibu-partner %s\n' "$*"
  local status=0
  "$client" "${global[@]}" "$@" >"$work/step.out" || status=$?
  cat "$work/step.out"
  if [ "$status" -ne 0 ]; then
    echo "demo: step failed with exit code $status: mibu-partner $*" >&2
    exit "$status"
  fi
}

run auth login --password-stdin <<<"$password"
run goods search 洗衣液 --page-size 2
run cart add --gid 200201 --option-id 200201-1 --count 2
# The order number is settled before anything is sent, so that a retry can reuse it.
run order prepare --item 200201:2
order_no="$(tr -d '"' <"$work/step.out")"
run order create --item 200201:2 --upstream-order-no "$order_no"
run order get --upstream-order-no "$order_no" --include-items false
run auth logout

echo
echo "demo: all steps succeeded"
