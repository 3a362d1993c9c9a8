#!/usr/bin/env bash
# Installs the Debian packages needed to build and test mibu-partner.
# Idempotent and silent when everything is already present.
set -euo pipefail

packages=(
  cmake make g++ pkg-config
  libcli11-dev nlohmann-json3-dev libcurl4-openssl-dev libssl-dev libidn2-dev libcpp-httplib-dev
  libgtest-dev libtomlplusplus-dev clang-format ca-certificates dpkg-dev zsh
)
if [ "$#" -gt 0 ]; then
  packages+=("$@")
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ "${#missing[@]}" -eq 0 ] && exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null 2>&1 || { echo "install-deps: need root to install: ${missing[*]}" >&2; exit 1; }
  sudo=(sudo)
fi
echo "install-deps: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq >/dev/null
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
