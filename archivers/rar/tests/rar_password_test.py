"""Encrypted RAR archives (the fixtures, password "password") through the real unrar32.so over
Unrar.so, the password asked on a pseudo-terminal: right, wrong then right, three wrong, end of
input. What comes out is checked against the CRC-32 unar gives for the same archives.

rar_password_test.py CALL_DRIVER LIBRARY_DIR FIXTURES
"""
import os
import re
import shutil
import sys
import tempfile
import unittest
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'kit',
                                'tests', 'support'))
import terminal  # noqa: E402

DRIVER, LIBDIR, FIXTURES = sys.argv[1], sys.argv[2], sys.argv[3]
del sys.argv[1:4]

PASSWORD = b'password'
STEST = {'stest1.txt': (2048, 0xc5b7e6a2), 'stest2.txt': (2048, 0xc5b7e6a2)}

# archive -> the files that must come out with the right password: name -> (size, CRC-32).
CASES = {
    'rar5-psw.rar': STEST,         # RAR5 AES-256, CRC-32 through the hash key
    'rar5-psw-blake.rar': STEST,   # the same with BLAKE2sp
    'rar5-hpsw.rar': STEST,        # RAR5 headers encrypted too: asked at the opening
    # RAR 3.x headers encrypted (AES-128, the SHA-1 key derivation): every header's CRC checks
    # the key. The members are empty (so rar3-comment-psw.rar, with plain headers, cannot tell
    # a wrong password from the right one: any gives their nothing).
    'rar3-comment-hpsw.rar': {'file1.txt': (0, 0), 'file2.txt': (0, 0)},
}


def quiet_env():
    return {k: v for k, v in os.environ.items()
            if k not in ('DISPLAY', 'WAYLAND_DISPLAY', 'DBUS_SESSION_BUS_ADDRESS')}


def files(root):
    out = {}
    for d, dirs, names in os.walk(root):
        for n in dirs:
            out[os.path.relpath(os.path.join(d, n), root) + '/'] = None
        for n in names:
            with open(os.path.join(d, n), 'rb') as f:
                data = f.read()
            out[os.path.relpath(os.path.join(d, n), root)] = (len(data), zlib.crc32(data))
    return out


class OnTerminal(unittest.TestCase):
    def setUp(self):
        self.t = tempfile.mkdtemp(prefix='rar password ')

    def tearDown(self):
        shutil.rmtree(self.t)

    def extract(self, archive, answers, out):
        os.makedirs(out)
        line = '-x  "%s" "%s/" *' % (os.path.join(FIXTURES, archive), out)
        return terminal.converse(DRIVER, [DRIVER, os.path.join(LIBDIR, 'unrar32.so'), 'Unrar',
                                          line], quiet_env(), answers)

    def test_right_wrong_then_right_three_wrong_end_of_input(self):
        for archive, want in CASES.items():
            for answers, code, prompts in (([PASSWORD], 0, 1),
                                           ([b'guess-1', PASSWORD], 0, 2),
                                           ([b'guess-1', b'guess-2', b'guess-3'], 0x204, 3),
                                           ([None], 0x306, 1)):
                with self.subTest(archive=archive, answers=len(answers), code=code):
                    out = os.path.join(self.t, '%s %d %x' % (archive, len(answers), code))
                    status, seen = self.extract(archive, answers, out)
                    self.assertEqual(status, 0, seen)
                    self.assertIn(b'code 0x%x\r\n' % code, seen)
                    self.assertEqual(seen.count(terminal.PROMPT), prompts, seen)
                    self.assertEqual(seen.count(b'Wrong password.'), prompts - 1, seen)
                    # Echo is off: nothing follows a prompt on its line ("password" is a word
                    # of the messages, so it cannot be looked for as such).
                    self.assertEqual(set(re.findall(rb'Password for [^\r\n]*?: ([^\r\n]*)\r\n',
                                                    seen)), {b''}, seen)
                    self.assertEqual(files(out), want if code == 0 else {}, seen)

    def test_rar3_data_and_a_member_of_another_password(self):
        # b.txt is encrypted with "password", d.txt with another: it is asked for until the
        # tries are spent, and then refused; the plain members and b.txt come out.
        out = os.path.join(self.t, 'rar4')
        status, seen = self.extract('test_read_format_rar4_encrypted.rar',
                                    [PASSWORD, b'guess-1', b'guess-2'], out)
        self.assertIn(b'code 0x204\r\n', seen)
        self.assertEqual(seen.count(terminal.PROMPT), 3, seen)
        self.assertIn(b'd.txt: wrong password', seen)
        want = {n: (18, zlib.crc32(b'This is from %s' % n.encode())) for n in
                ('a.txt', 'b.txt', 'c.txt')}
        self.assertEqual(files(out), want)

    def test_rar2_cipher_is_refused_and_nothing_asked(self):
        out = os.path.join(self.t, 'rar2')
        status, seen = self.extract('rar202-comment-psw.rar', [], out)
        self.assertIn(b'code 0x204\r\n', seen)
        self.assertIn(b'cipher of RAR 2.0', seen)
        self.assertNotIn(terminal.PROMPT, seen)
        self.assertEqual(files(out), {})


if __name__ == '__main__':
    unittest.main()
