#!/bin/sh
# Seeds for fuzz_zip_old, written into FOLDER (scripts/fuzz.sh calls this): a ZIP that zip makes
# (a folder, a deflated and a stored member, a comment) and ones whose end records are ZIP64
# ones, plain and with a prefix in front.
#
#   archivers/zip/fuzz/seeds.sh FOLDER
set -eu
mkdir -p "$1"
out=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
(cd "$tmp" && mkdir -p d && printf 'hello hello hello hello\n' > d/a.txt && printf 'x' > b &&
  zip -q -r "$out/plain.zip" d && zip -q -0 "$out/plain.zip" b &&
  echo 'a comment' | zip -q -z "$out/plain.zip")
python3 "$here/../tests/make_zip64.py" "$out/zip64.zip" a.txt=hello d/b.txt=world
printf 'a prefix in front of the archive' > "$tmp/front"
python3 "$here/../tests/make_zip64.py" "$out/zip64-front.zip" --extensible 4 --front "$tmp/front" \
  a.txt=hello
