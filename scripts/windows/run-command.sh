# Sourced by the command lists of scripts/test-windows.sh (differential-commands.sh,
# sandbox-commands.sh); `client` is the array of the client's command line.

# run [--stdin TEXT] ARGS...: one command and what it printed.
run() {
  local input=""
  if [ "$1" = --stdin ]; then
    input="$2"
    shift 2
  fi
  printf '==== %s\n' "$*"
  local status=0
  printf '%s' "$input" | timeout 120 "${client[@]}" "$@" >out.txt 2>err.txt || status=$?
  if [ "$status" -ne 0 ] && [ ! -s out.txt ] && [ ! -s err.txt ] && [ "${#client[@]}" -gt 1 ]; then
    # The program never fails without saying why; wine, rarely, fails to start a process and
    # exits silently. Such a start is tried once more, and the retry is shown.
    echo "differential run: retried after a silent exit $status under wine: $*" >&2
    status=0
    printf '%s' "$input" | timeout 120 "${client[@]}" "$@" >out.txt 2>err.txt || status=$?
  fi
  printf -- '-- stdout\n'
  cat out.txt
  printf -- '-- stderr\n'
  cat err.txt
  printf -- '-- exit %s\n' "$status"
}
