#!/usr/bin/env python3
"""Room and names in the real window, in Spanish and in English: at 760 x 560
the file page's task tiles are in view without scrolling; at 1080 x 720 and
1280 x 800 the trim tools keep their whole labels after the first edit, with the timeline in
place, and the line that the trim fits Discord stays whole and in sight (at 760 x 560 too); file names cut for room keep their blanks, their end and their
extension (export bar, job rows, join cards); the trim's silence numbers are
headed by the tool they tune; a trim saved under the mark that it fits Discord
is listed as one; the trim and rotate pages read their time alike; the sound page draws the waveform of added
music and of a recorded voice take, and names a damaged file it cannot add.
Screenshots go to --shots when given.
"""
import argparse
import json
import os
import re
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # no caches left in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from webdriver_client import (  # noqa: E402
    ELEMENT, BridgeDriver, check, check_no_page_errors, make_test_video, press_key as press, private_user_folders,
    save_screenshot, script_result, sound_server, wait_for, watch_page_errors, webdriver_session)
from small_window_e2e import (  # noqa: E402
    ARROW_LEFT, CONTROL_BOX, SEEN_BOX, open_file, resize, settled_timeline_top, show_page, to_english)

MIC = "brova_sine_mic"

# How a cut name renders: its text, whether its tail (end of stem and extension) shows whole inside the
# window and its clipping boxes, and its rendered width against the same text laid out with every blank kept.
CUT_NAME = """
const name = document.querySelector(arguments[0]);
if (!name) return null;
const head = name.querySelector('.head'), tail = name.querySelector('.tail');
const whole = document.createElement('span');
whole.style.whiteSpace = 'pre';
whole.style.position = 'absolute';
whole.textContent = name.textContent;
name.parentElement.append(whole);
const wholeWidth = whole.getBoundingClientRect().width;
whole.remove();
const box = tail.getBoundingClientRect();
let seen = {left: 0, right: innerWidth};
for (let e = tail.parentElement; e; e = e.parentElement) {
  const style = getComputedStyle(e);
  if (style.overflowX === 'visible') continue;
  const clip = e.getBoundingClientRect();
  seen = {left: Math.max(seen.left, clip.left), right: Math.min(seen.right, clip.right)};
}
return {text: name.textContent, tail: tail.textContent, cut: head.scrollWidth > head.clientWidth + 1,
        tailWhole: tail.scrollWidth <= tail.clientWidth + 1 && box.left >= seen.left - 0.5 && box.right <= seen.right + 0.5,
        width: head.scrollWidth + tail.getBoundingClientRect().width, wholeWidth};
"""


def check_cut_name(driver, selector, expected, what):
    name = wait_for(f"{what}'s name", lambda: driver.run(CUT_NAME, selector), timeout=60)
    check(name["text"] == expected, f"{what} names {expected!r} ({name['text']!r})")
    check(name["tailWhole"] and expected.endswith(name["tail"]) and "." in name["tail"],
          f"{what} shows the end and the extension of {expected!r} ({name})")
    if not name["cut"]:
        check(abs(name["width"] - name["wholeWidth"]) < 1.5, f"{what} keeps every blank of {expected!r} ({name})")
    return name


def texts(language):
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "locales", f"{language}.json"),
              encoding="utf-8") as f:
        return json.load(f)


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-v", "error", "-y", *args], check=True, timeout=120)


def make_media(folder):
    # Its tone stops from 2 to 3.5 s: a silence for the trim page to find.
    video = os.path.join(folder, "vacaciones en la playa con los abuelos.mp4")
    ffmpeg("-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=6", "-f", "lavfi",
           "-i", "sine=frequency=440:duration=6", "-af", "volume='if(between(t,2,3.5),0,1)':eval=frame",
           "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", video)
    other = make_test_video(folder, "segundo clip de la excursión al faro de la costa.mp4")
    # Music whose loudness swells and falls: its waveform has a shape to see.
    music = os.path.join(folder, "música de fondo.m4a")
    ffmpeg("-f", "lavfi", "-i", "sine=frequency=440:duration=8", "-af", "volume='0.1+0.9*abs(sin(t*1.3))':eval=frame",
           "-c:a", "aac", music)
    damaged = os.path.join(folder, "canción rota.m4a")
    with open(music, "rb") as good, open(damaged, "wb") as bad:
        bad.write(good.read()[:400])
    # Two seconds of voice: a sound 4 s shorter than the video.
    short = os.path.join(folder, "saludo.m4a")
    ffmpeg("-f", "lavfi", "-i", "sine=frequency=330:duration=2", "-c:a", "aac", short)
    return video, other, music, damaged, short


def one_finished_job(driver, video, work, name):
    answer = driver.invoke("task_start", {"request": {"kind": "extract", "input": video, "format": "m4a", "track": None},
                                          "output": os.path.join(work, name), "overwrite": False})
    check(answer.get("ok"), f"the task starts ({answer})")
    wait_for("one done row", lambda: driver.run(
        "return document.querySelectorAll('aside.jobs .row.done').length;") >= 1, timeout=120)


def back_to_file_page(driver):
    """Back to the file page: a task page goes back home, and home resumes the file on its file page."""
    def there():
        front = driver.run("return document.querySelector('.pages:not(.hidden) section.page.front')?.dataset.page ?? null;")
        if front == "file":
            return True
        if not driver.run("return !!document.querySelector('.pages.swap');"):
            driver.run("(document.querySelector('[data-view=\"home\"] .resume-button')"
                       " ?? document.querySelector('.pages:not(.hidden) section.page.front .back'))?.click();")
        return False
    wait_for("the file page", there, timeout=60)
    show_page(driver, "file")


def check_file_page_tiles(driver, language, shots):
    """At 760 x 560 every task tile of the file page is in view without scrolling."""
    back_to_file_page(driver)
    tiles = driver.run("return [...document.querySelectorAll('section.page.front [data-drop-task]')]"
                       ".map((t) => t.dataset.dropTask);")
    check(len(tiles) >= 5, f"{language}: the file page offers its tasks ({tiles})")
    boxes = {}

    def in_view():
        for screen in tiles:
            box = driver.run(CONTROL_BOX, f"[data-drop-task='{screen}']")
            boxes[screen] = box
            seen = box and box["seen"]
            if not box or box["scrolled"] or box["top"] < seen["top"] - 0.5 or box["bottom"] > seen["bottom"] + 0.5:
                return False
        return True
    try:
        wait_for("the task tiles in view", in_view, timeout=20)
    finally:
        save_screenshot(driver, shots, f"room-{language}-file-page")
    check(in_view(), f"{language}: every task tile is in view at 760x560 without scrolling "
                     f"({ {screen: box for screen, box in boxes.items() if box and box['bottom'] > box['seen']['bottom']} })")


def check_trim_labels(driver, language, size, shots):
    """In a window of `size` the first edit leaves the tools' labels whole and the timeline in place."""
    resize(driver, *size)
    where = f"{language}: at {size[0]}x{size[1]}"
    show_page(driver, "trim")
    before = settled_timeline_top(driver)
    driver.run("document.querySelector('section.page.front .trim .handle.end').focus();")
    press(driver, ARROW_LEFT)
    undo = "Deshacer:" if language == "es" else "Undo:"
    wait_for("the first edit", lambda: driver.run(
        "return [...document.querySelectorAll('section.page.front .trim .tools .label')]"
        ".some((l) => l.textContent.startsWith(arguments[0]));", undo), timeout=30)
    save_screenshot(driver, shots, f"room-{language}-trim-first-edit-{size[0]}")
    labels = driver.run(TOOL_LABELS)
    check(labels and all(not label["bare"] and label["whole"] <= label["shown"] + 1 for label in labels),
          f"{where} the trim tools' labels are whole after the first edit ({labels})")
    check_tools_drawn_whole(driver, where)
    check_fit_line(driver, language, where)
    words = texts(language)
    legend = driver.run("return document.querySelector('section.page.front .trim .fit-legend')?.textContent.trim();")
    good = words["task.trim.fit.legend_good"].replace("{dest}", words["task.trim.fit.discord"].replace("{size}", "20 MB"))
    check(legend == good, f"{where} the bar under the timeline has its legend ({legend!r})")
    after = settled_timeline_top(driver)
    check(abs(after - before) < 0.5, f"{where} the first edit leaves the timeline in place ({before} -> {after})")
    # Back to no edit for what follows.
    driver.run("[...document.querySelectorAll('section.page.front .trim .tools button')]"
               ".find((b) => b.classList.contains('undo')).click();")


# The trim page's word that the result fits its destination (a line under the timeline, or in a narrow window the
# summary's end): its text, and whether it is drawn whole inside the window and every box that clips it.
FIT_LINE = SEEN_BOX + """
const line = [...document.querySelectorAll('section.page.front .trim .fits')].find((e) => e.getClientRects().length);
if (!line) return null;
const box = line.getBoundingClientRect();
const seen = seenBox(line);
return {text: line.textContent.trim(),
        seen: box.width > 0 && box.height > 0 && getComputedStyle(line).visibility === 'visible'
          && box.top >= seen.top - 1 && box.bottom <= seen.bottom + 1 && box.left >= seen.left - 1
          && box.right <= seen.right + 1,
        whole: line.scrollWidth <= line.clientWidth + 1};
"""


def fits_text(language, size="20 MB"):
    words = texts(language)
    return words["task.trim.fit.fits"].replace("{dest}", words["task.trim.fit.discord"].replace("{size}", size))


def check_fit_line(driver, language, where, expected=None):
    """The line that the trim fits Discord reads whole and in sight, whatever the tools' labels above take."""
    expected = expected or fits_text(language)
    line = wait_for(f"{where}: the fit line", lambda: driver.run(FIT_LINE), timeout=30)
    check(line["text"] == expected and line["seen"] and line["whole"],
          f"{where}: the page says {expected!r} whole and in sight ({line})")
    return line


# Each trim tool's label: its text, whether the tool shows its icon alone, and its shown and whole widths.
TOOL_LABELS = """
return [...document.querySelectorAll('section.page.front .trim .tools button')].map((b) => {
  const label = b.querySelector('.label');
  return {tool: b.className, text: label.textContent, bare: label.clientWidth === 0, shown: label.clientWidth,
          whole: label.scrollWidth};
});"""

# A press and release of the pointer at a fraction of an element's width, as the timeline reads a click.
TAP = """
const e = document.querySelector(arguments[0]);
if (!e) return false;
const r = e.getBoundingClientRect();
const at = {bubbles: true, cancelable: true, clientX: r.left + r.width * arguments[1], clientY: r.top + r.height / 2,
            pointerId: 7, button: 0, isPrimary: true, pointerType: 'mouse'};
e.dispatchEvent(new PointerEvent('pointerdown', at));
e.dispatchEvent(new PointerEvent('pointerup', at));
return true;"""


def check_labels_whole_or_bare(driver, where):
    """Every tool shows its whole label or its icon alone (its name then is its tooltip): never a cut name."""
    labels = []

    def readable():
        labels[:] = driver.run(TOOL_LABELS)
        return labels and all(label["bare"] or label["whole"] <= label["shown"] + 1 for label in labels)
    wait_for(f"{where}: the tools' labels whole or left out", readable, timeout=15)
    check(not next(label for label in labels if "cut" in label["tool"])["bare"],
          f"{where}: the cut tool keeps its label where there is room ({labels})")
    check_tools_drawn_whole(driver, where)


def check_tools_drawn_whole(driver, where):
    """The layout can say a label fits while the window draws it cut: each tool as drawn is compared with the
    same tool drawn with its label free to show all of its text. Pictures taken while a button still fades in
    differ: the comparison is repeated until the row has settled."""
    cut = []

    def drawn_whole():
        cut[:] = [text for text, drawn, whole in tools_drawn(driver) if drawn != whole]
        return not cut
    try:
        wait_for("the tools drawn whole", drawn_whole, timeout=15)
    except Exception:
        pass
    check(not cut, f"{where} the trim tools are drawn with their whole labels (cut: {cut})")


def check_trim_label_states(driver, language, shots):
    """At 1080 x 720, with a piece selected, with the sound lane selected and after the silence search, every
    trim tool's label is whole or left out; after a save the silence search finds the silences again."""
    resize(driver, 1080, 720)
    show_page(driver, "trim")
    words = texts(language)
    where = f"{language}: at 1080x720"
    driver.run(TAP, "section.page.front .trim .track .piece", 0.1)
    wait_for("the piece selected", lambda: driver.run(
        "return !!document.querySelector('section.page.front .trim .tools button.delete');"), timeout=30)
    save_screenshot(driver, shots, f"room-{language}-trim-piece-selected")
    check_labels_whole_or_bare(driver, f"{where} with a piece selected")
    driver.run(TAP, "section.page.front .trim .lane.orig .chunk", 0.1)
    wait_for("the sound selected", lambda: driver.run(
        "return document.querySelector('section.page.front .trim .tools button.cut')?.title;")
        == words["task.trim.cut_sound"], timeout=30)
    save_screenshot(driver, shots, f"room-{language}-trim-sound-selected")
    check_labels_whole_or_bare(driver, f"{where} with the sound lane selected")
    # The sound tip that picking the lane shows is read and put away, as a user does: on show, it takes the
    # room above the timeline that the line under it would need.
    wait_for("the sound tip put away", lambda: driver.run(
        "const ok = document.querySelector('section.page.front .trim .tip button'); ok?.click(); return !ok;"),
        timeout=30)

    searched = words["task.trim.undo_with"].replace("{what}", words["task.trim.undo_action.silences"])
    driver.press("section.page.front .trim .tools button.silences")
    wait_for("the silences found", lambda: driver.run(
        "return document.querySelector('section.page.front .trim .tools button.undo')?.title;") == searched,
        timeout=90)
    save_screenshot(driver, shots, f"room-{language}-trim-silences")
    check_labels_whole_or_bare(driver, f"{where} after the silence search")

    # Saved with its silences removed: the edits go with the save, and the search finds the silences again.
    shades = "return document.querySelectorAll('section.page.front .trim .track .shade').length;"
    check(driver.run(shades) > 0, f"{language}: the found silence is marked on the timeline")
    wait_for("the output named", lambda: driver.run(
        "return !document.querySelector('section.page.front .export-bar button.start')?.disabled;"), timeout=60)
    check_fit_line(driver, language, where)
    rows = "return document.querySelectorAll('aside.jobs .row').length;"
    before = driver.run(rows)
    driver.press("section.page.front .export-bar button.start")
    # Saved under the page's mark that it fits Discord: listed as the trim for Discord it is.
    wait_for("the save's row", lambda: driver.run(rows) > before, timeout=60)
    listed = driver.run("return document.querySelector('aside.jobs .row .title strong').textContent.trim();")
    check(listed == words["ui.jobs.kind.trim_discord"],
          f"{language}: a trim saved under the mark that it fits Discord is listed as one ({listed!r})")
    wait_for("the save started and the edits forgotten", lambda: driver.run(
        "return !document.querySelector('section.page.front .trim .silence-panel')"
        " && document.querySelectorAll('section.page.front .trim .track .shade').length === 0;"), timeout=60)
    driver.press("section.page.front .trim .tools button.silences")
    wait_for("the silences found again", lambda: driver.run(shades) > 0, timeout=90)
    result = driver.run("return document.querySelector('section.page.front .trim .silence-panel .result')"
                        "?.textContent.trim();")
    save_screenshot(driver, shots, f"room-{language}-trim-silences-after-save")
    check(result != words["task.silence.none"], f"{language}: after a save the silences are found again ({result!r})")
    # Back to no edit, the panel closed, for what follows.
    driver.press("section.page.front .trim .tools button.undo")
    driver.press("section.page.front .trim .tools button.silences")
    wait_for("no edit", lambda: driver.run(
        "return !document.querySelector('section.page.front .trim .tools button.undo').title.includes(':')"
        " && !document.querySelector('section.page.front .trim .silence-panel');"), timeout=30)
    # The saved trim's row leaves the jobs panel: the next round reads its own task's row.
    wait_for("the save done and cleared", lambda: driver.run(
        "if (document.querySelector('aside.jobs .row.active')) return false;"
        "document.querySelector('aside.jobs .head .link')?.click();"
        "return !document.querySelector('aside.jobs .row');"), timeout=120)


def check_time_readouts(driver, language, shots):
    """The trim and rotate pages read their time alike: the position, a slash with a blank on each side, the
    length, in tenths with the language's decimal mark."""
    mark = "," if language == "es" else "."
    readout = re.compile(r"\d+:\d\d" + re.escape(mark) + r"\d / \d+:\d\d" + re.escape(mark) + r"\d")
    for page in ("trim", "rotate"):
        show_page(driver, page)
        text = wait_for(f"the {page} page's time", lambda: driver.run(
            "return document.querySelector('section.page.front .clock')?.textContent ?? null;"), timeout=30)
        save_screenshot(driver, shots, f"room-{language}-{page}-time")
        check(readout.fullmatch(text) is not None, f"{language}: the {page} page reads its time as 0:00{mark}0 / "
                                                   f"0:10{mark}0 does ({text!r})")


def check_compress_without_destination(driver, language, shots):
    """A compress target taken away (its change chip removed, as a start's forgetting does) leaves the result
    panel asking for a destination, not saying that it is checking."""
    words = texts(language)
    show_page(driver, "compress")
    driver.press("section.page.front .destinations [role=radio]")
    wait_for("the compress change", lambda: driver.run(
        "return document.querySelectorAll('section.page.front .export-bar .chip').length;") > 0, timeout=30)
    wait_for("every change removed", lambda: driver.run(
        "const b = document.querySelector('section.page.front .export-bar .chip .remove'); if (b) b.click(); return !b;"),
             timeout=30)
    note = wait_for("the result panel's note", lambda: driver.run(
        "return document.querySelector('section.page.front .result .choose')?.textContent.trim();"), timeout=30)
    save_screenshot(driver, shots, f"room-{language}-compress-no-destination")
    panel = driver.run("return document.querySelector('section.page.front .result').textContent;")
    check(note == words["task.compress.choose"] and words["ui.checking"] not in panel,
          f"{language}: without a destination the compress page asks for one ({panel!r})")


def tools_drawn(driver):
    """Each trim tool's label with two pictures of its button: as drawn, and with the label's text left whole."""
    tools = "section.page.front .trim .tools button"
    buttons = driver.s("POST", "/elements", {"using": "css selector", "value": tools})
    texts = driver.run("return [...document.querySelectorAll(arguments[0])].map((b) => b.textContent.trim());", tools)

    def pictures():
        return [driver.s("GET", f"/element/{button[ELEMENT]}/screenshot") for button in buttons]
    drawn = pictures()
    free = "for (const l of document.querySelectorAll(arguments[0] + ' .label')) {" \
           " l.style.overflow = arguments[1]; l.style.textOverflow = arguments[1] && 'clip'; }"
    driver.run(free, tools, "visible")
    try:
        whole = pictures()
    finally:
        driver.run(free, tools, "")
    return list(zip(texts, drawn, whole))


def check_silence_numbers_heading(driver, language, shots):
    """The trim's Advanced popover heads the threshold and margin with the silence tool's name."""
    driver.run("document.querySelector('section.page.front .advanced-button').click();")
    group = wait_for("the advanced numbers", lambda: driver.run("""
        const set = document.querySelector('section.page.front .popover fieldset.numbers');
        return set && {legend: set.querySelector('legend')?.textContent.trim(),
                       fields: set.querySelectorAll('input[type=number]').length,
                       button: [...document.querySelectorAll('section.page.front .trim .tools .silences')]
                         .map((b) => b.title)[0]};"""), timeout=30)
    save_screenshot(driver, shots, f"room-{language}-silence-numbers")
    check(group["fields"] == 2 and group["legend"] == group["button"] and group["legend"],
          f"{language}: the threshold and the margin are headed by the silence tool's name ({group})")
    driver.run("document.querySelector('section.page.front .advanced-button').click();")


def check_export_name(driver, language, shots):
    """The trim page's first edit names an output: the export bar shows its end and extension."""
    resize(driver, 760, 560)
    show_page(driver, "trim")
    driver.run("document.querySelector('section.page.front .trim .handle.end').focus();")
    press(driver, ARROW_LEFT)
    text = wait_for("the output name", lambda: driver.run(
        "const n = document.querySelector('section.page.front .export-bar .out-name .cut-name');"
        "return n && n.textContent.endsWith('.mp4') ? n.textContent : null;"), timeout=60)
    save_screenshot(driver, shots, f"room-{language}-export-name")
    check_cut_name(driver, "section.page.front .export-bar .cut-name", text, f"{language}: the export bar")
    check_fit_line(driver, language, f"{language}: at 760x560")
    driver.run("document.querySelector('section.page.front .export-bar .chip .remove')?.click();")


def check_join_and_job_names(driver, language, other, job_name, shots):
    check_cut_name(driver, "aside.jobs .row.done .cut-name", job_name, f"{language}: the job row")
    show_page(driver, "join")
    driver.run("window.__brovaEvent('brova://drag-drop', {paths: [arguments[0]], position: {x: 2, y: 2}});", other)
    wait_for("two cards", lambda: driver.run(
        "return document.querySelectorAll('section.page.front .card .cut-name').length;") == 2, timeout=60)
    save_screenshot(driver, shots, f"room-{language}-join")
    check_cut_name(driver, "section.page.front .card:nth-child(2) .cut-name", os.path.basename(other),
                   f"{language}: the second join card")
    driver.run("document.querySelector('section.page.front .card:nth-child(2) .buttons button:last-child').click();")


def lane_bars(driver, selector):
    """The heights of the bars drawn in a lane's block."""
    return driver.run("""const block = document.querySelector(arguments[0]);
        return block ? [...block.querySelectorAll('svg.wave rect')].map((r) => r.getBoundingClientRect().height) : null;""",
                      selector)


def check_waveform(driver, selector, what):
    def drawn():
        bars = lane_bars(driver, selector)
        return bars if bars and max(bars) > 0 else None
    bars = wait_for(f"{what}'s waveform", drawn, timeout=60)
    check(len(bars) >= 20, f"{what} is drawn as a waveform ({len(bars)} bars)")
    return bars


def check_sound_page(driver, language, music, damaged, shots):
    show_page(driver, "audio")
    own = wait_for("the file's own lane", lambda: driver.run(
        "const head = document.querySelector(\"section.page.front .lane[data-lane='-1'] .name .head\");"
        "return head && {name: head.parentElement.textContent, cut: head.scrollWidth > head.clientWidth};"), timeout=60)
    check(not own["cut"], f"{language}: the file's own lane shows its whole name ({own})")
    if language == "es":
        drop = "window.__brovaEvent('brova://drag-drop', {paths: [arguments[0]], position: {x: 2, y: 2}});"
        driver.run(drop, music)
        bars = check_waveform(driver, "section.page.front .lane[data-lane='0'] .block", f"{language}: the added music")
        check(max(bars) - min(bars) > 0.3 * max(bars), f"{language}: the music's waveform follows its loudness ({bars[:20]})")
        check_cut_name(driver, "section.page.front .lane[data-lane='0'] .name .cut-name", os.path.basename(music),
                       f"{language}: the music's lane")
        record_take(driver)
        check_waveform(driver, "section.page.front .block.take", f"{language}: the voice take")
        save_screenshot(driver, shots, f"room-{language}-sound-lanes")
        driver.run(drop, damaged)
    else:
        driver.run("window.__brovaEvent('brova://drag-drop', {paths: [arguments[0]], position: {x: 2, y: 2}});", damaged)
    alert = wait_for("the word about the damaged file", lambda: driver.run(
        "return document.querySelector('section.page.front .controls [role=\"alert\"]')?.textContent.trim();"),
        timeout=60)
    save_screenshot(driver, shots, f"room-{language}-sound-damaged")
    check(os.path.basename(damaged) in alert, f"{language}: the sound page names the file it cannot add ({alert!r})")


def check_shorter_replacement(driver, language, short, shots):
    """The video's sound replaced by a file 4 s shorter: the page says the end will be silent."""
    words = texts(language)
    pick_mode = ("[...document.querySelectorAll('section.page.front .segmented [role=radio]')]"
                 ".find((b) => b.textContent.trim() === arguments[0])?.click();")
    driver.run(pick_mode, words["task.audio.replace"])
    wait_for("the replace panel", lambda: driver.run(
        "return !!document.querySelector('section.page.front .panel.replace');"), timeout=30)
    driver.run("window.__brovaEvent('brova://drag-drop', {paths: [arguments[0]], position: {x: 2, y: 2}});", short)
    note = wait_for("the word on the shorter sound", lambda: driver.run(
        "return document.querySelector('section.page.front .panel.replace .shorter')?.textContent.trim();"), timeout=60)
    save_screenshot(driver, shots, f"room-{language}-sound-replaced-shorter")
    expected = words["task.audio.replace_shorter"].replace("{gap}", "0:04")
    check(note == expected, f"{language}: a shorter replacement says the end will be silent ({note!r})")
    driver.run(pick_mode, words["task.audio.keep"])


def record_take(driver):
    """A take of about a second from the private test source."""
    wait_for("the recording to be possible", lambda: driver.run(
        "const b = document.querySelector('section.page.front .transport .record');"
        "if (!b || b.disabled) return false; b.click(); return true;"), timeout=90)
    wait_for("the take to record", lambda: driver.run(
        "return !!document.querySelector('section.page.front .live');"), timeout=90)
    wait_for("a second of voice", lambda: driver.run("""
        const live = document.querySelector('section.page.front .live');
        if (!live) return !!document.querySelector('section.page.front .block.take');
        return live.getBoundingClientRect().width > 0.15 * live.parentElement.getBoundingClientRect().width;"""),
             timeout=30)
    driver.run("if (document.querySelector('section.page.front .live'))"
               " document.querySelector('section.page.front .transport .record').click();")
    wait_for("the take", lambda: driver.run("return !!document.querySelector('section.page.front .block.take');"),
             timeout=30)


def language_round(driver, language, files, work, shots):
    video, other, music, damaged, short = files
    # The name's cut falls on a blank (before "final"): the blank must still show.
    job_name = "sonido de la playa final.m4a" if language == "es" else "beach sound final.m4a"
    one_finished_job(driver, video, work, job_name)
    resize(driver, 760, 560)
    check_file_page_tiles(driver, language, shots)
    check_export_name(driver, language, shots)
    check_join_and_job_names(driver, language, other, job_name, shots)
    for size in [(1080, 720), (1280, 800)]:
        check_trim_labels(driver, language, size, shots)
    check_trim_label_states(driver, language, shots)
    check_silence_numbers_heading(driver, language, shots)
    check_time_readouts(driver, language, shots)
    check_compress_without_destination(driver, language, shots)
    check_sound_page(driver, language, music, damaged, shots)
    check_shorter_replacement(driver, language, short, shots)


def scenario(driver, work, shots):
    files = make_media(work)
    wait_for("the home view", lambda: driver.run("return !!document.querySelector('[data-view=\"home\"]');"))
    watch_page_errors(driver)
    open_file(driver, files[0])
    language_round(driver, "es", files, work, shots)
    to_english(driver)
    language_round(driver, "en", files, work, shots)
    check_no_page_errors(driver)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--driver", required=True)
    parser.add_argument("--shots", default="")
    options = parser.parse_args()

    work = tempfile.mkdtemp(prefix="brn-")
    env = {k: v for k, v in os.environ.items() if k not in ("LC_ALL", "PULSE_SERVER")}
    env.update(HOME=work, NO_AT_BRIDGE="1", GDK_BACKEND="x11", LANGUAGE="es", **private_user_folders(work))
    log_path = os.path.join(work, "driver.log")

    def run():
        # The voice take records from a test source of a private sound server.
        with sound_server(env, f"module-sine-source source_name={MIC} frequency=330"), webdriver_session(
                options.driver, options.program, ["--automation"], log_path, env=env, driver_class=BridgeDriver) as driver:
            scenario(driver, work, options.shots)
    return script_result(run, "all room and name checks passed", work, log_path)


if __name__ == "__main__":
    sys.exit(main())
