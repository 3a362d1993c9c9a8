#!/usr/bin/env bash
# HTTPS under wine (part of scripts/test-windows.sh): the Windows program refuses a local server
# whose certificate is self-signed or signed by an unknown CA; accepts it with --ca-file naming
# that CA (and still refuses another CA, a self-signed certificate or another host name, without
# sending the request); and accepts https://localhost once the CA that signed its certificate is
# in the wine prefix's "Root" store.
#
#   scripts/windows/https-check.sh WORK_DIR WINDOWS_BUILD_DIR     (WINEPREFIX set by the caller)
set -euo pipefail
work="$1"
win_dir="$2"
wine=/usr/lib/wine/wine64
# No extra CA bundle unless a check names one (the caller's SSL_CERT_FILE would be used).
unset MIBU_PARTNER_CA_FILE SSL_CERT_FILE
mkdir -p "$work/www/open/v1"
cd "$work"

# s_server -HTTP sends the file as the whole answer, so it carries its own Content-Length.
body='{"success":true,"data":[{"name":"测试","regionId":"1"}]}'
printf 'HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: %s\r\nConnection: close\r\n\r\n%s' \
  "$(printf '%s' "$body" | wc -c)" "$body" >www/open/v1/regions
quiet() { "$@" >/dev/null 2>&1; }
quiet openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 \
  -subj "/CN=mibu-partner test CA" -addext basicConstraints=critical,CA:TRUE \
  -addext keyUsage=critical,keyCertSign,cRLSign
quiet openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=localhost
printf 'subjectAltName=DNS:localhost\nextendedKeyUsage=serverAuth\n' >server.ext
quiet openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
  -extfile server.ext -out server.pem
quiet openssl req -x509 -newkey rsa:2048 -nodes -keyout self.key -out self.pem -days 2 \
  -subj /CN=localhost -addext subjectAltName=DNS:localhost
quiet openssl req -x509 -newkey rsa:2048 -nodes -keyout other-ca.key -out other-ca.pem -days 2 \
  -subj "/CN=mibu-partner other test CA" -addext basicConstraints=critical,CA:TRUE \
  -addext keyUsage=critical,keyCertSign,cRLSign
printf 'not a certificate\n' >not-a-ca.pem
openssl x509 -in ca.pem -outform DER -out ca.der

# serve() runs in a subshell ($(...)), so the servers' process ids go through a file.
server_pids="$(pwd)/server-pids"
: >"$server_pids"
trap 'while read -r p; do kill "$p" 2>/dev/null || true; done <"$server_pids"' EXIT

# Serves www/ over TLS on 127.0.0.1 with the given certificate; prints the port. With a third
# argument the server answers nothing and writes whatever it receives to that file instead.
serve() {
  local cert="$1" key="$2" received="${3:-}"
  for _ in $(seq 20); do
    local port=$((20000 + RANDOM % 40000))
    if [ -n "$received" ]; then
      # Standard input that never ends (see below): the server never sends anything itself.
      openssl s_server -quiet -accept "127.0.0.1:$port" -cert "$cert" -key "$key" \
        <idle >"$received" 2>/dev/null &
    else
      (cd www && exec openssl s_server -quiet -accept "127.0.0.1:$port" -cert "../$cert" \
        -key "../$key" -HTTP) >/dev/null 2>&1 &
    fi
    local pid=$!
    for _ in $(seq 50); do
      if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
        echo "$pid" >>"$server_pids"
        echo "$port"
        return 0
      fi
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill "$pid" 2>/dev/null || true
  done
  echo "https-check: cannot start openssl s_server" >&2
  return 1
}

signed_port="$(serve server.pem server.key)"
self_port="$(serve self.pem self.key)"
: >self-received.txt
mkfifo idle
exec 4<>idle # held open for reading and writing, so that a reader of the fifo never sees its end
self_raw_port="$(serve self.pem self.key self-received.txt)"

# regions through https://HOST:PORT (localhost unless HOST is given), with any further options;
# sets status, out and err.
regions() {
  local port="$1" host="${2:-localhost}"
  shift $(($# < 2 ? $# : 2))
  local attempt
  for attempt in 1 2; do
    status=0
    timeout 120 "$wine" "$win_dir/mibu-partner.exe" --json --no-persist --token TOKEN-1 \
      --base-url "https://$host:$port" "$@" address regions >out.txt 2>err.txt || status=$?
    # The program never fails without saying why; wine, rarely, fails to start a process and
    # exits silently. Such a start is tried once more, and the retry is shown.
    if [ "$status" -eq 0 ] || [ -s out.txt ] || [ -s err.txt ] || [ "$attempt" -eq 2 ]; then
      break
    fi
    echo "https-check: retried after a silent exit $status under wine" >&2
  done
  out="$(cat out.txt)"
  err="$(cat err.txt)"
}

# expect_refused DESCRIPTION PORT [HOST [OPTION...]]
expect_refused() {
  local what="$1"
  shift
  regions "$@"
  if [ "$status" -ne 5 ] || [[ "$err" != *'"error": "request_failed"'* ]]; then
    echo "https-check: $what was not refused (exit $status): $out $err" >&2
    exit 1
  fi
  echo "refused: $what"
}

expect_accepted() {
  local what="$1"
  shift
  regions "$@"
  if [ "$status" -ne 0 ] || [[ "$out" != *'"regionId": "1"'* ]]; then
    echo "https-check: $what failed (exit $status): $err" >&2
    exit 1
  fi
  echo "accepted: $what"
}

expect_refused "a certificate of an unknown CA" "$signed_port"
expect_refused "a self-signed certificate" "$self_port"

# --ca-file, with the test CA not in the prefix's store.
expect_accepted "https://localhost signed by the CA of --ca-file" "$signed_port" localhost \
  --ca-file ca.pem
MIBU_PARTNER_CA_FILE=ca.pem expect_accepted "the same with MIBU_PARTNER_CA_FILE" "$signed_port"
SSL_CERT_FILE=ca.pem expect_accepted "the same with SSL_CERT_FILE" "$signed_port"
SSL_CERT_FILE=ca.pem expect_refused "the same with SSL_CERT_FILE and another --ca-file" \
  "$signed_port" localhost --ca-file other-ca.pem
expect_refused "a certificate of another CA than that of --ca-file" "$signed_port" localhost \
  --ca-file other-ca.pem
expect_refused "a certificate for another host, with its CA in --ca-file" "$signed_port" \
  127.0.0.1 --ca-file ca.pem
expect_refused "a self-signed certificate, with --ca-file" "$self_raw_port" localhost \
  --ca-file ca.pem
# The refused server must not have been sent the request (its token, its path).
if grep -aq 'regions\|TOKEN-1' self-received.txt; then
  echo "https-check: a refused server received: $(head -c 200 self-received.txt)" >&2
  exit 1
fi
regions "$signed_port" localhost --ca-file not-a-ca.pem
if [ "$status" -ne 2 ] || [[ "$err" != *'"error": "ca_file_invalid"'* ]]; then
  echo "https-check: a --ca-file without certificates was not refused (exit $status): $err" >&2
  exit 1
fi
echo "refused: a --ca-file without certificates"

timeout 120 "$wine" "$win_dir/tests/mibu_trust_test_ca.exe" ca.der
expect_accepted "https://localhost signed by the trusted test CA" "$signed_port"
expect_refused "a self-signed certificate, with the test CA trusted" "$self_port"
