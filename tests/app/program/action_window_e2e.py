#!/usr/bin/env python3
"""A file-manager action handed to the running window, and the rotate page beside the jobs list, in Spanish and
in English. A compression to 10 MB of a file that is already smaller, started as the desktop entry starts it
while the window is open, shows in the window's jobs list as a failed row that names the task and the file and
says why in the user's words, with nothing to retry; the user puts it away. At 1080 x 720 with the jobs list
open, every button of the rotate page (the turns, play, Advanced and the save button) is in view without
scrolling. Screenshots go to --shots when given.
"""
import os
import subprocess
import sys

sys.dont_write_bytecode = True  # no caches left in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from webdriver_client import (  # noqa: E402
    BridgeDriver, check, check_no_page_errors, make_test_video, page_script_main, program_env, save_screenshot,
    wait_for, watch_page_errors)
from room_and_names_e2e import one_finished_job, texts  # noqa: E402
from small_window_e2e import SEEN_BOX, open_file, resize, show_page, to_english  # noqa: E402


# The jobs list's failed rows, newest first: the task's name, the file's, the reason, whether it offers a
# retry, and whether the row is drawn inside the window and the list's room.
FAILED_ROWS = SEEN_BOX + """
return [...document.querySelectorAll('aside.jobs .row.failed')].map((row) => {
  const box = row.getBoundingClientRect(), seen = seenBox(row);
  return {task: row.querySelector('.title strong').textContent.trim(), file: row.querySelector('.out').textContent,
          reason: row.querySelector('.error-text')?.textContent.trim() ?? null, retry: !!row.querySelector('.retry'),
          seen: box.height > 0 && box.top >= seen.top - 1 && box.bottom <= seen.bottom + 1};
});"""

# Every button of the rotate page in front and of its save bar: its name, and whether it lies inside the window
# and every box that clips it, with nothing scrolled.
ROTATE_BUTTONS = SEEN_BOX + """
const front = document.querySelector('section.page.front');
if (!front?.querySelector('.rotate')) return null;
const scrolled = [...front.querySelectorAll('*')].some((e) => e.scrollTop > 0)
  || document.querySelector('main').scrollTop > 0;
return [...front.querySelectorAll('.rotate button, .head button, .export-bar button.start')]
  .filter((b) => b.getClientRects().length)
  .map((b) => {
    const box = b.getBoundingClientRect(), seen = seenBox(b);
    return {name: (b.getAttribute('aria-label') || b.textContent).trim(), scrolled,
            seen: box.top >= seen.top - 0.5 && box.bottom <= seen.bottom + 0.5 && box.left >= seen.left - 0.5
              && box.right <= seen.right + 0.5};
  });"""


def check_refused_action_listed(driver, program, env, video, language, shots):
    """The desktop entry's "compress to 10 MB" on a file under 10 MB, handed to the open window."""
    words = texts(language)
    before = len(driver.run(FAILED_ROWS))
    started = subprocess.run([program, "--action", "compress:10mb", os.path.basename(video)],
                             cwd=os.path.dirname(video), env=env, capture_output=True, text=True, timeout=120)
    check(started.returncode == 0, f"{language}: the start hands the action to the window and ends "
                                   f"(code {started.returncode}, {started.stderr!r})")
    rows = wait_for("the action's failed row", lambda: (lambda r: r if len(r) > before else None)(
        driver.run(FAILED_ROWS)), timeout=120)
    save_screenshot(driver, shots, f"action-{language}-refused-row")
    row = rows[0]
    expected = {"task": words["ui.jobs.kind.compress"], "file": os.path.basename(video),
                "reason": words["task.compress.error.already_small"], "retry": False, "seen": True}
    check(row == expected, f"{language}: the jobs list shows the refused compression in the user's words, in sight, "
                           f"with nothing to retry ({row})")
    return len(rows)


def put_away_refused_row(driver, language, count):
    driver.press("aside.jobs .row.failed .remove")
    wait_for("the row put away", lambda: len(driver.run(FAILED_ROWS)) == count - 1, timeout=30)
    check(True, f"{language}: the refused action's row is put away by its button")


def check_rotate_buttons(driver, language, shots):
    """At 1080 x 720 with the jobs list open, the rotate page's buttons need no scrolling."""
    resize(driver, 1080, 720)
    show_page(driver, "rotate")
    check(driver.run("return document.querySelector('aside.jobs .toggle')?.getAttribute('aria-expanded');") == "true",
          f"{language}: the jobs list is open")
    buttons = []

    def in_view():
        buttons[:] = driver.run(ROTATE_BUTTONS) or []
        return buttons and all(b["seen"] and not b["scrolled"] for b in buttons)
    try:
        wait_for("the rotate page's buttons in view", in_view, timeout=20)
    except Exception:
        pass
    finally:
        save_screenshot(driver, shots, f"action-{language}-rotate-1080")
    check(len(buttons) >= 5 and all(b["seen"] and not b["scrolled"] for b in buttons),
          f"{language}: at 1080x720 with the jobs list open every rotate button is in view without scrolling "
          f"({[b for b in buttons if not b['seen'] or b['scrolled']] or buttons})")


def scenario(driver, work, shots, program):
    env = program_env(work)  # a later start with it hands its arguments to this window
    video = make_test_video(work, "vacaciones en el faro.mp4", size="640x360", seconds=6)
    wait_for("the home view", lambda: driver.run("return !!document.querySelector('[data-view=\"home\"]');"))
    watch_page_errors(driver)
    open_file(driver, video)
    for language in ("es", "en"):
        if language == "en":
            to_english(driver)
        one_finished_job(driver, video, work, f"sonido {language}.m4a")
        count = check_refused_action_listed(driver, program, env, video, language, shots)
        check_rotate_buttons(driver, language, shots)
        put_away_refused_row(driver, language, count)
    check_no_page_errors(driver)


def main():
    return page_script_main(scenario, "all action and rotate window checks passed", "baw-", BridgeDriver,
                            with_program=True)


if __name__ == "__main__":
    sys.exit(main())
