"""Runs a program on a pseudo-terminal, as from a shell."""
import os
import pty


def run_on_terminal(program, argv, env, cwd=None, timeout=120):
    """Runs `program` with its standard streams on a new terminal; returns (exit code, output).
    A program still running after `timeout` seconds (waiting for input nobody gives) is killed
    and the call fails with what it had shown."""
    import select
    import signal
    import time
    pid, fd = pty.fork()
    if pid == 0:
        if cwd is not None:
            os.chdir(cwd)
        os.execve(program, argv, env)
    seen = b''
    end = time.time() + timeout
    while True:
        left = end - time.time()
        if left <= 0:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            os.close(fd)
            raise AssertionError('still running after %d s; it showed: %r' % (timeout, seen))
        ready, _, _ = select.select([fd], [], [], min(left, 1))
        if not ready:
            continue
        try:
            chunk = os.read(fd, 4096)
        except OSError:  # the terminal closes when the program ends
            break
        if not chunk:
            break
        seen += chunk
    _, status = os.waitpid(pid, 0)
    os.close(fd)
    return os.waitstatus_to_exitcode(status), seen


PROMPT = b'Password for '


def converse(program, argv, env, answers, cwd=None, timeout=60):
    """Runs `program` on a new terminal and answers each password prompt it shows with the next
    of `answers`: bytes are typed with Enter, None is the end of input (Ctrl-D), a callable is
    called with the program's pid instead. Returns (exit code, all it showed)."""
    import select
    import time
    pid, fd = pty.fork()
    if pid == 0:
        if cwd is not None:
            os.chdir(cwd)
        os.execve(program, argv, env)
    seen, answered, answers = b'', 0, list(answers)
    end = time.time() + timeout
    while time.time() < end:
        ready, _, _ = select.select([fd], [], [], 1)
        if not ready:
            continue
        try:
            chunk = os.read(fd, 4096)
        except OSError:
            break
        if not chunk:
            break
        seen += chunk
        # A prompt is answered once its line is complete up to the colon (other output, a
        # progress line, may come after it).
        while (seen.count(PROMPT) > answered and b': ' in seen[seen.rfind(PROMPT):] and
               answers):
            answered += 1
            a = answers.pop(0)
            if a is None:
                os.write(fd, b'\x04')
            elif callable(a):
                a(pid)
            else:
                os.write(fd, a + b'\n')
    else:
        os.kill(pid, 9)  # still waiting after the time given: a failure, never a hang
    _, status = os.waitpid(pid, 0)
    os.close(fd)
    return os.waitstatus_to_exitcode(status), seen
