#!/usr/bin/env bash
# Checks the Windows release files as a user and a release manager would meet them:
#   1. scripts/package-windows.sh signs with a throwaway code-signing certificate made here with
#      openssl (MIBU_SIGN_CERT, MIBU_SIGN_KEY; no timestamp server is reached);
#   2. SHA256SUMS matches, the zip holds what it should, osslsigncode verifies the signature of
#      every .exe in the zip and of the MSI against that certificate, the manifests carry the
#      version and the checksums;
#   3. under wine, with msiexec as the user: an older version's MSI (made here from the zip's
#      files) is installed, then the release's MSI replaces it; the installed program runs from
#      the user's PATH, which names its folder once; uninstalling removes the files, the folder
#      and the PATH entry (nothing of the older version is left behind).
# Runs in the wine prefix of scripts/test-windows.sh (build-windows/wine-prefix) and reuses its
# builds. Extra arguments go to the Windows build's configure step.
set -euo pipefail
cd "$(dirname "$0")/../.."
root="$(pwd)"
scripts/install-deps.sh openssl osslsigncode unzip wine64 libwine
win_dir="${WINDOWS_BUILD_DIR:-build-windows}"
dist="${DIST_DIR:-dist}"
work="$(mktemp -d "${TMPDIR:-/tmp}/mibu-release.XXXXXX")"
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
export WINEPREFIX="${WINEPREFIX:-$root/$win_dir/wine-prefix}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  "$wineserver" -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "release-check: $*" >&2
  exit 1
}

openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=mibu-partner test signing" \
  -addext "extendedKeyUsage=codeSigning" -addext "keyUsage=digitalSignature" \
  -keyout "$work/sign-key.pem" -out "$work/sign-cert.pem" 2>/dev/null
mapfile -t made < <(DIST_DIR="$dist" MIBU_SIGN_CERT="$work/sign-cert.pem" \
  MIBU_SIGN_KEY="$work/sign-key.pem" scripts/package-windows.sh "$@" | tail -n 2)
zip="${made[0]}"
msi="${made[1]}"
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$win_dir/CMakeCache.txt")"
[ "$(basename "$zip")" = "mibu-partner-$version-windows-x64.zip" ] || fail "zip named $zip"

(cd "$dist" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match"
mkdir "$work/zip"
(cd "$work/zip" && unzip -q "$root/$zip")
for file in mibu-partner.exe mibu-partner-sandbox.exe cpp-httplib-LICENSE.txt mibu-partner.html \
  mibu-partner-completion.ps1 PATH.txt; do
  [ -s "$work/zip/$file" ] || fail "the zip lacks $file"
done
grep -q 'Register-ArgumentCompleter -Native' "$work/zip/mibu-partner-completion.ps1" ||
  fail "the zip's completion script is not the PowerShell one"
grep -q '<meta charset="utf-8"' "$work/zip/mibu-partner.html" || fail "the manual is not HTML"
signed=("$msi")
for exe in "$work/zip"/*.exe; do
  signed+=("$exe")
done
for file in "${signed[@]}"; do
  osslsigncode verify -CAfile "$work/sign-cert.pem" -in "$file" >"$work/verify.txt" 2>&1 ||
    { cat "$work/verify.txt" >&2; fail "the signature of $(basename "$file") does not verify"; }
done
zip_sha="$(sha256sum "$zip" | cut -d' ' -f1)"
msi_sha="$(sha256sum "$msi" | cut -d' ' -f1)"
grep -q "InstallerSha256: ${msi_sha^^}" "$dist/winget/MibuPartner.MibuPartner.installer.yaml" ||
  fail "the WinGet manifest lacks the MSI's checksum"
grep -q "PackageVersion: $version" "$dist/winget/MibuPartner.MibuPartner.yaml" ||
  fail "the WinGet manifest lacks the version"
grep -q "\"hash\": \"$zip_sha\"" "$dist/scoop/mibu-partner.json" ||
  fail "the scoop manifest lacks the zip's checksum"
echo "release-check: zip, MSI, checksums and manifests in place; ${#signed[@]} signatures verify"

mkdir -p "$WINEPREFIX"
"$wineserver" -p 2>/dev/null || true
timeout 300 "$wine" cmd /c exit 0 >/dev/null 2>&1 || true
win_msi="$(timeout 60 "$wine" winepath -w "$root/$msi" 2>/dev/null | tr -d '\r')"
user_path() {  # empty when the user has no PATH of their own
  { timeout 60 "$wine" reg query 'HKCU\Environment' /v PATH 2>/dev/null || true; } | tr -d '\r' |
    sed -n 's/^ *PATH *REG_[A-Z_]* *//p'
}
old_msi="$work/mibu-partner-0.0.1.msi"
scripts/windows/make-msi.sh "$work/zip" 0.0.1 "$old_msi"
win_old_msi="$(timeout 60 "$wine" winepath -w "$old_msi" 2>/dev/null | tr -d '\r')"
msiexec() {
  timeout 300 "$wine" msiexec "$@" /qn || fail "msiexec $* failed"
}
set_user_path() {
  if [ -n "$1" ]; then
    timeout 60 "$wine" reg add 'HKCU\Environment' /v PATH /t REG_EXPAND_SZ /d "$1" /f >/dev/null
  else
    timeout 60 "$wine" reg delete 'HKCU\Environment' /v PATH /f >/dev/null 2>&1 || true
  fi
}
installed_dir() {
  local local_app
  local_app="$(timeout 60 "$wine" cmd /c echo %LOCALAPPDATA% | tr -d '\r')"
  timeout 60 "$wine" winepath -u "$local_app\\Programs\\mibu-partner" 2>/dev/null | tr -d '\r'
}

# The older version, then the release over it.
set_user_path ""
msiexec /i "$win_old_msi"
msiexec /i "$win_msi"
installed="$(installed_dir)"
for file in mibu-partner.exe mibu-partner-sandbox.exe cpp-httplib-LICENSE.txt mibu-partner.html \
  mibu-partner-completion.ps1 PATH.txt; do
  [ -f "$installed/$file" ] || fail "the MSI did not install $file into $installed"
done
after="$(user_path)"
case "$after" in
  *'\Programs\mibu-partner'*'\Programs\mibu-partner'*)
    fail "the upgrade left the folder twice on the user's PATH: $after" ;;
  *'\Programs\mibu-partner'*) ;;
  *) fail "the install did not put its folder on the user's PATH: $after" ;;
esac
# A new process takes the user's PATH from the registry, as a new console on Windows does.
printed="$(timeout 120 "$wine" cmd /c mibu-partner --version | tr -d '\r')"
[ "$printed" = "mibu-partner $version" ] || fail "the installed program printed: $printed"
# Had the upgrade left the older version installed, its files would stay.
msiexec /x "$win_msi"
[ ! -e "$installed" ] || fail "uninstalling left $installed: $(ls "$installed")"
case "$(user_path)" in
  *mibu-partner*) fail "uninstalling left the user's PATH as: $(user_path)" ;;
esac

# The user's own PATH entries stay before the program's, and stay after uninstalling. Wine's
# msiexec leaves the separator it added behind ("C:\...\tools;"): an empty entry is harmless on
# Windows, so a trailing separator is accepted.
before='C:\mibu-check\tools'
set_user_path "$before"
msiexec /i "$win_msi"
case "$(user_path)" in
  "$before;"*'\Programs\mibu-partner'*) ;;
  *) fail "the install did not add its folder after the user's own PATH: $(user_path)" ;;
esac
msiexec /x "$win_msi"
left="$(user_path)"
[ "${left%;}" = "$before" ] || fail "uninstalling left the user's PATH as: $left"
set_user_path ""
echo "release-check: the MSI replaces an older version, installs per user, runs from PATH and" \
  "uninstalls cleanly under wine"
