#!/usr/bin/env bash
# Prints the path of cpp-httplib's whole header (declarations and implementation in one file, as
# its authors ship it) for the Windows sandbox. Debian's libcpp-httplib-dev installs only the
# declarations and links the rest from its Linux library, which a mingw-w64 build cannot use, so
# the header is taken from Debian's source package of the same version, fetched with apt-get
# source into <dir> (once; later calls reuse it). The system's apt configuration is not changed:
# the source lists live under <dir> too.
set -euo pipefail
dir="$(mkdir -p "$1" && cd "$1" && pwd)"
version="$(dpkg-query -W -f='${Version}' libcpp-httplib-dev)"
header="$dir/cpp-httplib-$version/httplib.h"
if [ -f "$header" ]; then
  echo "$header"
  exit 0
fi
apt_dir="$dir/apt"
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial"
# The source counterparts of the machine's own Debian sources.
for file in /etc/apt/sources.list.d/*.sources; do
  [ -f "$file" ] || continue
  sed -n '/^Types:/s/.*/Types: deb-src/;p' "$file" >"$apt_dir/sources.list.d/$(basename "$file")"
done
if [ -f /etc/apt/sources.list ]; then
  sed -n 's/^deb /deb-src /p' /etc/apt/sources.list >"$apt_dir/sources.list.d/sources.list"
fi
apt=(apt-get -qq -o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
  -o "Dir::State::Lists=$apt_dir/lists" -o "APT::Sandbox::User=root")
"${apt[@]}" update >/dev/null
work="$dir/fetch"
rm -rf "$work"
mkdir -p "$work"
(cd "$work" && "${apt[@]}" source "cpp-httplib=$version" >/dev/null 2>&1)
unpacked="$(find "$work" -mindepth 2 -maxdepth 2 -name httplib.h -print -quit)"
[ -n "$unpacked" ] || { echo "httplib-source: no httplib.h in the source of cpp-httplib $version" >&2; exit 1; }
mkdir -p "$(dirname "$header")"
cp "$unpacked" "$header"
cp "$(dirname "$unpacked")/LICENSE" "$(dirname "$header")/LICENSE"
rm -rf "$work"
echo "$header"
