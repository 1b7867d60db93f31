#!/usr/bin/env bash
# Seeds for the bzip2 fuzz targets, written into FOLDER (scripts/fuzz.sh calls this).
#
#   archivers/kit/tests/fuzz/seeds.sh blocks|encode|decode FOLDER
#
# blocks: files made by bzip2 (levels 9 and 1) and lbzip2, and two streams back to back;
# encode: shapes the encoder treats apart (random, text, runs, tiled runs, a repeat past the
# wrap); decode: byte 0 picks the level, byte 1 how many bits to flip, bytes 2-4 where.
set -euo pipefail
kind=$1
seeds=$2
mkdir -p "$seeds"
case $kind in
blocks)
  for n in 0 1 100 5000 120000; do
    head -c "$n" /dev/urandom | base64 > "$seeds/in$n"
    bzip2 -9 -c "$seeds/in$n" > "$seeds/bz9-$n.bz2"
    bzip2 -1 -c "$seeds/in$n" > "$seeds/bz1-$n.bz2"
    lbzip2 -9 -c "$seeds/in$n" > "$seeds/lb-$n.bz2"
    rm "$seeds/in$n"
  done
  cat "$seeds/bz9-100.bz2" "$seeds/bz1-5000.bz2" > "$seeds/two-streams.bz2"
  ;;
encode)
  head -c 3000 /dev/urandom > "$seeds/random"
  head -c 20000 /dev/urandom | base64 > "$seeds/text"
  printf 'aaaabbbbccccddddeeeeffffgggghhhh' > "$seeds/fours"
  { printf '\xb2\xff'; head -c 5000 /dev/urandom; } > "$seeds/tiled-random"
  printf '\xb2\x9fab' > "$seeds/tiled-ab"
  printf '\xb2\xe0zzzzzzzz' > "$seeds/tiled-run"
  head -c 5000 /dev/urandom > "$seeds/p"
  { cat "$seeds/p"; printf zx; cat "$seeds/p"; printf ax; } > "$seeds/repeat-past-wrap"
  rm "$seeds/p"
  ;;
decode)
  { printf '\x08\x00abc'; head -c 20000 /dev/urandom | base64; } > "$seeds/text"
  { printf '\x00\x01\x10\x20\x30'; head -c 3000 /dev/urandom; } > "$seeds/random-one-flip"
  { printf '\x08\x02\x05\x06\x07'; printf 'aaaabbbbbcccccccccdddd%.0s' {1..200}; } > "$seeds/runs"
  { printf '\x03\x03\x40\x41\x42'; head -c 4000 /dev/zero; } > "$seeds/zeros"
  ;;
*)
  echo "seeds.sh: no seeds of kind '$kind' (blocks, encode, decode)" >&2
  exit 2
  ;;
esac
