"""A private Xvfb server for window tests, driven with xdotool."""
import os
import subprocess
import time


class Display:
    """Starts Xvfb on a free display; `env` is `base_env` with DISPLAY naming it."""

    def __init__(self, base_env, shots=None, screen='1024x768x24'):
        r, w = os.pipe()
        self.proc = subprocess.Popen(['Xvfb', '-displayfd', str(w), '-screen', '0', screen,
                                      '-nolisten', 'tcp'], pass_fds=[w],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        number = b''
        while not number.endswith(b'\n'):
            chunk = os.read(r, 16)
            if not chunk:
                break
            number += chunk
        os.close(r)
        self.env = dict(base_env, DISPLAY=':' + number.decode().strip())
        self.shots = shots

    def close(self):
        self.proc.terminate()
        self.proc.wait()

    def xdotool(self, *args):
        return subprocess.run(['xdotool', *args], env=self.env, capture_output=True,
                              text=True).stdout

    def window(self, name, timeout=60):
        """The newest visible window whose name holds `name`, once drawn; None after timeout."""
        end = time.time() + timeout
        while time.time() < end:
            ids = self.xdotool('search', '--onlyvisible', '--name', name).split()
            if ids:
                time.sleep(0.4)  # drawn
                return ids[-1]
            time.sleep(0.1)
        return None

    def geometry(self, wid):
        g = dict(line.split('=') for line in
                 self.xdotool('getwindowgeometry', '--shell', wid).split())
        return int(g['X']), int(g['Y']), int(g['WIDTH']), int(g['HEIGHT'])

    def click(self, wid, from_right, from_bottom):
        x, y, w, h = self.geometry(wid)
        self.xdotool('mousemove', str(x + w - from_right), str(y + h - from_bottom))
        self.xdotool('click', '1')

    def shot(self, wid, name):
        """Keeps a picture of the window in the shots folder, when one was given."""
        if self.shots:
            subprocess.run(['import', '-window', wid, os.path.join(self.shots, name)],
                           env=self.env, check=True)
