#!/usr/bin/env python3
"""The real window end to end: the fixture program on the desktop shell,
driven through WebKitWebDriver (run on a display of its own, xvfb_session.py).

Checks: a page command and its reply, 50 native events in order, answers
given seconds after their call, a rejection
as the bare string, the shell's own refusals, the content-security policy
refusing inline scripts, navigation away refused, a video playing and seeking
through the asset scheme while a file that was not admitted is not served, a
second start handing over its arguments and ending with 0, and the end of the
driver's session ending the program.
"""
import argparse
import os
import shutil
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # no caches left in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from webdriver_client import (Driver, Failure, check, private_user_folders, report_failure,  # noqa: E402
                              wait_for, webdriver_session)


class FixtureDriver(Driver):
    def invoke(self, cmd, args=None):
        """The page's invoke: {"ok": value} or {"error": raw rejection}."""
        return self.run_async(
            "const done = arguments[arguments.length - 1];"
            "window.brova.invoke(arguments[0], arguments[1]).then("
            "  (value) => done({ok: value}), (error) => done({error}));",
            cmd, args or {})


def make_media(ffmpeg, folder):
    clip = os.path.join(folder, "clip #1 ñ.mp4")
    subprocess.run([ffmpeg, "-v", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc=duration=4:size=320x240:rate=25", "-pix_fmt", "yuv420p",
                    "-c:v", "libx264", "-g", "25", "-movflags", "+faststart", clip],
                   check=True, timeout=120)
    other = os.path.join(folder, "other.mp4")
    shutil.copyfile(clip, other)
    return clip, other


def asset_url(path):
    from urllib.parse import quote
    return "brova-asset://localhost" + quote(path, safe="/")


def scenario(driver, program, instance_dir, clip, other, pid_file):
    wait_for("the page to say it is ready", lambda: driver.run("return window.__ready === true;"))
    early = wait_for("the early event", lambda: driver.run("return window.__events[0] ?? null;"))
    check(early == {"name": "test://early", "payload": {"before": "ready"}},
          "an event emitted before the page was ready arrives once it is")

    check(driver.run("return [window.innerWidth, window.innerHeight];") == [1080, 720], "the window opens at 1080x720")
    driver.s("POST", "/window/rect", {"width": 500, "height": 400})
    time.sleep(0.5)
    small = driver.run("return [window.innerWidth, window.innerHeight];")
    check(small[0] >= 760 and small[1] >= 560, f"the window is not made smaller than 760x560 ({small})")
    driver.s("POST", "/window/rect", {"width": 1080, "height": 720})

    driver.click("#call")
    wait_for("the command's reply", lambda: driver.text("#reply") == "echo:hola")
    check(True, "a page command answers and the page shows the reply")

    answer = driver.invoke("test_emit", {"count": 50})
    check(answer == {"ok": 50}, f"test_emit answered {answer}")
    ticks = wait_for("50 events", lambda: (lambda got: got if len(got) >= 50 else None)(driver.run(
        "return window.__events.filter((e) => e.name === 'test://tick').map((e) => e.payload.i);")))
    check(ticks == list(range(50)), "50 native events arrive once each, in order")

    # Answers that come long after their call, when the page has been idle
    # for seconds (the web view drops its script context for messages after
    # about one) and newer calls were made since, each reach their own call,
    # and the page keeps answering.
    late = driver.run_async(
        "const done = arguments[arguments.length - 1];"
        "(async () => {"
        "  const calls = [];"
        "  for (let i = 0; i < 8; i++) {"
        "    calls.push(window.brova.invoke('test_later', {ms: 2500, tag: i}));"
        "    calls.push(window.brova.invoke('test_later', {ms: 1000 + 200 * i, tag: i}));"
        "    await new Promise((resolve) => setTimeout(resolve, 1300));"
        "  }"
        "  return (await Promise.all(calls)).map((answer) =>"
        "    [answer.tag, answer.streams.length, answer.streams[23].tags.title, answer.streams[0].disposition.default]);"
        "})().then((values) => done({values}), (error) => done({error: String(error)}));")
    check(late == {"values": [[i // 2, 24, "pista 23", True] for i in range(16)]},
          f"sixteen answers given 1 to 2.5 s late, many after newer calls, reach their calls whole: {late}")
    check(driver.invoke("test_echo", {"text": "after"}) == {"ok": "echo:after"}, "after late answers, the page still answers")

    driver.click("#reject")
    wait_for("the rejection", lambda: driver.text("#rejected") != "")
    check(driver.text("#rejected") == "string:error.missing", "a rejection reaches the page as the bare string")

    check(driver.invoke("no_such_command") == {"error": "Command no_such_command not found"},
          "an unknown command is refused by name")
    check(driver.invoke("plugin:window|set_size", {"width": 10}) ==
          {"error": "plugin:window|set_size not allowed"}, "shell operations beyond the granted ones are refused")
    monitors = driver.invoke("plugin:window|available_monitors")
    check("ok" in monitors and monitors["ok"][0]["size"] == {"width": 1280, "height": 800},
          f"the monitors list shows the screen: {monitors}")

    check(driver.invoke("plugin:window|set_fullscreen", {"value": True}) == {"ok": None}, "full screen is granted")
    sizes = []
    try:
        wait_for("the full-screen size", lambda: sizes.append(driver.run(
            "return [window.innerWidth, window.innerHeight, window.outerWidth, screen.width];")) or sizes[-1][:2] == [1280, 800],
            timeout=15)
    except Failure:
        raise Failure(f"full screen did not fill the screen: {sizes[-1]}")
    driver.invoke("plugin:window|set_fullscreen", {"value": False})
    wait_for("the window size again", lambda: driver.run("return window.innerWidth;") < 1280)
    check(True, "the page puts the window into full screen and back")
    check(driver.invoke("plugin:window|set_fullscreen", {"value": "yes"}).get("error", "").startswith("invalid args"),
          "a full-screen call without a boolean is refused")

    # Media through the asset scheme.
    check(driver.invoke("test_admit", {"path": clip}) == {"ok": True}, "the clip is admitted")
    driver.run("const v = document.createElement('video'); v.id = 'player'; v.muted = true;"
               "v.addEventListener('seeked', () => { window.__seeked = v.currentTime; });"
               "v.addEventListener('error', () => { window.__videoError = v.error.code; });"
               "v.src = arguments[0]; document.body.append(v); v.play();", asset_url(clip))
    state = {}

    def playing():
        state.update(driver.run(
            "const v = document.getElementById('player');"
            "return {time: v.currentTime, ready: v.readyState, network: v.networkState,"
            "        error: window.__videoError ?? null};"))
        return state["time"] > 0.3
    try:
        wait_for("the video to play", playing, timeout=90)
    except Failure:
        raise Failure(f"the admitted video does not play: {state}")
    check(True, "an admitted MP4 plays through the asset scheme")
    driver.run("document.getElementById('player').currentTime = 3.0;")
    seeked = wait_for("the seek", lambda: driver.run("return window.__seeked ?? null;"), timeout=60)
    check(abs(seeked - 3.0) < 0.5, f"the video seeks (to {seeked})")

    ranged = driver.run_async(
        "const done = arguments[arguments.length - 1];"
        "fetch(arguments[0], {headers: {Range: 'bytes=10-109'}}).then(async (r) => done({"
        "  status: r.status, range: r.headers.get('Content-Range'),"
        "  length: (await r.arrayBuffer()).byteLength})).catch((e) => done({failed: String(e)}));",
        asset_url(clip))
    size = os.path.getsize(clip)
    check(ranged == {"status": 206, "range": f"bytes 10-109/{size}", "length": 100},
          f"a Range request is answered with 206: {ranged}")

    driver.run("const v = document.createElement('video'); v.muted = true;"
               "v.addEventListener('error', () => { window.__otherError = v.error.code; });"
               "v.addEventListener('playing', () => { window.__otherPlayed = true; });"
               "v.src = arguments[0]; document.body.append(v); v.play().catch(() => {});", asset_url(other))
    wait_for("the refused video's error", lambda: driver.run("return window.__otherError ?? null;"), timeout=60)
    fetched = driver.run_async(
        "const done = arguments[arguments.length - 1];"
        "fetch(arguments[0]).then((r) => done({status: r.status}), (e) => done({failed: true}));",
        asset_url(other))
    check(driver.run("return window.__otherPlayed === undefined;") and fetched == {"status": 404},
          f"a file that was not admitted is not served ({fetched})")

    # Content-security policy and navigation.
    driver.s("POST", "/url", {"url": "brova://localhost/inline.html"})
    wait_for("the inline page", lambda: driver.run("return window.__ready === true;"))
    wait_for("a policy violation", lambda: driver.run("return window.__violations.length > 0;"))
    check(driver.run("return window.__inlineRan === undefined && window.__dynamicInlineRan === undefined;"),
          "inline scripts are refused and a securitypolicyviolation is seen")
    driver.run("location.href = 'https://example.com/';")
    time.sleep(1)  # give a (wrongly) allowed navigation the time to start
    check(driver.run("return location.href;") == "brova://localhost/inline.html", "navigation away is refused")

    driver.s("POST", "/url", {"url": "brova://localhost/index.html"})
    wait_for("the page again", lambda: driver.run("return window.__ready === true;"))

    # A second start hands over and ends with 0.
    second = subprocess.run([program, "--instance-dir", instance_dir, "second-start", "hola mundo"],
                            timeout=60, capture_output=True, text=True)
    check(second.returncode == 0, f"a second start ends with 0 ({second.returncode} {second.stderr})")
    hand_off = wait_for("the hand-off event", lambda: driver.run(
        "return window.__events.find((e) => e.name === 'test://hand-off')?.payload ?? null;"))
    check(hand_off["argv"][1:] == ["--instance-dir", instance_dir, "second-start", "hola mundo"]
          and hand_off["cwd"] == os.getcwd(), f"the running instance receives the arguments: {hand_off}")

    # An exit asked for with a code ends the program with that code.
    ended = subprocess.run([program, "--instance-dir", instance_dir + "-exit", "--exit-when-ready", "--exit-code", "7"],
                           timeout=300, capture_output=True, text=True)
    check(ended.returncode == 7 and ended.stdout.strip() == "ready", f"an exit with code 7 ends with 7 ({ended.returncode})")

    # A closed window whose exit request is refused is created again from its record.
    again = subprocess.run([program, "--instance-dir", instance_dir + "-again", "--recreate-once", "--exit-when-ready"],
                           timeout=300, capture_output=True, text=True)
    check(again.returncode == 0 and again.stdout.split() == ["ready", "ready"],
          f"a refused exit keeps the program, and the window comes back with a fresh page ({again.stdout!r})")

    pid = int(open(pid_file).read())
    driver.end_session()

    def gone():
        try:
            os.kill(pid, 0)
            return False
        except ProcessLookupError:
            return True
    wait_for("the program to end with the session", gone, timeout=60)
    check(True, "ending the driver's session ends the program")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--driver", required=True)
    parser.add_argument("--ffmpeg", required=True)
    parser.add_argument("--work", required=True)
    options = parser.parse_args()

    shutil.rmtree(options.work, ignore_errors=True)
    os.makedirs(options.work)
    work = os.path.abspath(options.work)
    env = dict(os.environ, **private_user_folders(work))
    instance_dir = os.path.join(work, "instance")
    pid_file = os.path.join(work, "fixture.pid")
    clip, other = make_media(options.ffmpeg, work)

    log_path = os.path.join(work, "driver.log")
    try:
        with webdriver_session(options.driver, options.program,
                               ["--automation", "--instance-dir", instance_dir, "--pid-file", pid_file],
                               log_path, env=env, driver_class=FixtureDriver) as driver:
            scenario(driver, options.program, instance_dir, clip, other, pid_file)
        print("all window checks passed")
        return 0
    except Failure as failure:
        report_failure(failure, log_path)
        return 1


if __name__ == "__main__":
    sys.exit(main())
