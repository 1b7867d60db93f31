"""Runs a program on a pseudo-terminal, as from a shell."""
import os
import pty


def run_on_terminal(program, argv, env, cwd=None):
    """Runs `program` with its standard streams on a new terminal; returns (exit code, output)."""
    pid, fd = pty.fork()
    if pid == 0:
        if cwd is not None:
            os.chdir(cwd)
        os.execve(program, argv, env)
    seen = b''
    while True:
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
