"""Encrypted ZIP members through the real Unzip32.so and the real program: the password asked on
a pseudo-terminal and in the library's window under Xvfb (driven with xdotool), right, wrong,
three times wrong, end of input, Cancel; what a refused password leaves (nothing of its
members, no folder made for them alone) and that the password is shown nowhere.

zip_password_test.py CALL_DRIVER LIBRARY_DIR PROGRAM
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile
import zlib
import faulthandler

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'kit',
                                'tests', 'support'))
import terminal  # noqa: E402
import xvfb_display  # noqa: E402

DRIVER, LIBDIR, PROGRAM = sys.argv[1], sys.argv[2], sys.argv[3]
del sys.argv[1:4]
# A test stuck past its time shows where, before ctest ends it.
faulthandler.dump_traceback_later(240, exit=True)

PASSWORD = b'Tr0ub4dor&3'
BIG = os.urandom(3 << 20)  # beyond one piece: written through a temporary file
FILES = {'dir/sub/small.txt': b'small and secret\n' * 20, 'dir/big.bin': BIG,
         'top.txt': b'top\n'}


def quiet_env():
    return {k: v for k, v in os.environ.items()
            if k not in ('DISPLAY', 'WAYLAND_DISPLAY', 'DBUS_SESSION_BUS_ADDRESS')}


def make_tree(root, files):
    for name, data in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'wb') as f:
            f.write(data)


def tree(root):
    """Every file and folder below `root`, relative, folders ending in '/'."""
    out = []
    for d, dirs, files in os.walk(root):
        rel = os.path.relpath(d, root)
        out += [os.path.normpath(os.path.join(rel, n)) + '/' for n in dirs]
        out += [os.path.normpath(os.path.join(rel, n)) for n in files]
    return sorted(out)


def read(root, name):
    with open(os.path.join(root, name), 'rb') as f:
        return f.read()


# The makers: (name, command in the source folder making `arc` from `dir` encrypted, and
# `plain.txt` added without a password where the maker can).
MAKERS = [
    ('zip -P', [['zip', '-q', '-r', '-P', PASSWORD.decode(), '{arc}', 'dir', 'top.txt'],
                ['zip', '-q', '{arc}', 'plain.txt']]),
    ('zip -0 -P (stored)', [['zip', '-q', '-0', '-r', '-P', PASSWORD.decode(), '{arc}', 'dir',
                             'top.txt'], ['zip', '-q', '{arc}', 'plain.txt']]),
    ('7zz ZipCrypto', [['7zz', 'a', '-bso0', '-tzip', '-mem=ZipCrypto', '-p' + PASSWORD.decode(),
                        '{arc}', 'dir', 'top.txt'], ['7zz', 'a', '-bso0', '-tzip', '{arc}',
                                                     'plain.txt']]),
    ('7zz AES-128', [['7zz', 'a', '-bso0', '-tzip', '-mem=AES128', '-p' + PASSWORD.decode(),
                      '{arc}', 'dir', 'top.txt']]),
    # (bzip2 under AES is not among them: libarchive fails on its data even with the right
    # password.)
    ('7zz AES-192', [['7zz', 'a', '-bso0', '-tzip', '-mem=AES192', '-p' + PASSWORD.decode(),
                      '{arc}', 'dir', 'top.txt']]),
    ('7zz AES-256', [['7zz', 'a', '-bso0', '-tzip', '-mem=AES256', '-p' + PASSWORD.decode(),
                      '{arc}', 'dir', 'top.txt'], ['7zz', 'a', '-bso0', '-tzip', '{arc}',
                                                   'plain.txt']]),
    # AE-1 (a CRC beside the authentication code) for its large member, AE-2 for the others.
    ('bsdtar AES-256 AE-1', [['bsdtar', '--format', 'zip', '--options', 'zip:encryption=aes256',
                              '--passphrase', PASSWORD.decode(), '-cf', '{arc}', 'dir',
                              'top.txt']]),
]


def aes_versions(arc):
    """The WinZip AES versions (1, 2) of the archive's members."""
    found = set()
    for info in zipfile.ZipFile(arc).infolist():
        ex, at = info.extra, 0
        while at + 4 <= len(ex):
            tag, size = int.from_bytes(ex[at:at + 2], 'little'), int.from_bytes(
                ex[at + 2:at + 4], 'little')
            if tag == 0x9901:
                found.add(int.from_bytes(ex[at + 4:at + 6], 'little'))
            at += 4 + size
    return found


class Base(unittest.TestCase):
    def setUp(self):
        self.t = tempfile.mkdtemp(prefix='zip password ')
        self.src = os.path.join(self.t, 'src')
        make_tree(self.src, dict(FILES, **{'plain.txt': b'not encrypted\n'}))

    def tearDown(self):
        shutil.rmtree(self.t)

    def make(self, maker, name='arc.zip'):
        arc = os.path.join(self.t, name)
        for cmd in dict(MAKERS)[maker]:
            subprocess.run([c.format(arc=arc) for c in cmd], cwd=self.src, check=True,
                           stdout=subprocess.DEVNULL)
        return arc

    def out(self, name='out'):
        path = os.path.join(self.t, name)
        os.makedirs(path)
        return path

    def line(self, arc, out):
        return '-x "%s" "%s/"' % (arc, out)

    def on_terminal(self, arc, out, answers):
        return terminal.converse(DRIVER, [DRIVER, os.path.join(LIBDIR, 'Unzip32.so'), 'UnZip',
                                          self.line(arc, out)], quiet_env(), answers)

    def assert_all_out(self, out, plain):
        for name, data in FILES.items():
            self.assertEqual(read(out, name), data, name)
        if plain:
            self.assertEqual(read(out, 'plain.txt'), b'not encrypted\n')

    def assert_none_out(self, out, plain):
        """Nothing of the encrypted members, no folder made for them, no hidden file."""
        self.assertEqual(tree(out), ['plain.txt'] if plain else [])


class OnTerminal(Base):
    def test_makers_right_wrong_then_right_three_wrong_end_of_input(self):
        self.assertIn(1, aes_versions(self.make('bsdtar AES-256 AE-1', 'ae1.zip')))
        for maker, cmds in MAKERS:
            plain = any('plain.txt' in c for c in cmds)
            arc = self.make(maker, maker.replace(' ', '_') + '.zip')
            for answers, code, prompts, whole in (
                    ([PASSWORD], 0, 1, True),
                    ([b'guess-1', PASSWORD], 0, 2, True),
                    ([b'guess-1', b'guess-2', b'guess-3'], 0x204, 3, False),
                    ([None], 0x306, 1, False)):
                with self.subTest(maker=maker, answers=len(answers), code=code):
                    out = self.out('out %s %d %x' % (maker, len(answers), code))
                    status, seen = self.on_terminal(arc, out, answers)
                    self.assertEqual(status, 0, seen)
                    self.assertIn(b'code 0x%x\r\n' % code, seen)
                    self.assertEqual(seen.count(terminal.PROMPT), prompts, seen)
                    self.assertEqual(seen.count(b'Wrong password.'), prompts - 1, seen)
                    # Echo is off: what was typed is not on the terminal.
                    for a in answers:
                        if a:
                            self.assertNotIn(a, seen)
                    if whole:
                        self.assert_all_out(out, plain)
                    elif code == 0x204:
                        self.assertIn(b'wrong password', seen)
                        self.assert_none_out(out, plain)
                    else:
                        # Cancel ends the job: nothing half-written, no folder left empty.
                        self.assertNotIn('dir/', tree(out))
                        self.assertEqual([n for n in tree(out) if '/.' in '/' + n], [])

    def test_a_wrong_password_that_passes_the_check_byte_is_asked_again(self):
        # Traditional encryption checks one byte: one wrong password in 256 passes it, and the
        # member's CRC (or its inflating) then fails after it was decrypted.
        arc = self.make('zip -P')
        z = zipfile.ZipFile(arc)
        passing = None
        for i in range(100000):
            candidate = b'x%d' % i
            try:
                z.open('dir/big.bin', pwd=candidate).read()
            except RuntimeError:  # the check byte says wrong
                continue
            except (zipfile.BadZipFile, zlib.error):
                passing = candidate
                break
        self.assertIsNotNone(passing)
        out = self.out()
        status, seen = self.on_terminal(arc, out, [passing, PASSWORD])
        self.assertIn(b'code 0x0\r\n', seen)
        self.assertEqual(seen.count(terminal.PROMPT), 2, seen)
        self.assert_all_out(out, True)
        out = self.out('out2')
        status, seen = self.on_terminal(arc, out, [passing] * 3)
        self.assertIn(b'code 0x204\r\n', seen)
        self.assertEqual(read(out, 'plain.txt'), b'not encrypted\n')
        self.assertFalse(os.path.exists(os.path.join(out, 'dir/big.bin')))
        self.assertEqual([n for n in tree(out) if '/.' in '/' + n], [])

    def test_a_stop_signal_at_the_prompt_gives_the_terminal_its_echo_back(self):
        arc = self.make('zip -P')
        out = self.out()
        stopped = []

        def stop(shell):
            # The call is the shell's one child.
            with open('/proc/%d/task/%d/children' % (shell, shell)) as f:
                call = int(f.read().split()[0])
            stopped.append(call)
            os.kill(call, signal.SIGTERM)

        # The shell on the same terminal then says how the call left the terminal.
        code, seen = terminal.converse(
            '/bin/sh', ['/bin/sh', '-c', '"$@"; stty -a', 'sh', DRIVER,
                        os.path.join(LIBDIR, 'Unzip32.so'), 'UnZip', self.line(arc, out)],
            quiet_env(), [stop])
        self.assertEqual(len(stopped), 1, seen)
        self.assertNotIn(b'code 0x', seen)
        settings = seen.split(b'speed', 1)[-1].replace(b';', b' ').split()
        self.assertIn(b'echo', settings, seen)
        self.assertNotIn(b'-echo', settings, seen)
        self.assertEqual([n for n in tree(out) if '/.' in '/' + n], [])

    def test_no_terminal_and_no_display_refuses_and_leaves_no_empty_folders(self):
        arc = self.make('zip -P')
        out = self.out()
        proc = subprocess.run([DRIVER, os.path.join(LIBDIR, 'Unzip32.so'), 'UnZip',
                               self.line(arc, out)], env=quiet_env(), capture_output=True,
                              stdin=subprocess.DEVNULL, start_new_session=True, timeout=120)
        self.assertEqual(proc.stdout, b'code 0x204\n')
        self.assertIn(b'encrypted', proc.stderr)
        # The folders made for the refused members went with them.
        self.assert_none_out(out, True)


class ThroughTheProgram(Base):
    def test_dropped_encrypted_zip_asks_on_the_terminal(self):
        root = os.path.join(self.t, 'install')
        os.makedirs(os.path.join(root, 'bin'))
        shutil.copytree(LIBDIR, os.path.join(root, 'lib', 'brenvik'))
        shutil.copy(PROGRAM, os.path.join(root, 'bin', 'brenvik'))
        drop = self.out('drop')
        arc = self.make('7zz AES-256')
        shutil.move(arc, os.path.join(drop, 'arc.zip'))
        program = os.path.join(root, 'bin', 'brenvik')
        status, seen = terminal.converse(program, [program, os.path.join(drop, 'arc.zip')],
                                         quiet_env(), [b'not it', PASSWORD])
        self.assertEqual(status, 0, seen)
        self.assertEqual(seen.count(terminal.PROMPT), 2, seen)
        self.assertNotIn(PASSWORD, seen)
        self.assert_all_out(drop, True)


class SelfExtractor(Base):
    def test_a_run_whose_zip_holds_encrypted_members_asks_on_its_terminal(self):
        arc = self.make('zip -P')
        code = subprocess.run([DRIVER, os.path.join(LIBDIR, 'zip32j.so'), 'Zip',
                               '--sfx "%s" / ' % arc], capture_output=True, text=True).stdout
        self.assertEqual(code.strip(), 'code 0x0')
        run = arc[:-4] + '.run'
        out = self.out()
        status, seen = terminal.converse(run, ['arc.run', '-d', out], quiet_env(),
                                         [b'guess-1', PASSWORD])
        self.assertEqual(status, 0, seen)
        self.assertEqual(seen.count(terminal.PROMPT), 2, seen)
        self.assertNotIn(PASSWORD, seen)
        self.assert_all_out(out, True)


class Display(xvfb_display.Display):
    def __init__(self):
        super().__init__(quiet_env())

    def type_in(self, wid, text):
        x, y, w, h = self.geometry(wid)
        self.xdotool('mousemove', str(x + w // 2), str(y + h // 3))
        self.xdotool('type', '--delay', '15', text)


@unittest.skipUnless(shutil.which('Xvfb') and shutil.which('xdotool'), 'needs Xvfb and xdotool')
class InTheWindow(Base):
    def setUp(self):
        super().setUp()
        self.x = Display()

    def tearDown(self):
        self.x.close()
        super().tearDown()

    def start(self, arc, out):
        return subprocess.Popen([DRIVER, os.path.join(LIBDIR, 'Unzip32.so'), 'UnZip',
                                 self.line(arc, out)], env=self.x.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                start_new_session=True)

    def window(self, gone=None):
        """The password window; with `gone`, a new one once that one has gone."""
        for _ in range(100):
            wid = self.x.window('Password - arc.zip')
            if wid != gone:
                break
            time.sleep(0.1)
        self.assertIsNotNone(wid, 'no password window')
        self.assertNotEqual(wid, gone, 'the password was not asked again')
        return wid

    def test_typed_wrong_then_right(self):
        arc = self.make('7zz AES-256')
        out = self.out()
        proc = self.start(arc, out)
        first = self.window()
        self.x.type_in(first, 'guess-1')
        self.x.xdotool('key', 'Return')
        wid = self.window(gone=first)
        self.x.type_in(wid, PASSWORD.decode())
        self.x.xdotool('key', 'Return')
        stdout, stderr = proc.communicate(timeout=60)
        self.assertEqual(stdout, b'code 0x0\n', stderr)
        self.assertNotIn(PASSWORD, stderr)
        self.assert_all_out(out, True)

    def test_cancel_and_closed_end_the_job(self):
        arc = self.make('zip -P')
        for how in ('cancel', 'escape'):
            with self.subTest(how):
                out = self.out('out ' + how)
                proc = self.start(arc, out)
                wid = self.window()
                self.x.type_in(wid, 'half')
                if how == 'cancel':
                    self.x.click(wid, 110, 25)  # Cancel, left of OK at the bottom right
                else:
                    self.x.xdotool('key', 'Escape')
                stdout, stderr = proc.communicate(timeout=60)
                self.assertEqual(stdout, b'code 0x306\n', stderr)
                self.assertNotIn('dir/', tree(out))
                self.assertEqual([n for n in tree(out) if '/.' in '/' + n], [])


if __name__ == '__main__':
    unittest.main()
