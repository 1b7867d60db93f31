#!/usr/bin/env bash
# Sets up and builds brenvik if needed, then runs every test: the Linux build's, the same tests
# again built with AddressSanitizer and UBSan, and the Windows builds' under Wine.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/setup.sh" test
"$here/scripts/check_format.sh"
# clang-tidy's bugprone and performance checks over the product code (about a minute on 15 cores).
"$here/scripts/tidy.sh"
cd "$here/build"
# The tests choose the console form themselves; a desktop session must not leak in.
env -u DISPLAY -u WAYLAND_DISPLAY ctest --output-on-failure --timeout 600 -j"$(nproc)" "$@"

# The sanitizer build (build-asan): everything but the static self-extracting stub, which
# cannot carry the runtime, is built with -fsanitize=address,undefined. A finding stops the
# process that has it with its stack, and so fails its test; leaks count too, but for what a
# system library keeps on purpose (tests/sanitizer/lsan.supp). Tests labelled no_sanitizer
# (ones that measure memory or limit address space: ASan reserves terabytes of it) are left out.
# GTK's accessibility bridge stays unloaded (NO_AT_BRIDGE): without a session bus it has D-Bus
# fork a launcher that allocates in the child, and ASan's allocator, unlike glibc's, is not made
# safe for that, so the child can hang on a lock another thread held at the fork.
cmake -S "$here" -B "$here/build-asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRENVIK_SANITIZE=ON >/dev/null
cmake --build "$here/build-asan" -j"$(nproc)" >&2
(cd "$here/build-asan" &&
  env -u DISPLAY -u WAYLAND_DISPLAY NO_AT_BRIDGE=1 \
    ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 \
    LSAN_OPTIONS="suppressions=$here/tests/sanitizer/lsan.supp:print_suppressions=0" \
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    ctest --output-on-failure --timeout 600 -j"$(nproc)" -LE no_sanitizer "$@")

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
