#!/usr/bin/env python3
"""A stick too small for the result, and the time left of a convert, in the real window, in Spanish and in
English.

On an exFAT stick (mounted through FUSE from a loop device, as a desktop mounts one; it tells its free space):
a quick trim (cut at key frames, so its size is known) and a compression to a size larger than the stick's
free space are refused as soon as the stick is chosen in the save dialog, with the "no room" text in view and
the start button off, before any task exists; a full stick is said to be full. Nothing is written on the stick
and the user's file there is untouched; the same trim saved on this machine's own drive is done, and is indeed
larger than the room the stick had.

"Convert to MP4" of a 95-s H.264/AAC file: the jobs panel's time left, read on every frame while the convert
runs (a copy from MKV, a re-encode of an MP4), is never many times the run's real length.
Screenshots go to --shots.
"""
import contextlib
import os
import re
import shutil
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # no caches left in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from webdriver_client import (  # noqa: E402
    BridgeDriver, Failure, check, check_no_page_errors, page_script_main, save_screenshot, wait_for,
    watch_page_errors)
from output_names_e2e import bar_state, save_as, task_count, texts  # noqa: E402
from small_window_e2e import open_file, show_page  # noqa: E402
from trim_e2e import PRESS  # noqa: E402

# Whether the export bar's message can be seen: inside the window, with some size, and the topmost element at
# its middle (no note or panel drawn over it).
MESSAGE_SEEN = """
const alert = document.querySelector('section.page.front .export-bar [role="alert"]');
if (!alert) return null;
const box = alert.getBoundingClientRect();
const x = box.left + Math.min(box.width / 2, 40), y = box.top + box.height / 2;
const top = document.elementFromPoint(x, y);
return {text: alert.textContent, width: box.width, height: box.height,
        inside: box.top >= 0 && box.left >= 0 && box.bottom <= innerHeight && box.right <= innerWidth,
        onTop: !!top && alert.contains(top)};"""

FAILURE_SHOTS = [""]  # where a failure leaves its picture
STICK_ROOM = 3_000_000  # what the stick keeps free for the "no room" cases
USERS_NOTE = b"lista de la compra\n"


def run_quietly(*args):
    return subprocess.run(list(args), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


@contextlib.contextmanager
def exfat_stick(work):
    """A 64-MB exFAT image on a loop device, mounted through FUSE with the user's uid and gid and umask 022."""
    image, point = os.path.join(work, "stick.img"), os.path.join(work, "stick")
    os.makedirs(point, exist_ok=True)
    owner = f"uid={os.getuid()},gid={os.getgid()},umask=022"
    check(run_quietly("truncate", "-s", "64M", image) and run_quietly("mkfs.exfat", image), "an exFAT image is made")
    loop = subprocess.run(["losetup", "-f", "--show", image], capture_output=True, text=True).stdout.strip()
    check(loop.startswith("/dev/loop"), f"the image is on a loop device ({loop!r})")
    try:
        check(run_quietly("mount.exfat-fuse", "-o", owner, loop, point), "the stick is mounted through FUSE")
        try:
            yield point
        finally:
            if not run_quietly("fusermount", "-u", point):
                run_quietly("fusermount", "-u", "-z", point)
    finally:
        run_quietly("losetup", "-d", loop)


def free_bytes(folder):
    drive = os.statvfs(folder)
    return drive.f_bavail * drive.f_frsize


def read_size(figure, unit):
    """A size as the page writes it ("45,2 MB" or "45.2 MB"), in bytes."""
    return float(figure.replace(",", ".")) * 1000 ** ["B", "KB", "MB", "GB"].index(unit)


def fill_to(stick, name, left):
    """Writes `name` on the stick until about `left` bytes stay free."""
    blocks = (free_bytes(stick) - left) // 65_536
    check(blocks > 0, f"the stick has more than {left} bytes free")
    subprocess.run(["dd", "if=/dev/zero", f"of={os.path.join(stick, name)}", "bs=64K", f"count={blocks}"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def stick_listing(stick):
    return sorted(os.listdir(stick))


def make_big_video(folder):
    """Ten seconds of noisy picture with a key frame every second: about a megabyte a second."""
    path = os.path.join(folder, "excursión.mp4")
    subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=d=10:s=640x360:r=25,noise=alls=40:allf=t",
                    "-f", "lavfi", "-i", "sine=d=10", "-c:v", "libx264", "-preset", "ultrafast", "-g", "25",
                    "-crf", "16", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", path], check=True, timeout=300)
    return path


def go_home(driver):
    """Back to the home view; pressed again should a press go unanswered, and said so with what the window
    showed then."""
    presses = []

    def home():
        if driver.run("return !!document.querySelector('[data-view=\"home\"]');"):
            return True
        if not presses or time.monotonic() - presses[-1][0] > 5:
            shown = driver.run("const f = document.querySelector('section.page.front');"
                               "(f?.querySelector('.task-frame .back') ?? f?.querySelector('.file-page button.ghost'))?.click();"
                               "return f ? f.dataset.page : document.querySelector('[data-view]')?.dataset.view;")
            presses.append((time.monotonic(), shown))
        return False
    try:
        wait_for("the home view", home, timeout=60)
    except Failure:
        save_screenshot(driver, FAILURE_SHOTS[0], "room-back-unanswered")
        raise Failure(f"Back did not reach the home view ({presses})")
    if len(presses) > 1:
        print(f"note: Back was pressed {len(presses)} times to reach the home view (from {[p[1] for p in presses]})")


def wait_startable(driver):
    wait_for("the proposed name", lambda: driver.run(
        "const b = document.querySelector('section.page.front .export-bar button.start'); return b && !b.disabled;"),
        timeout=60)


def open_trim(driver, video):
    open_file(driver, video)
    show_page(driver, "trim")
    wait_for("the trim timeline", lambda: driver.run("return !!document.querySelector('.trim .handle.end');"),
             timeout=60)


def drop_edit_and_go_home(driver):
    """The page's edit is the file's: it is dropped so that the next page starts clean."""
    driver.press("section.page.front .export-bar .chip .remove")
    go_home(driver)


def refused_for_room(driver, language, key, stick, what, shots):
    """Save as onto the stick: the bar names the lack of room in view, Start is off, no task, nothing written."""
    words = texts(language)
    listing, before = stick_listing(stick), task_count(driver)
    target = os.path.join(stick, "resultado.mp4")
    save_as(driver, words["ui.export.save_as_title"], target)
    state = wait_for(f"the refusal for {what}", lambda: (lambda s: s if s["alert"] else None)(bar_state(driver)),
                     timeout=60)
    if key == "queue.error.no_room":
        # The text gives the figures: what the result needs, more than what the stick has free.
        size = r"(\d+(?:[.,]\d)?) (B|KB|MB|GB)"
        pattern = re.escape(words["queue.error.no_room_sizes"]).replace(r"\{needed\}", size).replace(r"\{free\}", size)
        found = re.fullmatch(pattern, state["alert"] or "")
        check(found, f"{language}: {what} on the stick is refused with its sizes ({state['alert']!r})")
        needed, free = read_size(*found.group(1, 2)), read_size(*found.group(3, 4))
        if words["queue.error.no_room_sizes"].index("{free}") < words["queue.error.no_room_sizes"].index("{needed}"):
            needed, free = free, needed
        room = free_bytes(stick)
        check(needed > free and abs(free - room) <= max(0.1 * room, 100_000),
              f"{language}: the sizes are the result's need and the stick's room ({needed}, {free}; {room} free)")
    else:
        check(state["alert"] == words[key], f"{language}: {what} on the stick is refused with {key} ({state['alert']!r})")
    check(state["startOff"], f"{language}: {what} cannot be started there")
    seen = driver.run(MESSAGE_SEEN)
    check(seen and seen["inside"] and seen["onTop"] and seen["width"] > 0 and seen["height"] > 0,
          f"{language}: the message is in view and nothing covers it ({seen})")
    save_screenshot(driver, shots, f"stick-room-{language}-{what.replace(' ', '-')}")
    check(task_count(driver) == before, f"{language}: no task was made for {what}")
    check(stick_listing(stick) == listing, f"{language}: nothing was written on the stick ({stick_listing(stick)})")


def trim_for_the_stick(driver, language, video, home, stick, shots):
    """A quick trim keeping 1 s to 9 s: refused on the stick, then saved on the machine's drive."""
    words = texts(language)
    open_trim(driver, video)
    start = driver.run(PRESS, ".trim .handle.start", "ArrowRight", True, 1)
    end = driver.run(PRESS, ".trim .handle.end", "ArrowLeft", True, 1)
    check(abs(start - 1) < 1e-6 and abs(end - 9) < 1e-6, f"the handles keep 1 s to 9 s ({start}, {end})")
    wait_startable(driver)
    room = free_bytes(stick)
    refused_for_room(driver, language, "queue.error.no_room", stick, "the trim", shots)

    # Another destination: the user picks this machine's own drive and saves.
    saved = os.path.join(home, f"recorte-{language}.mp4")
    save_as(driver, words["ui.export.save_as_title"], saved)
    wait_for("the machine's drive taken", lambda: (lambda s: s["alert"] is None and not s["startOff"]
                                                   and s["name"] == os.path.basename(saved))(bar_state(driver)),
             timeout=60)
    before = task_count(driver)
    driver.press("section.page.front .export-bar button.start")
    task = wait_for("the trim saved", lambda: next((t for t in driver.invoke("tasks_list")["value"][before:]
                                                    if t["state"] in ("done", "failed")), None), timeout=180)
    check(task["state"] == "done" and os.path.isfile(saved), f"{language}: the trim is saved on the machine's drive ({task})")
    size = os.path.getsize(saved)
    check(size > room, f"{language}: the result ({size} bytes) is indeed larger than the stick's room ({room} bytes)")
    go_home(driver)


def compress_for_the_stick(driver, language, video, stick, shots):
    """A compression to a size larger than the stick's free space: refused on the stick before the start."""
    open_file(driver, video)
    show_page(driver, "compress")
    wait_for("the destinations", lambda: driver.run(
        "return document.querySelectorAll('section.page.front .destinations [role=radio]').length;") >= 2, timeout=60)
    driver.press("section.page.front .destinations [role=radio]:last-child")
    target_mb = 5
    check(target_mb * 1_000_000 > free_bytes(stick), "the target is larger than the stick's room")
    driver.run("""
        const field = document.querySelector('section.page.front .custom input');
        field.value = String(arguments[0]);
        field.dispatchEvent(new Event('input', {bubbles: true}));
        field.dispatchEvent(new Event('change', {bubbles: true}));""", target_mb)
    wait_for("the compress plan", lambda: driver.run(
        "return !!document.querySelector('section.page.front .result .quality');"), timeout=60)
    wait_startable(driver)
    refused_for_room(driver, language, "queue.error.no_room", stick, "the compression", shots)
    drop_edit_and_go_home(driver)


def full_stick(driver, language, video, stick, shots):
    """With nothing free, the same trim is refused as a full drive."""
    fill_to(stick, "más relleno", 0)
    open_trim(driver, video)
    driver.run(PRESS, ".trim .handle.start", "ArrowRight", True, 1)
    wait_startable(driver)
    refused_for_room(driver, language, "queue.error.disk_full", stick, "the trim on a full stick", shots)
    drop_edit_and_go_home(driver)
    os.remove(os.path.join(stick, "más relleno"))


def stick_room(driver, work, shots, language):
    home = os.path.join(work, "videos")
    os.makedirs(home, exist_ok=True)
    video = os.path.join(home, "excursión.mp4")
    if not os.path.exists(video):
        make_big_video(home)
    with exfat_stick(work) as stick:
        note = os.path.join(stick, "notas.txt")
        with open(note, "wb") as out:
            out.write(USERS_NOTE)
        fill_to(stick, "relleno", STICK_ROOM)
        trim_for_the_stick(driver, language, video, home, stick, shots)
        compress_for_the_stick(driver, language, video, stick, shots)
        full_stick(driver, language, video, stick, shots)
        with open(note, "rb") as back:
            check(back.read() == USERS_NOTE, f"{language}: the user's file on the stick is untouched")
        check(stick_listing(stick) == ["notas.txt", "relleno"], f"{language}: the stick holds only what it held")


# Samples the task row on every animation frame: the page's clock and the row's state line.
WATCH_ROW = """
const id = String(arguments[0]);
window.__rowSeen = [];
const look = () => {
  const row = document.querySelector(`aside.jobs .row[data-task="${id}"]`);
  const line = row?.querySelector('.main > p.note');
  window.__rowSeen.push({t: performance.now(), state: row ? [...row.classList].find((c) =>
    ['active', 'done', 'failed', 'cancelled'].includes(c)) ?? null : null, line: line?.textContent.trim() ?? null});
  if (!row || row.classList.contains('active')) requestAnimationFrame(look);
};
requestAnimationFrame(look);"""


def seconds_of(clock):
    """The seconds of formatDuration's "m:ss" or "h:mm:ss"."""
    total = 0
    for part in clock.split(":"):
        total = total * 60 + int(part)
    return total


def time_left_sane(samples, language, words, what):
    """Every time left the row showed, against the run's real length; returns the largest shown."""
    pattern = re.escape(words["queue.eta"]).replace(re.escape("{time}"), r"(\d+(?::\d\d){1,2})")
    running = [s for s in samples if s["state"] == "active"]
    ended = next((s for s in samples if s["state"] in ("done", "failed", "cancelled")), None)
    check(ended is not None and ended["state"] == "done", f"{language}: the {what} is done ({samples[-3:]})")
    run_s = (ended["t"] - running[0]["t"]) / 1000 if running else 0.0
    shown = []
    for sample in running:
        found = re.search(pattern, sample["line"] or "")
        if found:
            shown.append(((sample["t"] - running[0]["t"]) / 1000, seconds_of(found.group(1))))
    # No time left ever said is more than twice the whole run (and a few seconds of rounding).
    wild = [(at, left) for at, left in shown if left > 2 * run_s + 3]
    largest = max((left for _, left in shown), default=None)
    check(not wild, f"{language}: the {what}'s time left stays sane over a {run_s:.1f}-s run "
                    f"(largest {largest} s; {len(shown)} readings; too long: {wild[:5]})")
    return run_s, shown


def convert_time_left(driver, language, video, what, shots):
    words = texts(language)
    open_file(driver, video)
    show_page(driver, "convert")
    wait_for("the convert verdict", lambda: driver.run(
        "return !!document.querySelector('section.page.front .convert .verdict');"), timeout=60)
    wait_startable(driver)
    before = {t["id"] for t in driver.invoke("tasks_list")["value"]}
    driver.press("section.page.front .export-bar button.start")
    task_id = wait_for(f"the {what} task", lambda: next(
        (t["id"] for t in driver.invoke("tasks_list")["value"] if t["id"] not in before), None), timeout=30)
    driver.run(WATCH_ROW, task_id)
    if what == "re-encode":
        # A picture of the row while the time left shows.
        wait_for("a time left", lambda: driver.run(
            "const line = document.querySelector(`aside.jobs .row[data-task=\"${arguments[0]}\"] .main > p.note`);"
            "return !line || !line.closest('.row').classList.contains('active') || /\\d:\\d\\d/.test(line.textContent);",
            task_id), timeout=300)
        save_screenshot(driver, shots, f"time-left-{language}-{what}")
    wait_for(f"the {what}'s end", lambda: driver.run(
        "const s = window.__rowSeen; return s.length > 0 && s[s.length - 1].state !== 'active'"
        " && s[s.length - 1].state !== null;"), timeout=600)
    samples = driver.run("return window.__rowSeen;")
    run_s, shown = time_left_sane(samples, language, words, what)
    print(f"{language} {what}: {run_s:.1f}-s run, times left shown (at s, left s): {shown[::max(1, len(shown) // 12)]}")
    go_home(driver)
    return shown


def make_film(folder, name, container):
    """95 s of 720p H.264 with AAC sound."""
    path = os.path.join(folder, name)
    subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=d=95:s=1280x720:r=25",
                    "-f", "lavfi", "-i", "sine=d=95", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                    "-c:a", "aac", "-shortest", "-f", container, path], check=True, timeout=600)
    return path


def time_left(driver, work, shots, language, reencode):
    home = os.path.join(work, "peliculas")
    os.makedirs(home, exist_ok=True)
    mkv = os.path.join(home, "pelicula.mkv")
    mp4 = os.path.join(home, "pelicula.mp4")
    if not os.path.exists(mkv):
        make_film(home, "pelicula.mkv", "matroska")
        make_film(home, "pelicula.mp4", "mp4")
    convert_time_left(driver, language, mkv, "copy", shots)
    if reencode:
        shown = convert_time_left(driver, language, mp4, "re-encode", shots)
        check(shown, f"{language}: the re-encode's row showed a time left")


def to_english(driver):
    """English, chosen in the settings view; back to the home view."""
    settings = "document.querySelectorAll('.bar button')[document.querySelectorAll('.bar button').length - 1].click();"
    driver.run(settings)
    wait_for("the settings view", lambda: driver.run(
        "return !!document.querySelector('section.settings input[value=\"en\"]');"))
    driver.run("document.querySelector('section.settings input[value=\"en\"]').click();")
    wait_for("English", lambda: driver.run("return document.documentElement.lang;") == "en")
    # The settings view's own Back, pressed until the view has left (it leaves with a slide).
    wait_for("the settings view to leave", lambda: driver.run(
        "if (!document.querySelector('section.settings')) return true;"
        "document.querySelector('section.settings .back')?.click(); return false;"), timeout=60, interval=1)
    go_home(driver)


def scenario(driver, work, shots):
    FAILURE_SHOTS[0] = shots
    wait_for("the home view", lambda: driver.run("return !!document.querySelector('[data-view=\"home\"]');"))
    watch_page_errors(driver)
    stick = os.geteuid() == 0 and os.path.exists("/dev/fuse") and shutil.which("mount.exfat-fuse")
    if not stick:
        if os.geteuid() == 0:
            raise Failure("FUSE or the exFAT tools are missing: the stick cannot be tried")
        print("loop devices need root: the stick's half is skipped")
    for language in ("es", "en"):
        if language == "en":
            to_english(driver)
        if stick:
            stick_room(driver, work, shots, language)
        # The re-encode of 95 s takes a minute or more here: its figures are read in one language.
        time_left(driver, work, shots, language, reencode=language == "en")
    check_no_page_errors(driver)


if __name__ == "__main__":
    sys.exit(page_script_main(scenario, "all room and time-left checks passed", "brt-", BridgeDriver))
