"""The libraries' progress window, Cancel, the reason window and the terminal line, against the
real libraries: on a private Xvfb server driven with xdotool, and under a pseudo-terminal.

progress_test.py CALL_DRIVER LIBRARY_DIR NOTIFICATION_SINK; BRENVIK_SHOTS=<folder> keeps
screenshots there.
"""
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), 'support'))
import terminal  # noqa: E402
import xvfb_display  # noqa: E402

DRIVER, LIBDIR, SINK = sys.argv[1], sys.argv[2], sys.argv[3]
del sys.argv[1:4]
SHOTS = os.environ.get('BRENVIK_SHOTS')


def lib(name):
    return os.path.join(LIBDIR, name)


def q(path):
    return '"' + path + '"'


def random_file(path, mib):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'wb') as f:
        for _ in range(mib):
            f.write(os.urandom(1 << 20))


def list_file(folder, names):
    path = os.path.join(folder, 'list.tmp')
    with open(path, 'wb') as f:
        f.write(b''.join(n.encode() + b'\r\n' for n in names))
    return path


def quiet_env(**extra):
    env = {k: v for k, v in os.environ.items()
           if k not in ('DISPLAY', 'WAYLAND_DISPLAY', 'DBUS_SESSION_BUS_ADDRESS')}
    # One thread: the jobs must still run when Cancel comes, and TGZ/TBZ use every core.
    env['BRENVIK_THREADS'] = '1'
    env.update(extra)
    return env


def call(so, entry, line, env):
    return subprocess.Popen([DRIVER, lib(so), entry, line], env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)


def code_of(proc, timeout=60):
    out, _ = proc.communicate(timeout=timeout)
    return out.strip()


def hidden_left(folder):
    return [os.path.join(d, n) for d, dirs, files in os.walk(folder) for n in dirs + files
            if n.startswith('.')]


class Display(xvfb_display.Display):
    def __init__(self):
        super().__init__(quiet_env(), SHOTS)

    def key(self, wid, key):
        x, y, w, h = self.geometry(wid)
        self.xdotool('mousemove', str(x + w // 2), str(y + h // 2))
        self.xdotool('key', key)


@unittest.skipUnless(shutil.which('Xvfb') and shutil.which('xdotool'), 'needs Xvfb and xdotool')
class Windows(unittest.TestCase):
    def setUp(self):
        self.x = Display()
        self.t = tempfile.mkdtemp(prefix='progress ')

    def tearDown(self):
        self.x.close()
        shutil.rmtree(self.t)

    def cancel(self, proc, title):
        wid = self.x.window(title)
        self.assertIsNotNone(wid, 'no progress window for ' + title)
        self.assertIsNone(proc.poll(), 'the job ended before it could be cancelled')
        self.x.shot(wid, 'ux-progress.png')
        self.x.click(wid, 45, 27)  # Cancel, bottom right
        return code_of(proc)

    def test_cancel_creation_leaves_no_archive(self):
        src = os.path.join(self.t, 'src')
        random_file(os.path.join(src, 'big.bin'), 160)
        lst = list_file(self.t, ['big.bin'])
        # Both stop inside the one large file: TGZ between its blocks, CAB between the data
        # blocks its workers code.
        for so, entry, line, name in (('tar32.so', 'Tar', '-c  %s %s @%s', 'arc.tar.gz'),
                                      ('cab32.so', 'Cab', '-a  %s %s @%s', 'arc.cab')):
            with self.subTest(so):
                arc = os.path.join(self.t, name)
                proc = call(so, entry, line % (q(arc), q(src + '/'), q(lst)), self.x.env)
                self.assertEqual(self.cancel(proc, name), 'code 0x306')
                self.assertEqual(sorted(os.listdir(self.t)), ['list.tmp', 'src'])

    def test_cancel_update_keeps_the_archive_as_it_was(self):
        src = os.path.join(self.t, 'src')
        os.makedirs(src)
        with open(os.path.join(src, 'small.txt'), 'w') as f:
            f.write('small')
        base = os.path.join(self.t, 'arc')
        line = '-r -6  %s %s @%s'
        first = call('zip32j.so', 'Zip', line % (q(base), q(src + '/'),
                                                   q(list_file(self.t, ['small.txt']))),
                     quiet_env())
        self.assertEqual(code_of(first), 'code 0x0')
        with open(base + '.zip', 'rb') as f:
            before = f.read()
        random_file(os.path.join(src, 'big.bin'), 160)
        proc = call('zip32j.so', 'Zip', line % (q(base), q(src + '/'),
                                                  q(list_file(self.t, ['big.bin']))), self.x.env)
        self.assertEqual(self.cancel(proc, 'arc.zip'), 'code 0x306')
        with open(base + '.zip', 'rb') as f:
            self.assertEqual(f.read(), before)
        self.assertEqual(hidden_left(self.t), [])

    def test_cancel_parallel_zip_creation_leaves_nothing(self):
        # Blocks of the member are still being deflated on the workers when Cancel comes.
        src = os.path.join(self.t, 'src')
        random_file(os.path.join(src, 'big.bin'), 160)
        for i in range(50):
            with open(os.path.join(src, 'small%d.txt' % i), 'w') as f:
                f.write('small ' * i)
        lst = list_file(self.t, ['small%d.txt' % i for i in range(50)] + ['big.bin'])
        env = dict(self.x.env, BRENVIK_THREADS='2')
        proc = call('zip32j.so', 'Zip', '-r -9  %s %s @%s' % (
            q(os.path.join(self.t, 'arc')), q(src + '/'), q(lst)), env)
        self.assertEqual(self.cancel(proc, 'arc.zip'), 'code 0x306')
        self.assertEqual(sorted(os.listdir(self.t)), ['list.tmp', 'src'])
        self.assertEqual(hidden_left(self.t), [])

    def test_cancel_extraction_leaves_no_half_written_member(self):
        src = os.path.join(self.t, 'src')
        random_file(os.path.join(src, 'big.bin'), 120)
        arc = os.path.join(self.t, 'big.tar.bz2')
        subprocess.run('tar -cf - -C %s big.bin | lbzip2 -1 > %s' % (q(src), q(arc)), shell=True,
                       check=True)
        out = os.path.join(self.t, 'out')
        os.makedirs(out)
        proc = call('tar32.so', 'Tar', '-x  %s %s *' % (q(arc), q(out + '/')), self.x.env)
        self.assertEqual(self.cancel(proc, 'big.tar.bz2'), 'code 0x306')
        self.assertEqual(os.listdir(out), [])

    def test_cancelled_extraction_gives_its_folders_their_modes(self):
        src = os.path.join(self.t, 'src')
        random_file(os.path.join(src, 'open', 'group', 'big.bin'), 120)
        os.chmod(os.path.join(src, 'open'), 0o755)
        os.chmod(os.path.join(src, 'open', 'group'), 0o750)
        arc = os.path.join(self.t, 'folders.tar.bz2')
        subprocess.run('tar -cf - -C %s open | lbzip2 -1 > %s' % (q(src), q(arc)), shell=True,
                       check=True)
        out = os.path.join(self.t, 'out')
        os.makedirs(out)
        proc = call('tar32.so', 'Tar', '-x  %s %s *' % (q(arc), q(out + '/')), self.x.env)
        self.assertEqual(self.cancel(proc, 'folders.tar.bz2'), 'code 0x306')
        self.assertEqual(os.stat(os.path.join(out, 'open')).st_mode & 0o7777, 0o755)
        self.assertEqual(os.stat(os.path.join(out, 'open', 'group')).st_mode & 0o7777, 0o750)
        self.assertEqual(os.listdir(os.path.join(out, 'open', 'group')), [])

    def test_failure_reason_waits_for_ok(self):
        src = os.path.join(self.t, 'src')
        os.makedirs(src)
        for n in ('a.txt', 'b.txt'):
            with open(os.path.join(src, n), 'w') as f:
                f.write(n)
        arc = os.path.join(self.t, 'ab.tar')
        subprocess.run(['tar', '-cf', arc, '-C', src, 'a.txt', 'b.txt'], check=True)
        out = os.path.join(self.t, 'out')
        os.makedirs(out)
        with open(os.path.join(out, 'a.txt'), 'w') as f:
            f.write('mine')
        # A selection naming every member lands in the folder as it stands: a.txt is there.
        proc = call('tar32.so', 'Tar', '-x  %s %s ?*' % (q(arc), q(out + '/')), self.x.env)
        # Titled with the archive's name, which the user knows, not the library's.
        wid = self.x.window('^ab\\.tar$')
        self.assertIsNotNone(wid, 'no reason window titled ab.tar')
        self.assertEqual(self.x.xdotool('getwindowname', wid).strip(), 'ab.tar')
        self.x.shot(wid, 'ux-reason.png')
        time.sleep(0.5)
        self.assertIsNone(proc.poll(), 'the call returned before OK')
        self.x.key(wid, 'Return')
        self.assertEqual(code_of(proc), 'code 0x302')
        with open(os.path.join(out, 'a.txt')) as f:
            self.assertEqual(f.read(), 'mine')


@unittest.skipUnless(shutil.which('dbus-daemon'), 'needs dbus-daemon')
class Notification(unittest.TestCase):
    """A long job's notification, as a notification service on a bus of the test's own gets it."""

    def start(self, argv, env=None):
        proc = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                text=True)
        self.addCleanup(proc.stdout.close)
        self.addCleanup(proc.wait)
        self.addCleanup(proc.terminate)
        return proc

    def setUp(self):
        self.t = tempfile.mkdtemp(prefix='notify ')
        self.addCleanup(shutil.rmtree, self.t)
        bus = self.start(['dbus-daemon', '--session', '--nofork', '--print-address'])
        self.env = quiet_env(DBUS_SESSION_BUS_ADDRESS=bus.stdout.readline().strip())
        sink = self.start([SINK], self.env)
        self.lines = queue.Queue()
        threading.Thread(target=lambda: [self.lines.put(n.rstrip('\n')) for n in sink.stdout],
                         daemon=True).start()
        self.assertEqual(self.lines.get(timeout=10), 'ready')

    def notified(self, so, entry, line):
        self.assertEqual(code_of(call(so, entry, line, self.env), timeout=120), 'code 0x0')
        try:
            return self.lines.get(timeout=10)
        except queue.Empty:
            return None

    def test_packing_and_extracting_say_which_how_many_files_and_where(self):
        # A folder and its two files, each job long enough (over two seconds) to be announced.
        src = os.path.join(self.t, 'src')
        random_file(os.path.join(src, 'docs', 'big.bin'), 96)
        with open(os.path.join(src, 'docs', 'small.txt'), 'w') as f:
            f.write('small')
        arc = os.path.join(self.t, 'docs.tar.bz2')
        lst = list_file(self.t, ['docs/*'])
        self.assertEqual(self.notified('tar32.so', 'Tar', '-c  %s %s @%s' % (
            q(arc), q(src + '/'), q(lst))), 'Packed 2 files into %s\t' % arc)
        # Extracting this one is quick; a larger archive of the same tree is not.
        random_file(os.path.join(src, 'docs', 'big.bin'), 192)
        subprocess.run('tar -cf - -C %s docs | lbzip2 -1 > %s' % (q(src), q(arc)), shell=True,
                       check=True)
        out = os.path.join(self.t, 'out')
        os.makedirs(out)
        self.assertEqual(self.notified('tar32.so', 'Tar', '-x  %s %s *' % (q(arc), q(out + '/'))),
                         'Extracted 2 files into %s\t' % out)


class Terminal(unittest.TestCase):
    def setUp(self):
        self.t = tempfile.mkdtemp(prefix='progress ')
        src = os.path.join(self.t, 'src')
        random_file(os.path.join(src, 'big.bin'), 120)
        self.line = '-c  %s %s @%s' % (q(os.path.join(self.t, 'arc.tar.gz')), q(src + '/'),
                                       q(list_file(self.t, ['big.bin'])))

    def tearDown(self):
        shutil.rmtree(self.t)

    def test_one_line_redrawn_and_wiped_on_a_terminal(self):
        # No notification service: a success of over two seconds still returns at once.
        env = quiet_env(DBUS_SESSION_BUS_ADDRESS='unix:path=/nonexistent/bus')
        code, seen = terminal.run_on_terminal(DRIVER, [DRIVER, lib('tar32.so'), 'Tar', self.line],
                                              env)
        self.assertEqual(code, 0)
        self.assertIn(b'\r\x1b[Karc.tar.gz: ', seen)
        self.assertIn(b' MB of ', seen)
        self.assertGreater(seen.count(b'\r\x1b[K'), 2, 'redrawn in place')
        # Wiped before the driver prints its result.
        self.assertTrue(seen.endswith(b'\r\x1b[Kcode 0x0\r\n'), seen[-80:])

    def test_nothing_when_stderr_is_not_a_terminal(self):
        proc = call('tar32.so', 'Tar', self.line, quiet_env())
        out, err = proc.communicate(timeout=120)
        self.assertEqual(out, 'code 0x0\n')
        self.assertEqual(err, '')


if __name__ == '__main__':
    unittest.main()
