#!/usr/bin/env bash
# Builds the per-user MSI of the files in STAGE (mibu-partner.exe, mibu-partner-sandbox.exe and
# cpp-httplib-LICENSE.txt when there, mibu-partner.html, mibu-partner-completion.ps1, PATH.txt)
# as VERSION into OUT, with wixl from packaging/windows/mibu-partner.wxs.in.
# Usage: scripts/windows/make-msi.sh STAGE VERSION OUT
set -euo pipefail
stage="$1" version="$2"
out="$(cd "$(dirname "$3")" && pwd)/$(basename "$3")"
template="$(cd "$(dirname "$0")/../.." && pwd)/packaging/windows/mibu-partner.wxs.in"
sandbox=""
if [ -f "$stage/mibu-partner-sandbox.exe" ]; then
  # With the licence of the HTTP library built into it (awk -v turns \n into a line break).
  sandbox='              <File Id="SandboxExe" Name="mibu-partner-sandbox.exe" Source="mibu-partner-sandbox.exe"/>'
  sandbox+='\n              <File Id="HttplibLicense" Name="cpp-httplib-LICENSE.txt" Source="cpp-httplib-LICENSE.txt"/>'
fi
wxs="$(mktemp "$stage/mibu-partner.XXXXXX.wxs")"
trap 'rm -f "$wxs"' EXIT
awk -v sandbox="$sandbox" '$0 == "@SANDBOX_FILE@" { if (sandbox != "") print sandbox; next } 1' \
  "$template" | sed -e "s|@VERSION@|$version|g" >"$wxs"
# wixl takes the files' names relative to where it runs.
rm -f "$out"
(cd "$stage" && wixl -a x64 -o "$out" "$(basename "$wxs")" 2>&1 | grep -v '^$' >&2 || true)
[ -f "$out" ] || { echo "make-msi: wixl made no MSI" >&2; exit 1; }
# wixl has no Environment element: the user's PATH entry ("=-": set on install, removed on
# uninstall; "[~];" keeps what was there before) and the actions that write it are added to the
# database with msibuild.
msibuild "$out" -q 'CREATE TABLE `Environment` (`Environment` CHAR(72) NOT NULL, `Name` CHAR(255) NOT NULL LOCALIZABLE, `Value` CHAR(255) LOCALIZABLE, `Component_` CHAR(72) NOT NULL PRIMARY KEY `Environment`)'
msibuild "$out" -q "INSERT INTO \`Environment\` (\`Environment\`, \`Name\`, \`Value\`, \`Component_\`) VALUES ('UserPath', '=-PATH', '[~];[INSTALLDIR]', 'Programs')"
msibuild "$out" -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('RemoveEnvironmentStrings', 3300)"
msibuild "$out" -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('WriteEnvironmentStrings', 5200)"
