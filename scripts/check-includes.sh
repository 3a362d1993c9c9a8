#!/usr/bin/env bash
# Fails when a source folder includes a folder above it. The client is layered
#   core <- gateway <- auth <- orders, catalog <- cli
# (a folder may include its own headers and those of the folders to its left; orders and catalog
# do not include each other), and the sandbox builds on core alone. Quoted includes without a
# folder (the generated build_config.hpp) are allowed everywhere. Prints each offending line.
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

declare -A allowed=(
  [core]="core"
  [gateway]="core gateway"
  [auth]="core gateway auth"
  [orders]="core gateway auth orders"
  [catalog]="core gateway auth catalog"
  [cli]="core gateway auth orders catalog cli"
  [sandbox]="core sandbox"
)
status=0
for folder in src/*/; do
  layer="$(basename "$folder")"
  if [[ -z "${allowed[$layer]+set}" ]]; then
    echo "check-includes: $folder is not in the layer table of $0" >&2
    status=1
    continue
  fi
  while IFS=: read -r file line text; do
    included="$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]*)".*/\1/' <<<"$text")"
    target="${included%%/*}"
    if [[ "$included" != */* || " ${allowed[$layer]} " == *" $target "* ]]; then
      continue
    fi
    echo "$file:$line: src/$layer may not include $included (allowed: ${allowed[$layer]})" >&2
    status=1
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$folder" || true)
done
exit "$status"
