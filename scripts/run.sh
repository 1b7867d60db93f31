#!/usr/bin/env bash
# Sets up and builds brenvik if needed, then runs it on the given paths.
# The first run (no program built yet) shows what it installs and the build's
# progress on standard error; later runs stay quiet unless something fails.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ ! -x "$here/build/bin/brenvik" ]; then
  echo "brenvik: first run: installing what is missing and building (about a minute)..." >&2
  "$here/scripts/setup.sh"
  echo "brenvik: built $here/build/bin/brenvik" >&2
else
  log="$(mktemp)"
  if ! "$here/scripts/setup.sh" >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    exit 1
  fi
  rm -f "$log"
fi
exec "$here/build/bin/brenvik" "$@"
