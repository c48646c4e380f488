#!/usr/bin/env python3
"""Dragging a trim handle across a 1-hour file's timeline in the real window
(run under xvfb-run):

  xvfb-run -a --server-args="-screen 0 1600x1000x24" python3 bench/trim_drag_bench.py --build build

The program runs through WebKitWebDriver with fresh user folders; a generated
1-hour MP4 (small picture, with sound) is dropped on the window and its trim
page opened, with its frames and waveform drawn; the drag starts once the
page is quiet (animation frames at the display's refresh interval). The end
handle is then pressed and moved from the right end of the timeline to its
left end, one pointer move per animation frame, as a mouse delivers them.
The drag is undone (Ctrl+Z) and made again, three drags in all (--passes),
the page quiet before each; the figures of all the drags are taken together,
as the 95th percentile of one drag rests on its 15 slowest frames.
Reported:

- refresh interval: animation frames of the quiet page, the floor of any
  frame interval (16.7 ms at 60 Hz);
- presentation floor: frame intervals while a 4-pixel square moves each frame
  and nothing else changes: what showing any change costs this window; and
  the frame work of each of those moves, measured as in the drag: the least
  any frame that changes something costs here, whatever the page does;
- frame interval: between consecutive animation frames during the drag;
- frame work: from a pointer move until the rendering update of the frame
  that shows it has finished on the page's thread (script, style, layout, the
  recording of its paint and the hand-over to the compositor; WebKit rasters
  tiles and composites on threads of their own), the time a frame costs. It is
  timed by a timer set in that animation frame: the timer fires as soon as
  the rendering update returns;
- the same frames timed by a message posted on a channel in that animation
  frame, as this bench did before: WebKit passes such a message through its
  network process and back, so that figure adds a round trip between
  processes, which here waits behind the compositor's software GL;
- update time: from a pointer move until its changes are in the page and laid
  out (script, style and layout of one step);
- the machine's load around the drag, as figures from a loaded machine are
  only comparable with figures taken beside them.

Aim: the 95th percentile of the frame work at most 10 ms, so that every move
fits in one frame with room to spare. The presentation floor is the window's
own cost on this machine (no graphics device: GL is llvmpipe under Xvfb) and
is reported beside it, not counted in it. The program keeps llvmpipe to a
thread for every two CPUs, so that its threads leave the page's thread a CPU;
LP_NUM_THREADS set in the bench's environment overrides that, e.g. =8 on this
8-CPU machine for llvmpipe's own default, to compare.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # no caches left in the source tree
here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "support"))
from webdriver_client import TRIM_END_DRAG, private_user_folders, wait_for, webdriver_session  # noqa: E402

HOUR = 3600

# How long a frame's work took, posted during the animation frame that made the change; see the module text. The
# timer's time is the frame work; the message's, the earlier measure that adds a round trip between processes.
FRAME_PROBES = """
const works = [];
const relays = [];
const sent = [];
const relay = new MessageChannel();
relay.port1.onmessage = () => relays.push(performance.now() - sent.shift());
const probe = (since) => {
  setTimeout(() => works.push(performance.now() - since), 0);
  sent.push(since);
  relay.port2.postMessage(0);
};"""

# One pointer move per animation frame; resolves with the frame intervals and step times.
DRAG = """
const done = arguments[arguments.length - 1];
const steps = arguments[0];
""" + TRIM_END_DRAG + """
const to = track.left + track.width * 0.02;
const frames = [];
const updates = [];
""" + FRAME_PROBES + """
let step = 0;
let last = null;
handle.dispatchEvent(event('pointerdown', from));
const frame = (now) => { try {
  if (last !== null) frames.push(now - last);
  last = now;
  if (step > steps) {
    montage.dispatchEvent(event('pointerup', to));
    done({frames, updates, works, relays, end: Number(document.querySelector('.trim .handle.end').getAttribute('aria-valuenow'))});
    return;
  }
  const x = from + (to - from) * (step / steps);
  step += 1;
  const begin = performance.now();
  montage.dispatchEvent(event('pointermove', x));
  probe(begin);
  // The page applies its changes in a microtask; read the layout after them.
  queueMicrotask(() => queueMicrotask(() => {
    void document.querySelector('.trim .montage').getBoundingClientRect();
    updates.push(performance.now() - begin);
  }));
  requestAnimationFrame(frame);
} catch (error) { done({error: String(error)}); } };
requestAnimationFrame(frame);"""

# The trim page's undo key.
UNDO = "document.body.dispatchEvent(new KeyboardEvent('keydown', {key: 'z', ctrlKey: true, bubbles: true, cancelable: true}));"

# Frame intervals while a small square moves each frame, over the page and nothing else, and the frame work of
# each of those moves, measured as in the drag.
SQUARE = """
const done = arguments[arguments.length - 1];
const square = document.createElement('div');
square.style.cssText = 'position:fixed;top:0;left:0;width:4px;height:4px;background:red;z-index:1000';
document.body.append(square);
const frames = [];
""" + FRAME_PROBES + """
let last = null;
const frame = (now) => {
  if (last !== null) frames.push(now - last);
  last = now;
  if (frames.length >= 200) {
    square.remove();
    done({frames, works, relays});
    return;
  }
  const begin = performance.now();
  square.style.left = (frames.length % 100) + 'px';
  probe(begin);
  requestAnimationFrame(frame);
};
requestAnimationFrame(frame);"""

# Resolves with the last intervals once 30 animation frames in a row come at the refresh interval.
QUIET = """
const done = arguments[arguments.length - 1];
const calm = [];
let last = null;
let count = 0;
const frame = (now) => {
  if (last !== null) {
    const interval = now - last;
    if (interval <= 18) calm.push(interval); else calm.length = 0;
  }
  last = now;
  count += 1;
  if (calm.length >= 30 || count > 3000) done(calm);
  else requestAnimationFrame(frame);
};
requestAnimationFrame(frame);"""


def make_long_video(folder):
    path = os.path.join(folder, "una hora.mp4")
    subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", f"testsrc2=size=320x180:rate=5:duration={HOUR}",
                    "-f", "lavfi", "-i", f"sine=frequency=300:duration={HOUR}:sample_rate=22050",
                    "-c:v", "libx264", "-preset", "ultrafast", "-g", "50", "-pix_fmt", "yuv420p",
                    "-c:a", "aac", "-b:a", "32k", "-shortest", path], check=True)
    return path


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, max(0, round(p / 100 * (len(ordered) - 1))))]


def describe(name, values):
    return (f"{name}: p50 {statistics.median(values):.1f} ms, p95 {percentile(values, 95):.1f} ms, "
            f"max {max(values):.1f} ms (n={len(values)})")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--driver", default="/usr/bin/WebKitWebDriver")
    parser.add_argument("--steps", type=int, default=300)
    parser.add_argument("--passes", type=int, default=3, help="drags, each undone before the next")
    options = parser.parse_args()
    program = os.path.abspath(os.path.join(options.build, "bin", "brova"))
    with tempfile.TemporaryDirectory(prefix="btd-") as work:
        video = make_long_video(work)
        env = dict(os.environ, HOME=work, NO_AT_BRIDGE="1", GDK_BACKEND="x11", **private_user_folders(work))
        with webdriver_session(options.driver, program, ["--automation"], os.path.join(work, "driver.log"),
                               env=env, script_timeout_ms=120000) as driver:
            wait_for("the home view", lambda: driver.run("return !!document.querySelector('[data-view=\"home\"]');"))
            driver.run("window.__brovaEvent('brova://drag-drop', {paths: [arguments[0]], position: {x: 2, y: 2}});", video)
            wait_for("the file page", lambda: driver.run(
                "return !!document.querySelector('section.page.front [data-drop-task=\"trim\"]');"), timeout=120)
            # A click on the tile itself: the window's zoom would move WebDriver's pointer off it.
            driver.run("document.querySelector('section.page.front [data-drop-task=\"trim\"]').click();")
            wait_for("the frames", lambda: driver.run(
                "return [...document.querySelectorAll('.trim .track .cell img')].length >= 6;"), timeout=180)
            wait_for("the waveform", lambda: driver.run(
                "return !!document.querySelector('.trim .lane.orig svg path[d^=\"M\"]');"), timeout=180)
            quiet = driver.run_async(QUIET)
            if len(quiet) < 30:
                raise SystemExit("the page never became quiet")
            end_value = "return Number(document.querySelector('.trim .handle.end').getAttribute('aria-valuenow'));"
            start = driver.run(end_value)
            load = os.getloadavg()[0]
            result = {"frames": [], "works": [], "relays": [], "updates": [], "ends": []}
            for number in range(options.passes):
                if number > 0:
                    driver.run(UNDO)
                    wait_for("the undone drag", lambda: driver.run(end_value) == start)
                    driver.run_async(QUIET)
                drag = driver.run_async(DRAG, options.steps)
                if "error" in drag:
                    raise SystemExit(f"the drag failed: {drag['error']}")
                for name in ("frames", "works", "relays", "updates"):
                    result[name] += drag[name]
                result["ends"].append(drag["end"])
            load = (load, os.getloadavg()[0])
            driver.run_async(QUIET)
            floor = driver.run_async(SQUARE)
    ends = ", ".join(f"{end:.1f} s" for end in result["ends"])
    print(f"end handle dragged from {start:.1f} s to {ends} in {options.steps} pointer moves, each drag undone before the next")
    print(describe("refresh interval (quiet page)", quiet))
    print(describe("presentation floor", floor["frames"]))
    print(describe("frame work of that square's move (the floor of frame work)", floor["works"]))
    print(describe("  the same timed by a message through another process", floor["relays"]))
    print(describe("frame interval", result["frames"]))
    print(describe("frame work", result["works"]))
    print(describe("  the same timed by a message through another process (the earlier measure)", result["relays"]))
    print(describe("update time", result["updates"]))
    print(f"load average (1 min): {load[0]:.1f} before the drags, {load[1]:.1f} after them, on {os.cpu_count()} CPUs")
    verdict = "met" if percentile(result["works"], 95) <= 10 else "missed"
    print(f"aim (p95 frame work at most 10 ms): {verdict}")


if __name__ == "__main__":
    main()
