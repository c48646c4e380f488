#!/usr/bin/env python3
"""The program end to end through its real page bridge: started by
WebKitWebDriver under Xvfb, commands sent the way the page sends them
(window.webkit.messageHandlers.brova.postMessage({cmd, args})).

Checks: ui_scale answers the window's scale and zoom; the page lays itself
out on 1520 page pixels once the window is wide enough, and follows a
resize; an unknown name and a case variant are refused by name; a command
of a registered group answers; a missing argument gets the wrapped text.
"""
import argparse
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request


class Failure(Exception):
    pass


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, check, timeout=60.0):
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        last = check()
        if last:
            return last
        time.sleep(0.1)
    raise Failure(f"timed out waiting for {what} (last: {last!r})")


def check(condition, message):
    if not condition:
        raise Failure(message)
    print(f"ok: {message}", flush=True)


class Driver:
    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"
        self.session = None

    def request(self, method, path, body=None, timeout=120):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as response:
                return json.loads(response.read() or b"null")
        except urllib.error.HTTPError as error:
            raise Failure(f"{method} {path}: {error.code} {error.read()[:500]!r}")

    def s(self, method, path, body=None):
        return self.request(method, f"/session/{self.session}{path}", body)["value"]

    def run(self, script, *args):
        return self.s("POST", "/execute/sync", {"script": script, "args": list(args)})

    def invoke(self, cmd, args=None):
        """The bridge's envelope: {"ok": true, "value": …} or {"ok": false, "error": …}."""
        return self.s("POST", "/execute/async", {"script": (
            "const done = arguments[arguments.length - 1];"
            "window.webkit.messageHandlers.brova.postMessage({cmd: arguments[0], args: arguments[1]})"
            "  .then(done, (e) => done({thrown: String(e)}));"), "args": [cmd, {} if args is None else args]})


def status_ready(driver):
    try:
        return driver.request("GET", "/status", timeout=5)["value"]["ready"]
    except Exception:
        return False


def scenario(driver):
    answer = driver.invoke("ui_scale")
    check(answer == {"ok": True, "value": {"scale": 1.0, "zoom": 0.85}},
          f"ui_scale at the start width answers scale 1 and zoom 0.85 ({answer})")

    driver.s("POST", "/window/rect", {"width": 1900, "height": 900})
    wait_for("the zoom to follow the resize",
             lambda: driver.invoke("ui_scale").get("value", {}).get("zoom") == 1.25, timeout=30)
    width = wait_for("the page width", lambda: driver.run("return window.innerWidth;") == 1520 or None, timeout=30)
    check(width, "a 1900-pixel window lays the page out on 1520 page pixels")

    check(driver.invoke("Task_open") == {"ok": False, "error": "Command Task_open not found"},
          "an unknown name is refused by name")
    check(driver.invoke("ui_scale ") == {"ok": False, "error": "Command ui_scale  not found"},
          "a name with a trailing blank is not the command")

    settings = driver.invoke("settings_get", {"unread": 1})
    check(settings.get("ok") is True and isinstance(settings.get("value"), dict),
          f"settings_get answers the settings record ({str(settings)[:200]})")
    missing = driver.invoke("settings_set")
    check(missing == {"ok": False, "error": "invalid args `value` for command `settings_set`: "
                                            "command settings_set missing required key value"},
          f"a missing argument is named with the wrapped text ({missing})")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--driver", required=True)
    options = parser.parse_args()

    # Short: the single-instance socket lives under XDG_RUNTIME_DIR.
    work = tempfile.mkdtemp(prefix="bpe-")
    env = dict(os.environ, HOME=work, NO_AT_BRIDGE="1", GDK_BACKEND="x11")
    for name, sub in [("XDG_DATA_HOME", "data"), ("XDG_CACHE_HOME", "cache"), ("XDG_CONFIG_HOME", "config"),
                      ("XDG_RUNTIME_DIR", "run")]:
        env[name] = os.path.join(work, sub)
        os.makedirs(env[name], mode=0o700, exist_ok=True)

    port = free_port()
    log_path = os.path.join(work, "driver.log")
    log = open(log_path, "w")
    driver_process = subprocess.Popen([options.driver, f"--port={port}"], stdout=log, stderr=subprocess.STDOUT,
                                      env=env, start_new_session=True)
    driver = Driver(port)
    ok = False
    try:
        wait_for("the driver", lambda: status_ready(driver), timeout=60)
        created = driver.request("POST", "/session", {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": options.program, "args": ["--automation"]}}}})
        driver.session = created["value"]["sessionId"]
        driver.s("POST", "/timeouts", {"script": 60000})
        scenario(driver)
        print("all program checks passed")
        ok = True
    except Failure as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        log.flush()
        with open(log_path) as text:
            sys.stderr.write(text.read()[-4000:])
    finally:
        if driver.session:
            try:
                driver.request("DELETE", f"/session/{driver.session}", timeout=30)
            except Exception:
                pass
        driver_process.terminate()
        try:
            driver_process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            driver_process.kill()
        log.close()
        shutil.rmtree(work, ignore_errors=True)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
