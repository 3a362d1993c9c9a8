#!/usr/bin/env bash
# Checks the two .deb files made by scripts/package.sh the way a clean machine would meet them:
# each unpacked into a temporary root of its own, its program run from there. The client's
# manual page and completions are where the shells and man look for them and match the program;
# the client depends on libcurl and OpenSSL but not on cpp-httplib, which the sandbox depends on;
# both carry their copyright and changelog, a compressed manual page that renders without a
# warning, Recommends: bash-completion and the maintainer; the programs are stripped; lintian
# finds no error. Usage: scripts/check-package.sh CLIENT.deb SANDBOX.deb
set -euo pipefail
[ "$#" -eq 2 ] || { echo "usage: scripts/check-package.sh CLIENT.deb SANDBOX.deb" >&2; exit 2; }
"$(dirname "$0")"/install-deps.sh lintian man-db
client_deb="$1"
sandbox_deb="$2"
work="$(mktemp -d "${TMPDIR:-/tmp}/mibu-package.XXXXXX")"
trap 'rm -rf "$work"' EXIT
fail() {
  echo "check-package: $*" >&2
  exit 1
}

# The checks both packages share: name, files, fields, a stripped program, the page, lintian.
check_common() {
  local deb="$1" package="$2" root="$3"
  [ "$(dpkg-deb -f "$deb" Package)" = "$package" ] || fail "$deb is not the package $package"
  dpkg -x "$deb" "$root"
  for file in "usr/bin/$package" "usr/share/man/man1/$package.1.gz" \
    "usr/share/doc/$package/copyright" "usr/share/doc/$package/changelog.gz"; do
    [ -f "$root/$file" ] || fail "$package: missing /$file"
  done
  case "$(dpkg-deb -f "$deb" Recommends)" in
    *bash-completion*) ;;
    *) fail "$package: Recommends lacks bash-completion" ;;
  esac
  [ "$(dpkg-deb -f "$deb" Maintainer)" = "mibu-partner developers <dev@mibu-partner.invalid>" ] ||
    fail "$package: Maintainer is $(dpkg-deb -f "$deb" Maintainer)"
  if readelf -S "$root/usr/bin/$package" | grep -qE '\.symtab|\.debug_info'; then
    fail "$package is not stripped"
  fi
  local warnings
  warnings="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/$package.1.gz" 2>&1 >/dev/null)"
  [ -z "$warnings" ] || fail "$package: the manual page renders with warnings: $warnings"
  # Errors fail; warnings and notes are shown.
  local report
  report="$(lintian --fail-on error "$deb" 2>&1)" || {
    echo "$report" >&2
    fail "$package: lintian found errors"
  }
  grep -v '^running with root privileges' <<<"$report" >&2 || true
}

client_root="$work/client"
check_common "$client_deb" mibu-partner "$client_root"
for file in usr/share/bash-completion/completions/mibu-partner \
  usr/share/zsh/vendor-completions/_mibu-partner \
  usr/share/fish/vendor_completions.d/mibu-partner.fish; do
  [ -f "$client_root/$file" ] || fail "mibu-partner: missing /$file"
done
[ ! -e "$client_root/usr/bin/mibu-partner-sandbox" ] || fail "the client package holds the sandbox"
client="$client_root/usr/bin/mibu-partner"
version="$(dpkg-deb -f "$client_deb" Version)"
[ "$("$client" --version)" = "mibu-partner $version" ] || fail "--version printed something else"
"$client" --help | grep -q "Usage: mibu-partner" || fail "--help printed no usage"
"$client" order list --help | grep -q -- "--all" || fail "order list --help lacks --all"
for shell in bash zsh fish; do
  case "$shell" in
    bash) installed="$client_root/usr/share/bash-completion/completions/mibu-partner" ;;
    zsh) installed="$client_root/usr/share/zsh/vendor-completions/_mibu-partner" ;;
    fish) installed="$client_root/usr/share/fish/vendor_completions.d/mibu-partner.fish" ;;
  esac
  "$client" completion "$shell" | cmp -s - "$installed" || fail "the $shell completion differs"
done
client_depends="$(dpkg-deb -f "$client_deb" Depends)"
for library in libcurl4 libssl3; do
  case "$client_depends" in
    *"$library"*) ;;
    *) fail "the client's Depends lacks $library: $client_depends" ;;
  esac
done
case "$client_depends" in
  *httplib*) fail "the client depends on cpp-httplib: $client_depends" ;;
esac

sandbox_root="$work/sandbox"
check_common "$sandbox_deb" mibu-partner-sandbox "$sandbox_root"
[ ! -e "$sandbox_root/usr/bin/mibu-partner" ] || fail "the sandbox package holds the client"
[ "$(dpkg-deb -f "$sandbox_deb" Version)" = "$version" ] || fail "the two packages' versions differ"
"$sandbox_root/usr/bin/mibu-partner-sandbox" --help >/dev/null || fail "the sandbox does not start"
[ "$("$sandbox_root/usr/bin/mibu-partner-sandbox" --version)" = "mibu-partner-sandbox $version" ] ||
  fail "the sandbox's --version printed something else"
sandbox_depends="$(dpkg-deb -f "$sandbox_deb" Depends)"
case "$sandbox_depends" in
  *httplib*) ;;
  *) fail "the sandbox's Depends lacks cpp-httplib: $sandbox_depends" ;;
esac

echo "check-package: $(basename "$client_deb") and $(basename "$sandbox_deb") unpack and run;" \
  "$(du -k "$client" | cut -f1) KiB client; client Depends: $client_depends;" \
  "sandbox Depends: $sandbox_depends"
