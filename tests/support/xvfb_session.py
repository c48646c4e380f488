#!/usr/bin/env python3
"""Runs a command under an X server of its own: xvfb_session.py WxHxD COMMAND...

The server picks a free display itself (-displayfd), so tests started at the
same moment never end up on one display, and, with no cookie file to write
(xauth may time out locking one on a loaded machine), it takes connections
from this machine only. Answers the command's exit code.
"""
import os
import subprocess
import sys


def main():
    if len(sys.argv) < 3:
        print("usage: xvfb_session.py WxHxD COMMAND...", file=sys.stderr)
        return 2
    screen, command = sys.argv[1], sys.argv[2:]
    read, write = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", screen, "-nolisten", "tcp"],
                              pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as numbers:
        display = numbers.readline().strip()  # written once the server takes connections
    if not display:
        print("xvfb_session: Xvfb did not start", file=sys.stderr)
        server.wait()
        return 1
    env = dict(os.environ, DISPLAY=":" + display)
    env.pop("XAUTHORITY", None)
    try:
        return subprocess.run(command, env=env).returncode
    finally:
        server.terminate()
        try:
            server.wait(timeout=30)
        except subprocess.TimeoutExpired:
            server.kill()


if __name__ == "__main__":
    sys.exit(main())
