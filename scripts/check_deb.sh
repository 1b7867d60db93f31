#!/usr/bin/env bash
# Builds the Debian package from build/, checks it with lintian (no error allowed), installs it
# with apt, runs the installed program once, and removes it again. Needs root (apt); run by
# scripts/test.sh when it runs as root.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here/build"
rm -f brenvik_*.deb
cpack -G DEB >/dev/null 2>&1 || cpack -G DEB
deb="$(ls brenvik_*_amd64.deb)"
echo "check_deb: built $deb"
lintian --fail-on error --tag-display-limit 0 "$deb" 2>&1 | grep -v 'root privileges' || true
lintian --fail-on error "$deb" >/dev/null 2>&1 || { echo "check_deb: lintian found errors" >&2; exit 1; }

if dpkg-query -W -f='${Status}' brenvik 2>/dev/null | grep -q "install ok installed"; then
  echo "check_deb: a brenvik package is installed already; not touching it" >&2
  exit 1
fi
remove() { DEBIAN_FRONTEND=noninteractive apt-get remove --purge -y -qq brenvik >/dev/null 2>&1 || true; }
trap remove EXIT
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "./$deb" >/dev/null 2>&1

work="$(mktemp -d)"
trap 'remove; rm -rf "$work"' EXIT
[ "$(/usr/bin/brenvik --version)" = "brenvik $(dpkg-query -W -f='${Version}' brenvik)" ]
man -w brenvik | grep -q '^/usr/share/man/man1/brenvik.1.gz$'
grep -qx 'Exec=/usr/bin/brenvik %F' /usr/share/applications/brenvik.desktop
# A real job through the installed libraries: pack, then unpack into another folder.
mkdir -p "$work/a" "$work/b"
echo "packed by the installed program" >"$work/a/note.txt"
echo tgz | env -u DISPLAY -u WAYLAND_DISPLAY /usr/bin/brenvik "$work/a/note.txt" 2>"$work/log" ||
  { cat "$work/log" >&2; exit 1; }
tar -tzf "$work/a/note.tar.gz" | grep -qx note.txt
mv "$work/a/note.tar.gz" "$work/b/"
env -u DISPLAY -u WAYLAND_DISPLAY /usr/bin/brenvik "$work/b/note.tar.gz" </dev/null 2>"$work/log" ||
  { cat "$work/log" >&2; exit 1; }
cmp "$work/a/note.txt" "$work/b/note.txt"

remove
trap 'rm -rf "$work"' EXIT
for gone in /usr/bin/brenvik /usr/lib/brenvik /usr/share/man/man1/brenvik.1.gz \
  /usr/share/applications/brenvik.desktop /usr/share/doc/brenvik; do
  [ ! -e "$gone" ] || { echo "check_deb: left after removal: $gone" >&2; exit 1; }
done
echo "check_deb: the package installs, works, and is removed cleanly"
