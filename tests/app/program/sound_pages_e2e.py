#!/usr/bin/env python3
"""The audio, rotate and join pages in the real window with the real native
side, driven by WebKitWebDriver under Xvfb as a user would: music dropped on
a generated clip with its sound removed is exported and fades out at the
clip's end; a voice take recorded from a private PulseAudio test source is
mixed in; the clip is rotated; a microphone chosen and then unplugged is
named as gone when Record is pressed, and nothing records; two clips are
joined (--scenario join).
Outputs are checked with ffprobe and ffmpeg. Screenshots go to --shots.
"""
import argparse
import contextlib
import json
import os
import re
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # no caches left in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from webdriver_client import (  # noqa: E402
    BridgeDriver, check, check_no_page_errors, private_user_folders, save_screenshot, script_result,
    sound_server, wait_for, watch_page_errors, webdriver_session)

MIC = "brova_sine_mic"
GONE_MIC = "brova_gone_mic"
LOCALE = json.load(open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "locales",
                                    "es.json"), encoding="utf-8"))
# Texts of the page in Spanish.
ROTATE_LABEL = "Girar"
MUTE_LABEL = "Quitar el sonido"


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-v", "error", "-y", *args], check=True, timeout=120)


def make_media(folder):
    clip = os.path.join(folder, "clip.mp4")
    ffmpeg("-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=5", "-f", "lavfi",
           "-i", "sine=frequency=440:duration=5", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac",
           "-shortest", clip)
    music = os.path.join(folder, "music.m4a")
    ffmpeg("-f", "lavfi", "-i", "sine=frequency=660:duration=30", "-c:a", "aac", music)
    other = os.path.join(folder, "other.mp4")
    ffmpeg("-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=3", "-f", "lavfi",
           "-i", "sine=frequency=550:duration=3", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac",
           "-shortest", other)
    return clip, music, other


def probe(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_format", "-show_streams", "-of", "json", path],
                         check=True, capture_output=True, text=True, timeout=60).stdout
    return json.loads(out)


def mean_volume(path, start, length):
    """The mean volume in dB of [start, start + length] of the file's sound."""
    text = subprocess.run(["ffmpeg", "-v", "info", "-ss", str(start), "-t", str(length), "-i", path, "-vn",
                           "-af", "volumedetect", "-f", "null", "-"], capture_output=True, text=True,
                          timeout=60).stderr
    found = re.search(r"mean_volume: (-?[\d.]+|-inf) dB", text)
    if not found:
        raise Failure(f"no volume measured for {path}")
    return float("-inf") if found.group(1) == "-inf" else float(found.group(1))


def click(driver, selector, timeout=30):
    """Clicks the control once it is there and enabled. (The control's own
    click: the window's zoom shifts where WebDriver's pointer lands.)"""
    def attempt():
        return driver.run("""const el = document.querySelector(arguments[0]);
            if (!el || el.disabled || el.closest('[inert]')) return false;
            el.click();
            return true;""", selector)
    wait_for(f"{selector} to take a click", attempt, timeout=timeout)


def choose_mode(driver, label):
    driver.run("""[...document.querySelectorAll('section.page.front [role="radio"]')]
        .find((radio) => radio.textContent.trim() === arguments[0]).click();""", label)
    wait_for(f"the mode {label}", lambda: driver.run(
        "return document.querySelector('section.page.front [role=\"radio\"][aria-checked=\"true\"]')"
        "?.textContent.trim();") == label)


def drop(driver, paths):
    driver.run("window.__brovaEvent('brova://drag-drop', {paths: arguments[0], position: {x: 2, y: 2}});", paths)


def front_page(driver):
    return driver.run("return document.querySelector('section.page.front')?.dataset.page ?? null;")


def open_task(driver, path, task):
    drop(driver, [path])
    wait_for("the file page", lambda: front_page(driver) == "file", timeout=60)
    click(driver, f"section.page.front [data-drop-task='{task}']")
    try:
        wait_for(f"the {task} page", lambda: front_page(driver) == task and not driver.run(
            "return !!document.querySelector('.pages.swap');"))
    except Failure:
        state = driver.run("return [document.querySelector('section.page.front')?.dataset.page, "
                           "!!document.querySelector('.pages.swap'), window.__e2eErrors];")
        raise Failure(f"the {task} page is not in front: {state}")


def export_and_wait(driver, before):
    """Starts the front page's export once it is named; answers the finished task record."""
    wait_for("the output name", lambda: driver.run("""
        const button = document.querySelector('section.page.front .export-bar button.start');
        return !!button && !button.disabled;"""), timeout=30)
    click(driver, "section.page.front .export-bar button.start")

    def finished():
        tasks = driver.invoke("tasks_list")["value"]
        new = [t for t in tasks if t["id"] not in before]
        return new[0] if new and new[0]["state"] != "active" else None
    record = wait_for("the task to finish", finished, timeout=180)
    check(record["state"] == "done", f"the {record['kind']} task is done ({record['error']})")
    return record


def known_tasks(driver):
    return {t["id"] for t in driver.invoke("tasks_list")["value"]}


def set_range(driver, selector, value):
    driver.run("""const input = document.querySelector(arguments[0]);
        input.value = String(arguments[1]);
        input.dispatchEvent(new Event('input', {bubbles: true}));""", selector, value)


def music_scenario(driver, clip, music, shots):
    open_task(driver, clip, "audio")
    drop(driver, [music])
    wait_for("the music lane", lambda: driver.run(
        "return !!document.querySelector('section.page.front .lane[data-lane=\"0\"] .block');"), timeout=60)
    # Only the music is heard: the clip's own sound goes down to nothing.
    set_range(driver, "section.page.front .lane[data-lane='-1'] input[type='range']", 0)
    wait_for("the clip's sound at 0 %", lambda: driver.text(
        "section.page.front .lane[data-lane='-1'] .volume .num") == "0 %")
    save_screenshot(driver, shots, "window-sound-music")
    record = export_and_wait(driver, known_tasks(driver))
    check(record["kind"] == "add_music", "the mix is exported as added music")
    info = probe(record["output"])
    duration = float(info["format"]["duration"])
    check(abs(duration - 5) < 0.3, f"the mix keeps the clip's length ({duration})")
    check(any(s["codec_type"] == "audio" for s in info["streams"]), "the mix has sound")
    middle = mean_volume(record["output"], 1.0, 1.0)
    tail = mean_volume(record["output"], 4.75, 0.2)
    check(middle > -40 and tail < middle - 10,
          f"the music fades out at the clip's end (middle {middle} dB, last 0.2 s {tail} dB)")


def voice_scenario(driver, clip, shots):
    # The same page: the music lane goes, the clip's own sound comes back, and muting it is a choice.
    click(driver, "section.page.front .lane[data-lane='0'] button.remove")
    set_range(driver, "section.page.front .lane[data-lane='-1'] input[type='range']", 100)
    choose_mode(driver, MUTE_LABEL)
    # The test source is the sound server's default; where the microphones are listed, it is chosen by name.
    mic = driver.run("return [...document.querySelectorAll('section.page.front .mic option')].map((o) => o.value)"
                     ".find((v) => v.includes(arguments[0])) ?? null;", MIC)
    if mic:
        driver.run("""const select = document.querySelector('section.page.front .mic select');
            select.value = arguments[0];
            select.dispatchEvent(new Event('change', {bubbles: true}));""", mic)
        wait_for("the chosen microphone to be saved",
                 lambda: driver.invoke("clips_settings_get")["value"]["mic_device"] == mic)
    wait_for("the recording to be possible", lambda: driver.run(
        "return !document.querySelector('section.page.front .transport .record').disabled;"), timeout=90)
    click(driver, "section.page.front .transport .record")
    wait_for("the countdown", lambda: driver.run("return !!document.querySelector('section.page.front .countdown');"),
             timeout=90)
    wait_for("the take to record", lambda: driver.run(
        "return !!document.querySelector('section.page.front .live');"), timeout=90)
    save_screenshot(driver, shots, "window-sound-recording")
    # With the music's task in the jobs panel, the take's lane leaves the stop button above the export bar.
    check(driver.run("""const button = document.querySelector('section.page.front .transport .record');
        const box = button.getBoundingClientRect();
        const bar = document.querySelector('section.page.front .export-bar').getBoundingClientRect();
        const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
        return box.bottom <= bar.top + 1 && button.contains(hit);"""),
          "the record button is whole above the export bar, where a click at its middle reaches it")
    # On a loaded machine the take may reach the clip's end, and stop by itself, between two looks.
    wait_for("a second and a half of voice", lambda: driver.run("""
        const live = document.querySelector('section.page.front .live');
        if (!live) return !!document.querySelector('section.page.front .block.take');
        return live.getBoundingClientRect().width > 0.3 * live.parentElement.getBoundingClientRect().width;"""),
             timeout=30)
    if driver.run("return !!document.querySelector('section.page.front .live');"):
        click(driver, "section.page.front .transport .record")
    wait_for("the take", lambda: driver.run("return !!document.querySelector('section.page.front .block.take');"),
             timeout=30)
    share = driver.run("""const block = document.querySelector('section.page.front .block.take');
        return block.getBoundingClientRect().width / block.parentElement.getBoundingClientRect().width;""")
    check(share > 0.29, f"the take holds the voice recorded ({share:.0%} of the clip)")
    save_screenshot(driver, shots, "window-sound-take")
    record = export_and_wait(driver, known_tasks(driver))
    check(record["kind"] == "add_music", "the voice-over is exported as a mix")
    info = probe(record["output"])
    check(abs(float(info["format"]["duration"]) - 5) < 0.3, "the voice-over keeps the clip's length")


def rotate_scenario(driver, clip, shots):
    driver.run("""[...document.querySelectorAll('section.page.front nav.side-menu .item')]
        .find((item) => item.textContent.trim() === arguments[0]).click();""", ROTATE_LABEL)
    wait_for("the rotate page", lambda: front_page(driver) == "rotate")
    save_screenshot(driver, shots, "window-rotate")
    record = export_and_wait(driver, known_tasks(driver))
    check(record["kind"] == "rotate", "the rotation is exported")
    video = next(s for s in probe(record["output"])["streams"] if s["codec_type"] == "video")
    turns = [d.get("rotation") for d in video.get("side_data_list", []) if "rotation" in d]
    turns += [int(video.get("tags", {}).get("rotate", 0))] if "rotate" in video.get("tags", {}) else []
    check(any(abs(t) == 90 for t in turns), f"the output is turned by 90° ({turns})")


def join_scenario(driver, clip, other, shots):
    open_task(driver, clip, "join")
    drop(driver, [other])
    wait_for("two clips and a verdict", lambda: driver.run("""
        return document.querySelectorAll('section.page.front .card').length === 2
          && !document.querySelector('section.page.front .result')?.textContent.includes('…');"""), timeout=60)
    save_screenshot(driver, shots, "window-join")
    record = export_and_wait(driver, known_tasks(driver))
    duration = float(probe(record["output"])["format"]["duration"])
    check(abs(duration - 8) < 0.5, f"the joined file lasts both clips ({duration})")
    wait_for("the joined file in the trim page", lambda: front_page(driver) == "trim", timeout=60)


def gone_mic_scenario(driver, env, shots):
    """A microphone chosen on the audio page is unplugged: Record says so and nothing records."""
    plugged = subprocess.run(["pactl", "load-module", "module-null-source", f"source_name={GONE_MIC}"], env=env,
                             check=True, capture_output=True, text=True, timeout=30).stdout.strip()
    # Coming back to the audio page reads the microphones again.
    driver.run("""[...document.querySelectorAll('section.page.front nav.side-menu .item')]
        .find((item) => item.textContent.trim() === arguments[0]).click();""", LOCALE["ui.home.task.audio"])
    wait_for("the audio page", lambda: front_page(driver) == "audio")
    mic = wait_for("the new microphone in the list", lambda: driver.run(
        "return [...document.querySelectorAll('section.page.front .mic option')].map((o) => o.value)"
        ".find((v) => v.includes(arguments[0])) ?? null;", GONE_MIC), timeout=30)
    driver.run("""const select = document.querySelector('section.page.front .mic select');
        select.value = arguments[0];
        select.dispatchEvent(new Event('change', {bubbles: true}));""", mic)
    wait_for("the chosen microphone to be saved",
             lambda: driver.invoke("clips_settings_get")["value"]["mic_device"] == mic)
    subprocess.run(["pactl", "unload-module", plugged], env=env, check=True, timeout=30)
    click(driver, "section.page.front .transport .record")
    wait_for("the word that the microphone is gone", lambda: driver.run(
        "return document.querySelector('section.page.front [role=\"alert\"]')?.textContent.trim() ?? '';")
        == LOCALE["ui.mic.cannot_open"], timeout=30)
    save_screenshot(driver, shots, "window-sound-mic-gone")
    check(driver.run("""const alert = document.querySelector('section.page.front [role="alert"]');
        const box = alert.getBoundingClientRect();
        const body = alert.closest('.body').getBoundingClientRect();
        return box.top >= body.top - 1 && box.bottom <= body.bottom + 1;"""), "the word shows in the page's view")
    check(driver.invoke("record_stop") == {"ok": False, "error": "record.error.not_recording"}, "nothing records")
    check(not driver.run("return !!document.querySelector('section.page.front .countdown');"), "no countdown runs")
    check(not driver.run("return [...document.querySelectorAll('section.page.front .mic option')]"
                         ".some((o) => o.value === arguments[0]);", mic), "the gone microphone is no longer listed")


def scenario(driver, work, which, shots, env):
    wait_for("the home view", lambda: driver.run("return !!document.querySelector('[data-view=\"home\"]');"))
    watch_page_errors(driver)
    clip, music, other = make_media(work)
    if which == "sound":
        music_scenario(driver, clip, music, shots)
        voice_scenario(driver, clip, shots)
        rotate_scenario(driver, clip, shots)
        gone_mic_scenario(driver, env, shots)
    else:
        join_scenario(driver, clip, other, shots)
    check_no_page_errors(driver)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--driver", required=True)
    parser.add_argument("--scenario", choices=["sound", "join"], default="sound")
    parser.add_argument("--shots", default="")
    options = parser.parse_args()

    work = tempfile.mkdtemp(prefix="bsp-")
    env = {k: v for k, v in os.environ.items() if k not in ("LC_ALL", "PULSE_SERVER")}
    env.update(HOME=work, NO_AT_BRIDGE="1", GDK_BACKEND="x11", LANGUAGE="es", **private_user_folders(work))
    log_path = os.path.join(work, "driver.log")
    # The voice take records from a test source of a private sound server.
    sound = (sound_server(env, f"module-sine-source source_name={MIC} frequency=330")
             if options.scenario == "sound" else contextlib.nullcontext())

    def run():
        with sound, webdriver_session(options.driver, options.program, ["--automation"], log_path, env=env,
                                      driver_class=BridgeDriver) as driver:
            scenario(driver, work, options.scenario, options.shots, env)
    return script_result(run, "all sound page checks passed", work, log_path)


if __name__ == "__main__":
    sys.exit(main())
