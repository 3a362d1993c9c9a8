#!/usr/bin/env bash
# Fails when docs/ARCHITECTURE.md names a file or folder that is not in the tree, so that the
# design document cannot drift from the code without CI saying so. A name is anything written
# in backticks that looks like a path:
#   - with a folder (`src/cli/run.cpp`, `tests/e2e/`, `core/host.hpp`): it must exist from the
#     top of the tree, or below src/ (the document names headers as they are included);
#     `{a,b}` stands for both names and `*` for any, which must match at least one file;
#   - a bare file name (`http_client_curl.cpp`): some file of the tree has that name.
# Paths in the prose (a word that begins with src/, tests/, scripts/ ...) count too.
# Placeholders (`src/<layer>/<file>.cpp`) and include lines are not names. The exit codes of the
# error kinds in the document's table are checked by a unit test
# (tests/core/cli_error_exit_codes_test.cpp).
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

doc="docs/ARCHITECTURE.md"
status=0
missing() {
  echo "check-docs: $doc names $1, which is not in the tree" >&2
  status=1
}

# Every file of the tree, for the bare names (build folders and git's own left out).
mapfile -t files < <(git ls-files 2>/dev/null || find . -type f -not -path './build*' -not -path './.git/*' | sed 's|^\./||')
declare -A basenames=()
for f in "${files[@]}"; do
  basenames["${f##*/}"]=1
done

path_like='^[A-Za-z0-9_.*{},/-]+$'
extension='\.(cpp|hpp|h|in|sh|py|cmake|md|txt|toml|json|pem|wxs|ps1)$'
while IFS= read -r name; do
  [[ "$name" =~ $path_like ]] || continue
  [[ "$name" == */* || "$name" =~ $extension ]] || continue
  [[ "$name" == .* && "$name" != .ci/* ]] && continue # an extension alone, such as `.cpp`
  if [[ "$name" != */* ]]; then
    [[ -n "${basenames[$name]+set}" ]] || missing "\`$name\`"
    continue
  fi
  # Brace and glob expansion of a name made only of the safe characters above.
  found=0
  for base in "" "src/"; do
    shopt -s nullglob
    # shellcheck disable=SC2086
    eval "candidates=( $base$name )"
    shopt -u nullglob
    for candidate in "${candidates[@]}"; do
      if [[ -e "$candidate" ]]; then
        found=1
      else
        found=0
        break
      fi
    done
    [[ "$found" == 1 ]] && break
  done
  [[ "$found" == 1 ]] || missing "\`$name\`"
done < <({
  grep -o '`[^`]*`' "$doc" | tr -d '`'
  # Paths written in the prose without backticks too.
  grep -oE '(^|[ (])(src|tests|scripts|bench|fuzz|docs|tools|cmake)/[A-Za-z0-9_/*{},.-]*[A-Za-z0-9_/*}]' "$doc" |
    sed -E 's/^[ (]//'
} | grep -v '[<>]' | sort -u)

exit "$status"
