#!/usr/bin/env python3
"""What the trim page promises about Discord's size holds, at real sizes, in the real window: a 30-s 1080p clip
(far over 20 MB) trimmed twice by hand to lengths the page marks "Fits Discord" (one range in Spanish, two kept
pieces in English), and with --long a 95-s 1080p file trimmed with "Trim to fit Discord" (Spanish). Each result is
done, at or under Discord's size, and its picture holds exactly what was kept: a white mark in a black band at the
top of the source moves with the time, and every decoded frame of the result is read back to the time it shows.
Screenshots go to --shots when given.
"""
import argparse
import os
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # no caches left in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from webdriver_client import (  # noqa: E402
    BridgeDriver, check, check_no_page_errors, private_user_folders, save_screenshot,
    script_result, wait_for, watch_page_errors, webdriver_session)
from room_and_names_e2e import TAP, check_fit_line, texts  # noqa: E402
from small_window_e2e import open_file, resize, show_page, to_english  # noqa: E402
from task_pages_e2e import start_and_finish  # noqa: E402

DISCORD_BYTES = 20_000_000  # the free tier's size among the built-in destinations
RATE = 30
WIDTH, HEIGHT = 1920, 1080
BAND = 48  # the black band at the top that holds the time mark
MARK = 24  # the mark's width
SHIFT = "\ue008"
ARROW_LEFT, ARROW_RIGHT = "\ue012", "\ue014"


def make_source(folder, name, seconds, grain, still="0"):
    """A 1080p clip with sound, over Discord's size, whose rate varies as a phone's does: a moving test card, with
    heavy grain while `grain` holds (up to 14 Mbit/s) and covered by a still picture while `still` holds (a trickle);
    the time mark drawn over it."""
    path = os.path.join(folder, name)
    subprocess.run(["ffmpeg", "-v", "error", "-y",
                    "-f", "lavfi", "-i", f"testsrc2=size={WIDTH}x{HEIGHT}:rate={RATE}:duration={seconds}",
                    "-f", "lavfi", "-i", f"smptehdbars=size={WIDTH}x{HEIGHT}:rate={RATE}",
                    "-f", "lavfi", "-i", f"color=c=white:s={MARK}x{BAND}:rate={RATE}",
                    "-f", "lavfi", "-i", f"sine=frequency=440:duration={seconds}:sample_rate=48000",
                    "-filter_complex",
                    f"[0:v]noise=alls=40:allf=t:enable='{grain}'[grainy];"
                    f"[grainy][1:v]overlay=enable='{still}':shortest=1,"
                    f"drawbox=x=0:y=0:w=iw:h={BAND}:c=black:t=fill[bg];"
                    f"[bg][2:v]overlay=x='t*{WIDTH - MARK}/{seconds}':y=0:shortest=1[v]",
                    "-map", "[v]", "-map", "3:a", "-ac", "2", "-t", str(seconds),
                    "-c:v", "libx264", "-preset", "ultrafast", "-crf", "30", "-maxrate", "14M", "-bufsize", "14M",
                    "-g", str(2 * RATE), "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "128k", path],
                   check=True, timeout=900)
    size = os.path.getsize(path)
    check(size > 2 * DISCORD_BYTES, f"{name}: {seconds} s of 1080p far over Discord's size ({size} bytes)")
    return path


def shown_times(path, seconds):
    """The time each decoded frame of `path` shows, from where its mark stands in the top band (whatever size the
    picture was scaled to)."""
    row = WIDTH
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-map", "0:v:0",
                          "-vf", f"crop=iw:ih*{BAND - 16}/{HEIGHT}:0:ih*8/{HEIGHT},scale={row}:1:flags=area,format=gray",
                          "-f", "rawvideo", "-"], check=True, capture_output=True, timeout=600).stdout
    times = []
    for at in range(0, len(raw), row):
        line = raw[at:at + row]
        lit = [x for x, value in enumerate(line) if value > 100]
        if not lit:
            times.append(None)
            continue
        centre = (sum(lit) / len(lit) + 0.5) / row * WIDTH  # in source pixels
        times.append((centre - MARK / 2) * seconds / (WIDTH - MARK))
    return times


def check_picture(path, kept, seconds, what):
    """Every frame of the result shows a time inside the kept pieces, in order, and together they cover them."""
    times = shown_times(path, seconds)
    check(None not in times, f"{what}: every frame shows its time mark ({times.count(None)} without)")
    # The mark is read to a pixel or two: on a long source a pixel is 0.05 s.
    pixel = seconds / (WIDTH - MARK)
    # Across a piece's joint the time jumps; within a piece it moves one frame at a time.
    starts, ends = [times[0]], []
    for before, after in zip(times, times[1:]):
        if abs(after - before - 1 / RATE) > max(0.15, 4 * pixel):
            ends.append(before + 1 / RATE)
            starts.append(after)
    ends.append(times[-1] + 1 / RATE)
    shown = list(zip(starts, ends))
    near = max(0.1, 3 * pixel)
    close = len(shown) == len(kept) and all(
        abs(s - k_start) <= near and abs(e - k_end) <= near for (s, e), (k_start, k_end) in zip(shown, kept))
    frames = sum(round((k_end - k_start) * RATE) for k_start, k_end in kept)
    pieces = ", ".join(f"{s:.2f}-{e:.2f}" for s, e in shown)
    check(close and abs(len(times) - frames) <= 2,
          f"{what}: the picture holds what was kept ({len(times)} frames showing {pieces}; kept {kept})")


def trim_state(driver):
    return driver.run("""
        const page = document.querySelector('section.page.front .trim');
        const handle = (side) => Number(page?.querySelector(`.handle.${side}`)?.getAttribute('aria-valuenow'));
        return page && {fits: [...page.querySelectorAll('.fits')].find((e) => e.getClientRects().length)?.textContent.trim() ?? null,
                        over: page.querySelector('.below .over span')?.textContent.trim() ?? null,
                        adjust: page.querySelector('.below .over button')?.textContent.trim() ?? null,
                        pieces: page.querySelectorAll('.track .piece').length,
                        start: handle('start'), end: handle('end'),
                        action: document.querySelector('section.page.front .export-bar button.start')?.textContent.trim()};""")


def the_fit_known(driver):
    """The trim page once the native side has said what fits Discord (the bar under the timeline is drawn)."""
    show_page(driver, "trim")
    wait_for("what fits Discord", lambda: driver.run(
        "return !!document.querySelector('section.page.front .trim .fit-legend');"), timeout=120)


def press_keys(driver, key, times, held=None):
    """A key pressed and released `times` times (with `held` down throughout), as one sequence of key actions."""
    keys = [{"type": kind, "value": key} for _ in range(times) for kind in ("keyDown", "keyUp")]
    if held:
        keys = [{"type": "keyDown", "value": held}, *keys, {"type": "keyUp", "value": held}]
    driver.s("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": keys}]})
    driver.s("DELETE", "/actions")


def move_handle(driver, side, key, seconds):
    """The handle moved a second at a time, with the keyboard, as a user would."""
    driver.run(f"document.querySelector('section.page.front .trim .handle.{side}').focus();")
    press_keys(driver, key, seconds, held=SHIFT)


def check_result(record, kept, seconds, what):
    size = os.path.getsize(record["output"])
    print(f"{what}: {size} bytes by {record.get('via')}", flush=True)
    check(record.get("warning") is None, f"{what}: done without a warning ({record.get('warning')})")
    check(size <= DISCORD_BYTES, f"{what}: the result fits Discord ({size} bytes, {record.get('via')})")
    check(record["output_bytes"] == size, f"{what}: the task tells the size on disk ({record['output_bytes']})")
    check_picture(record["output"], kept, seconds, what)


def check_fits_mark(driver, language, what, shots, shot):
    """The line that the kept pieces fit Discord, in the page's language, whole and in sight."""
    state = wait_for(f"{what}: the fit mark", lambda: (lambda s: s if s and s["fits"] else None)(trim_state(driver)),
                     timeout=30)
    wait_for(f"{what}: the output name", lambda: driver.run(
        "const b = document.querySelector('section.page.front .export-bar button.start'); return b && !b.disabled;"),
        timeout=60)
    save_screenshot(driver, shots, shot)
    check_fit_line(driver, language, f"{language}: {what}")
    return state


def hand_trims(driver, source, seconds, shots):
    """The 30-s clip, trimmed by hand twice to what the page marks as fitting Discord."""
    # Spanish: one range, 3 s to 23 s.
    open_file(driver, source)
    the_fit_known(driver)
    state = trim_state(driver)
    check(state["fits"] is None and state["adjust"] == texts("es")["task.trim.fit.adjust_discord"],
          f"es: the whole clip does not fit Discord, and the page offers to trim it to fit ({state})")
    move_handle(driver, "start", ARROW_RIGHT, 3)
    move_handle(driver, "end", ARROW_LEFT, 7)
    # After a handle's move the undo's whole Spanish label ("Deshacer: ajuste de borde") fills the tools' row:
    # the fit line has its own.
    state = check_fits_mark(driver, "es", "a range of 20 s", shots, "fit-sizes-es-range-fits")
    kept = [(state["start"], state["end"])]
    check(kept == [(3, 23)], f"es: the handles keep 3 s to 23 s ({kept})")
    record = start_and_finish(driver, "es: the range", 900)
    save_screenshot(driver, shots, "fit-sizes-es-range-saved")
    check_result(record, kept, seconds, "es: the range that fits")

    # English: two pieces, 0 s to 9 s and 16 s to 30 s (23 s).
    to_english(driver)
    the_fit_known(driver)
    # The playhead moved a second at a time with the keyboard, from the start, and the clip cut there with "S".
    driver.run("document.activeElement?.blur();")
    press_keys(driver, ARROW_LEFT, seconds + 1, held=SHIFT)
    for step in (9, 7):
        press_keys(driver, ARROW_RIGHT, step, held=SHIFT)
        press_keys(driver, "s", 1)
    wait_for("three pieces", lambda: trim_state(driver)["pieces"] == 3, timeout=30)
    driver.run(TAP, "section.page.front .trim .track .piece:nth-child(2)", 0.5)
    wait_for("the middle piece selected", lambda: driver.run(
        "return !!document.querySelector('section.page.front .trim .tools button.delete');"), timeout=30)
    driver.run("document.querySelector('section.page.front .trim .tools button.delete').click();")
    wait_for("two pieces", lambda: trim_state(driver)["pieces"] == 2, timeout=30)
    check_fits_mark(driver, "en", "two pieces of 23 s", shots, "fit-sizes-en-pieces-fit")
    record = start_and_finish(driver, "en: the pieces", 900)
    save_screenshot(driver, shots, "fit-sizes-en-pieces-saved")
    check_result(record, [(0, 9), (16, 30)], seconds, "en: the pieces that fit")


def trim_to_fit(driver, source, seconds, shots):
    """The long file, trimmed with the page's own "Trim to fit Discord" (in Spanish)."""
    words = texts("es")
    open_file(driver, source)
    the_fit_known(driver)
    state = trim_state(driver)
    save_screenshot(driver, shots, "fit-sizes-es-trim-to-fit-offered")
    check(state["adjust"] == words["task.trim.fit.adjust_discord"],
          f"es: the page offers to trim the {seconds}-s file to fit Discord ({state})")
    driver.run("document.querySelector('section.page.front .trim .below .over button').click();")
    state = check_fits_mark(driver, "es", "the file trimmed to fit", shots, "fit-sizes-es-trimmed-to-fit")
    kept = [(state["start"], state["end"])]
    record = start_and_finish(driver, "es: trim to fit", 1500)
    save_screenshot(driver, shots, "fit-sizes-es-trimmed-saved")
    check_result(record, kept, seconds, "es: trimmed to fit")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--driver", required=True)
    parser.add_argument("--shots", default="")
    parser.add_argument("--long", action="store_true", help="the 95-s file trimmed to fit, in place of the 30-s clip")
    options = parser.parse_args()

    work = tempfile.mkdtemp(prefix="bfs-")
    env = {k: v for k, v in os.environ.items() if k != "LC_ALL"}
    env.update(HOME=work, NO_AT_BRIDGE="1", GDK_BACKEND="x11", LANGUAGE="es", **private_user_folders(work))
    log_path = os.path.join(work, "driver.log")

    def run():
        seconds = 95 if options.long else 30
        if options.long:
            # Its first 30 s are the heaviest: a copy of what fits by the file's average rate is far over the size.
            source = make_source(work, "partido entero.mp4", seconds, grain="lt(t,30)", still="gte(t,30)")
        else:
            source = make_source(work, "cumple de Ana.mp4", seconds, grain="gte(t,12)")
        with webdriver_session(options.driver, options.program, ["--automation"], log_path, env=env,
                               driver_class=BridgeDriver) as driver:
            wait_for("the home view", lambda: driver.run("return !!document.querySelector('[data-view=\"home\"]');"))
            watch_page_errors(driver)
            resize(driver, 1280, 800)  # the size the window was tried at
            if options.long:
                trim_to_fit(driver, source, seconds, options.shots)
            else:
                hand_trims(driver, source, seconds, options.shots)
            check_no_page_errors(driver)
    return script_result(run, "what the trim page says fits Discord fits", work, log_path)


if __name__ == "__main__":
    sys.exit(main())
