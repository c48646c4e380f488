#!/usr/bin/env python3
"""Output names chosen in the real window's save dialog, in Spanish and in
English: "clip: final?.mp4" is saved on this machine's own drive, and on a
FAT stick (mounted through FUSE as a desktop mounts one) it is refused as
soon as it is chosen, with both refused characters named at the name and the
start button off, before any task exists; "holiday.mp4" typed over the part
of the name the dialog selects keeps one extension; a task cancelled in the
jobs panel is told in the export bar, whose Retry starts it again. Screenshots go to --shots.
"""
import contextlib
import json
import os
import shutil
import subprocess
import sys

sys.dont_write_bytecode = True  # no caches left in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from webdriver_client import (  # noqa: E402
    BridgeDriver, check, check_no_page_errors, make_test_video, page_script_main, save_screenshot, wait_for,
    watch_page_errors)

LOCALES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "locales")
REFUSED_NAME = "clip: final?.mp4"


def texts(language):
    with open(os.path.join(LOCALES, f"{language}.json"), encoding="utf-8") as f:
        return json.load(f)


def run_quietly(*args):
    return subprocess.run(list(args), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


@contextlib.contextmanager
def fat_stick(work):
    """A FAT drive image mounted through FUSE with the user's uid and gid and
    umask 022; None where FUSE or the FAT tools are missing."""
    image, point = os.path.join(work, "stick.img"), os.path.join(work, "stick")
    os.makedirs(point)
    owner = f"uid={os.getuid()},gid={os.getgid()},umask=022"
    mounted = (os.path.exists("/dev/fuse") and shutil.which("fusefat") and shutil.which("mkfs.vfat")
               and run_quietly("truncate", "-s", "32M", image) and run_quietly("mkfs.vfat", image)
               and run_quietly("fusefat", "-o", "rw+," + owner, image, point))
    try:
        yield point if mounted else None
    finally:
        if mounted and not run_quietly("fusermount", "-u", point):
            run_quietly("fusermount", "-u", "-z", point)


def window_named(title):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"], capture_output=True,
                           text=True).stdout.split()
    return found[0] if found else None


def save_as(driver, title, name, over_selection=False):
    """Presses "Save as…" and types `name` into the desktop's save dialog, as a user does: over the
    whole name, or over what the dialog selects of it (the name without its extension)."""
    driver.press("section.page.front .export-bar button.save-as")
    dialog = wait_for(f"the dialog {title}", lambda: window_named(title), timeout=30)
    subprocess.run(["xdotool", "windowfocus", "--sync", dialog], check=True)
    if not over_selection:
        subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+a"], check=True)
    subprocess.run(["xdotool", "type", "--delay", "30", name], check=True)
    subprocess.run(["xdotool", "key", "Return"], check=True)
    wait_for("the dialog to close", lambda: window_named(title) is None, timeout=30)


def open_convert_page(driver, path):
    driver.run("window.__brovaEvent('brova://drag-drop', {paths: [arguments[0]], position: {x: 2, y: 2}});", path)
    wait_for(f"the file page of {os.path.basename(path)}", lambda: driver.run(
        "return document.querySelector('section.page.front .file-page .name')?.textContent;") == os.path.basename(path),
        timeout=60)
    driver.press('section.page.front [data-drop-task="convert"]')
    wait_for("the convert page", lambda: driver.run("return document.querySelector('section.page.front')?.dataset.page;")
             == "convert")
    wait_for("the proposed name", lambda: driver.run(
        "const b = document.querySelector('section.page.front .export-bar button.start'); return b && !b.disabled;"),
        timeout=60)


def go_home(driver):
    driver.press("section.page.front .task-frame .back")
    wait_for("the home view", lambda: driver.run("return !!document.querySelector('[data-view=\"home\"]');"))


def bar_state(driver):
    return driver.run("""
        const bar = document.querySelector('section.page.front .export-bar');
        const name = bar?.querySelector('.out-name');
        const alert = bar?.querySelector('[role="alert"]');
        return {alert: alert?.textContent ?? null, name: name?.textContent ?? null,
                refused: !!name?.classList.contains('refused'),
                describedBy: name?.getAttribute('aria-describedby') === alert?.id && !!alert,
                startOff: !!bar?.querySelector('button.start')?.disabled};""")


def task_count(driver):
    answer = driver.invoke("tasks_list")
    check(answer.get("ok"), f"tasks_list answers ({answer})")
    return len(answer["value"])


def refused_on_the_stick(driver, stick_video, language, shots):
    words = texts(language)
    open_convert_page(driver, stick_video)
    before = task_count(driver)
    save_as(driver, words["ui.export.save_as_title"], REFUSED_NAME)
    state = wait_for("the refusal at the name", lambda: (lambda s: s if s["alert"] else None)(bar_state(driver)),
                     timeout=30)
    both = {"es": ": y ?", "en": ": and ?"}[language]
    check(state["alert"] == words["ui.export.bad_name.chars"].replace("{chars}", both),
          f"the reason names both characters the drive refuses, in {language} ({state})")
    check(state["name"] == REFUSED_NAME and state["refused"] and state["describedBy"],
          f"the refused name stays shown, marked, with its reason ({state})")
    check(state["startOff"], "a refused name cannot be started")
    check(task_count(driver) == before, "no task was made")
    check(not os.path.exists(os.path.join(os.path.dirname(stick_video), REFUSED_NAME)), "nothing on the stick")
    save_screenshot(driver, shots, f"names-refused-on-fat-{language}")
    go_home(driver)


def cancelled_then_retried(driver, video, language, shots):
    """A started task cancelled in the jobs panel is told in the export bar, whose Retry starts it again."""
    words = texts(language)
    open_convert_page(driver, video)
    driver.press("section.page.front .export-bar button.start")
    status = "return document.querySelector('section.page.front .export-bar [role=\"status\"]')?.textContent.trim();"
    wait_for("the started note", lambda: driver.run(status) == words["ui.export.started"], timeout=30)
    wait_for("the task cancelled", lambda: driver.run(
        "const b = document.querySelector('aside.jobs .row.active .actions button'); if (b) b.click(); return !b"
        " && document.querySelectorAll('aside.jobs .row.cancelled').length > 0;"), timeout=60)
    said = wait_for("the bar to tell the cancel", lambda: (lambda t: t if t and t.startswith(words["ui.export.cancelled"])
                                                          else None)(driver.run(status)), timeout=30)
    save_screenshot(driver, shots, f"names-cancelled-retry-{language}")
    check(said.startswith(words["ui.export.cancelled"]) and said.endswith(words["ui.jobs.retry"]),
          f"{language}: the export bar says the task was cancelled and offers Retry ({said!r})")
    before = task_count(driver)
    driver.press("section.page.front .export-bar button.retry")
    wait_for("the task started again", lambda: driver.run(status) == words["ui.export.started"]
             and task_count(driver) == before + 1, timeout=30)
    # Not left running for what follows.
    wait_for("the retried task cancelled", lambda: driver.run(
        "const b = document.querySelector('aside.jobs .row.active .actions button'); if (b) b.click(); return !b;"),
             timeout=60)
    go_home(driver)


def scenario(driver, work, shots):
    wait_for("the home view", lambda: driver.run("return !!document.querySelector('[data-view=\"home\"]');"))
    watch_page_errors(driver)
    home_folder = os.path.join(work, "videos")
    os.makedirs(home_folder)
    home_video = make_test_video(home_folder, "paseo.mp4")

    # On this machine's own drive the name is saved as it was typed.
    open_convert_page(driver, home_video)
    save_as(driver, texts("es")["ui.export.save_as_title"], REFUSED_NAME)
    wait_for("the chosen name", lambda: bar_state(driver)["name"] == REFUSED_NAME, timeout=30)
    state = bar_state(driver)
    check(state["alert"] is None and not state["refused"] and not state["startOff"],
          f"a Linux drive takes the name ({state})")
    driver.press("section.page.front .export-bar button.start")
    saved = os.path.join(home_folder, REFUSED_NAME)
    wait_for("the saved file", lambda: os.path.exists(saved) and task_done(driver), timeout=120)
    streams = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", saved],
                             capture_output=True, text=True, check=True).stdout.split()
    check("h264" in streams, f"the saved file holds the picture ({streams})")
    go_home(driver)

    # A re-encoding that lasts: a minute of a large picture.
    long_video = os.path.join(home_folder, "largo.mp4")
    subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=60",
                    "-c:v", "libx264", "-preset", "ultrafast", long_video], check=True, timeout=300)
    cancelled_then_retried(driver, long_video, "es", shots)

    # "holiday.mp4" typed over the part of the name the dialog selects is saved as typed.
    open_convert_page(driver, home_video)
    save_as(driver, texts("es")["ui.export.save_as_title"], "holiday.mp4", over_selection=True)
    wait_for("the typed name", lambda: bar_state(driver)["name"] == "holiday.mp4", timeout=30)
    go_home(driver)

    with fat_stick(work) as stick:
        if stick is None:
            print("no FUSE or FAT tools here: the stick's half is skipped")
            return
        stick_video = os.path.join(stick, "paseo.mp4")
        shutil.copyfile(home_video, stick_video)
        refused_on_the_stick(driver, stick_video, "es", shots)
        driver.run("""document.querySelectorAll('.bar button')[document.querySelectorAll('.bar button').length - 1]
                      .click();""")
        wait_for("the settings view", lambda: driver.run("return !!document.querySelector('section.settings');"),
                 timeout=30)
        driver.run("document.querySelector('section.settings input[value=\"en\"]').click();")
        wait_for("English", lambda: driver.run("return document.documentElement.lang;") == "en")
        refused_on_the_stick(driver, stick_video, "en", shots)
        cancelled_then_retried(driver, long_video, "en", shots)
    check_no_page_errors(driver)


def task_done(driver):
    answer = driver.invoke("tasks_list")
    return any(t.get("state") == "done" for t in answer.get("value") or [])


if __name__ == "__main__":
    sys.exit(page_script_main(scenario, "all output name checks passed", "bon-", BridgeDriver))
