"""The self-extracting program's window, as a file manager starts it (no terminal on its input
and output, a display named): a .run made by the real zip32j, run on a private Xvfb server
driven with xdotool; and the terminal behaviour where there is no GTK or there is a terminal.

window_test.py CALL_DRIVER LIBRARY_DIR; BRENVIK_SHOTS=<folder> keeps the window before Extract
and at the end there, as sfx-window.png and sfx-done.png.
"""
import filecmp
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'kit',
                                'tests', 'support'))
import terminal  # noqa: E402
import xvfb_display  # noqa: E402

DRIVER, LIBDIR = sys.argv[1], sys.argv[2]
SHOTS = os.environ.get('BRENVIK_SHOTS')
del sys.argv[1:3]
CANCELLED = 3  # the program's exit status for a Cancel in its window


def q(path):
    return '"' + path + '"'


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'wb') as f:
        f.write(data)


def make_run(folder, name, files):
    """`files` (relative name -> bytes) packed by zip32j and made into folder/name.run by it."""
    src = os.path.join(folder, 'src')
    for rel, data in files.items():
        write(os.path.join(src, rel), data)
    listing = os.path.join(folder, 'list.tmp')
    with open(listing, 'wb') as f:
        f.write(b''.join(n.encode() + b'\r\n' for n in files))
    base = os.path.join(folder, name)
    for line in ('-r -0  %s %s @%s' % (q(base), q(src + '/'), q(listing)),
                 '--sfx %s / ' % q(base + '.zip')):
        out = subprocess.run([DRIVER, os.path.join(LIBDIR, 'zip32j.so'), 'Zip', line],
                             capture_output=True, text=True).stdout
        assert out.strip() == 'code 0x0', (line, out)
    os.remove(base + '.zip')
    os.remove(listing)
    return src, base + '.run'


def tree(folder):
    return sorted(os.path.relpath(os.path.join(d, n), folder)
                  for d, dirs, files in os.walk(folder) for n in dirs + files)


def same_files(test, src, out, names):
    for rel in names:
        test.assertTrue(filecmp.cmp(os.path.join(src, rel), os.path.join(out, rel),
                                    shallow=False), rel)


class Display(xvfb_display.Display):
    def __init__(self):
        super().__init__({k: v for k, v in os.environ.items() if k != 'WAYLAND_DISPLAY'}, SHOTS)

    def key(self, wid, key):
        self.xdotool('windowfocus', '--sync', wid)
        self.xdotool('key', key)


def start(run, env):
    """The program as a file manager starts it: no terminal on input or output."""
    return subprocess.Popen([run], cwd=os.path.dirname(run), env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


@unittest.skipUnless(shutil.which('Xvfb') and shutil.which('xdotool'), 'needs Xvfb and xdotool')
class InTheWindow(unittest.TestCase):
    def setUp(self):
        self.x = Display()
        self.t = tempfile.mkdtemp(prefix='sfx window ')

    def tearDown(self):
        self.x.close()
        shutil.rmtree(self.t)

    def test_extract_into_the_proposed_folder(self):
        folder = os.path.join(self.t, '書類')
        files = {'日本語の名前.txt': '本文\n'.encode() * 500, 'sub/深い/rand.bin': os.urandom(70000),
                 'sub/empty': b''}
        src, run = make_run(folder, '資料', files)
        os.makedirs(os.path.join(folder, '資料'))  # taken: the new folder is the next one
        proc = start(run, self.x.env)
        wid = self.x.window('資料.run')
        self.assertIsNotNone(wid, 'no window')
        self.x.shot(wid, 'sfx-window.png')
        self.assertEqual(os.listdir(os.path.join(folder, '資料')), [], 'nothing before Extract')
        self.x.key(wid, 'Return')  # Extract has the focus
        out = os.path.join(folder, '資料 (2)')
        end = time.time() + 30
        while proc.poll() is None and not os.path.exists(os.path.join(out, 'sub', 'empty')):
            self.assertLess(time.time(), end, 'not extracted')
            time.sleep(0.1)
        time.sleep(0.5)
        self.assertIsNone(proc.poll(), 'the end is shown until Close')
        self.x.shot(wid, 'sfx-done.png')
        self.x.key(wid, 'Return')  # Close
        stdout, stderr = proc.communicate(timeout=30)
        self.assertEqual(proc.returncode, 0, stderr)
        self.assertIn('3 files (', stdout)
        self.assertEqual(tree(out), tree(src))
        same_files(self, src, out, files)

    def test_one_folder_is_the_new_folder(self):
        # Made from project-1.0/ alone: that folder is the new one (here the next free name),
        # not a folder of the program's name holding it.
        files = {'project-1.0/README': b'read me', 'project-1.0/src/a.c': b'int a;'}
        src, run = make_run(self.t, 'release', files)
        os.makedirs(os.path.join(self.t, 'project-1.0'))
        proc = start(run, self.x.env)
        wid = self.x.window('release.run')
        self.assertIsNotNone(wid, 'no window')
        self.x.key(wid, 'Return')  # Extract
        out = os.path.join(self.t, 'project-1.0 (2)')
        end = time.time() + 30
        while proc.poll() is None and not os.path.exists(os.path.join(out, 'src', 'a.c')):
            self.assertLess(time.time(), end, 'not extracted into ' + out)
            time.sleep(0.1)
        time.sleep(0.5)
        self.x.key(wid, 'Return')  # Close
        stdout, stderr = proc.communicate(timeout=30)
        self.assertEqual(proc.returncode, 0, stderr)
        self.assertIn('extracted into ' + out, stdout)
        self.assertEqual(tree(out), tree(os.path.join(src, 'project-1.0')))
        self.assertFalse(os.path.exists(os.path.join(self.t, 'release')))

    def test_escape_is_cancel(self):
        _, run = make_run(self.t, 'docs', {'a.txt': b'a'})
        before = tree(self.t)
        proc = start(run, self.x.env)
        wid = self.x.window('docs.run')
        self.assertIsNotNone(wid, 'no window')
        self.x.key(wid, 'Escape')
        proc.communicate(timeout=30)
        self.assertEqual(proc.returncode, CANCELLED)
        self.assertEqual(tree(self.t), before)

    def test_changed_folder_keeps_what_is_there_and_says_so(self):
        src, run = make_run(self.t, 'docs', {'a.txt': b'theirs', 'b.txt': b'b'})
        chosen = os.path.join(self.t, 'elsewhere')
        write(os.path.join(chosen, 'a.txt'), b'mine')
        proc = start(run, self.x.env)
        wid = self.x.window('docs.run')
        self.assertIsNotNone(wid, 'no window')
        self.x.key(wid, 'alt+h')  # Change...
        chooser = self.x.window('Extract into')
        self.assertIsNotNone(chooser, 'no folder chooser')
        self.x.key(chooser, 'ctrl+l')
        self.x.xdotool('type', '--delay', '5', chosen + '/')
        self.x.xdotool('key', 'Return')  # Select
        time.sleep(0.5)
        self.x.key(wid, 'Return')  # Extract
        end = time.time() + 30
        while not os.path.exists(os.path.join(chosen, 'b.txt')):
            self.assertLess(time.time(), end, 'not extracted into the chosen folder')
            time.sleep(0.1)
        time.sleep(0.5)
        self.x.key(wid, 'Return')  # Close on the reason
        stdout, stderr = proc.communicate(timeout=30)
        self.assertEqual(proc.returncode, 1, stderr)
        self.assertIn('exists, not replaced', stderr)
        self.assertIn('1 files (1 bytes) extracted into', stdout)  # a.txt was not written
        with open(os.path.join(chosen, 'a.txt'), 'rb') as f:
            self.assertEqual(f.read(), b'mine')
        same_files(self, src, chosen, ['b.txt'])
        self.assertFalse(os.path.exists(os.path.join(self.t, 'docs')), 'no other folder made')

    def test_cancel_before_extract_writes_nothing(self):
        _, run = make_run(self.t, 'docs', {'a.txt': b'a'})
        before = tree(self.t)
        proc = start(run, self.x.env)
        wid = self.x.window('docs.run')
        self.assertIsNotNone(wid, 'no window')
        self.x.key(wid, 'alt+c')
        proc.communicate(timeout=30)
        self.assertEqual(proc.returncode, CANCELLED)
        self.assertEqual(tree(self.t), before)

    def test_damaged_program_says_why_and_writes_nothing(self):
        _, run = make_run(self.t, 'docs', {'a.txt': b'a' * 5000})
        with open(run, 'r+b') as f:
            f.seek(-200, os.SEEK_END)
            byte = f.read(1)
            f.seek(-200, os.SEEK_END)
            f.write(bytes([byte[0] ^ 0x40]))
        before = tree(self.t)
        proc = start(run, self.x.env)
        wid = self.x.window('docs.run')
        self.assertIsNotNone(wid, 'no window')
        self.x.key(wid, 'Return')  # Close
        _, stderr = proc.communicate(timeout=30)
        self.assertEqual(proc.returncode, 1)
        self.assertIn('damaged', stderr)
        self.assertEqual(tree(self.t), before)

    def stopped_in_the_middle(self, stop_window, settle=False):
        """Extract, then the program held while many files are still to come; `stop_window`
        cancels or ends the window. Every file present must be whole, and none half-written.
        With `settle`, nothing is pressed until the folder stops growing (Return on the
        extraction's focused Cancel would stop it whatever `stop_window` did)."""
        files = {'f%05d.bin' % i: os.urandom(2000) for i in range(20000)}
        src, run = make_run(self.t, 'many', files)
        proc = start(run, self.x.env)
        wid = self.x.window('many.run')
        self.assertIsNotNone(wid, 'no window')
        self.x.key(wid, 'Return')
        out = os.path.join(self.t, 'many')
        end = time.time() + 30
        while not (os.path.isdir(out) and os.listdir(out)):
            self.assertLess(time.time(), end, 'extraction did not start')
        os.kill(proc.pid, signal.SIGSTOP)
        try:
            stop_window(wid)
            time.sleep(0.5)
        finally:
            os.kill(proc.pid, signal.SIGCONT)
        if settle:
            seen, end = -1, time.time() + 60
            while len(tree(out)) != seen and time.time() < end:
                seen = len(tree(out))
                time.sleep(1.5)
        end = time.time() + 60
        while proc.poll() is None and time.time() < end:
            self.x.key(wid, 'Return')  # Close, once the end is shown
            time.sleep(0.5)
        _, stderr = proc.communicate(timeout=10)
        self.assertEqual(proc.returncode, CANCELLED, stderr)
        present = tree(out)
        self.assertLess(len(present), len(files), 'stopped before the end')
        self.assertTrue(set(present) <= set(files), 'only whole members, no temporary file')
        same_files(self, src, out, present)

    def test_cancel_during_extraction_stops_between_members(self):
        self.stopped_in_the_middle(lambda wid: self.x.key(wid, 'alt+c'))

    def test_escape_during_extraction_stops_between_members(self):
        self.stopped_in_the_middle(lambda wid: self.x.key(wid, 'Escape'), settle=True)

    def test_window_killed_during_extraction_stops_it(self):
        self.stopped_in_the_middle(
            lambda wid: os.kill(int(self.x.xdotool('getwindowpid', wid)), signal.SIGKILL))


class AsInATerminal(unittest.TestCase):
    """No window: the program extracts beside itself and says where."""

    def setUp(self):
        self.t = tempfile.mkdtemp(prefix='sfx window ')
        self.src, self.run = make_run(self.t, 'docs', {'a.txt': b'alpha', 'b/c.txt': b'c'})

    def tearDown(self):
        shutil.rmtree(self.t)

    def check_extracted(self, status, output):
        self.assertEqual(status, 0, output)
        self.assertIn('2 files (6 bytes) extracted into ' + os.path.join(self.t, 'docs'), output)
        same_files(self, self.src, os.path.join(self.t, 'docs'), ['a.txt', 'b/c.txt'])

    @unittest.skipUnless(shutil.which('Xvfb'), 'needs Xvfb')
    def test_without_gtk_or_its_display(self):
        x = Display()
        try:
            cases = [
                # The window program's load of GTK fails as on a system without it.
                ('no GTK', dict(x.env, BRENVIK_SFX_GTK='libgtk-none.so.0')),
                # A display named that nobody serves (a stale DISPLAY).
                ('no display', dict(x.env, DISPLAY=':65000')),
            ]
            for why, env in cases:
                with self.subTest(why):
                    shutil.rmtree(os.path.join(self.t, 'docs'), ignore_errors=True)
                    proc = start(self.run, env)
                    stdout, stderr = proc.communicate(timeout=60)
                    self.check_extracted(proc.returncode, stdout + stderr)
        finally:
            x.close()

    def test_on_a_terminal_with_a_display(self):
        # A display nobody serves: a window would not even be tried on a terminal.
        code, seen = terminal.run_on_terminal(self.run, [self.run],
                                              dict(os.environ, DISPLAY=':99'), cwd=self.t)
        self.check_extracted(code, seen.decode())


if __name__ == '__main__':
    unittest.main()
