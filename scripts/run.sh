#!/usr/bin/env bash
# Sets up and builds brenvik if needed, then runs it on the given paths.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/setup.sh" >/dev/null
exec "$here/build/bin/brenvik" "$@"
