"""Garbled ARJ members (arj a -g) through the real Unarj32j.so, the password asked on a
pseudo-terminal: right, wrong then right, three wrong, end of input; compressed, stored and
across volumes, beside a member that is not garbled.

arj_password_test.py CALL_DRIVER LIBRARY_DIR
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'kit',
                                'tests', 'support'))
import terminal  # noqa: E402

DRIVER, LIBDIR = sys.argv[1], sys.argv[2]
del sys.argv[1:3]
PASSWORD = 'Garble-2'


def quiet_env():
    return {k: v for k, v in os.environ.items()
            if k not in ('DISPLAY', 'WAYLAND_DISPLAY', 'DBUS_SESSION_BUS_ADDRESS')}


class OnTerminal(unittest.TestCase):
    def setUp(self):
        self.t = tempfile.mkdtemp(prefix='arj password ')
        self.src = os.path.join(self.t, 'src')
        os.makedirs(self.src)
        self.data = {'text.txt': b'a garbled text, line after line\n' * 400,
                     'random.bin': os.urandom(150000),
                     'plain.txt': b'not garbled\n'}
        for name, data in self.data.items():
            with open(os.path.join(self.src, name), 'wb') as f:
                f.write(data)

    def tearDown(self):
        shutil.rmtree(self.t)

    def arj(self, *args):
        subprocess.run(['arj', *args], cwd=self.src, check=True, stdout=subprocess.DEVNULL)

    def extract(self, arc, answers, out):
        os.makedirs(out)
        line = 'x -a+ -hp+ -!@ "%s" "%s/" *' % (arc, out)
        return terminal.converse(DRIVER, [DRIVER, os.path.join(LIBDIR, 'Unarj32j.so'), 'Unarj',
                                          line], quiet_env(), answers)

    def test_right_wrong_then_right_three_wrong_end_of_input(self):
        kinds = {
            'compressed': ['a', '-g' + PASSWORD],
            'stored': ['a', '-m0', '-g' + PASSWORD],
            # Volumes of 60 KB: the random member goes on in the next ones.
            'volumes': ['a', '-v60K', '-y', '-g' + PASSWORD],
        }
        for kind, args in kinds.items():
            arc = os.path.join(self.src, kind + '.arj')
            self.arj(*args, arc, 'text.txt', 'random.bin')
            if kind != 'volumes':
                self.arj('a', arc, 'plain.txt')
            garbled = {'text.txt', 'random.bin'}
            plain = {'plain.txt'} if kind != 'volumes' else set()
            for answers, code, prompts in (([PASSWORD.encode()], 0, 1),
                                           ([b'guess-1', PASSWORD.encode()], 0, 2),
                                           ([b'guess-1', b'guess-2', b'guess-3'], 0x204, 3),
                                           ([None], 0x306, 1)):
                with self.subTest(kind=kind, answers=len(answers), code=code):
                    out = os.path.join(self.t, '%s %d %x' % (kind, len(answers), code))
                    status, seen = self.extract(arc, answers, out)
                    self.assertEqual(status, 0, seen)
                    self.assertIn(b'code 0x%x\r\n' % code, seen)
                    self.assertEqual(seen.count(terminal.PROMPT), prompts, seen)
                    self.assertEqual(set(re.findall(rb'Password for [^\r\n]*?: ([^\r\n]*)\r\n',
                                                    seen)), {b''}, seen)
                    want = garbled | plain if code == 0 else (plain if code == 0x204 else None)
                    got = set(os.listdir(out))
                    if want is None:  # Cancel: what came before may be there, nothing else
                        self.assertTrue(got <= plain, got)
                    else:
                        self.assertEqual(got, want)
                    for name in got:
                        with open(os.path.join(out, name), 'rb') as f:
                            self.assertEqual(f.read(), self.data[name], name)


if __name__ == '__main__':
    unittest.main()
