#!/usr/bin/env bash
# Makes what is handed to a Windows machine, in ./dist (or $DIST_DIR):
#   mibu-partner-<version>-windows-x64.zip  the program and the sandbox (with the licence of the
#                                           HTTP library in it), the manual as HTML, the PowerShell
#                                           completion script and PATH.txt on putting it on PATH;
#   mibu-partner-<version>-windows-x64.msi  a per-user installer (wixl) of the same files:
#                                           %LOCALAPPDATA%\Programs\mibu-partner, the user's
#                                           PATH, no administrator rights, a fixed upgrade code;
#   SHA256SUMS                              the checksums of both;
#   winget/, scoop/                         manifests made from the version and the checksums.
# The Windows program comes from scripts/build-windows.sh (an existing build-windows/ is reused),
# the manual and the completion script from the Linux build (scripts/build.sh), which generates
# them. Signing: with MIBU_SIGN_CERT (a PEM certificate chain) and MIBU_SIGN_KEY (its PEM key;
# MIBU_SIGN_PASS when the key has a password) the .exe files and the MSI are signed with
# osslsigncode, with a timestamp from MIBU_SIGN_TIMESTAMP_URL when one is named. MIBU_RELEASE_URL
# is where the files will be published (the manifests point there). Extra arguments go to the
# configure step of the Windows build. Prints the paths of the zip and the MSI.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh zip mandoc wixl msitools osslsigncode
win_dir="${WINDOWS_BUILD_DIR:-build-windows}"
linux_dir="${BUILD_DIR:-build}"
dist="${DIST_DIR:-dist}"
scripts/build-windows.sh "$@" >&2
BUILD_DIR="$linux_dir" BUILD_TARGETS=mibu-partner scripts/build.sh >&2

version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$win_dir/CMakeCache.txt")"
[ -n "$version" ] || { echo "package-windows: no version in $win_dir/CMakeCache.txt" >&2; exit 1; }
name="mibu-partner-$version-windows-x64"
release_url="${MIBU_RELEASE_URL:-https://downloads.mibu-partner.invalid/releases/$version}"

sign() {
  local file="$1"
  [ -n "${MIBU_SIGN_CERT:-}" ] && [ -n "${MIBU_SIGN_KEY:-}" ] || return 0
  local args=(sign -certs "$MIBU_SIGN_CERT" -key "$MIBU_SIGN_KEY" -h sha256 -n mibu-partner
    -i "$release_url" -in "$file" -out "$file.signed")
  if [ -n "${MIBU_SIGN_PASS:-}" ]; then
    args+=(-pass "$MIBU_SIGN_PASS")
  fi
  if [ -n "${MIBU_SIGN_TIMESTAMP_URL:-}" ]; then
    args+=(-ts "$MIBU_SIGN_TIMESTAMP_URL")
  fi
  osslsigncode "${args[@]}" >/dev/null
  mv "$file.signed" "$file"
}

stage="$dist/stage"
rm -rf "$stage" "$dist/$name.zip" "$dist/$name.msi" "$dist/SHA256SUMS" "$dist/winget" "$dist/scoop"
mkdir -p "$stage"
cp "$win_dir/mibu-partner.exe" "$stage/"
if [ -f "$win_dir/src/sandbox/mibu-partner-sandbox.exe" ]; then
  cp "$win_dir/src/sandbox/mibu-partner-sandbox.exe" "$stage/"
  # The sandbox has cpp-httplib built in; its licence goes with it.
  httplib_header="$(scripts/windows/httplib-source.sh "$win_dir/httplib")"
  sed 's/$/\r/' "$(dirname "$httplib_header")/LICENSE" >"$stage/cpp-httplib-LICENSE.txt"
fi
for exe in "$stage"/*.exe; do
  sign "$exe"
done
mandoc -T html -O style=none "$linux_dir/docs/mibu-partner.1" >"$stage/mibu-partner.html"
cp "$linux_dir/docs/mibu-partner.ps1" "$stage/mibu-partner-completion.ps1"
sed 's/$/\r/' packaging/windows/PATH.txt >"$stage/PATH.txt"

(cd "$stage" && zip -q -X "../$name.zip" ./*)

scripts/windows/make-msi.sh "$stage" "$version" "$dist/$name.msi"
sign "$dist/$name.msi"

(cd "$dist" && sha256sum "$name.zip" "$name.msi" >SHA256SUMS)
zip_sha="$(sha256sum "$dist/$name.zip" | cut -d' ' -f1)"
msi_sha="$(sha256sum "$dist/$name.msi" | cut -d' ' -f1)"
scripts/windows/manifests.sh "$dist" "$version" "$release_url" "$name" "$zip_sha" "$msi_sha"
rm -rf "$stage"
echo "$dist/$name.zip"
echo "$dist/$name.msi"
