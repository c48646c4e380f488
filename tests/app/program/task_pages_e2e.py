#!/usr/bin/env python3
"""The compress, convert and extract pages in the real window with the real
native side, as a user would use them: a generated MP4 opens on its file
page; the compress page makes it fit a custom size and the jobs panel shows
the size reached; an MKV is converted to MP4; the sound of an M4A is saved as
MP3. Each output is checked on disk with ffprobe. A compression started and
then cancelled, in Spanish and in English, is followed by the page: the
started note (also for a trimmed file), the result panel after the start, the cancel told with Retry. Screenshots go to --shots.
"""
import json
import os
import subprocess
import sys

sys.dont_write_bytecode = True  # no caches left in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from webdriver_client import (  # noqa: E402
    BridgeDriver, check, check_no_page_errors, page_script_main, press_key as press, save_screenshot, wait_for,
    watch_page_errors)
from room_and_names_e2e import texts  # noqa: E402
from small_window_e2e import ARROW_LEFT, show_page, to_english  # noqa: E402

TARGET_MB = 1


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-v", "error", "-y", *args], check=True)


def make_media(folder):
    """A 6 s MP4 well above the target, the same streams in an MKV, and a sound-only M4A."""
    video = os.path.join(folder, "viaje en tren.mp4")
    ffmpeg("-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=6", "-f", "lavfi", "-i",
           "sine=frequency=440:duration=6", "-c:v", "libx264", "-b:v", "5M", "-pix_fmt", "yuv420p",
           "-c:a", "aac", "-shortest", video)
    mkv = os.path.join(folder, "concierto.mkv")
    ffmpeg("-i", video, "-c", "copy", mkv)
    sound = os.path.join(folder, "entrevista.m4a")
    ffmpeg("-f", "lavfi", "-i", "sine=frequency=330:duration=4", "-c:a", "aac", sound)
    check(os.path.getsize(video) > 2 * TARGET_MB * 1_000_000, "the generated video is larger than the target")
    # Long enough that its compression is still running when the test cancels it.
    long = os.path.join(folder, "ensayo completo.mp4")
    ffmpeg("-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30:duration=60", "-f", "lavfi", "-i",
           "sine=frequency=440:duration=60", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
           "-c:a", "aac", "-shortest", long)
    return video, mkv, sound, long


def probe(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_format", "-show_streams", "-of", "json", path],
                         check=True, capture_output=True, text=True).stdout
    return json.loads(out)


def open_file(driver, path):
    """Drops the file on the window and waits for its file page."""
    driver.run("window.__brovaEvent('brova://drag-drop', {paths: [arguments[0]], position: {x: 2, y: 2}});", path)
    wait_for(f"the file page of {os.path.basename(path)}", lambda: driver.run(
        "return document.querySelector('section.page.front .file-page .name')?.textContent;") == os.path.basename(path),
        timeout=60)


def show_task(driver, screen):
    driver.press(f'section.page.front [data-drop-task="{screen}"]')
    wait_for(f"the {screen} page", lambda: driver.run(
        "return document.querySelector('section.page.front')?.dataset.page;") == screen)


def task_ids(driver):
    answer = driver.invoke("tasks_list")
    check(answer.get("ok"), f"tasks_list answers ({answer})")
    return {t["id"]: t for t in answer["value"]}


def start_and_finish(driver, what, timeout=240):
    """Presses the export bar's start once it has a name; answers the task record when its row is done."""
    wait_for(f"the {what} output name", lambda: driver.run(
        "const b = document.querySelector('section.page.front .export-bar button.start'); return b && !b.disabled;"),
        timeout=60)
    before = set(task_ids(driver))
    driver.press("section.page.front .export-bar button.start")
    task_id = wait_for(f"the {what} task", lambda: next(iter(set(task_ids(driver)) - before), None), timeout=30)
    state = wait_for(f"the {what} row to end", lambda: driver.run("""
        const row = document.querySelector(`aside.jobs .row[data-task="${arguments[0]}"]`);
        for (const s of ['done', 'failed', 'cancelled']) if (row?.classList.contains(s)) return s;
        return null;""", task_id), timeout=timeout)
    detail = driver.run("return document.querySelector(`aside.jobs .row[data-task=\"${arguments[0]}\"]`)?.textContent;", task_id)
    check(state == "done", f"the {what} task is done ({state}: {detail})")
    return task_ids(driver)[task_id]


def choose_custom_size(driver, megabytes):
    """The compress page's own size, typed as a user does, and the native side's plan for it."""
    wait_for("the destinations", lambda: driver.run(
        "return document.querySelectorAll('section.page.front .destinations [role=radio]').length;") == 2, timeout=30)
    driver.press("section.page.front .destinations [role=radio]:last-child")
    driver.run("""
        const field = document.querySelector('section.page.front .custom input');
        field.value = String(arguments[0]);
        field.dispatchEvent(new Event('input', {bubbles: true}));
        field.dispatchEvent(new Event('change', {bubbles: true}));""", megabytes)
    verdict = wait_for("the compress verdict", lambda: driver.run("""
        const panel = document.querySelector('section.page.front .result');
        if (panel?.querySelector('.quality')) return 'plan';
        if (panel?.querySelector('.error-text')) return 'error: ' + panel.querySelector('.error-text').textContent;
        return null;"""), timeout=60)
    check(verdict == "plan", f"the native side plans the target ({verdict})")


# What the export bar says of the last start: its kind, its text and whether its Retry can be pressed.
EXPORT_MESSAGE = """
const m = document.querySelector('section.page.front .export-bar .message');
if (!m) return null;
const retry = m.querySelector('button.retry');
return {kind: m.className, text: (m.querySelector('span') ?? m).textContent.trim(),
        retry: retry ? !retry.disabled : null};"""


def check_started_then_cancelled(driver, language, shots):
    """A compression started on the compress page: the bar says it started, the result panel asks for a
    destination (the start took the page's target) instead of staying at "Checking…"; cancelled in the jobs
    panel, the bar says so and offers Retry, which starts the same compression again."""
    words = texts(language)
    # Trimmed first, as a user trims before making it fit: the start takes the trim away with the target.
    show_page(driver, "trim")
    driver.run("document.querySelector('section.page.front .trim .handle.end').focus();")
    press(driver, ARROW_LEFT)
    wait_for("the trim edit", lambda: driver.run(
        "return document.querySelectorAll('section.page.front .export-bar .chip').length;") > 0, timeout=30)
    show_page(driver, "compress")
    choose_custom_size(driver, 8)
    wait_for("the compress output name", lambda: driver.run(
        "const b = document.querySelector('section.page.front .export-bar button.start'); return b && !b.disabled;"),
        timeout=60)
    before = set(task_ids(driver))
    driver.press("section.page.front .export-bar button.start")
    first = wait_for("the compress task", lambda: next(iter(set(task_ids(driver)) - before), None), timeout=30)
    started = wait_for("the started note", lambda: driver.run(EXPORT_MESSAGE), timeout=30)
    save_screenshot(driver, shots, f"tasks-{language}-compress-started")
    check(started["text"] == words["ui.export.started"], f"{language}: the bar says the compression started ({started})")
    idle = driver.run("return document.querySelector('section.page.front .export-bar .idle')?.textContent.trim();")
    check(idle == words["ui.export.no_changes"], f"{language}: beside it, that the page has no changes now ({idle!r})")
    panel = wait_for("the result panel after the start", lambda: (lambda text: text if text and words["ui.checking"]
                     not in text else None)(driver.run(
                         "return document.querySelector('section.page.front .result')?.textContent;")), timeout=30)
    check(words["task.compress.choose"] in panel,
          f"{language}: after the start the result panel asks for a destination ({panel!r})")

    driver.press(f'aside.jobs .row[data-task="{first}"] .actions button')
    wait_for("the compression cancelled", lambda: driver.run(
        "return document.querySelector(`aside.jobs .row[data-task=\"${arguments[0]}\"]`)"
        "?.classList.contains('cancelled');", first), timeout=60)
    ended = wait_for("the bar's word on the cancel", lambda: (lambda m: m if m and "ended" in m["kind"] else None)(
        driver.run(EXPORT_MESSAGE)), timeout=30)
    save_screenshot(driver, shots, f"tasks-{language}-compress-cancelled")
    check(ended["text"] == words["ui.export.cancelled"] and ended["retry"],
          f"{language}: a cancelled compression is said so, with Retry ({ended})")

    before = set(task_ids(driver))
    driver.press("section.page.front .export-bar .message button.retry")
    again = wait_for("the retried task", lambda: next(iter(set(task_ids(driver)) - before), None), timeout=30)
    task, cancelled = task_ids(driver)[again], task_ids(driver)[first]
    check(task["kind"] == cancelled["kind"] and task["input"] == cancelled["input"],
          f"{language}: Retry starts the compression again ({task}; {cancelled})")
    check(driver.run(EXPORT_MESSAGE)["text"] == words["ui.export.started"], f"{language}: the retry is said started")
    driver.press(f'aside.jobs .row[data-task="{again}"] .actions button')
    wait_for("the retry cancelled", lambda: driver.run(
        "return !document.querySelector(`aside.jobs .row[data-task=\"${arguments[0]}\"].active`);", again), timeout=60)


def go_home(driver):
    driver.press("section.page.front .task-frame .back")
    wait_for("the home view", lambda: driver.run("return !!document.querySelector('[data-view=\"home\"]');"))


def scenario(driver, media, shots):
    video, mkv, sound, long = media
    wait_for("the home view", lambda: driver.run("return !!document.querySelector('[data-view=\"home\"]');"))
    watch_page_errors(driver)

    # Compress to a custom size; the jobs panel shows the size reached.
    open_file(driver, video)
    save_screenshot(driver, shots, "tasks-window-file")
    show_task(driver, "compress")
    choose_custom_size(driver, TARGET_MB)
    save_screenshot(driver, shots, "tasks-window-compress")
    task = start_and_finish(driver, "compress")
    reached = driver.run(
        "return document.querySelector(`aside.jobs .row[data-task=\"${arguments[0]}\"] .done .num`)?.textContent;", task["id"])
    check(bool(reached), f"the jobs panel shows the size reached ({reached})")
    size = os.path.getsize(task["output"])
    check(size <= TARGET_MB * 1_000_000, f"the output fits the target ({size} bytes)")
    check(task["output_bytes"] == size, f"the task reports the size on disk ({task['output_bytes']} vs {size})")
    check(abs(float(probe(task["output"])["format"]["duration"]) - 6) < 0.2, "the compressed video keeps its length")
    save_screenshot(driver, shots, "tasks-window-compressed")
    go_home(driver)
    open_file(driver, long)
    check_started_then_cancelled(driver, "es", shots)
    go_home(driver)

    # Convert an MKV whose streams copy into MP4.
    open_file(driver, mkv)
    show_task(driver, "convert")
    wait_for("the convert verdict", lambda: driver.run(
        "return !!document.querySelector('section.page.front .convert .verdict');"), timeout=60)
    save_screenshot(driver, shots, "tasks-window-convert")
    task = start_and_finish(driver, "convert")
    check(task["output"].endswith(".mp4"), f"the output is an MP4 ({task['output']})")
    formats = probe(task["output"])["format"]["format_name"]
    check("mp4" in formats, f"ffprobe reads an MP4 ({formats})")
    go_home(driver)

    # Save the sound of an M4A as MP3.
    open_file(driver, sound)
    show_task(driver, "extract")
    driver.press("section.page.front .format:nth-child(2)")
    wait_for("MP3 chosen", lambda: driver.run(
        "return document.querySelector('section.page.front .format[aria-checked=\"true\"] .format-name')?.textContent;") == "MP3")
    save_screenshot(driver, shots, "tasks-window-extract")
    task = start_and_finish(driver, "extract")
    streams = probe(task["output"])["streams"]
    check([s["codec_name"] for s in streams] == ["mp3"], f"the output holds one MP3 track ({streams})")

    to_english(driver)
    go_home(driver)
    open_file(driver, long)
    check_started_then_cancelled(driver, "en", shots)
    check_no_page_errors(driver)


if __name__ == "__main__":
    sys.exit(page_script_main(lambda driver, work, shots: scenario(driver, make_media(work), shots),
                             "all task page checks passed", "btp-", BridgeDriver))
