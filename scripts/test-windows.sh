#!/usr/bin/env bash
# Tests the Windows build on Debian, under wine:
#   1. cross-builds the program and the unit tests (scripts/build-windows.sh) and builds the
#      Linux program and sandbox (scripts/build.sh);
#   2. runs the unit tests under wine;
#   3. HTTPS: a local server whose certificate nobody vouches for is refused; once a test CA is
#      added to the wine prefix's certificate store, https://localhost signed by it works;
#   4. logins at once (scripts/windows/concurrent-logins.sh): rounds of 24 Windows programs
#      logging in with different accounts at the same time against one session file keep every
#      session;
#   5. the differential run: the same list of commands (scripts/windows/differential-commands.sh)
#      runs once with the Linux program and once with the Windows program under wine, each
#      against its own fresh sandbox on 127.0.0.1; standard output, standard error and exit
#      codes must be byte for byte the same once ciphertexts, generated numbers, times, trace
#      ids, ports and the HTTP libraries' own error descriptions are masked;
#   6. the other direction: the Linux program runs a short list of commands
#      (scripts/windows/sandbox-commands.sh) against the Windows sandbox under wine and against
#      the Linux sandbox, each started twice on one state directory; the masked transcripts must
#      be the same.
# Everything runs in a wine prefix of its own (build-windows/wine-prefix, kept between runs) and
# a temporary directory; nothing outside the build directories is changed. Extra arguments are
# passed to the configure step of the Windows build (CI gives -DMIBU_WERROR=ON).
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"

scripts/install-deps.sh g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev wine64 libwine \
  libgnutls30 googletest openssl
win_dir="${WINDOWS_BUILD_DIR:-build-windows}"
linux_dir="${BUILD_DIR:-build}"
MIBU_BUILD_TESTS=ON scripts/build-windows.sh "$@"
scripts/build.sh >/dev/null

wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
export WINEPREFIX="${WINEPREFIX:-$root/$win_dir/wine-prefix}"
export WINEDEBUG=-all
# No Mono or Gecko installers when the prefix is created: the program needs neither.
export WINEDLLOVERRIDES="mscoree,mshtml="
work="$(mktemp -d "${TMPDIR:-/tmp}/mibu-windows.XXXXXX")"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  "$wineserver" -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

echo "== wine prefix $WINEPREFIX"
# A persistent wine server, started before the first program, keeps the prefix warm for the
# many short runs below (the first run creates the prefix).
mkdir -p "$WINEPREFIX"
"$wineserver" -p 2>/dev/null || true  # one already running for this prefix is used as it is
timeout 300 "$wine" cmd /c exit 0 >/dev/null 2>&1 || true

echo "== unit tests under wine"
timeout 600 "$wine" "$win_dir/tests/mibu_tests.exe" 2>&1 | tr -d '\r' | tee "$work/unit.log" |
  grep -E '^\[  (FAILED|PASSED) |^\[==========\]|tests? (FAILED|passed)' || true
if ! grep -q '^\[  PASSED  \]' "$work/unit.log" || grep -q '^\[  FAILED  \]' "$work/unit.log"; then
  grep -E '^\[  FAILED  \]|Failure|error' "$work/unit.log" | head -40 >&2
  echo "test-windows: unit tests failed under wine" >&2
  exit 1
fi

exe="$root/$win_dir/mibu-partner.exe"
windows_client() { timeout 120 "$wine" "$exe" "$@"; }
linux_client() { timeout 120 "$root/$linux_dir/mibu-partner" "$@"; }

# Starts a program in the background whose first output line is its address; sets `started`.
start_server() {
  local out="$1"
  shift
  "$@" >"$out" 2>"$out.log" &
  pids+=("$!")
  local pid=$!
  started=""
  for _ in $(seq 300); do
    if IFS= read -r line <"$out" && [ -n "$line" ]; then
      started="$line"
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "test-windows: server did not start: $*" >&2
  cat "$out.log" >&2
  exit 1
}

echo "== HTTPS under wine"
scripts/windows/https-check.sh "$work/https" "$root/$win_dir"

openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$work/login-key.pem" 2>/dev/null
openssl pkey -in "$work/login-key.pem" -pubout -out "$work/login-public.pem"

echo "== standard input, byte for byte"
# CR LF inside the password and a 0x1A byte stay part of it; only the final line end goes.
printf 'pa\r\nss\x1a\r\n' | windows_client --public-key-file "$work/login-public.pem" \
  crypto encrypt-password --password-stdin >"$work/ciphertext.txt"
tr -d '\n' <"$work/ciphertext.txt" | base64 -d >"$work/ciphertext.bin"
openssl pkeyutl -decrypt -inkey "$work/login-key.pem" -pkeyopt rsa_padding_mode:pkcs1 \
  -in "$work/ciphertext.bin" -out "$work/plain.bin"
if ! printf 'pa\r\nss\x1a' | cmp -s - "$work/plain.bin"; then
  echo "test-windows: the password read from standard input was changed" >&2
  od -c "$work/plain.bin" >&2
  exit 1
fi
echo "password from standard input encrypted unchanged"

sandbox="$root/$linux_dir/src/sandbox/mibu-partner-sandbox"

echo "== logins at once, one session file"
scripts/windows/concurrent-logins.sh "$work/concurrent" "$root/$win_dir" "$sandbox"

echo "== differential run: Linux and Windows programs, the same commands"
for side in linux windows; do
  dir="$work/$side"
  mkdir -p "$dir"
  cp "$root/scripts/windows/order.json" "$dir/order.json"
  # Two sandboxes per side: a healthy one, and one that drops every connection.
  start_server "$dir/sandbox.out" "$sandbox" --private-key-file "$work/login-key.pem" \
    --public-key-out "$dir/login.pem" --account 13800000000:demo-pass \
    --account 13900000000:other-pass --account-credit-limit 13900000000=0
  healthy="$started"
  start_server "$dir/dropping.out" "$sandbox" --private-key-file "$work/login-key.pem" \
    --account 13800000000:demo-pass --drop-every 1
  dropping="$started"
  (
    cd "$dir"
    if [ "$side" = linux ]; then
      client=("$root/$linux_dir/mibu-partner")
    else
      client=("$wine" "$exe")
    fi
    HEALTHY="$healthy" DROPPING="$dropping" \
      bash "$root/scripts/windows/differential-commands.sh" "${client[@]}"
  ) >"$dir/transcript.raw"
done
for side in linux windows; do
  scripts/windows/mask-transcript.sh <"$work/$side/transcript.raw" >"$work/$side/transcript"
done
if ! diff -u "$work/linux/transcript" "$work/windows/transcript" >"$work/differences"; then
  head -n 80 "$work/differences" >&2
  echo "test-windows: the Windows program differs from the Linux program" >&2
  exit 1
fi
commands="$(grep -c '^==== ' "$work/linux/transcript")"
echo "differential run: $commands commands, no difference"

echo "== the Windows sandbox, the same commands as the Linux sandbox"
# The Linux program against the Windows sandbox under wine and against the Linux sandbox, each
# started on a new state directory and then restarted on it (the generated login key read back,
# the order kept); the transcripts must be the same once masked.
for side in linux windows; do
  dir="$work/sandbox-$side"
  mkdir -p "$dir"
  if [ "$side" = linux ]; then
    server=("$sandbox")
  else
    server=("$wine" "$root/$win_dir/src/sandbox/mibu-partner-sandbox.exe")
  fi
  for phase in first again; do
    start_server "$dir/$phase.out" env -C "$dir" "${server[@]}" --state-dir state \
      --public-key-out login.pem --account 13800000000:demo-pass
    (
      cd "$dir"
      # The Windows sandbox ends its lines as Windows does (CR LF).
      SANDBOX="${started%$'\r'}" PHASE="$phase" \
        bash "$root/scripts/windows/sandbox-commands.sh" "$root/$linux_dir/mibu-partner"
    ) >>"$dir/transcript.raw"
    kill -TERM "${pids[-1]}"
    wait "${pids[-1]}" 2>/dev/null || true
  done
  scripts/windows/mask-transcript.sh <"$dir/transcript.raw" >"$dir/transcript"
done
if ! diff -u "$work/sandbox-linux/transcript" "$work/sandbox-windows/transcript" \
  >"$work/sandbox-differences"; then
  head -n 80 "$work/sandbox-differences" >&2
  echo "test-windows: the Windows sandbox answers differently from the Linux sandbox" >&2
  exit 1
fi
commands="$(grep -c '^==== ' "$work/sandbox-linux/transcript")"
echo "Windows sandbox: $commands commands, no difference"
echo "test-windows: all passed"
