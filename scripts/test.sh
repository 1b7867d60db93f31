#!/usr/bin/env bash
# Sets up and builds brenvik if needed, then runs every test.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/setup.sh"
cd "$here/build"
# The tests choose the console form themselves; a desktop session must not leak in.
env -u DISPLAY -u WAYLAND_DISPLAY ctest --output-on-failure --timeout 600 -j"$(nproc)" "$@"
# The Windows builds under Wine, one after the other: each starts its own Wine prefix.
for target in i686 x86_64; do
  (cd "$here/build-win-$target" &&
    env -u DISPLAY -u WAYLAND_DISPLAY ctest --output-on-failure --timeout 900 "$@")
done
