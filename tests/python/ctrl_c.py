"""Ctrl-C pressed while a call of the test process runs.

The call holds the interpreter lock, so no thread of the test can act while
it runs: a child process watches a file the call writes and sends SIGINT
once the file has reached a size (the call has begun and is well under way).
"""

import contextlib
import os
import signal
import subprocess
import sys

WATCHER = r"""
import os, signal, sys
path, size, pid = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
print("watching", flush=True)
while True:
    try:
        if os.path.getsize(path) >= size:
            break
    except OSError:
        pass
os.kill(pid, signal.SIGINT)
"""


@contextlib.contextmanager
def ctrl_c_once(path, size):
    """Ctrl-C once `path` exists with at least `size` bytes. The handler raises
    KeyboardInterrupt inside the with-block only: a signal that came after it
    fails the test instead of ending the test run."""
    inside, arrived = [True], []

    def handler(signum, frame):
        arrived.append(inside[0])
        if inside[0]:
            raise KeyboardInterrupt

    previous = signal.signal(signal.SIGINT, handler)
    watcher = subprocess.Popen([sys.executable, "-c", WATCHER, str(path), str(size), str(os.getpid())],
                               stdout=subprocess.PIPE, text=True)
    try:
        assert watcher.stdout.readline() == "watching\n"
        yield
    finally:
        inside[0] = False
        watcher.wait()
        watcher.stdout.close()
        signal.signal(signal.SIGINT, previous)
    assert arrived == [True]
