#!/usr/bin/env bash
# Masks what legitimately differs between two runs of the same commands (standard input to
# standard output): ciphertexts, generated order numbers and request ids, times, trace ids,
# the sandboxes' ports, and the HTTP libraries' own descriptions of a failed transfer (libcurl's
# on Linux, WinHTTP's on Windows), which the program quotes after "失败：".
set -euo pipefail
sed -E \
  -e 's#[A-Za-z0-9+/]{300,}={0,2}#<ciphertext>#g' \
  -e 's#PARTNER-[0-9]{14}-[0-9a-f]{8}#<upstreamOrderNo>#g' \
  -e 's#-[0-9]{10}-[0-9a-f]{16}#-<time>-<random>#g' \
  -e 's#[0-9]{4}-[0-9]{2}-[0-9]{2}[ T][0-9]{2}:[0-9]{2}:[0-9]{2}#<time>#g' \
  -e 's#\b1[0-9]{12}\b#<time-ms>#g' \
  -e 's#\b1[0-9]{9}\b#<time-s>#g' \
  -e 's#127\.0\.0\.1:[0-9]+#127.0.0.1:<port>#g' \
  -e 's#("(traceId|requestId)": ")[^"]*"#\1<id>"#g' \
  -e 's#((请求|读取) [^ ]+ (响应)?失败：).*#\1<transfer error>#'
