#!/usr/bin/env python3
"""An independent reading of a GZA/BZA archive, for the tests.

    bga_verify.py ARCHIVE [OUT_FOLDER]

Walks the records as the layout in archivers/bga/README.md describes them, recomputes each
header checksum, decodes every payload at its data offset with Python's zlib (raw deflate) or
bz2 and checks the original size. With OUT_FOLDER, writes the members there (names decoded
UTF-8 when valid, else CP932). Prints one line per record:
    METHOD COMPRESSED_FLAG ORIGINAL COMPRESSED ATTRIBUTES OFFSET END NAME
(OFFSET and END: where the record's header starts and its data ends)
and exits 1 with a message on the first fault.
"""
import bz2, os, struct, sys, zlib

def decode(raw):
    try:
        return raw.decode('utf-8')
    except UnicodeDecodeError:
        return raw.decode('cp932')

def main():
    data = open(sys.argv[1], 'rb').read()
    out = sys.argv[2] if len(sys.argv) > 2 else None
    pos = 0
    while pos < len(data):
        if len(data) - pos < 28:
            sys.exit(f'truncated header at {pos}')
        (checksum, method, csize, osize, date, time, attr, htype, comp, flen,
         nlen) = struct.unpack_from('<I4sIIHHBBHHH', data, pos)
        end_names = pos + 28 + flen + nlen
        if sum(data[pos + 4:end_names]) & 0xFFFFFFFF != checksum:
            sys.exit(f'wrong checksum at {pos}')
        if method not in (b'GZIP', b'BZ2\0'):
            sys.exit(f'unknown method {method!r} at {pos}')
        if htype != 0:
            sys.exit(f'header type {htype} at {pos}')
        folder = decode(data[pos + 28:pos + 28 + flen])
        name = decode(data[pos + 28 + flen:end_names])
        if folder and not folder.endswith('\\'):
            sys.exit(f'folder name without a final backslash at {pos}')
        payload = data[end_names:end_names + csize]
        if len(payload) != csize:
            sys.exit(f'data runs past the end at {pos}')
        if comp == 0:
            content = payload
        elif method == b'GZIP':
            d = zlib.decompressobj(-15)
            content = d.decompress(payload)
            if not d.eof or d.unused_data:
                sys.exit(f'deflate stream does not end with its data at {pos}')
        else:
            d = bz2.BZ2Decompressor()
            content = d.decompress(payload)
            if not d.eof or d.unused_data:
                sys.exit(f'bzip2 stream does not end with its data at {pos}')
        if len(content) != osize:
            sys.exit(f'{len(content)} bytes, header says {osize}, at {pos}')
        if comp != 0 and csize >= osize:
            sys.exit(f'compressed member that does not shrink at {pos}')
        full = (folder + name).replace('\\', '/').rstrip('/')
        print(method.rstrip(b'\0').decode(), comp, osize, csize, attr, pos, end_names + csize, full)
        if out:
            target = os.path.join(out, full)
            if not name:
                os.makedirs(target, exist_ok=True)
            else:
                os.makedirs(os.path.dirname(target), exist_ok=True)
                with open(target, 'wb') as f:
                    f.write(content)
        pos = end_names + csize

main()
