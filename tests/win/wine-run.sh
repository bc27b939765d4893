#!/usr/bin/env bash
# Runs a Windows test program under Wine for ctest: a private prefix under
# the build directory (or LUMO_WINEPREFIX), no debug chatter, no prompts for
# the .NET and HTML runtimes, no debugger on a crash, and a hard time limit.
# With LUMO_WINE_DESKTOP set the program runs inside a Wine virtual desktop,
# where low-level hooks and hot keys see injected input; the program's
# verdict then comes back through LUMO_TEST_RESULT, since the desktop's
# launcher does not pass the exit code on.
set -u
here=$(cd "$(dirname "$0")" && pwd)
program=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
shift
build_dir=$(cd "$(dirname "$program")/.." && pwd)
export WINEPREFIX=${LUMO_WINEPREFIX:-$build_dir/wineprefix}
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
export WINEARCH=win64
wine=$(command -v wine64 || command -v wine)
limit=${LUMO_WINE_TIMEOUT:-240}

if [ -z "${LUMO_WINE_DESKTOP:-}" ]; then
  exec timeout -k 5 "$limit" "$wine" "$program" "$@"
fi

result=$(mktemp)
rm -f "$result"
export LUMO_TEST_RESULT=$(winepath -w "$result" 2>/dev/null || echo "Z:${result//\//\\}")
timeout -k 5 "$limit" "$wine" explorer "/desktop=lumo-${LUMO_WINE_DESKTOP},1280x800" "$program" "$@"
status=$?
if [ -f "$result" ]; then
  code=$(tr -dc '0-9' <"$result")
  rm -f "$result"
  exit "${code:-1}"
fi
echo "wine-run: $program left no result (exit $status)" >&2
exit 1
