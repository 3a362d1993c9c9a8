#!/usr/bin/env bash
# Logins at once under wine (part of scripts/test-windows.sh): in each round, 24 Windows programs
# log in with 24 different accounts at the same time, against one Linux sandbox and one session
# file. Every login must succeed, and after each round the file must hold the session of every
# account logged in so far, with nothing but its lock beside it. Each change of the file holds
# the lock, so a login's rename never replaces a version that lacks another's session; on
# Windows a rename over a file that another invocation is reading is refused, and the program
# must neither give up nor lose the file then.
#
#   scripts/windows/concurrent-logins.sh WORK_DIR WINDOWS_BUILD_DIR SANDBOX  (WINEPREFIX set)
set -euo pipefail
work="$1"
win_dir="$2"
sandbox="$3"
wine=/usr/lib/wine/wine64
processes=24
rounds=3
while IFS= read -r name; do
  case "$name" in
    MIBU_PARTNER_*) unset "$name" ;;
  esac
done < <(compgen -e)
mkdir -p "$work"
cd "$work"

account() { echo "1370000$((1000 + $1))"; }
accounts=()
for i in $(seq 0 $((processes * rounds - 1))); do
  accounts+=(--account "$(account "$i"):pw-$i")
done
"$sandbox" --public-key-out login.pem "${accounts[@]}" >sandbox.out 2>sandbox.log &
sandbox_pid=$!
trap 'kill "$sandbox_pid" 2>/dev/null || true; wait "$sandbox_pid" 2>/dev/null || true' EXIT
base_url=""
for _ in $(seq 300); do
  if IFS= read -r line <sandbox.out && [ -n "$line" ]; then
    base_url="$line"
    break
  fi
  kill -0 "$sandbox_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$base_url" ]; then
  echo "concurrent-logins: the sandbox did not start" >&2
  cat sandbox.log >&2
  exit 1
fi

login() {
  timeout 120 "$wine" "$win_dir/mibu-partner.exe" --base-url "$base_url" \
    --public-key-file login.pem --session-file shared/sessions.json --account "$(account "$1")" \
    --password "pw-$1" auth login </dev/null >"out.$1" 2>"err.$1"
}

for round in $(seq 0 $((rounds - 1))); do
  first=$((round * processes))
  last=$((first + processes - 1))
  pids=()
  for i in $(seq "$first" "$last"); do
    login "$i" &
    pids+=("$!")
  done
  failed=0
  for i in $(seq "$first" "$last"); do
    status=0
    wait "${pids[$((i - first))]}" || status=$?
    if [ "$status" -ne 0 ] && [ ! -s "out.$i" ] && [ ! -s "err.$i" ]; then
      # The program never fails without saying why; wine, rarely, fails to start a process and
      # exits silently. Such a start is tried once more (alone), and the retry is shown.
      echo "concurrent-logins: retried after a silent exit $status under wine: $(account "$i")" >&2
      status=0
      login "$i" || status=$?
    fi
    if [ "$status" -ne 0 ] || [ "$(tr -d '\r' <"out.$i")" != "登录成功：$(account "$i")" ]; then
      echo "concurrent-logins: login of $(account "$i") failed (exit $status):" \
        "$(tr -d '\r' <"err.$i")" >&2
      failed=$((failed + 1))
    fi
  done
  expected="$(for i in $(seq 0 "$last"); do account "$i"; done)"
  kept="$(grep -o '"account": "[0-9]*"' shared/sessions.json 2>/dev/null | grep -o '[0-9]\+' |
    sort || true)"
  beside="$(cd shared && ls -A | tr '\n' ' ')"
  if [ "$failed" -ne 0 ] || [ "$kept" != "$expected" ] ||
    [ "$beside" != "sessions.json sessions.json.lock " ]; then
    echo "concurrent-logins: round $((round + 1)): $failed of $processes logins failed;" \
      "$(printf '%s\n' "$kept" | grep -c . || true) of $((last + 1)) sessions kept;" \
      "files: $beside" >&2
    exit 1
  fi
  echo "round $((round + 1)): $processes logins at once, $((last + 1)) sessions kept"
done
