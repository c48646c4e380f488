#!/usr/bin/env python3
"""The window as a user meets it, in the real program under Xvfb:

- `brova FILE` opens that file's page at the first start, and a later
  `brova FILE2` hands the file to the running program, which opens it;
- a real pointer click on "Copiar" puts the support report on the clipboard
  (read back from the X clipboard);
"""
import os
import subprocess
import sys
import tempfile
import tkinter

sys.dont_write_bytecode = True  # no caches left in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from webdriver_client import (BridgeDriver, check, private_user_folders, script_result,  # noqa: E402
                              wait_for, webdriver_session)

FILE_NAME = "section.page.front .file-page .name"


def make_video(folder, name):
    path = os.path.join(folder, name)
    subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2",
                    "-c:v", "libx264", "-pix_fmt", "yuv420p", path], check=True)
    return path


def shown_file(driver):
    return driver.run(f"return document.querySelector('{FILE_NAME}')?.textContent ?? null;")


def read_clipboard():
    root = tkinter.Tk()
    root.withdraw()
    try:
        return root.clipboard_get()
    except tkinter.TclError:
        return ""
    finally:
        root.destroy()


def scenario(driver, program, env, first, second):
    wait_for("the first start's file page", lambda: shown_file(driver) == os.path.basename(first), timeout=90)
    check(True, "`brova FILE` opens that file's page at the first start")

    handed = subprocess.run([program, second], env=env, timeout=60)
    check(handed.returncode == 0, "a later start with a file hands it over and ends")
    wait_for("the handed-over file's page", lambda: shown_file(driver) == os.path.basename(second), timeout=90)
    check(True, "the running program opens the handed-over file")

    # At 1520 window pixels the zoom is 1: page pixels are window pixels. The
    # clicks are the X server's own (xdotool), as a user's are: the clipboard
    # takes a write only inside a real click.
    driver.s("POST", "/window/rect", {"width": 1520, "height": 950})
    wait_for("zoom 1", lambda: driver.invoke("ui_scale").get("value", {}).get("zoom") == 1.0, timeout=30)
    window = window_origin()
    settings_at = center(driver, ".bar button[aria-label='Ajustes']")
    click(window, settings_at)
    wait_for("the settings view", lambda: driver.run("return !!document.querySelector('[data-view=\"settings\"]');"))
    copy_at = stable_center(driver, "//section[@data-view='settings']//button[normalize-space()='Copiar']")
    click(window, copy_at)
    status = wait_for("the copy's status", lambda: driver.run(
        "return document.querySelector('[data-view=\"settings\"] [role=status]')?.textContent ?? null;"), timeout=60)
    check(status == "Informe copiado.", f"a real click on Copiar copies ({status!r})")
    clipboard = wait_for("the report on the clipboard",
                         lambda: (lambda text: text if text.startswith("INFORME DE BROVA") else None)(read_clipboard()),
                         timeout=30)
    check("\nIdentificador: " in clipboard, "the clipboard holds the support report")
    click(window, settings_at)  # back to the file page
    wait_for("the file page again", lambda: shown_file(driver) == os.path.basename(second), timeout=30)


def center(driver, selector):
    """The middle of an element found by CSS selector, or by XPath when it starts with "//"."""
    return driver.run("const s = arguments[0]; const e = s.startsWith('//') ? document.evaluate(s, document, null,"
                      " XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue : document.querySelector(s);"
                      "const r = e?.getBoundingClientRect();"
                      "return r ? [r.x + r.width / 2, r.y + r.height / 2] : null;", selector)


def stable_center(driver, selector):
    """Where the element ends up once it has slid in: two readings alike."""
    readings = []

    def settled():
        readings.append(center(driver, selector))
        return readings[-1] if len(readings) > 1 and readings[-1] and readings[-1] == readings[-2] else None
    return wait_for(f"{selector} to settle", settled, timeout=30)


def window_origin():
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Brova$"], capture_output=True,
                           text=True).stdout.split()
    check(found, "the window is found on the screen")
    shape = subprocess.run(["xdotool", "getwindowgeometry", "--shell", found[0]], capture_output=True,
                           text=True, check=True).stdout
    values = dict(line.split("=", 1) for line in shape.split())
    return int(values["X"]), int(values["Y"])


def click(window, point):
    subprocess.run(["xdotool", "mousemove", str(round(window[0] + point[0])), str(round(window[1] + point[1])),
                    "click", "1"], check=True)


def main():
    import argparse
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--driver", required=True)
    options = parser.parse_args()

    work = tempfile.mkdtemp(prefix="bwl-")
    log_path = os.path.join(work, "driver.log")
    env = dict(os.environ, HOME=work, NO_AT_BRIDGE="1", GDK_BACKEND="x11", LANGUAGE="es",
               **private_user_folders(work))
    first = make_video(work, "primero.mp4")
    second = make_video(work, "segundo.mp4")

    def run():
        with webdriver_session(options.driver, options.program, ["--automation", first], log_path, env=env,
                               driver_class=BridgeDriver) as driver:
            scenario(driver, options.program, env, first, second)
    return script_result(run, "all window life checks passed", work, log_path)


if __name__ == "__main__":
    sys.exit(main())
