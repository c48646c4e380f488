#!/usr/bin/env python3
"""A half-downloaded MP4 in the real window, in Spanish and in English: its
data ends before its index says, and the file page says so when it is opened;
a whole file gets no such word. Screenshots go to --shots when given.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # no caches left in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from webdriver_client import (  # noqa: E402
    BridgeDriver, check, check_no_page_errors, private_user_folders, save_screenshot, script_result, wait_for,
    watch_page_errors, webdriver_session)
from small_window_e2e import open_file, to_english  # noqa: E402

LOCALES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "locales")


def make_media(folder):
    whole = os.path.join(folder, "clip entero.mp4")
    subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=6",
                    "-f", "lavfi", "-i", "sine=frequency=440:duration=6", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                    "-c:a", "aac", "-movflags", "+faststart", whole], check=True, timeout=120)
    half = os.path.join(folder, "descarga a medias.mp4")
    with open(whole, "rb") as source, open(half, "wb") as cut:
        data = source.read()
        cut.write(data[:len(data) // 2])
    return whole, half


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


def scenario(driver, work, shots):
    whole, half = make_media(work)
    wait_for("the home view", lambda: driver.run("return !!document.querySelector('[data-view=\"home\"]');"))
    watch_page_errors(driver)
    language_round(driver, "es", whole, half, shots)
    to_english(driver)
    language_round(driver, "en", whole, half, shots)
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
