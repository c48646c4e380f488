#!/usr/bin/env python3
"""What the sound page, the help and the clips list show, in the real window
in Spanish and then in English, read as a user reads them: the help names its
keys in the window's language; on the sound page of a 6-s voice memo with a
12-s music track added, each lane is drawn at its time and length on the
mix's timeline (the memo over its first half, the music over all of it); the
clips list counts one clip as "1 clip".
Screenshots go to --shots.
"""
import argparse
import os
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # no caches left in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver_client import (  # noqa: E402
    BridgeDriver, check, check_no_page_errors, private_user_folders, save_screenshot, script_result, wait_for,
    watch_page_errors, webdriver_session)
from output_names_e2e import texts  # noqa: E402
from room_and_time_left_e2e import go_home, to_english  # noqa: E402
from small_window_e2e import open_file, show_page  # noqa: E402


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-v", "error", "-y", *args], check=True, timeout=120)


def make_media(work):
    memo = os.path.join(work, "nota de voz.m4a")
    ffmpeg("-f", "lavfi", "-i", "sine=frequency=330:duration=6", "-c:a", "aac", memo)
    music = os.path.join(work, "música.m4a")
    ffmpeg("-f", "lavfi", "-i", "sine=frequency=550:duration=12", "-c:a", "aac", music)
    # One clip in the recorder's folder, named as the recorder names its clips.
    clips = os.path.join(work, "Videos", "Brova Clips")
    os.makedirs(clips)
    ffmpeg("-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2", "-c:v", "libx264", "-pix_fmt", "yuv420p",
           os.path.join(clips, "juego 2026-12-16 10-00-00.mp4"))
    return memo, music


def check_help_keys(driver, language, shots):
    words = texts(language)
    driver.run("document.querySelector('.help-wrap button').click();")
    caps = wait_for("the help's keys", lambda: driver.run(
        "const keys = [...document.querySelectorAll('.help-wrap kbd')].map((k) => k.textContent.trim());"
        "return keys.length ? keys : null;"), timeout=30)
    save_screenshot(driver, shots, f"help-{language}")
    for key in ["ui.key.space", "ui.key.delete", "ui.key.shift"]:
        check(words[key] in caps, f"{language}: the help shows {words[key]!r} ({caps})")
    other = texts("en" if language == "es" else "es")
    for key in ["ui.key.space", "ui.key.delete", "ui.key.shift"]:
        check(other[key] not in caps, f"{language}: the help shows no {other[key]!r} of the other language ({caps})")
    check("Del" not in caps, f"{language}: no abbreviation of another keyboard ({caps})")
    driver.run("document.querySelector('.help-wrap button').click();")


def lane_share(driver, selector):
    """How much of its lane's timeline a drawing covers, and where it starts (fractions)."""
    return driver.run("""const node = document.querySelector(arguments[0]);
        if (!node) return null;
        const box = node.getBoundingClientRect();
        const area = node.closest('.wave-area').getBoundingClientRect();
        return {left: (box.left - area.left) / area.width, width: box.width / area.width};""", selector)


def check_lanes(driver, language, memo, music, shots):
    open_file(driver, memo)
    show_page(driver, "audio")
    wait_for("the memo's own lane", lambda: lane_share(driver, "section.page.front .lane[data-lane='-1'] .own"),
             timeout=60)
    driver.run("window.__brovaEvent('brova://drag-drop', {paths: [arguments[0]], position: {x: 2, y: 2}});", music)
    block = "section.page.front .lane[data-lane='0'] .block"
    wait_for("the music's lane", lambda: lane_share(driver, block), timeout=60)
    save_screenshot(driver, shots, f"sound-lanes-{language}")
    own = lane_share(driver, "section.page.front .lane[data-lane='-1'] .own")
    added = lane_share(driver, block)
    check(abs(own["left"]) < 0.01 and abs(own["width"] - 0.5) < 0.03,
          f"{language}: the 6-s memo covers the first half of a 12-s mix ({own})")
    check(abs(added["left"]) < 0.01 and abs(added["width"] - 1) < 0.03,
          f"{language}: the 12-s music covers the whole mix ({added})")
    go_home(driver)


def check_one_clip(driver, language, shots):
    wait_for("the clips card", lambda: driver.run(
        "return !!document.querySelector('[data-view=\"home\"] .clips-card:not(.reserved)');"), timeout=60)
    driver.run("document.querySelector('[data-view=\"home\"] .clips-card').click();")
    note = wait_for("the clips list's count", lambda: driver.run(
        "return document.querySelector('[data-view=\"clips\"] .list-head .note')?.textContent.trim() ?? null;"),
        timeout=60)
    save_screenshot(driver, shots, f"clips-one-{language}")
    check(note.startswith("1 clip ·"), f"{language}: one clip is counted as one ({note!r})")
    back = texts(language)["ui.back"]
    wait_for("the clips view to close", lambda: driver.run(
        "if (!document.querySelector('[data-view=\"clips\"]')) return true;"
        "document.querySelector(`[data-view=\"clips\"] button[aria-label=\"${arguments[0]}\"]`)?.click();"
        "return false;", back), timeout=60, interval=1)


def scenario(driver, work, shots):
    memo, music = make_media(work)
    wait_for("the home view", lambda: driver.run("return !!document.querySelector('[data-view=\"home\"]');"))
    watch_page_errors(driver)
    for language in ["es", "en"]:
        if language == "en":
            to_english(driver)
        check_help_keys(driver, language, shots)
        check_one_clip(driver, language, shots)
        check_lanes(driver, language, memo, music, shots)
    check_no_page_errors(driver)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--driver", required=True)
    parser.add_argument("--shots", default="")
    options = parser.parse_args()

    work = tempfile.mkdtemp(prefix="bsh-")
    env = {k: v for k, v in os.environ.items() if k not in ("LC_ALL", "PULSE_SERVER")}
    env.update(HOME=work, NO_AT_BRIDGE="1", GDK_BACKEND="x11", LANGUAGE="es", **private_user_folders(work))
    log_path = os.path.join(work, "driver.log")

    def run():
        with webdriver_session(options.driver, options.program, ["--automation"], log_path, env=env,
                               driver_class=BridgeDriver) as driver:
            scenario(driver, work, options.shots)
    return script_result(run, "all sound page, help and clips list checks passed", work, log_path)


if __name__ == "__main__":
    sys.exit(main())
