#!/usr/bin/python3
"""The window when its web process dies, in the real program under Xvfb.

No WebDriver here: a driver's session ends with the web process it drives.
The page is read through the accessibility tree (AT-SPI, as a screen reader
reads it) and the screen's own pixels; clicks are the X server's (xdotool).

- On a dark desktop every frame of the window, from its first paint until
  the page shows, has the dark background: no white flash before the page.
- `brova FILE` shows that file's page; two more files are handed over and
  the first is opened again on the trim page (`--action trim`); the web
  process is killed there.
- The page loads again by itself: the same file's trim page with the notice
  that the window was reloaded; the journal holds the fault; the home view
  still lists the three files opened before.
- The new page is usable: real clicks on "Ajustes" and "Copiar" put the
  support report on the clipboard.

Runs with the system's Python (GObject introspection for AT-SPI and GTK)
under `xvfb_session.py` and a private session bus (`session_bus.conf.in`).
"""
import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import gi

gi.require_version("Atspi", "2.0")
gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Atspi, Gdk, Gtk  # noqa: E402

sys.dont_write_bytecode = True  # no caches left in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from webdriver_client import Failure, check, private_user_folders, wait_for  # noqa: E402

LOCALE = json.load(open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "locales",
                                    "es.json"), encoding="utf-8"))
RESTARTED = LOCALE["ui.window.restarted"]
DARK_BACKGROUND = (0x0C, 0x0D, 0x10)
UNPAINTED = (0, 0, 0)


# ---- The accessibility tree ----------------------------------------------------------------------

def program_node():
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        node = desktop.get_child_at_index(i)
        if node is not None and node.get_name() == "brova":
            return node
    return None


def nodes(root):
    """Every node under `root`, depth first; nodes that vanish while read are skipped."""
    stack = [root]
    while stack:
        node = stack.pop()
        if node is None:
            continue
        try:
            yield node
            stack.extend(node.get_child_at_index(i) for i in reversed(range(node.get_child_count())))
        except gi.repository.GLib.Error:
            continue


def text_of(node):
    try:
        return node.get_text(0, -1) if "Text" in node.get_interfaces() else ""
    except gi.repository.GLib.Error:
        return ""


def find(role, name):
    """The first node of the program with that role and name, or None."""
    root = program_node()
    if root is None:
        return None
    for node in nodes(root):
        try:
            if node.get_role_name() == role and node.get_name() == name:
                return node
        except gi.repository.GLib.Error:
            continue
    return None


def page_texts():
    root = program_node()
    return [text_of(node) for node in nodes(root)] if root else []


def heading_shown(name):
    return find("heading", name) is not None


def extents(node):
    """The node's place on the screen, or None when the busy web process did not answer in time."""
    try:
        return node.get_extents(Atspi.CoordType.SCREEN)
    except gi.repository.GLib.Error:
        return None


def click(node):
    """A real pointer click in the middle of the node."""
    box = wait_for("the place of the node to click", lambda: extents(node), timeout=60)
    if box.width <= 0 or box.height <= 0:
        raise Failure(f"{node.get_name()!r} is not on the screen")
    subprocess.run(["xdotool", "mousemove", str(box.x + box.width // 2), str(box.y + box.height // 2),
                    "click", "1"], check=True)


def settled_node(role, name):
    """The node once it stopped sliding: two readings of its place alike."""
    readings = []

    def settled():
        node = find(role, name)
        box = extents(node) if node is not None else None  # gone, or no answer in time
        if box is None:
            return None
        readings.append((box.x, box.y, box.width, box.height))
        return node if len(readings) > 1 and readings[-1] == readings[-2] and box.width > 0 else None
    return wait_for(f"{role} {name!r} in place", settled, timeout=60)


# ---- The screen and the clipboard ----------------------------------------------------------------

def window_box():
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Brova$"], capture_output=True,
                           text=True).stdout.split()
    if not found:
        return None
    shape = subprocess.run(["xdotool", "getwindowgeometry", "--shell", found[0]], capture_output=True,
                           text=True).stdout
    values = dict(line.split("=", 1) for line in shape.split() if "=" in line)
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


def pixel(x, y):
    shot = Gdk.pixbuf_get_from_window(Gdk.get_default_root_window(), x, y, 1, 1)
    return tuple(shot.get_pixels()[:3]) if shot else None


def clipboard_text():
    return Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).wait_for_text() or ""


def set_clipboard(text):
    board = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)
    board.set_text(text, -1)
    board.store()


# ---- The scenario --------------------------------------------------------------------------------

def watch_first_frames(program_exited):
    """Reads a point of the window's page area from the moment the window maps
    until the page's first heading shows; answers the colours seen."""
    box = wait_for("the window on the screen", lambda: program_exited() or window_box(), timeout=90)
    check(box is not True, "the program runs until its window shows")
    x, y, width, height = box
    # Low in the window, where the page itself has only its background.
    point = (x + width // 2, y + height - 12)
    seen = []
    wait_for("the file's page", lambda: seen.append(pixel(*point)) or heading_shown("primero.mp4"), timeout=90,
             interval=0.02)
    return seen


def dark(colour):
    return colour is not None and all(abs(a - b) <= 6 for a, b in zip(colour, DARK_BACKGROUND))


def web_process_of(pid):
    children = subprocess.run(["ps", "-o", "pid=,comm=", "--ppid", str(pid)], capture_output=True,
                              text=True).stdout.split("\n")
    found = [int(line.split()[0]) for line in children if "WebKitWebProces" in line]
    return found[0] if found else None


def copy_report():
    """Ajustes, then Copiar: the report is on the clipboard."""
    set_clipboard("nada")
    click(settled_node("push button", "Ajustes"))
    click(settled_node("push button", "Copiar"))
    report = wait_for("the report on the clipboard",
                      lambda: (lambda text: text if text.startswith("INFORME DE BROVA") else None)(clipboard_text()),
                      timeout=60)
    click(settled_node("push button", "Ajustes"))  # back to the file's pages
    return report


def hand_over(program, env, *args):
    """A later start of the program: the running one acts on its arguments."""
    subprocess.run([program, *args], env=env, check=True, timeout=60, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def recent_names(names):
    """The names among `names` that the home view's recent files list."""
    root = program_node()
    try:
        buttons = [node.get_name() or "" for node in nodes(root) if node.get_role_name() == "push button"] if root else []
    except gi.repository.GLib.Error:  # no answer in time from a busy web process: nothing read this time
        return []
    return [name for name in names if any(name in button for button in buttons)]


def scenario(program, work, env):
    clip = os.path.join(work, "primero.mp4")
    subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2",
                    "-c:v", "libx264", "-pix_fmt", "yuv420p", clip], check=True, timeout=120)
    with open(os.path.join(work, "program.log"), "w") as log:
        brova = subprocess.Popen([program, clip], env=env, stdout=log, stderr=subprocess.STDOUT)
    try:
        colours = watch_first_frames(lambda: brova.poll() is not None)
        # Until GTK draws the window's first frame, Xvfb (with no compositor to
        # hold the window back) shows its own black there: not a paint of ours.
        painted = colours[next((i for i, c in enumerate(colours) if c != UNPAINTED), len(colours)):]
        check(painted and all(dark(colour) for colour in painted),
              f"from its first paint the window has the dark background ({len(painted)} frames read, "
              f"not dark: {[c for c in painted if not dark(c)][:3]})")
        check("INFORME DE BROVA" in copy_report(), "the page copies the report before the fault")

        # Three files opened in this run, the first again on its trim page.
        others = []
        for name in ("segundo.mp4", "tercero.mp4"):
            other = os.path.join(work, name)
            shutil.copy(clip, other)
            hand_over(program, env, other)
            wait_for(f"the page of {name}", lambda: heading_shown(name), timeout=90)
            others.append(name)
        hand_over(program, env, "--action", "trim", clip)
        trim_title = LOCALE["task.trim.title"]
        wait_for("the trim page of primero.mp4", lambda: heading_shown(trim_title), timeout=90)

        web = web_process_of(brova.pid)
        check(web is not None, "the page has its web process")
        os.kill(web, signal.SIGKILL)
        wait_for("a new web process", lambda: web_process_of(brova.pid) not in (None, web), timeout=60)
        wait_for("the reload notice", lambda: any(RESTARTED in text for text in page_texts()), timeout=90)
        # The notice shows at once; the file's pages follow once the new page has read them back.
        wait_for("the trim page of primero.mp4 again", lambda: heading_shown(trim_title) and any(
            "primero.mp4" in text for text in page_texts()), timeout=90)
        check(any(RESTARTED in text for text in page_texts()),
              "the page shows the open file's trim page again, with the reload notice")
        check(brova.poll() is None, "the program keeps running")

        records = [json.loads(line) for folder, _, files in os.walk(env["XDG_DATA_HOME"]) if "uso.jsonl" in files
                   for line in open(os.path.join(folder, "uso.jsonl"))]
        check(any(r.get("e") == "panic" and "página" in json.dumps(r, ensure_ascii=False) for r in records),
              "the journal records the page's fault")

        check("\nIdentificador: " in copy_report(), "after the reload a real click copies the report again")

        click(settled_node("push button", LOCALE["ui.header.home"]))
        wait_for("the recent files", lambda: heading_shown(LOCALE["ui.home.recents"]), timeout=60)
        names = ["primero.mp4", *others]
        wait_for(f"the home view listing the files opened before the fault ({names})",
                 lambda: recent_names(names) == names, timeout=30)

        # A file handed over as the page dies: a page that got the request
        # (or never got it) did not open it, and the new page shows it.
        fourth = os.path.join(work, "cuarto.mp4")
        shutil.copy(clip, fourth)
        web = web_process_of(brova.pid)
        os.kill(web, signal.SIGSTOP)
        hand_over(program, env, fourth)
        os.kill(web, signal.SIGKILL)
        wait_for("a new web process", lambda: web_process_of(brova.pid) not in (None, web), timeout=60)
        wait_for("the page of cuarto.mp4, handed over as the page died", lambda: heading_shown("cuarto.mp4"),
                 timeout=90)
        check(brova.poll() is None, "the program keeps running")
    finally:
        brova.terminate()
        try:
            brova.wait(timeout=30)
        except subprocess.TimeoutExpired:
            brova.kill()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    options = parser.parse_args()

    work = tempfile.mkdtemp(prefix="bpr-")
    folders = private_user_folders(work)
    # A dark desktop: GTK reads its settings file from the configuration folder.
    os.makedirs(os.path.join(folders["XDG_CONFIG_HOME"], "gtk-3.0"))
    with open(os.path.join(folders["XDG_CONFIG_HOME"], "gtk-3.0", "settings.ini"), "w") as settings:
        settings.write("[Settings]\ngtk-application-prefer-dark-theme=1\n")
    env = dict(os.environ, HOME=work, LANGUAGE="es", GDK_BACKEND="x11", **folders)
    env.pop("NO_AT_BRIDGE", None)
    try:
        scenario(options.program, work, env)
        print("the page comes back after its web process dies")
        return 0
    except Failure as failure:
        print(f"FAILED: {failure}", flush=True)
        log = os.path.join(work, "program.log")
        if os.path.exists(log):
            print("--- the program's output (end) ---")
            print(open(log, errors="replace").read()[-4000:])
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
