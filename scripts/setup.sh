#!/usr/bin/env bash
# Installs the Debian packages the project needs (only those missing) and builds it.
#   setup.sh run    what running the Linux program takes: its packages, and the program with its
#                   libraries (the `runtime` target) in build/
#   setup.sh test   (the default) everything: the test packages too, the whole Linux build and
#                   the two Windows builds
# Safe to run again: it does only what is left to do.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
mode="${1:-test}"
case "$mode" in
run) lists=("$here/scripts/packages-run.txt") ;;
test) lists=("$here/scripts/packages-run.txt" "$here/scripts/packages.txt") ;;
*) echo "usage: setup.sh [run|test]" >&2 && exit 64 ;;
esac

mapfile -t wanted < <(cat "${lists[@]}" | grep -v '^\s*\(#\|$\)' | sort -u)
# One query for all of them: a package missing or not fully installed is not listed as such.
mapfile -t have < <(dpkg-query -W -f='${Package} ${Status}\n' "${wanted[@]}" 2>/dev/null |
  awk '$NF == "installed" && $(NF-1) == "ok" {print $1}')
missing=()
for pkg in "${wanted[@]}"; do
  printf '%s\n' "${have[@]}" | grep -qx "$pkg" || missing+=("$pkg")
done
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
if [ ${#missing[@]} -gt 0 ]; then
  echo "brenvik setup: installing ${missing[*]}" >&2
  # 32-bit Wine runs the 32-bit Windows build (the archiver DLLs users have are 32-bit).
  if printf '%s\n' "${missing[@]}" | grep -qx wine32 &&
    ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386
  fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >&2
fi

cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
if [ "$mode" = run ]; then
  cmake --build "$here/build" -j"$(nproc)" --target runtime >&2
  exit 0
fi

# Locales the tests run under: Japanese (Wine's code page 932) and Turkish (case rules).
for loc in ja_JP tr_TR; do
  if ! locale -a 2>/dev/null | grep -qix "$loc.utf8"; then
    $sudo localedef -i "$loc" -f UTF-8 "$loc.UTF-8" >&2
  fi
done

cmake --build "$here/build" -j"$(nproc)" >&2

# The Windows program, 32- and 64-bit, cross-compiled with mingw-w64.
for target in i686 x86_64; do
  dir="$here/build-win-$target"
  cmake -S "$here" -B "$dir" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$here/cmake/toolchain-$target-w64-mingw32.cmake" >/dev/null
  cmake --build "$dir" -j"$(nproc)" >&2
done
