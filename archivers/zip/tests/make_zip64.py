# A ZIP whose end records are ZIP64 ones however few its members, as writers make them past
# 65,535 members or 4 GiB: the members are NAME=TEXT pairs, stored.
# Usage: make_zip64.py ARCHIVE [--extensible N] [--front FILE] NAME=TEXT...
#   --extensible N  N bytes of extensible data in the ZIP64 end record
#   --front FILE    FILE's bytes in front of the archive, its offsets left as they were
import sys, zipfile, struct, io
args = sys.argv[2:]
extensible, front = 0, b''
while args and args[0].startswith('--'):
    if args[0] == '--extensible':
        extensible = int(args[1])
    elif args[0] == '--front':
        front = open(args[1], 'rb').read()
    args = args[2:]
zipfile.ZIP_FILECOUNT_LIMIT = 0  # every count "needs" the ZIP64 records
buf = io.BytesIO()
with zipfile.ZipFile(buf, 'w') as z:
    for a in args:
        name, text = a.split('=', 1)
        z.writestr(name, text)
data = bytearray(buf.getvalue())
loc = data.rfind(b'PK\x06\x07')
rec = struct.unpack_from('<Q', data, loc + 8)[0]
assert data[rec:rec + 4] == b'PK\x06\x06' and rec + 56 == loc
if extensible:
    struct.pack_into('<Q', data, rec + 4, 44 + extensible)
    data[rec + 56:rec + 56] = bytes(range(extensible))
open(sys.argv[1], 'wb').write(front + data)
