#!/usr/bin/env bash
# Checks a .deb made by scripts/package.sh the way a clean machine would meet it: unpacked into a
# temporary root, its programs run from there; the manual page and the completions are where the
# shells and man look for them, the dependencies name libcurl and OpenSSL, and the programs are
# stripped. Usage: scripts/check-package.sh PACKAGE.deb
set -euo pipefail
deb="$1"
root="$(mktemp -d "${TMPDIR:-/tmp}/mibu-package.XXXXXX")"
trap 'rm -rf "$root"' EXIT
fail() {
  echo "check-package: $*" >&2
  exit 1
}

dpkg -x "$deb" "$root"
for file in usr/bin/mibu-partner usr/bin/mibu-partner-sandbox usr/share/man/man1/mibu-partner.1 \
  usr/share/bash-completion/completions/mibu-partner \
  usr/share/zsh/vendor-completions/_mibu-partner \
  usr/share/fish/vendor_completions.d/mibu-partner.fish; do
  [ -f "$root/$file" ] || fail "missing /$file"
done

client="$root/usr/bin/mibu-partner"
version="$(dpkg-deb -f "$deb" Version)"
[ "$("$client" --version)" = "mibu-partner $version" ] || fail "--version printed something else"
"$client" --help | grep -q "Usage: mibu-partner" || fail "--help printed no usage"
"$client" order list --help | grep -q -- "--all" || fail "order list --help lacks --all"
for shell in bash zsh fish; do
  case "$shell" in
    bash) installed="$root/usr/share/bash-completion/completions/mibu-partner" ;;
    zsh) installed="$root/usr/share/zsh/vendor-completions/_mibu-partner" ;;
    fish) installed="$root/usr/share/fish/vendor_completions.d/mibu-partner.fish" ;;
  esac
  "$client" completion "$shell" | cmp -s - "$installed" || fail "the $shell completion differs"
done
"$root/usr/bin/mibu-partner-sandbox" --help >/dev/null || fail "the sandbox does not start"

depends="$(dpkg-deb -f "$deb" Depends)"
for library in libcurl4 libssl3; do
  case "$depends" in
    *"$library"*) ;;
    *) fail "Depends lacks $library: $depends" ;;
  esac
done
for program in mibu-partner mibu-partner-sandbox; do
  if readelf -S "$root/usr/bin/$program" | grep -qE '\.symtab|\.debug_info'; then
    fail "$program is not stripped"
  fi
done
echo "check-package: $(basename "$deb") unpacks and runs; $(du -k "$client" | cut -f1) KiB client; Depends: $depends"
