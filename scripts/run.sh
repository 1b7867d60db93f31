#!/usr/bin/env bash
# Sets up and builds brenvik if needed, then runs it on the given paths.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
log="$(mktemp)"
if ! "$here/scripts/setup.sh" >"$log" 2>&1; then
  cat "$log" >&2
  rm -f "$log"
  exit 1
fi
rm -f "$log"
exec "$here/build/bin/brenvik" "$@"
