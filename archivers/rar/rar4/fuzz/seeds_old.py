#!/usr/bin/env python3
"""Seeds for unpack_old_fuzz, written into FOLDER (scripts/fuzz.sh calls this): the packed data
of the RAR 1.5 member and of the old-style comments of the fixtures, each behind the target's
three-byte prefix.

Usage: seeds_old.py FIXTURE_DIR FOLDER"""
import os
import sys

src, dst = sys.argv[1], sys.argv[2]
os.makedirs(dst, exist_ok=True)
for name, at, n, head in (("rar15-comment.rar", 0x7b, 7, b"\x00\x00\x02"),
                          ("rar15-comment.rar", 0x21, 18, b"\x00\x00\x04"),
                          ("rar202-comment-nopsw.rar", 0x21, 25, b"\x01\x00\x03")):
    with open(os.path.join(src, name), "rb") as f:
        data = f.read()[at:at + n]
    with open(os.path.join(dst, "%s-%x" % (name, at)), "wb") as f:
        f.write(head + data)
