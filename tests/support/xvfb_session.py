#!/usr/bin/env python3
"""Runs a command under an X server of its own: xvfb_session.py WxHxD COMMAND...

The server picks a free display itself (-displayfd), so tests started at the
same moment never end up on one display, and, with no cookie file to write
(xauth may time out locking one on a loaded machine), it takes connections
from this machine only. Answers the command's exit code; when the command
fails, says whether the server still runs and prints what it said.
"""
import os
import subprocess
import sys
import tempfile


def main():
    if len(sys.argv) < 3:
        print("usage: xvfb_session.py WxHxD COMMAND...", file=sys.stderr)
        return 2
    screen, command = sys.argv[1], sys.argv[2:]
    read, write = os.pipe()
    messages = tempfile.TemporaryFile()
    # -noreset: a client that connects and leaves before the command's own
    # does not make the server start over under it.
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", screen, "-nolisten", "tcp",
                               "-noreset"], pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=messages)
    os.close(write)
    with os.fdopen(read) as numbers:
        display = numbers.readline().strip()  # written once the server takes connections
    if not display:
        server.wait()
        report(f"Xvfb did not start (exit {server.returncode})", messages)
        return 1
    env = dict(os.environ, DISPLAY=":" + display)
    env.pop("XAUTHORITY", None)
    try:
        code = subprocess.run(command, env=env).returncode
        if code != 0:
            state = "still runs" if server.poll() is None else f"ended with {server.returncode}"
            report(f"the command ended with {code} on :{display}, whose server {state}", messages)
        return code
    finally:
        server.terminate()
        try:
            server.wait(timeout=30)
        except subprocess.TimeoutExpired:
            server.kill()


def report(what, messages):
    messages.seek(0)
    said = messages.read().decode(errors="replace").strip()
    print(f"xvfb_session: {what}" + (f"; the server said:\n{said}" if said else ""), file=sys.stderr)


if __name__ == "__main__":
    sys.exit(main())
