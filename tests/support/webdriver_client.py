"""A small WebDriver client for driving a program's window through
WebKitWebDriver (on a display of its own, xvfb_session.py), shared by the end-to-end scripts and the
desktop benchmark. Scripts import it by path:

    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "<to>/tests/support"))
    from webdriver_client import Failure, check, webdriver_session, ...
"""
import argparse
import base64
import contextlib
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

ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


class Failure(Exception):
    pass


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listens_on(pid, port):
    """Whether process `pid` holds a socket listening on `port`: a port found
    free may be taken by another test's server before ours binds it, and that
    server would answer in ours' place."""
    inodes = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as rows:
                next(rows)
                for row in rows:
                    fields = row.split()
                    if fields[3] == "0A" and int(fields[1].rsplit(":", 1)[1], 16) == port:
                        inodes.add(f"socket:[{fields[9]}]")
        except OSError:
            continue
    try:
        fds = os.listdir(f"/proc/{pid}/fd")
    except OSError:
        return False
    for fd in fds:
        try:
            if os.readlink(f"/proc/{pid}/fd/{fd}") in inodes:
                return True
        except OSError:
            continue
    return False


def wait_for(what, check, timeout=60.0, interval=0.1):
    """Polls `check` until it returns something true, and returns that."""
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        last = check()
        if last:
            return last
        time.sleep(interval)
    raise Failure(f"timed out waiting for {what} (last: {last!r})")


def check(condition, message):
    if not condition:
        raise Failure(message)
    print(f"ok: {message}", flush=True)


def private_user_folders(work):
    """The per-user folder variables pointing into `work` (created owner-only).
    The runtime folder's name is short: the single-instance socket lives there."""
    folders = {}
    for name, sub in [("XDG_DATA_HOME", "data"), ("XDG_CACHE_HOME", "cache"), ("XDG_CONFIG_HOME", "config"),
                      ("XDG_RUNTIME_DIR", "run")]:
        folders[name] = os.path.join(work, sub)
        os.makedirs(folders[name], mode=0o700, exist_ok=True)
    return folders


class Driver:
    """One WebDriver server and, once started, one session on it."""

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
        except OSError as error:  # refused, reset or timed out
            raise Failure(f"{method} {path}: {error}")

    def ready(self):
        try:
            return self.request("GET", "/status", timeout=5)["value"]["ready"]
        except Exception:
            return False

    def start_session(self, binary, args, script_timeout_ms):
        created = self.request("POST", "/session", {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": list(args)}}}})
        self.session = created["value"]["sessionId"]
        self.s("POST", "/timeouts", {"script": script_timeout_ms})

    def end_session(self, timeout=120):
        session, self.session = self.session, None
        self.request("DELETE", f"/session/{session}", timeout=timeout)

    def s(self, method, path, body=None, timeout=120):
        return self.request(method, f"/session/{self.session}{path}", body, timeout)["value"]

    def run(self, script, *args):
        return self.s("POST", "/execute/sync", {"script": script, "args": list(args)})

    def run_async(self, script, *args):
        return self.s("POST", "/execute/async", {"script": script, "args": list(args)})

    def click(self, selector):
        found = self.s("POST", "/element", {"using": "css selector", "value": selector})
        self.s("POST", f"/element/{found[ELEMENT]}/click", {})

    def press(self, selector):
        """A click through the element's own click(): WebDriver's pointer click
        misses in a zoomed window."""
        found = self.run("const e = document.querySelector(arguments[0]); if (e) e.click(); return !!e;", selector)
        if not found:
            raise Failure(f"nothing to press at {selector}")

    def text(self, selector):
        return self.run("return document.querySelector(arguments[0]).textContent;", selector)


class BridgeDriver(Driver):
    """A driver that also calls the program's commands the way the page does."""

    def invoke(self, cmd, args=None):
        """The bridge's envelope: {"ok": true, "value": …} or {"ok": false, "error": …}."""
        # Posted only once the page's bridge is there: an answer the host
        # promises for later is handed to that bridge, and a page still
        # loading would lose it.
        return self.s("POST", "/execute/async", {"script": (
            "const done = arguments[arguments.length - 1];"
            "const cmd = arguments[0], args = arguments[1];"
            "const post = () => window.webkit.messageHandlers.brova.postMessage({cmd, args})"
            "  .then(window.__brovaEnvelope).then(done, (e) => done({thrown: String(e)}));"
            "const ready = () => typeof window.__brovaEnvelope === 'function' ? post() : setTimeout(ready, 20);"
            "ready();"),
            "args": [cmd, {} if args is None else args]})

@contextlib.contextmanager
def webdriver_session(driver_binary, program, args, log_path, env=None, script_timeout_ms=60000,
                      driver_class=Driver):
    """Starts the WebDriver server (its output to `log_path`) and a session
    running `program` with `args`; ends both, whatever happens."""
    with open(log_path, "w") as log:
        # A server that lost its port to another exits: it starts again on another.
        for _ in range(5):
            port = free_port()
            server = subprocess.Popen([driver_binary, f"--port={port}"], stdout=log, stderr=subprocess.STDOUT,
                                      env=env, start_new_session=True)
            if wait_for("the driver's port", lambda: server.poll() is not None or listens_on(server.pid, port),
                        timeout=60) and server.poll() is None:
                break
        driver = driver_class(port)
        try:
            wait_for("the driver", driver.ready, timeout=60)
            driver.start_session(program, args, script_timeout_ms)
            yield driver
        finally:
            if driver.session:
                try:
                    driver.end_session(timeout=30)
                except Exception:
                    pass
            server.terminate()
            try:
                server.wait(timeout=20)
            except subprocess.TimeoutExpired:
                server.kill()
                server.wait(timeout=20)


def report_failure(failure, log_path):
    """Prints the failed check and the end of the WebDriver server's output."""
    print(f"FAILED: {failure}", file=sys.stderr)
    with open(log_path, errors="replace") as text:
        sys.stderr.write(text.read()[-4000:])


def program_env(work):
    """The environment of a program run in `work`: Spanish, private user folders there, which also hold the
    single-instance socket (a later start with it hands its arguments to that run)."""
    return dict(os.environ, HOME=work, NO_AT_BRIDGE="1", GDK_BACKEND="x11", LANGUAGE="es",
                **private_user_folders(work))


def program_session(driver_binary, program, work, log_path, driver_class=None):
    """One run of the program in `work` (program_env); a second session on the same
    work folder is a restart that finds what the first one stored."""
    env = program_env(work)
    return webdriver_session(driver_binary, program, ["--automation"], log_path, env=env,
                             driver_class=driver_class or Driver)


def run_program_checks(program, driver_binary, checks, passed, prefix, driver_class=None):
    """Starts the program (Spanish, private user folders in a fresh short work
    folder, which holds the single-instance socket) under WebKitWebDriver and
    runs checks(driver, work). Returns the exit code for the script."""
    work = tempfile.mkdtemp(prefix=prefix)
    log_path = os.path.join(work, "driver.log")

    def run():
        with program_session(driver_binary, program, work, log_path, driver_class) as driver:
            checks(driver, work)
    return script_result(run, passed, work, log_path)


def script_result(run, passed, work, log_path):
    """Runs a script's checks: prints `passed`, or the failed check and the
    end of the WebDriver server's output; removes the work folder. Returns the
    exit code for the script."""
    try:
        run()
        print(passed)
        return 0
    except Failure as failure:
        report_failure(failure, log_path)
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


# The trim page's end handle as a mouse drags it: the handle, the timeline (which receives the moves and the
# release), the pieces row's box, the pointer's start and `event(type, x)` making the pointer events.
TRIM_END_DRAG = """
const handle = document.querySelector('.trim .handle.end');
const montage = document.querySelector('.trim .montage');
const track = document.querySelector('.trim .track').getBoundingClientRect();
const grip = handle.getBoundingClientRect();
const y = grip.top + grip.height / 2;
const from = grip.left + grip.width / 2;
const event = (type, x) => new PointerEvent(type, {bubbles: true, cancelable: true, pointerId: 1, pointerType: 'mouse',
  isPrimary: true, button: 0, buttons: type === 'pointerup' ? 0 : 1, clientX: x, clientY: y});
"""


# Collects page errors from the moment it runs (the page has loaded by then).
_WATCH_PAGE = """
window.__e2eErrors = window.__e2eErrors || [];
if (!window.__e2eWatching) {
  window.__e2eWatching = true;
  window.addEventListener('error', (e) => window.__e2eErrors.push('error: ' + e.message));
  window.addEventListener('unhandledrejection', (e) => window.__e2eErrors.push('rejection: ' + String(e.reason)));
  document.addEventListener('securitypolicyviolation', (e) => window.__e2eErrors.push('policy: ' + e.effectiveDirective));
}
"""


def watch_page_errors(driver):
    """Starts collecting the page's errors and policy violations."""
    driver.run(_WATCH_PAGE)


def check_no_page_errors(driver):
    errors = driver.run("return window.__e2eErrors;")
    check(errors == [], f"no page error or policy violation ({errors})")


def make_test_video(folder, name, size="320x240", seconds=3):
    """A test-card MP4 with a tone, `seconds` long, named `name` in `folder`."""
    path = os.path.join(folder, name)
    subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", f"testsrc2=size={size}:rate=25:duration={seconds}",
                    "-f", "lavfi", "-i", f"sine=frequency=440:duration={seconds}", "-c:v", "libx264",
                    "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", path], check=True)
    return path


def press_key(driver, key, held=None):
    """One key pressed and released through the driver's input actions (with `held` down around it),
    to whatever has the focus."""
    keys = [{"type": "keyDown", "value": key}, {"type": "keyUp", "value": key}]
    if held:
        keys = [{"type": "keyDown", "value": held}, *keys, {"type": "keyUp", "value": held}]
    driver.s("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": keys}]})
    driver.s("DELETE", "/actions")


def save_screenshot(driver, folder, name):
    """The window as a PNG named `name` in `folder`; nothing without a folder."""
    if not folder:
        return
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name + ".png"), "wb") as out:
        out.write(base64.b64decode(driver.s("GET", "/screenshot")))


def page_script_main(scenario, passed, prefix, driver_class=None, with_program=False):
    """The command line of a page script (--program, --driver, --shots): runs
    scenario(driver, work, shots) in the program (with `with_program`,
    scenario(driver, work, shots, program), for a script that starts it again
    itself) and returns the exit code."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--driver", required=True)
    parser.add_argument("--shots", default="")
    options = parser.parse_args()
    extra = (options.program,) if with_program else ()
    return run_program_checks(options.program, options.driver,
                              lambda driver, work: scenario(driver, work, options.shots, *extra),
                              passed, prefix, driver_class)


@contextlib.contextmanager
def sound_server(env, source):
    """A private PulseAudio server (under env's XDG_RUNTIME_DIR) with the
    given source module (its arguments included) and a null output, for the
    length of the block."""
    subprocess.run(["pulseaudio", "-n", "--daemonize=yes", "--exit-idle-time=-1", "--log-target=stderr",
                    f"--load={source}", "--load=module-null-sink sink_name=brova_test_out",
                    "--load=module-native-protocol-unix"],
                   env=env, check=True, stderr=subprocess.DEVNULL, timeout=60)
    try:
        wait_for("the sound server", lambda: subprocess.run(["pactl", "info"], env=env, capture_output=True)
                 .returncode == 0, timeout=30)
        yield
    finally:
        subprocess.run(["pulseaudio", "--kill"], env=env, timeout=30)
