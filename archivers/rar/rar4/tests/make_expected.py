#!/usr/bin/env python3
"""Writes expected_members.inc: each fixture's members as listed by lsar (unar), an
independent reader: name, type, size, stored CRC-32, and how the data must come out."""
import json, subprocess, sys, os

CASES = [
    # (first volume, whether a stub precedes the archive)
    ("rar15-comment.rar", False), ("rar202-comment-nopsw.rar", False),
    ("rar202-comment-psw.rar", False), ("rar3-comment-psw.rar", False),
    ("ctime0.rar", False), ("ctime1.rar", False), ("ctime2.rar", False), ("ctime3.rar", False),
    ("ctime4.rar", False), ("rar3-readonly-unix.rar", False), ("rar3-readonly-win.rar", False),
    ("rar3-solid.rar", False), ("rar3-subdirs.rar", False), ("rar3-symlink-unix.rar", False),
    ("rar3-versions.rar", False), ("rar3-vols.part1.rar", False), ("seektest.rar", False),
    ("rar3-seektest.sfx", True), ("unicode2.rar", False),
    ("test_rar_multivolume_multiple_files.part1.rar", False),
    ("test_rar_multivolume_single_file.part1.rar", False),
    ("test_rar_multivolume_uncompressed_files.part01.rar", False),
    ("test_read_format_rar.rar", False), ("test_read_format_rar4_encrypted.rar", False),
    ("test_read_format_rar4_solid_encrypted.rar", False),
    ("test_read_format_rar_binary_data.rar", False),
    ("test_read_format_rar_compress_best.rar", False),
    ("test_read_format_rar_compress_normal.rar", False),
    ("test_read_format_rar_encryption_data.rar", False),
    ("test_read_format_rar_encryption_partially.rar", False),
    ("test_read_format_rar_filter.rar", False), ("test_read_format_rar_noeof.rar", False),
    ("test_read_format_rar_newsub_rr_over_1m.rar", False),
    ("test_read_format_rar_sfx.exe", True), ("test_read_format_rar_subblock.rar", False),
    ("test_read_format_rar_unicode.rar", False), ("test_read_format_rar_windows.rar", False),
]

def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = []
    for name, sfx in CASES:
        # lsar does not look behind a stub of zeros: that one is seektest.rar behind 728000.
        listed = "seektest.rar" if name == "rar3-seektest.sfx" else name
        d = json.loads(subprocess.run(["lsar", "-j", os.path.join(here, "fixtures", listed)],
                                      capture_output=True, check=True).stdout)
        rows = []
        for e in d["lsarContents"]:
            if e.get("RARFlags", 0) & 0x800:
                continue  # an older file version: skipped, the current one comes out
            kind = "d" if e.get("XADIsDirectory") else "l" if e.get("XADIsLink") else "f"
            enc = e.get("XADIsEncrypted") or (e.get("RARFlags", 0) & 4)
            packed = e.get("RARCompressionMethod", 48) != 48
            how = "kEnc" if enc else ("kNeeds29" if packed and e["RARCompressionVersion"] >= 29
                                      and kind != "d" else "kData")
            crc = e.get("RARCRC32", 0)
            size = e.get("XADFileSize", 0)
            rows.append('{"%s", \'%s\', %d, 0x%08xu, %s}' % (
                e["XADFileName"].replace("\\", "\\\\").replace('"', '\\"'), kind, size, crc, how))
        out.append('{"%s", %s, {%s}},' % (name, "true" if sfx else "false",
                                         ",\n   ".join(rows)))
    with open(os.path.join(here, "expected_members.inc"), "w") as f:
        f.write("// Made by make_expected.py from lsar's listing of each fixture.\n")
        f.write("\n".join(out) + "\n")

main()
