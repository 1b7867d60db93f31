"""Writes a xar archive from the format's description (no tool here makes one): the 28-byte
big-endian header ("xar!", header size, version 1, the table of contents' compressed and plain
sizes, no checksum of its own), the zlib-compressed XML table of contents, then the heap of the
files' data, each with its SHA-1 as extracted and as stored. A folder holds its members' entries.

make_xar.py OUT NAME=TEXT... (a NAME ending in / is a folder; a NAME with / is placed in it)
"""
import hashlib
import struct
import sys
import zlib
from xml.sax.saxutils import escape


def main():
    out, entries = sys.argv[1], sys.argv[2:]
    heap = b''
    root = {}  # name -> (data or None for a folder, children)
    for entry in entries:
        name, _, text = entry.partition('=')
        parts = name.strip('/').split('/')
        node = root
        for p in parts[:-1]:
            node = node.setdefault(p, [None, {}])[1]
        if name.endswith('/'):
            node.setdefault(parts[-1], [None, {}])
        else:
            node[parts[-1]] = [text.encode(), {}]
    ids = [0]

    def entries(node):
        nonlocal heap
        xml = ''
        for name, (data, children) in node.items():
            ids[0] += 1
            xml += f'<file id="{ids[0]}"><name>{escape(name)}</name>'
            if data is None:
                xml += '<type>directory</type><mode>0755</mode>' + entries(children)
            else:
                digest = hashlib.sha1(data).hexdigest()
                xml += (f'<type>file</type><mode>0644</mode><data><length>{len(data)}</length>'
                        f'<offset>{len(heap)}</offset><size>{len(data)}</size>'
                        '<encoding style="application/octet-stream"/>'
                        f'<extracted-checksum style="sha1">{digest}</extracted-checksum>'
                        f'<archived-checksum style="sha1">{digest}</archived-checksum></data>')
                heap += data
            xml += '</file>'
        return xml

    toc = ('<?xml version="1.0" encoding="UTF-8"?><xar><toc>' + entries(root) +
           '</toc></xar>').encode()
    packed = zlib.compress(toc)
    with open(out, 'wb') as f:
        f.write(b'xar!' + struct.pack('>HHQQI', 28, 1, len(packed), len(toc), 0) + packed + heap)


main()
