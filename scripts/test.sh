#!/usr/bin/env bash
# Sets up and builds brenvik if needed, then runs every test.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/setup.sh"
cd "$here/build"
# The tests choose the console form themselves; a desktop session must not leak in.
env -u DISPLAY -u WAYLAND_DISPLAY ctest --output-on-failure --timeout 600 -j"$(nproc)" "$@"
# The Debian package: built, checked by lintian, installed, used and removed (apt needs root).
if [ "$(id -u)" -eq 0 ]; then
  "$here/scripts/check_deb.sh"
else
  echo "test.sh: not root, the Debian package check is skipped (run scripts/check_deb.sh as root)" >&2
fi
# The Windows builds under Wine, one after the other: each starts its own Wine prefix.
for target in i686 x86_64; do
  (cd "$here/build-win-$target" &&
    env -u DISPLAY -u WAYLAND_DISPLAY ctest --output-on-failure --timeout 900 "$@")
done
