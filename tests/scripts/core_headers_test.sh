#!/usr/bin/env bash
# The core (front/, archive/, picker/) includes no operating-system header: only the
# C++ standard library (names without a dot) and brenvik/ headers, which the
# platform provides for each system.
set -euo pipefail
root="$1"
bad="$(grep -rnE '^\s*#\s*include\s*<' "$root/front" "$root/archive" "$root/picker" |
  grep -vE '#\s*include\s*<(brenvik/[^>]+|[a-z_]+)>' || true)"
quoted="$(grep -rnE '^\s*#\s*include\s*"' "$root/front" "$root/archive" "$root/picker" || true)"
if [ -n "$bad$quoted" ]; then
  echo "the core includes headers from outside the standard library and brenvik/:" >&2
  printf '%s\n%s\n' "$bad" "$quoted" >&2
  exit 1
fi
echo ok
