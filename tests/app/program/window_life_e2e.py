#!/usr/bin/env python3
"""The window as a user meets it, in the real program under Xvfb:

- `brova FILE` opens that file's page at the first start, and a later
  `brova FILE2` hands the file to the running program, which opens it;
- a real pointer click on "Copiar" puts the support report on the clipboard
  (read back from the X clipboard);
- when the page's web process dies, the window loads the page again, shows
  the open file with a notice that it restarted, answers clicks and commands,
  and the usage journal records it.
"""
import json
import os
import signal
import subprocess
import sys
import tempfile
import tkinter

sys.dont_write_bytecode = True  # no caches left in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from webdriver_client import (BridgeDriver, check, private_user_folders,  # noqa: E402
                              save_screenshot, script_result, wait_for, webdriver_session)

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


def program_pid(program, env):
    """The program started for this run: its executable, and our private runtime folder."""
    target = os.path.realpath(program)
    marker = ("XDG_RUNTIME_DIR=" + env["XDG_RUNTIME_DIR"]).encode()
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.path.realpath(f"/proc/{pid}/exe") != target:
                continue
            with open(f"/proc/{pid}/environ", "rb") as text:
                if marker in text.read().split(b"\0"):
                    return int(pid)
        except OSError:
            continue
    return None


def web_processes(parent):
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/stat") as text:
                stat = text.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        if ppid == parent and name.startswith("WebKitWebProces"):
            found.append(int(pid))
    return found


def scenario(driver, program, env, first, second, shots):
    wait_for("the first start's file page", lambda: shown_file(driver) == os.path.basename(first), timeout=90)
    check(True, "`brova FILE` opens that file's page at the first start")

    handed = subprocess.run([program, second], env=env, timeout=60)
    check(handed.returncode == 0, "a later start with a file hands it over and ends")
    wait_for("the handed-over file's page", lambda: shown_file(driver) == os.path.basename(second), timeout=90)
    check(True, "the running program opens the handed-over file")

    # At 1520 window pixels the zoom is 1, so the driver's pointer lands where the page draws.
    driver.s("POST", "/window/rect", {"width": 1520, "height": 950})
    wait_for("zoom 1", lambda: driver.invoke("ui_scale").get("value", {}).get("zoom") == 1.0, timeout=30)
    driver.click(".bar button[aria-label='Ajustes']")
    wait_for("the settings view", lambda: driver.run("return !!document.querySelector('[data-view=\"settings\"]');"))
    copy = driver.s("POST", "/element", {"using": "xpath",
                                          "value": "//section[@data-view='settings']//button[normalize-space()='Copiar']"})
    driver.s("POST", f"/element/{next(iter(copy.values()))}/click", {})
    status = wait_for("the copy's status", lambda: driver.run(
        "return document.querySelector('[data-view=\"settings\"] [role=status]')?.textContent ?? null;"), timeout=60)
    check(status == "Informe copiado.", f"a real click on Copiar copies ({status!r})")
    clipboard = wait_for("the report on the clipboard",
                         lambda: (lambda text: text if text.startswith("INFORME DE BROVA") else None)(read_clipboard()),
                         timeout=30)
    check("\nIdentificador: " in clipboard, "the clipboard holds the support report")
    driver.click(".bar button[aria-label='Ajustes']")  # back to the file page
    wait_for("the file page again", lambda: shown_file(driver) == os.path.basename(second), timeout=30)

    pid = program_pid(program, env)
    check(pid is not None, "the program of this run is found")
    victims = wait_for("the page's web process", lambda: web_processes(pid), timeout=30)
    for victim in victims:
        os.kill(victim, signal.SIGKILL)
    wait_for("the web process to go", lambda: not set(victims) & set(web_processes(pid)), timeout=30)

    def restarted():
        try:
            return driver.run("return document.querySelector('.notice')?.textContent ?? null;")
        except Exception:  # the driver may see the old page go first
            return None
    notice = wait_for("the restart notice", restarted, timeout=120)
    check("vuelto a cargar" in notice, f"the new page says the window restarted ({notice!r})")
    wait_for("the open file again", lambda: shown_file(driver) == os.path.basename(second), timeout=60)
    check(True, "the page shows the file that was open")
    save_screenshot(driver, shots, "window-restarted")

    driver.click(".bar button[aria-label='Ajustes']")
    wait_for("the settings view after the restart",
             lambda: driver.run("return !!document.querySelector('[data-view=\"settings\"]');"), timeout=30)
    answer = driver.invoke("tasks_list")
    check(answer.get("ok") is True, f"the new page's commands are answered ({answer})")

    journal = os.path.join(env["XDG_DATA_HOME"], "brova", "logs", "uso.jsonl")
    with open(journal) as text:
        records = [json.loads(line) for line in text if line.strip()]
    panics = [r for r in records if r.get("e") == "panic"]
    check(any("página" in json.dumps(r, ensure_ascii=False) for r in panics),
          f"the usage journal records the page's restart ({panics})")


def main():
    import argparse
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--driver", required=True)
    parser.add_argument("--shots", default="")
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
            scenario(driver, options.program, env, first, second, options.shots)
    return script_result(run, "all window life checks passed", work, log_path)


if __name__ == "__main__":
    sys.exit(main())
