#!/usr/bin/env python3
"""The save bar and the trim page as a user works them, in Spanish and in English, at 760 x 560, 1080 x 720 and
1920 x 1080: a file dropped while the compress page is open brings no change of the file before it; with the
most changes the trim page can show (a trim, silences removed, a size chosen) every control of the save bar lies
inside the bar, nothing covers it, and a real click on the save button's centre starts the save; the bar never
shows a bare "…" for a name; a wider window never shows less of the undo label; the advanced area offers no copy
of the whole source while a trim is being made; and in the smallest window the sound lane is not under the
scroll cue. Screenshots go to --shots when given.
"""
import os
import subprocess
import sys

sys.dont_write_bytecode = True  # no caches left in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver_client import (  # noqa: E402
    BridgeDriver, check, check_no_page_errors, make_test_video, page_script_main, press_key as press, save_screenshot,
    wait_for, watch_page_errors)
from output_names_e2e import task_count, texts  # noqa: E402
from small_window_e2e import go_home, open_file, resize, show_page, to_english  # noqa: E402

ARROW_LEFT = "\ue012"
SHIFT = "\ue008"

# Every control of the front page's save bar: its box, whether it lies inside the bar (half a pixel of rounding),
# and what the window finds at its centre (the control itself or something inside it, or else what covers it).
BAR_CONTROLS = """
const bar = document.querySelector('section.page.front .export-bar');
if (!bar) return null;
const b = bar.getBoundingClientRect();
const controls = [...bar.querySelectorAll('button, .chip')].filter((c) => c.getClientRects().length > 0);
return {bar: {left: b.left, right: b.right, top: b.top, bottom: b.bottom}, controls: controls.map((c) => {
  const r = c.getBoundingClientRect();
  const x = r.left + r.width / 2, y = r.top + r.height / 2;
  const hit = document.elementFromPoint(x, y);
  return {name: (c.className + ' ' + (c.textContent.trim() || c.title)).trim(),
          left: r.left, right: r.right, top: r.top, bottom: r.bottom,
          inside: r.width > 0 && r.left >= b.left - 0.5 && r.right <= b.right + 0.5 && r.top >= b.top - 0.5
                  && r.bottom <= b.bottom + 0.5 && r.right <= innerWidth + 0.5 && r.bottom <= innerHeight + 0.5,
          hit: !!hit && (hit === c || c.contains(hit)),
          found: hit ? (hit.className || hit.tagName) + '' : null};
})};"""

# The bar's destination: the name shown, or the note that stands in for it.
DESTINATION = """
const bar = document.querySelector('section.page.front .export-bar');
const name = bar?.querySelector('.out-name');
const note = bar?.querySelector('.destination .idle, .destination .naming');
return {name: name?.textContent ?? null, note: note?.textContent ?? null,
        chips: [...(bar?.querySelectorAll('.chip') ?? [])].map((c) => c.title)};"""

# The undo tool's label: shown whole, hidden (the icon alone), or cut.
UNDO_LABEL = """
const label = document.querySelector('section.page.front .trim .tools button.undo .label');
if (!label) return null;
return {text: label.textContent, shown: !label.hidden && label.clientWidth > 0,
        whole: label.scrollWidth <= label.clientWidth + 1};"""


def bare_ellipsis(destination):
    return destination["name"] is not None and destination["name"].strip() in ("…", "...")


def make_media(folder):
    """A 10-s clip whose tone stops three times (silences for the trim page to remove), and another clip."""
    video = os.path.join(folder, "vacaciones de verano en la playa con los abuelos.mp4")
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=10",
                    "-f", "lavfi", "-i", "sine=frequency=440:duration=10", "-af",
                    "volume='if(between(t,1.5,2.7)+between(t,4.5,5.7)+between(t,7.5,8.7),0,1)':eval=frame",
                    "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", video], check=True, timeout=120)
    return video, make_test_video(folder, "otro.mp4", "320x240", 4)


def drop(driver, path):
    driver.run("window.__brovaEvent('brova://drag-drop', {paths: [arguments[0]], position: {x: 2, y: 2}});", path)


def check_no_carried_choice(driver, language, video, other, shots):
    """Another file's compress page open with its proposed destination; the clip dropped on the window: the clip's
    pages show no change the user did not make."""
    open_file(driver, other)
    show_page(driver, "compress")
    wait_for("the proposed destination", lambda: driver.run(
        "return !!document.querySelector('section.page.front .destinations [role=radio][aria-checked=true]');"),
        timeout=60)
    drop(driver, video)
    wait_for("the clip's compress page", lambda: driver.run(
        "return !document.querySelector('.pages.swap') && document.querySelector('section.page.front')?.dataset.page"
        " === 'compress' && document.querySelector('section.page.front .task-frame .subtitle')?.textContent;")
        == os.path.basename(video), timeout=60)
    show_page(driver, "trim")
    wait_for("the trim timeline", lambda: driver.run("return !!document.querySelector('.trim .handle.end');"),
             timeout=60)
    destination = wait_for("the bar at rest", lambda: (lambda d: d if d["name"] or d["note"] else None)(
        driver.run(DESTINATION)), timeout=60)
    save_screenshot(driver, shots, f"save-bar-{language}-dropped")
    check(destination["chips"] == [], f"{language}: the dropped clip brings no change of the file before it "
                                      f"({destination})")
    check(not bare_ellipsis(destination), f"{language}: an untouched page shows no bare '…' ({destination})")


def crowd_the_bar(driver, language):
    """A trim, silences removed and a size chosen: the most changes the trim page shows."""
    words = texts(language)
    driver.press("section.page.front .trim .tools button.silences")
    searched = words["task.trim.undo_with"].replace("{what}", words["task.trim.undo_action.silences"])
    wait_for("the silences found", lambda: driver.run(
        "return document.querySelector('section.page.front .trim .tools button.undo')?.title;") == searched,
        timeout=90)
    driver.run("document.querySelector('section.page.front .trim .handle.end').focus();")
    press(driver, ARROW_LEFT, held=SHIFT)
    show_page(driver, "compress")
    wait_for("the destinations", lambda: driver.run(
        "return !!document.querySelector('section.page.front .destinations [role=radio][aria-checked=true]');"),
        timeout=60)
    driver.press("section.page.front .destinations [role=radio][aria-checked=true]")
    show_page(driver, "trim")
    chips = wait_for("three changes", lambda: (lambda d: d["chips"] if len(d["chips"]) == 3 else None)(
        driver.run(DESTINATION)), timeout=60)
    check(any(words["task.chain.compress_fits"] in c or words["task.chain.compress"] in c for c in chips),
          f"{language}: the chosen size is a change ({chips})")


def check_bar_controls(driver, language, size, shots):
    """Every control inside the bar and found at its own centre, once the bar has its name."""
    resize(driver, *size)
    wait_for("the name", lambda: driver.run(DESTINATION)["name"], timeout=60)
    seen = {}

    def laid_out():
        seen.update(driver.run(BAR_CONTROLS) or {})
        return seen.get("controls") and all(c["inside"] and c["hit"] for c in seen["controls"])
    try:
        wait_for("the bar laid out", laid_out, timeout=10)
    except Exception:
        pass  # reported below
    save_screenshot(driver, shots, f"save-bar-{language}-{size[0]}x{size[1]}")
    bad = [c for c in seen.get("controls", []) if not (c["inside"] and c["hit"])]
    check(seen.get("controls") and not bad,
          f"{language}: at {size[0]}x{size[1]} every control of the crowded bar is inside it and takes its clicks "
          f"(bar {seen.get('bar')}, wrong: {bad})")


def undo_label(driver, size):
    resize(driver, *size)
    # The labels are fitted once the row has its width.
    return wait_for("the undo label", lambda: (lambda u: u if u and u["whole"] else None)(driver.run(UNDO_LABEL)),
                    timeout=20)


def check_undo_label_by_width(driver, language, shots):
    """A wider window never shows less of the undo label."""
    at_1080 = undo_label(driver, (1080, 720))
    at_1920 = undo_label(driver, (1920, 1080))
    save_screenshot(driver, shots, f"save-bar-{language}-undo-1920")
    check(at_1920["shown"] or not at_1080["shown"],
          f"{language}: the undo label shown at 1080x720 is shown at 1920x1080 ({at_1080}, {at_1920})")


def check_share_follows_the_save(driver, language, shots):
    """The advanced area offers no copy of the whole source while the page will save a trim."""
    driver.press("section.page.front .task-frame .advanced-button")
    wait_for("the advanced area", lambda: driver.run(
        "return !!document.querySelector('section.page.front .task-frame .popover');"), timeout=20)
    state = driver.run("""
        const pop = document.querySelector('section.page.front .task-frame .popover');
        return {copyButtons: pop.querySelectorAll('.send button').length, note: pop.querySelector('.share-later')?.textContent ?? null};""")
    save_screenshot(driver, shots, f"save-bar-{language}-advanced")
    driver.press("section.page.front .task-frame .advanced-button")
    check(state["copyButtons"] == 0 and state["note"] and texts(language)["task.trim.share_after_save"] in state["note"],
          f"{language}: with a trim being made, the advanced area speaks of sharing the trim ({state})")


def check_lane_clear_of_the_cue(driver, language, shots):
    """At 760 x 560, with a finished task in the jobs panel, the sound lane and its label lie clear of the scroll
    cue: in the page's view, nothing of the cue over them, each found at its own centre."""
    resize(driver, 760, 560)
    if driver.run("return !!document.querySelector('section.page.front .trim .silence-panel');"):
        driver.press("section.page.front .trim .tools button.silences")
    seen = {}

    def clear():
        seen.update(driver.run("""
            const page = document.querySelector('section.page.front');
            const lane = page?.querySelector('.trim .lane.orig'), label = lane?.previousElementSibling;
            if (!lane || !label) return {found: false};
            const cue = [...page.querySelectorAll('.scroll-cue *')].map((e) => e.getBoundingClientRect());
            const body = page.querySelector('.task-frame .body').getBoundingClientRect();
            const part = (e) => {
              const r = e.getBoundingClientRect();
              const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
              return {top: r.top, bottom: r.bottom, shown: r.top >= body.top - 0.5 && r.bottom <= body.bottom + 0.5,
                      hit: !!hit && (hit === e || e.contains(hit)),
                      covered: cue.some((c) => c.height > 0 && c.top < r.bottom && c.bottom > r.top
                                                && c.left < r.right && c.right > r.left)};
            };
            return {found: true, panel: !!page.querySelector('.trim .silence-panel'), lane: part(lane), label: part(label)};"""))
        return (seen["found"] and all(seen[p]["shown"] and seen[p]["hit"] and not seen[p]["covered"]
                                      for p in ("lane", "label")))
    try:
        wait_for("the sound lane clear", clear, timeout=20)
    except Exception:
        pass  # reported below
    save_screenshot(driver, shots, f"save-bar-{language}-760-lanes")
    check(clear(), f"{language}: at 760x560 the sound lane is in view and not under the scroll cue ({seen})")


def click_centre(driver, selector):
    """A real pointer click (move, press, release) at the element's centre, as the window's input sees it: the
    page is zoomed, so its CSS pixels are scaled to the window's."""
    centre = driver.run("""
        const r = document.querySelector(arguments[0]).getBoundingClientRect();
        const zoom = outerWidth / innerWidth;
        return [Math.round((r.left + r.width / 2) * zoom), Math.round((r.top + r.height / 2) * zoom)];""", selector)
    driver.s("POST", "/actions", {"actions": [{"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
                                               "actions": [{"type": "pointerMove", "duration": 0, "origin": "viewport",
                                                            "x": centre[0], "y": centre[1]},
                                                           {"type": "pointerDown", "button": 0},
                                                           {"type": "pointerUp", "button": 0}]}]})
    driver.s("DELETE", "/actions")


def check_save_click(driver, language, shots):
    """At 1080 x 720 a click on the save button's centre starts the save; the bar then shows its note, no '…'."""
    resize(driver, 1080, 720)
    wait_for("the name", lambda: driver.run(DESTINATION)["name"], timeout=60)
    before = task_count(driver)
    click_centre(driver, "section.page.front .export-bar button.start")
    started = wait_for("the save started", lambda: task_count(driver) > before, timeout=30)
    check(started, f"{language}: a click on the save button's centre starts the save")
    destination = wait_for("the bar after the start", lambda: (lambda d: d if d["name"] or d["note"] else None)(
        driver.run(DESTINATION)), timeout=30)
    save_screenshot(driver, shots, f"save-bar-{language}-started")
    check(not bare_ellipsis(destination) and destination["note"] == texts(language)["ui.export.no_changes"],
          f"{language}: after the start the bar says there are no changes, not a bare '…' ({destination})")
    wait_for("the save done", lambda: driver.run(
        "return !document.querySelector('aside.jobs .row.active');"), timeout=180)


def language_round(driver, language, video, other, shots):
    resize(driver, 1080, 720)
    check_no_carried_choice(driver, language, video, other, shots)
    crowd_the_bar(driver, language)
    for size in [(1080, 720), (760, 560), (1920, 1080)]:
        check_bar_controls(driver, language, size, shots)
    check_undo_label_by_width(driver, language, shots)
    check_share_follows_the_save(driver, language, shots)
    check_save_click(driver, language, shots)
    check_lane_clear_of_the_cue(driver, language, shots)
    go_home(driver)


def scenario(driver, work, shots):
    video, other = make_media(work)
    wait_for("the home view", lambda: driver.run("return !!document.querySelector('[data-view=\"home\"]');"))
    watch_page_errors(driver)
    language_round(driver, "es", video, other, shots)
    open_file(driver, other)
    to_english(driver)
    go_home(driver)
    language_round(driver, "en", video, other, shots)
    check_no_page_errors(driver)


if __name__ == "__main__":
    sys.exit(page_script_main(scenario, "all save bar checks passed", "bsb-", BridgeDriver))
