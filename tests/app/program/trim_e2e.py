#!/usr/bin/env python3
"""The trim page in the real window with the real native side, driven by
WebKitWebDriver under Xvfb, as a user would: a generated MP4 is dropped on
the window, its trim tile opens the trim page (real waveform, frames and
player), the handles are moved to keep 1 s to 3 s, the export starts, the
jobs panel follows the task to its end, and the file on disk lasts 2 s. Then
the end handle is dragged with the pointer: once released, the player stands
exactly at the new end, though its picture followed the drag more sparsely.
Screenshots go to --shots when given.
"""
import json
import os
import subprocess
import sys

sys.dont_write_bytecode = True  # no caches left in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from webdriver_client import (  # noqa: E402
    TRIM_END_DRAG, BridgeDriver, check, check_no_page_errors, page_script_main, save_screenshot, wait_for,
    watch_page_errors)

# A key press on an element, as the keyboard delivers it to the focused control.
PRESS = """
const el = document.querySelector(arguments[0]);
el.focus();
for (let i = 0; i < arguments[3]; i++) {
  el.dispatchEvent(new KeyboardEvent('keydown', {key: arguments[1], shiftKey: arguments[2], bubbles: true, cancelable: true}));
}
return Number(el.getAttribute('aria-valuenow'));"""

# Drags the end handle to 70 % of the track, one pointer move per animation frame; resolves with the new end.
DRAG_END = """
const done = arguments[arguments.length - 1];
""" + TRIM_END_DRAG + """
const to = track.left + track.width * 0.7;
handle.dispatchEvent(event('pointerdown', from));
let step = 0;
const frame = () => {
  step += 1;
  if (step > 20) {
    montage.dispatchEvent(event('pointerup', to));
    done(Number(document.querySelector('.trim .handle.end').getAttribute('aria-valuenow')));
    return;
  }
  montage.dispatchEvent(event('pointermove', from + (to - from) * step / 20));
  requestAnimationFrame(frame);
};
requestAnimationFrame(frame);"""

# Samples the jobs panel on every animation frame until the task's row is done or failed.
WATCH_JOBS = """
window.__progressSeen = [];
const look = () => {
  const bar = document.querySelector('aside.jobs .row.active [role=progressbar]');
  if (bar) window.__progressSeen.push(bar.getAttribute('aria-valuenow') ?? 'unknown');
  if (!document.querySelector('aside.jobs .row.done, aside.jobs .row.failed')) requestAnimationFrame(look);
};
requestAnimationFrame(look);"""


def make_video(folder):
    path = os.path.join(folder, "paseo en bici.mp4")
    subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=960x540:rate=25:duration=6",
                    "-f", "lavfi", "-i", "sine=frequency=440:duration=6", "-c:v", "libx264", "-g", "50",
                    "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", path], check=True)
    return path


def duration_of(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "json", path],
                         check=True, capture_output=True, text=True).stdout
    return float(json.loads(out)["format"]["duration"])


def scenario(driver, video, shots):
    wait_for("the home view", lambda: driver.run("return !!document.querySelector('[data-view=\"home\"]');"))
    watch_page_errors(driver)
    wait_for("the settings to arrive", lambda: driver.run("return document.documentElement.lang;") == "es", timeout=30)

    driver.run("window.__brovaEvent('brova://drag-drop', {paths: [arguments[0]], position: {x: 2, y: 2}});", video)
    wait_for("the file page", lambda: driver.run(
        "return !!document.querySelector('section.page.front [data-drop-task=\"trim\"]');"), timeout=60)
    driver.press("section.page.front [data-drop-task=\"trim\"]")
    wait_for("the trim page", lambda: driver.run(
        "return document.querySelector('section.page.front')?.dataset.page === 'trim' && !!document.querySelector('.trim .montage');"),
        timeout=30)

    # What the native side gives the page: frames, the waveform and a player.
    # Thirty-two frames, three at a time: as many ffmpeg runs as the whole
    # suite starting beside this window allows.
    cells = wait_for("the frames", lambda: driver.run(
        "const n = document.querySelectorAll('.trim .track .cell img').length; return n >= 6 ? n : 0;"), timeout=180)
    check(cells >= 6, f"the pieces row shows the video's frames ({cells} cells)")
    wait_for("the waveform", lambda: driver.run("return !!document.querySelector('.trim .lane.orig svg path[d^=\"M\"]');"),
             timeout=60)
    check(True, "the sound row shows the waveform")
    wait_for("the player", lambda: driver.run(
        "const v = document.querySelector('.trim video'); return !!v && v.readyState >= 2;"), timeout=60)
    check(driver.text(".trim .summary").startswith("Te quedas con 0:06,0"), "the whole file is kept at first")
    check(driver.run("return !!document.querySelector('.export-bar .idle');"), "the export bar says there is nothing to save yet")
    save_screenshot(driver, shots, "window-trim-open")

    # Keep 1 s to 3 s: the start one second later, the end three seconds earlier.
    start = driver.run(PRESS, ".trim .handle.start", "ArrowRight", True, 1)
    end = driver.run(PRESS, ".trim .handle.end", "ArrowLeft", True, 3)
    check(abs(start - 1) < 1e-6 and abs(end - 3) < 1e-6, f"the handles keep 1 s to 3 s ({start}, {end})")
    check("0:02,0" in driver.text(".trim .summary"), f"the summary keeps 2 s ({driver.text('.trim .summary')})")
    name = wait_for("the proposed name", lambda: driver.run(
        "const s = document.querySelector('.export-bar .out-name')?.textContent; return s && s !== '…' ? s : null;"),
        timeout=30)
    check(name.endswith(".mp4") and name != os.path.basename(video), f"the export bar proposes a new name ({name})")
    save_screenshot(driver, shots, "window-trim-edited")

    driver.run(WATCH_JOBS)
    driver.press(".export-bar button.start")
    wait_for("the task in the jobs panel", lambda: driver.run("return !!document.querySelector('aside.jobs .row');"),
             timeout=30)
    check(True, "the task shows in the jobs panel")
    state = wait_for("the task's end", lambda: driver.run(
        "return document.querySelector('aside.jobs .row.done') ? 'done' : "
        "document.querySelector('aside.jobs .row.failed') ? 'failed' : null;"), timeout=120, interval=0.05)
    check(state == "done", f"the task ends done ({state}: {driver.text('aside.jobs')})")
    seen = driver.run("return window.__progressSeen;")
    numbers = [int(v) for v in seen if v.isdigit()]
    check(seen != [] and numbers == sorted(numbers),
          f"the progress bar showed the job advancing ({seen[:12]}{' …' if len(seen) > 12 else ''})")
    check(driver.run("return !!document.querySelector('.export-bar .idle');"),
          "after the start the edits are forgotten and the bar is idle again")
    save_screenshot(driver, shots, "window-trim-done")

    tasks = driver.invoke("tasks_list")["value"]
    done = [t for t in tasks if t["state"] == "done" and t["kind"] == "trim"]
    check(len(done) == 1, f"one trim task is done ({tasks})")
    output = done[0]["output"]
    check(os.path.basename(output) in driver.text("aside.jobs .row.done"), "the done row names the written file")
    check(os.path.isfile(output) and output != video, f"the file is on disk ({output})")
    length = duration_of(output)
    check(abs(length - 2) <= 0.05, f"the file lasts 2 s ({length:.3f} s)")

    # While the end handle is dragged the picture may trail the handle; after the release it shows the frame just
    # before the new end.
    end = driver.run_async(DRAG_END)
    check(3.5 < end < 4.9, f"the dragged end handle stands at {end:.2f} s")
    shown = wait_for("the player at the new end", lambda: driver.run(
        "const v = document.querySelector('.trim video');"
        "return !v.seeking && Math.abs(v.currentTime - arguments[0]) < 0.005 ? v.currentTime : false;", end - 0.05),
        timeout=30)
    check(True, f"after the release the player shows {shown:.3f} s, just before the end at {end:.3f} s")
    check_no_page_errors(driver)


def main():
    return page_script_main(lambda driver, work, shots: scenario(driver, make_video(work), shots),
                            "all trim page checks passed", "btr-", BridgeDriver)


if __name__ == "__main__":
    sys.exit(main())
