#!/usr/bin/env python3
"""Records browser_recording.js's canvas and sound with headless Chromium's
MediaRecorder, as VP8 and VP9 with Opus in WebM, and stops the whole
browser for a moment (--stop seconds) at the times asked, as a busy machine
does: the recorder then writes a hole in both tracks, the times after it
kept.

  browser_recording.py --seconds 16 --stop 0.06 --stall 7.36 --stall 10.05 VP8.webm VP9.webm

Stall times count from the recording's start. Chromium is Debian's, driven
over its debugging pipe, with a fresh profile in the outputs' folder.
"""
import argparse
import base64
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

CHROMIUM = "/usr/bin/chromium"
PAGE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "browser_recording.js")
TYPES = ["video/webm;codecs=vp8,opus", "video/webm;codecs=vp9,opus"]
DEADLINE = 180    # seconds the whole recording may take, on a loaded machine too


class Browser:
    """Chromium with its debugging pipe: requests in on fd 3, answers out on fd 4."""

    def __init__(self, profile):
        to_browser, self._write = os.pipe()
        self._read, from_browser = os.pipe()

        def pipes_as_3_and_4():
            os.dup2(to_browser, 3)
            os.dup2(from_browser, 4)

        # A session of its own: its process group is every process of the
        # browser (renderer, audio, GPU), to stop and end together.
        self.process = subprocess.Popen(
            [CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--autoplay-policy=no-user-gesture-required", f"--user-data-dir={profile}", "--remote-debugging-pipe",
             "about:blank"],
            pass_fds=(3, 4), preexec_fn=pipes_as_3_and_4, start_new_session=True,
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(to_browser)
        os.close(from_browser)
        self._pending = b""
        self._last_id = 0
        self.session = None

    def send(self, method, params=None):
        self._last_id += 1
        message = {"id": self._last_id, "method": method, "params": params or {}}
        if self.session:
            message["sessionId"] = self.session
        os.write(self._write, json.dumps(message).encode() + b"\0")
        return self._last_id

    def receive(self):
        while b"\0" not in self._pending:
            chunk = os.read(self._read, 1 << 20)
            if not chunk:
                raise RuntimeError("Chromium ended")
            self._pending += chunk
        message, self._pending = self._pending.split(b"\0", 1)
        return json.loads(message)

    def answer(self, request, on_event=None):
        while True:
            message = self.receive()
            if message.get("id") == request:
                if "error" in message:
                    raise RuntimeError(f"Chromium refused: {message['error']}")
                return message["result"]
            if on_event and "method" in message:
                on_event(message)

    def call(self, method, params=None):
        return self.answer(self.send(method, params))

    def stop_for(self, seconds):
        os.killpg(self.process.pid, signal.SIGSTOP)
        try:
            time.sleep(seconds)
        finally:
            os.killpg(self.process.pid, signal.SIGCONT)

    def end(self):
        try:
            os.killpg(self.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.process.wait()


def record(browser, seconds, stalls, stop):
    targets = browser.call("Target.getTargets")["targetInfos"]
    page = next(target for target in targets if target["type"] == "page")
    browser.session = browser.call("Target.attachToTarget", {"targetId": page["targetId"], "flatten": True})["sessionId"]
    browser.call("Runtime.enable")
    browser.call("Runtime.addBinding", {"name": "recordingStarted"})
    with open(PAGE) as script:
        browser.call("Runtime.evaluate", {"expression": script.read()})

    stalled = []

    def stall_from(start):
        for at in stalls:
            time.sleep(max(0.0, start + at - time.monotonic()))
            browser.stop_for(stop)
            stalled.append(at)

    stalling = None

    def started(event):
        nonlocal stalling
        if event["method"] == "Runtime.bindingCalled" and stalling is None:
            stalling = threading.Thread(target=stall_from, args=(time.monotonic(),), daemon=True)
            stalling.start()

    request = browser.send("Runtime.evaluate", {"expression": f"record({json.dumps(TYPES)}, {seconds})",
                                                "awaitPromise": True, "returnByValue": True})
    result = browser.answer(request, started)
    if stalling:
        stalling.join()
    if "exceptionDetails" in result:
        raise RuntimeError(f"the page failed: {result['exceptionDetails']}")
    if stalled != stalls:
        raise RuntimeError(f"stalled at {stalled} of {stalls}")
    return [base64.b64decode(file) for file in result["result"]["value"]]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seconds", type=float, required=True)
    parser.add_argument("--stop", type=float, default=0.1)
    parser.add_argument("--stall", type=float, action="append", default=[])
    parser.add_argument("vp8")
    parser.add_argument("vp9")
    args = parser.parse_args()
    profile = tempfile.mkdtemp(prefix=".chromium-", dir=os.path.dirname(os.path.abspath(args.vp8)))
    browser = Browser(profile)
    # A browser that hangs (stopped, or waiting on the machine) ends the run.
    signal.signal(signal.SIGALRM, lambda *_: sys.exit(f"the recording took over {DEADLINE} s"))
    signal.alarm(DEADLINE)
    try:
        files = record(browser, args.seconds, sorted(args.stall), args.stop)
    finally:
        signal.alarm(0)
        browser.end()
        shutil.rmtree(profile, ignore_errors=True)
    for path, data in zip([args.vp8, args.vp9], files):
        with open(path, "wb") as out:
            out.write(data)


if __name__ == "__main__":
    main()
