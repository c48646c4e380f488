#!/usr/bin/env python3
"""A half-downloaded MP4 in the real window, in Spanish and in English: its
data ends before its index says, and the file page says so when it is opened;
a whole file gets no such word. Dropped while a task page is open, every task
page says it is cut short and shows the length that plays, not the stated
one. Dropped with two whole files, the choice of files and the join page
name it as cut short too. A task cancelled in the jobs list can be started again or put away
there. Screenshots go to --shots when given.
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
    BridgeDriver, check, check_no_page_errors, private_user_folders, save_screenshot, script_result, wait_for,
    watch_page_errors, webdriver_session)
from small_window_e2e import open_file, show_page, to_english  # noqa: E402

LOCALES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "locales")


def make_media(folder):
    whole = os.path.join(folder, "clip entero.mp4")
    subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=20",
                    "-f", "lavfi", "-i", "sine=frequency=440:duration=20", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                    "-c:a", "aac", "-movflags", "+faststart", whole], check=True, timeout=120)
    half = os.path.join(folder, "descarga a medias.mp4")
    with open(whole, "rb") as source, open(half, "wb") as cut:
        data = source.read()
        cut.write(data[:len(data) // 2])
    other = os.path.join(folder, "otro clip.mp4")
    with open(whole, "rb") as source, open(other, "wb") as copy:
        copy.write(source.read())
    return whole, half, other


def playable_seconds(path):
    """Where the decoded picture of a file ends: its last frame's time plus its length."""
    out = subprocess.run(["ffprobe", "-v", "quiet", "-select_streams", "v:0", "-show_entries",
                          "frame=best_effort_timestamp_time,pkt_duration_time", "-of", "csv=p=0", path],
                         capture_output=True, text=True, timeout=120, check=True).stdout
    last = [line for line in out.splitlines() if line.strip()][-1].split(",")
    return float(last[0]) + float(last[1])


def clock_seconds(text):
    """The seconds of an "m:ss" clock in a text; None without one."""
    found = re.search(r"(\d+):(\d\d)", text or "")
    return int(found.group(1)) * 60 + int(found.group(2)) if found else None


def word_on_file_page(driver):
    return driver.run("return document.querySelector('section.page.front .file-page .cut-short')?.textContent.trim()"
                      " ?? null;")


def language_round(driver, language, whole, half, shots):
    with open(os.path.join(LOCALES, f"{language}.json"), encoding="utf-8") as table:
        expected = json.load(table)["ui.file.cut_short"]
    open_file(driver, half)
    said = wait_for("the word that the file is cut short", lambda: word_on_file_page(driver), timeout=60)
    save_screenshot(driver, shots, f"cut-short-{language}-file-page")
    check(said == expected, f"{language}: the file page says the file is cut short ({said!r})")
    role = driver.run("return document.querySelector('section.page.front .file-page .cut-short').getAttribute('role');")
    check(role == "alert", f"{language}: the word is announced ({role!r})")
    open_file(driver, whole)
    check(word_on_file_page(driver) is None, f"{language}: a whole file gets no such word")


TASK_PAGE_WORD = """
const front = document.querySelector('section.page.front');
const frame = front?.querySelector('.task-frame');
if (!frame || document.querySelector('.pages.swap')) return null;
return {page: front.dataset.page, word: frame.querySelector('.cut-short')?.textContent.trim() ?? '',
        named: frame.textContent.includes(arguments[0])};"""


def task_pages_round(driver, language, whole, half, shots):
    """The whole file's trim page open, the cut-short file dropped on the window: the page it lands on and
    every other task page say it is cut short, with the length that plays."""
    words = table(language)
    playable = playable_seconds(half)
    open_file(driver, whole)
    show_page(driver, "trim")
    driver.run("window.__brovaEvent('brova://drag-drop', {paths: [arguments[0]], position: {x: 2, y: 2}});", half)
    name = os.path.basename(half)
    landed = wait_for("the dropped file's page", lambda: (lambda r: r if r and r["named"] else None)(
        driver.run(TASK_PAGE_WORD, name)) or (
        {"page": "file"} if driver.run("return document.querySelector('section.page.front .file-page .name')"
                                       "?.textContent;") == name else None), timeout=60)
    save_screenshot(driver, shots, f"cut-short-{language}-dropped-on-{landed['page']}")
    for page in ("compress", "trim", "convert"):
        show_page(driver, page)
        seen = wait_for(f"the {page} page of the cut-short file", lambda: (lambda r: r if r and r["named"] and r["word"]
                        else None)(driver.run(TASK_PAGE_WORD, name)), timeout=60)
        save_screenshot(driver, shots, f"cut-short-{language}-{page}")
        template = words["ui.task.cut_short"]
        before, after = template.split("{length}")
        check(seen["word"].startswith(before) and seen["word"].endswith(after),
              f"{language}: the {page} page says the file is cut short ({seen['word']!r})")
        length = clock_seconds(seen["word"][len(before):len(seen["word"]) - len(after)])
        check(length is not None and abs(length - playable) <= 1,
              f"{language}: the {page} page gives the length that plays, {playable:.2f} s ({seen['word']!r})")
        facts = driver.run("return [...document.querySelectorAll('section.page.front .task-frame .num')]"
                           ".map((n) => n.textContent).join(' | ');")
        check("0:20" not in (facts or ""), f"{language}: the {page} page does not show the stated 0:20 ({facts!r})")
    if landed["page"] != "file":
        check(landed["page"] in ("trim", "compress", "convert", "extract_audio", "mute", "replace_audio",
                                 "add_music", "rotate"), f"{language}: landed on a task page ({landed})")
    # Back out of the task pages: a file dropped on one opens on a task page, not on its file page.
    driver.press("section.page.front .task-frame .back")
    wait_for("the file or home view", lambda: driver.run(
        "return !!document.querySelector('[data-view=\"home\"]')"
        " || document.querySelector('section.page.front')?.dataset.page === 'file';"), timeout=60)


CHOOSE_ROWS = """
return [...document.querySelectorAll('[data-view="choose"] .row')].map((row) => ({
    name: row.querySelector('.name')?.textContent.trim(), word: row.querySelector('.cut-short')?.textContent.trim() ?? ''}));"""

JOIN_CARDS = """
const front = document.querySelector('section.page.front');
if (front?.dataset.page !== 'join' || document.querySelector('.pages.swap')) return null;
return [...front.querySelectorAll('.card')].map((card) => ({
    name: card.querySelector('.text strong')?.textContent.trim(), word: card.querySelector('.cut-short')?.textContent.trim() ?? ''}));"""


def several_files_round(driver, language, whole, half, other, shots):
    """Three files dropped at once: the choice of files and then the join page name the cut-short one as cut
    short, with the length that plays, and no other."""
    template = table(language)["ui.file.cut_short_length"]
    before, after = template.split("{length}")
    playable = playable_seconds(half)
    paths = [whole, half, other]
    driver.run("window.__brovaEvent('brova://drag-drop', {paths: arguments[0], position: {x: 2, y: 2}});", paths)
    rows = wait_for("the choice of three files", lambda: (lambda r: r if r and len(r) == 3 else None)(
        driver.run(CHOOSE_ROWS)), timeout=60)
    save_screenshot(driver, shots, f"cut-short-{language}-choose")
    join_button = '[data-view="choose"] button.join'
    wait_for("the join button", lambda: driver.run("return !!document.querySelector(arguments[0]);", join_button),
             timeout=60)
    driver.press(join_button)
    cards = wait_for("the join page's three files", lambda: (lambda r: r if r and len(r) == 3 else None)(
        driver.run(JOIN_CARDS)), timeout=60)
    save_screenshot(driver, shots, f"cut-short-{language}-join")
    for where, listed in (("the choice of files", rows), ("the join page", cards)):
        for path, item in zip(paths, listed):
            name = os.path.basename(path)
            check(item["name"] == name, f"{language}: {where} lists {name} in its place ({item})")
            if path != half:
                check(item["word"] == "", f"{language}: {where} says nothing of a whole file ({item})")
                continue
            word = item["word"]
            check(word.startswith(before) and word.endswith(after),
                  f"{language}: {where} says {name} is cut short ({word!r})")
            length = clock_seconds(word[len(before):len(word) - len(after)])
            check(length is not None and abs(length - playable) <= 1,
                  f"{language}: {where} gives the length that plays, {playable:.2f} s ({word!r})")
    driver.press("section.page.front .task-frame .back")
    wait_for("out of the join page", lambda: driver.run(
        "return document.querySelector('section.page.front')?.dataset.page !== 'join';"), timeout=60)


def row_state(driver, task_id):
    return driver.run("""
        const row = document.querySelector(`aside.jobs .row[data-task="${arguments[0]}"]`);
        if (!row) return 'gone';
        for (const s of ['active', 'done', 'failed', 'cancelled']) if (row.classList.contains(s)) return s;
        return null;""", task_id)


def task_ids(driver):
    answer = driver.invoke("tasks_list")
    check(answer.get("ok"), f"tasks_list answers ({answer})")
    return {t["id"]: t for t in answer["value"]}


def cancel_at_once(driver, task_id, what):
    """Cancelled through the bridge as soon as it is there: a short compression is not done first."""
    answer = driver.invoke("task_cancel", {"id": task_id})
    check(answer.get("ok"), f"{what}: task_cancel answers ({answer})")
    wait_for(f"{what} ended", lambda: row_state(driver, task_id) in ("cancelled", "done", "failed"), timeout=60)
    return row_state(driver, task_id)


def cancelled_job_round(driver, language, whole, work, shots):
    """A compression cancelled in the jobs list: its row offers Retry, which starts it again, and Remove,
    which takes the row away; the page's own bar is not needed (the user went home)."""
    words = table(language)
    before = set(task_ids(driver))
    answer = driver.invoke("task_start", {
        "request": {"kind": "compress", "input": whole, "target_bytes": os.path.getsize(whole) * 3 // 4, "range": None},
        "output": os.path.join(work, f"comprimido {language}.mp4"), "overwrite": False})
    check(answer.get("ok"), f"{language}: the compression starts ({answer})")
    first = answer["value"]
    state = cancel_at_once(driver, first, "the compression")
    check(state == "cancelled", f"{language}: the compression is cancelled ({state})")
    buttons = driver.run("""return [...document.querySelectorAll(`aside.jobs .row[data-task="${arguments[0]}"] .actions button`)]
        .map((b) => b.textContent.trim() || b.getAttribute('aria-label'));""", first)
    save_screenshot(driver, shots, f"cut-short-{language}-cancelled-row")
    check(buttons == [words["ui.jobs.retry"], words["ui.jobs.remove"]],
          f"{language}: a cancelled row offers Retry and Remove ({buttons})")

    driver.press(f'aside.jobs .row[data-task="{first}"] .actions button.retry')
    again = wait_for("the retried task", lambda: next(iter(set(task_ids(driver)) - before - {first}), None),
                     timeout=30)
    tasks = task_ids(driver)
    check(tasks[again]["kind"] == "compress" and tasks[again]["input"] == whole
          and tasks[again]["target_bytes"] == tasks[first]["target_bytes"],
          f"{language}: Retry starts the same compression again ({tasks[again]})")
    check(row_state(driver, again) != "gone", f"{language}: the retried task has its row")
    if cancel_at_once(driver, again, "the retried compression") == "cancelled":
        driver.press(f'aside.jobs .row[data-task="{again}"] .actions button.remove')
        wait_for("the retried row removed", lambda: row_state(driver, again) == "gone", timeout=30)
    driver.press(f'aside.jobs .row[data-task="{first}"] .actions button.remove')
    wait_for("the cancelled row removed", lambda: row_state(driver, first) == "gone", timeout=30)
    check(first in task_ids(driver), f"{language}: Remove only takes the row out of the list")


def table(language):
    with open(os.path.join(LOCALES, f"{language}.json"), encoding="utf-8") as file:
        return json.load(file)


def scenario(driver, work, shots):
    whole, half, other = make_media(work)
    wait_for("the home view", lambda: driver.run("return !!document.querySelector('[data-view=\"home\"]');"))
    watch_page_errors(driver)
    language_round(driver, "es", whole, half, shots)
    several_files_round(driver, "es", whole, half, other, shots)
    task_pages_round(driver, "es", whole, half, shots)
    cancelled_job_round(driver, "es", whole, work, shots)
    to_english(driver)
    language_round(driver, "en", whole, half, shots)
    several_files_round(driver, "en", whole, half, other, shots)
    task_pages_round(driver, "en", whole, half, shots)
    cancelled_job_round(driver, "en", whole, work, shots)
    check_no_page_errors(driver)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--driver", required=True)
    parser.add_argument("--shots", default="")
    options = parser.parse_args()

    work = tempfile.mkdtemp(prefix="bcs-")
    env = {k: v for k, v in os.environ.items() if k != "LC_ALL"}
    env.update(HOME=work, NO_AT_BRIDGE="1", GDK_BACKEND="x11", LANGUAGE="es", **private_user_folders(work))
    log_path = os.path.join(work, "driver.log")

    def run():
        with webdriver_session(options.driver, options.program, ["--automation"], log_path, env=env,
                               driver_class=BridgeDriver) as driver:
            scenario(driver, work, options.shots)
    return script_result(run, "the cut-short file is named in both languages", work, log_path)


if __name__ == "__main__":
    sys.exit(main())
