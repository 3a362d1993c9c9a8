#!/usr/bin/env bash
# HTTPS under wine (part of scripts/test-windows.sh): the Windows program refuses a local server
# whose certificate is self-signed or signed by an unknown CA, and accepts https://localhost
# once the CA that signed its certificate is in the wine prefix's "Root" store.
#
#   scripts/windows/https-check.sh WORK_DIR WINDOWS_BUILD_DIR     (WINEPREFIX set by the caller)
set -euo pipefail
work="$1"
win_dir="$2"
wine=/usr/lib/wine/wine64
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
openssl x509 -in ca.pem -outform DER -out ca.der

servers=()
trap 'for p in "${servers[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done' EXIT

# Serves www/ over TLS on 127.0.0.1 with the given certificate; prints the port.
serve() {
  local cert="$1" key="$2"
  for _ in $(seq 20); do
    local port=$((20000 + RANDOM % 40000))
    (cd www && exec openssl s_server -quiet -accept "127.0.0.1:$port" -cert "../$cert" \
      -key "../$key" -HTTP) >/dev/null 2>&1 &
    local pid=$!
    for _ in $(seq 50); do
      if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
        servers+=("$pid")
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

# regions through https://localhost:PORT; sets status, out and err.
regions() {
  status=0
  timeout 120 "$wine" "$win_dir/mibu-partner.exe" --json --no-persist \
    --base-url "https://localhost:$1" address regions >out.txt 2>err.txt || status=$?
  out="$(cat out.txt)"
  err="$(cat err.txt)"
}

expect_refused() {
  regions "$1"
  if [ "$status" -ne 5 ] || [[ "$err" != *'"error": "request_failed"'* ]]; then
    echo "https-check: $2 was not refused (exit $status): $out $err" >&2
    exit 1
  fi
  echo "refused: $2"
}

expect_refused "$signed_port" "a certificate of an unknown CA"
expect_refused "$self_port" "a self-signed certificate"
timeout 120 "$wine" "$win_dir/tests/mibu_trust_test_ca.exe" ca.der
regions "$signed_port"
if [ "$status" -ne 0 ] || [[ "$out" != *'"regionId": "1"'* ]]; then
  echo "https-check: https://localhost with the test CA trusted failed (exit $status): $err" >&2
  exit 1
fi
echo "accepted: https://localhost signed by the trusted test CA"
expect_refused "$self_port" "a self-signed certificate, with the test CA trusted"
