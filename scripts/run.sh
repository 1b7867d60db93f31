#!/usr/bin/env bash
# Sets up and builds what running brenvik takes if needed, then runs it on the given paths.
# The first run shows what it installs and the build's progress on standard error; a later run
# whose sources are unchanged since the last build starts the program at once.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
program="$here/build/bin/brenvik"
stamp="$here/build/.runtime-built"
# Unchanged: a built program and no file the build reads newer than the last build's stamp.
if [ -x "$program" ] && [ -f "$stamp" ] &&
  [ -z "$(find "$here" \( -name 'build*' -o -name .git -o -name Testing \) -prune -o \
    \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.h' -o -name 'CMakeLists.txt' \
    -o -name '*.cmake' -o -name '*.in' -o -name '*.txt' -o -name '*.rc' -o -name '*.1' \) \
    -newer "$stamp" -print -quit)" ]; then
  exec "$program" "$@"
fi
if [ ! -x "$program" ]; then
  echo "brenvik: first run: installing what is missing and building (about a minute)..." >&2
  "$here/scripts/setup.sh" run
  echo "brenvik: built $program" >&2
else
  log="$(mktemp)"
  if ! "$here/scripts/setup.sh" run >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    exit 1
  fi
  rm -f "$log"
fi
touch "$stamp"
exec "$program" "$@"
