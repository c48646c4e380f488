#!/usr/bin/env python3
"""The smallest window (760 x 560) with one finished task in the jobs panel,
in Spanish and in English: each task page's main control (the trim
timeline and its sound lane, the rotate choice, the audio page's take
controls, the compress destinations) lies inside the window without
scrolling, the finished task's buttons can be reached in the jobs panel,
and the export bar's output name can be read. At 1080 x 720 in Spanish, the first edit moves
nothing above the trim timeline (nor at widths around it). A file opened again with its start trimmed
away shows its first kept frame in the player. Screenshots go to --shots
when given.
"""
import base64
import os
import struct
import sys
import zlib

sys.dont_write_bytecode = True  # no caches left in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from webdriver_client import (  # noqa: E402
    BridgeDriver, Failure, check, check_no_page_errors, make_test_video, page_script_main, press_key as press,
    save_screenshot, wait_for, watch_page_errors)

# Each page's main controls, as selectors inside the page in front.
MAIN_CONTROLS = [
    ("trim", ".trim .track"),
    ("trim", ".trim .lane.orig"),
    ("rotate", ".rotate .controls"),
    ("audio", ".transport"),
    ("compress", ".destinations"),
]

# What of the window an element's place can show: the viewport less every box around it that clips.
SEEN_BOX = """
function seenBox(element) {
  let seen = {top: 0, left: 0, bottom: innerHeight, right: innerWidth};
  for (let e = element.parentElement; e; e = e.parentElement) {
    const style = getComputedStyle(e);
    if (style.overflowX === 'visible' && style.overflowY === 'visible') continue;
    const clip = e.getBoundingClientRect();
    seen = {top: Math.max(seen.top, clip.top), left: Math.max(seen.left, clip.left),
            bottom: Math.min(seen.bottom, clip.bottom), right: Math.min(seen.right, clip.right)};
  }
  return seen;
}"""

# The box of the page's main control against the window's viewport, and
# whether the page had to scroll to show it.
CONTROL_BOX = SEEN_BOX + """
const front = document.querySelector('section.page.front');
const control = front?.querySelector(arguments[0]);
if (!control) return null;
const box = control.getBoundingClientRect();
const seen = seenBox(control);
const scrolled = [...front.querySelectorAll('*')].some((e) => e.scrollTop > 0)
  || document.querySelector('main').scrollTop > 0;
return {top: box.top, bottom: box.bottom, left: box.left, right: box.right, height: box.height, seen, scrolled};
"""

# The export bar's output name: the whole name, and how much of it shows.
EXPORT_NAME = """
const name = document.querySelector('section.page.front .export-bar .out-name');
const head = name?.querySelector('.head');
const tail = name?.querySelector('.tail');
if (!head || !tail) return null;
return {text: name.textContent, headShown: head.clientWidth, tail: tail.textContent,
        tailShown: tail.getBoundingClientRect().width,
        tailWhole: tail.scrollWidth <= tail.clientWidth + 1 && tail.getBoundingClientRect().right <= innerWidth,
        chips: document.querySelectorAll('section.page.front .export-bar .chip').length};
"""


def open_file(driver, path):
    driver.run("window.__brovaEvent('brova://drag-drop', {paths: [arguments[0]], position: {x: 2, y: 2}});", path)
    wait_for("the file page", lambda: driver.run(
        "return document.querySelector('section.page.front .file-page .name')?.textContent;") == os.path.basename(path),
        timeout=60)


def show_page(driver, screen):
    """The file page's task tile, or the side list's entry on a task page, as a user would go."""
    wait_for(f"the {screen} page", lambda: driver.run("""
        const wanted = arguments[0];
        const front = document.querySelector('section.page.front');
        if (!front || document.querySelector('.pages.swap')) return false;
        if (front.dataset.page === wanted) return true;
        if (front.dataset.page === 'file') front.querySelector(`[data-drop-task="${wanted}"]`)?.click();
        else front.querySelector(`.side-menu .item[data-screen="${wanted}"]`)?.click();
        return false;""", screen), timeout=60)
    # The page slides in: it is read once the slide has ended.
    wait_for(f"the {screen} page in place", lambda: driver.run(
        "return document.getAnimations().filter((a) => a.playState === 'running'"
        " && a.effect?.getTiming().iterations !== Infinity).length === 0"
        " && !document.querySelector('.pages.swap');"), timeout=60)


def one_finished_job(driver, video, work):
    """A sound extraction started through the bridge: one done row in the jobs panel."""
    answer = driver.invoke("task_start", {"request": {"kind": "extract", "input": video, "format": "m4a", "track": None},
                                          "output": os.path.join(work, "sonido.m4a"), "overwrite": False})
    check(answer.get("ok"), f"the task starts ({answer})")
    wait_for("one done row", lambda: driver.run(
        "return document.querySelectorAll('aside.jobs .row.done').length;") == 1, timeout=120)


ARROW_LEFT = "\ue012"


def to_english(driver):
    """English, chosen in the settings view; back to the file's pages."""
    driver.run("document.querySelectorAll('.bar button')[document.querySelectorAll('.bar button').length - 1].click();")
    wait_for("the settings view", lambda: driver.run("return !!document.querySelector('section.settings input[value=\"en\"]');"))
    driver.run("document.querySelector('section.settings input[value=\"en\"]').click();")
    wait_for("English", lambda: driver.run("return document.documentElement.lang;") == "en")
    driver.run("document.querySelectorAll('.bar button')[document.querySelectorAll('.bar button').length - 1].click();")
    wait_for("the file's pages", lambda: driver.run("return !!document.querySelector('.pages:not(.hidden) section.page.front');"))


def resize(driver, width, height):
    driver.s("POST", "/window/rect", {"width": width, "height": height})
    wait_for(f"a {width}x{height} window", lambda: driver.run(
        "return [outerWidth, outerHeight];") == [width, height] or driver.s("GET", "/window/rect")["width"] == width)
    # The page's width at the zoom, to a pixel or two of rounding.
    wait_for("the page's narrow rules to follow", lambda: abs(int(driver.run(
        "return document.documentElement.dataset.windowWidth ?? '0';")) - width) <= 2, timeout=30)


# The finished task's buttons, brought into the jobs list's view as a user scrolls it: each one's box
# against the window and every box that clips it (the window's height is read in whole pixels: one of slack).
JOB_BUTTONS = SEEN_BOX + """
const row = document.querySelector('aside.jobs .row.done');
if (!row) return null;
const buttons = [...row.querySelectorAll('.actions button')];
buttons.at(-1)?.scrollIntoView({block: 'nearest'});
return buttons.map((b) => {
  const box = b.getBoundingClientRect();
  const seen = seenBox(b);
  return {name: b.textContent.trim() || b.title, top: box.top, bottom: box.bottom, left: box.left, right: box.right,
          inside: box.height > 0 && box.top >= seen.top - 1 && box.bottom <= seen.bottom + 1
                  && box.left >= seen.left - 1 && box.right <= seen.right + 1};
});"""


def check_job_buttons(driver, language, shots):
    """The finished task's buttons (Edit, Open, Copy, Show in folder) can be reached in the jobs panel."""
    seen = []

    def reachable():
        seen[:] = driver.run(JOB_BUTTONS) or []
        return len(seen) == 4 and all(button["inside"] for button in seen)
    try:
        wait_for("the finished task's buttons in reach", reachable, timeout=20)
    except Failure:
        pass  # reported below
    save_screenshot(driver, shots, f"small-window-{language}-job-buttons")
    check(reachable(), f"{language}: the finished task's four buttons can be brought into view at 760x560 ({seen})")


def check_export_name(driver, language):
    """Two changes (a destination to compress to, then a shorter end) make two chips; the name still reads."""
    show_page(driver, "compress")
    driver.run("document.querySelector('section.page.front .destinations [role=radio]')?.click();")
    show_page(driver, "trim")
    driver.run("document.querySelector('section.page.front .trim .handle.end').focus();")
    press(driver, ARROW_LEFT)
    name = wait_for("the output name with two chips", lambda: (lambda n: n if n and n["chips"] >= 2 else None)(
        driver.run(EXPORT_NAME)), timeout=60)
    # The end shown whole begins at a word ("(recortado).mp4"): with the start of the name beside it, as much
    # of the name shows as when the end was cut inside a word.
    starts_at_word = name["text"][:-len(name["tail"])].endswith(" ")
    check(name["text"].endswith(".mp4") and name["tailWhole"] and starts_at_word and name["headShown"] >= 60
          and name["headShown"] + name["tailShown"] >= 170,
          f"{language}: the output name can be read in the export bar ({name})")


def check_main_controls(driver, language, shots):
    for screen, selector in MAIN_CONTROLS:
        show_page(driver, screen)
        seen_boxes = []

        def in_view():
            box = driver.run(CONTROL_BOX, selector)
            seen_boxes.append(box)
            if not box:
                return False
            seen = box["seen"]
            return (box["height"] > 0 and box["top"] >= seen["top"] - 0.5 and box["bottom"] <= seen["bottom"] + 0.5
                    and box["left"] >= seen["left"] - 0.5 and box["right"] <= seen["right"] + 0.5
                    and not box["scrolled"])
        try:
            wait_for(f"the {screen} page's main control in view", in_view, timeout=20)
        except Failure:
            pass  # reported below with the box last seen
        save_screenshot(driver, shots, f"small-window-{language}-{screen}")
        check(in_view(), f"{language}: the {screen} page's {selector} is in view at 760x560 without scrolling "
                         f"({seen_boxes[-1]})")
    check(True, f"{language}: every page's main control is in view in the smallest window")
    check_job_buttons(driver, language, shots)
    check_export_name(driver, language)
    save_screenshot(driver, shots, f"small-window-{language}-name")


def settled_timeline_top(driver):
    """Where the trim timeline starts below the top of the controls row above it, once it has stopped moving:
    what a label that wrapped would change. (The picture above gives way when the export bar grows a note
    line, which moves the row and the timeline together.)"""
    seen = []

    def steady():
        seen.append(driver.run(
            "const page = document.querySelector('section.page.front .trim');"
            "const track = page?.querySelector('.track'), row = page?.querySelector('.controls');"
            "return track && row ? track.getBoundingClientRect().top - row.getBoundingClientRect().top : null;"))
        return len(seen) >= 4 and seen[-1] is not None and len(set(seen[-4:])) == 1
    wait_for("the timeline at rest", steady, timeout=60, interval=0.25)
    return seen[-1]


def check_first_edit_keeps_the_timeline(driver, shots):
    """At 1080 x 720 and at widths around it (where a longer label could tip the row into a second line),
    the undo label of the first edit leaves the timeline where it was."""
    undo_named = lambda: driver.run(
        "return [...document.querySelectorAll('section.page.front .trim .tools button')]"
        ".some((b) => /Deshacer:/.test(b.textContent + b.title));")
    resize(driver, 1080, 720)
    show_page(driver, "trim")
    for width in [1080, *range(880, 1300, 30)]:
        resize(driver, width, 720)
        if undo_named():  # back to no edit: the undo button is named without an action
            driver.run("[...document.querySelectorAll('section.page.front .trim .tools button')]"
                       ".find((b) => /Deshacer/.test(b.textContent + b.title)).click();")
            wait_for("the edit undone", lambda: not undo_named(), timeout=30)
        before = settled_timeline_top(driver)
        driver.run("document.querySelector('section.page.front .trim .handle.end').focus();")
        press(driver, ARROW_LEFT)
        wait_for("the first edit", undo_named, timeout=30)
        if width == 1080:
            save_screenshot(driver, shots, "small-window-es-first-edit")
        after = settled_timeline_top(driver)
        check(abs(after - before) < 0.5, f"at {width} px the first edit leaves the timeline in place ({before} -> {after})")
    resize(driver, 1080, 720)
    check_picture_drawn(driver, shots, "small-window-es-resized", "the trim page's player, resized with the window,")


def png_pixels(data):
    """The RGB(A) rows of an 8-bit, non-interlaced PNG (what WebDriver screenshots are)."""
    width, height, depth, colour = struct.unpack(">IIBB", data[16:26])
    check(depth == 8 and colour in (2, 6), f"a screenshot PNG of 8-bit RGB or RGBA ({depth}, {colour})")
    size = 4 if colour == 6 else 3
    chunks, at = b"", 8
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        if kind == b"IDAT":
            chunks += data[at + 8:at + 8 + length]
        at += 12 + length
    raw, stride, rows, previous = zlib.decompress(chunks), width * size, [], bytearray(width * size)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - size] if i >= size else 0
            up, corner = previous[i], previous[i - size] if i >= size else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        rows.append(line)
        previous = line
    return rows, size


def bright_share(png, box):
    """The share of the pixels inside `box` (a fraction of the picture each way) that are not near black."""
    rows, size = png_pixels(png)
    height, width = len(rows), len(rows[0]) // size
    part = {side: min(max(value, 0.0), 1.0) for side, value in box.items()}
    top, bottom = int(part["top"] * height), int(part["bottom"] * height)
    left, right = int(part["left"] * width), int(part["right"] * width)
    pixels = [rows[y][x * size:x * size + 3] for y in range(top, bottom) for x in range(left, right)]
    check(pixels, f"the player lies inside the window ({box}, {width}x{height})")
    return sum(1 for p in pixels if max(p) > 40) / max(1, len(pixels))


def go_home(driver):
    """Escape, page by page, up to the home view."""
    def home():
        if driver.run("return !!document.querySelector('[data-view=\"home\"]');"):
            return True
        if not driver.run("return !!document.querySelector('.pages.swap');"):
            press(driver, "\ue00c")
        return False
    wait_for("the home view", home, timeout=60)


def check_reopened_picture(driver, video, shots):
    """The start trimmed to 2 s; another file; the first again: its trim page shows the frame at 2 s."""
    show_page(driver, "trim")
    driver.run("document.querySelector('section.page.front .trim .handle.start').focus();")
    for _ in range(2):
        press(driver, "\ue014", held="\ue008")
    wait_for("the start at 2 s", lambda: driver.run(
        "return document.querySelector('section.page.front .trim .summary')?.textContent.includes('0:03');"), timeout=30)
    # Another file in between (dropped on the home view): the first one's pages are made anew when it comes
    # back, its edits kept.
    go_home(driver)
    open_file(driver, make_test_video(os.path.dirname(video), "otro.mp4"))
    go_home(driver)
    open_file(driver, video)
    show_page(driver, "trim")
    state = wait_for("the player ready", lambda: driver.run("""
        const v = document.querySelector('section.page.front .trim .player video');
        return v && !v.classList.contains('concealed') && v.readyState >= 2 && !v.seeking
          ? {time: v.currentTime, ready: v.readyState} : null;"""), timeout=60)
    check(abs(state["time"] - 2) < 0.1, f"the reopened player stands at the first kept frame ({state})")
    check_picture_drawn(driver, shots, "small-window-reopened", "the reopened trim page's player")


PLAYER_STATE = """
    const v = document.querySelector('section.page.front .trim .player video');
    return v && {ready: v.readyState, seeking: v.seeking, paused: v.paused, time: v.currentTime,
                 concealed: v.classList.contains('concealed')};"""


def check_picture_drawn(driver, shots, shot, what):
    """The trim player shows a picture, read from the window's own picture (an element's snapshot leaves a
    video out) where the player lies."""
    # On a loaded machine the last seek may still run: its frame is drawn once it ends.
    wait_for("the trim player at rest", lambda: (lambda v: v and v["ready"] >= 2 and not v["seeking"]
                                                 and not v["concealed"])(driver.run(PLAYER_STATE)), timeout=60)

    def drawn():
        box = driver.run("""
            const r = document.querySelector('section.page.front .trim .player video').getBoundingClientRect();
            return {top: r.top / innerHeight, bottom: r.bottom / innerHeight, left: r.left / innerWidth,
                    right: r.right / innerWidth};""")
        return bright_share(base64.b64decode(driver.s("GET", "/screenshot")), box) > 0.2
    try:
        wait_for(f"{what}'s picture", drawn, timeout=20)
    except Failure:
        pass  # reported below
    save_screenshot(driver, shots, shot)
    check(drawn(), f"{what} shows its frame without a seek ({driver.run(PLAYER_STATE)})")


def scenario(driver, work, shots):
    video = make_test_video(work, "vacaciones en la playa con los abuelos.mp4", "640x360", 6)
    wait_for("the home view", lambda: driver.run("return !!document.querySelector('[data-view=\"home\"]');"))
    watch_page_errors(driver)
    one_finished_job(driver, video, work)
    open_file(driver, video)
    resize(driver, 760, 560)
    check_main_controls(driver, "es", shots)
    check_first_edit_keeps_the_timeline(driver, shots)

    to_english(driver)
    resize(driver, 760, 560)
    check_main_controls(driver, "en", shots)
    check_reopened_picture(driver, video, shots)
    check_no_page_errors(driver)


if __name__ == "__main__":
    sys.exit(page_script_main(scenario, "all small window checks passed", "bsw-", BridgeDriver))
