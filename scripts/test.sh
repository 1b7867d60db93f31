#!/usr/bin/env bash
# Sets up and builds brenvik if needed, then runs every test.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/setup.sh"
cd "$here/build"
# The tests choose the console form themselves; a desktop session must not leak in.
env -u DISPLAY -u WAYLAND_DISPLAY ctest --output-on-failure --timeout 600 -j"$(nproc)" "$@"
