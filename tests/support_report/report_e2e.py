#!/usr/bin/env python3
"""The support report of the real program under Xvfb, asked for the way the
page asks (window.webkit.messageHandlers.brova.postMessage): it shows this
machine's facts: distribution and kernel, locale, the X screen's monitor,
memory class, WebKitGTK version, the working encoders and the microphones of
a private PulseAudio server (one source besides an output's monitor).
"""
import argparse
import os
import platform
import re
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # no caches left in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from webdriver_client import (BridgeDriver, check, private_user_folders, script_result,  # noqa: E402
                              sound_server, webdriver_session)


def pretty_name():
    for path in ("/etc/os-release", "/usr/lib/os-release"):
        try:
            with open(path) as text:
                for line in text:
                    if line.startswith("PRETTY_NAME="):
                        return line.split("=", 1)[1].strip().strip('"')
                return "Linux"
        except OSError:
            continue
    return ""


def memory_class():
    with open("/proc/meminfo") as text:
        kib = next(int(line.split()[1]) for line in text if line.startswith("MemTotal:"))
    gib = kib * 1024 / 2 ** 30
    for bound, size in [(4.5, 4), (8.5, 8), (12.5, 12), (16.5, 16), (24.5, 24), (32.5, 32), (48.5, 48),
                        (64.5, 64), (96.5, 96), (128.5, 128)]:
        if gib <= bound:
            return f"{size} GB"
    return ">128 GB"


def webkit_version():
    try:
        return subprocess.run(["pkg-config", "--modversion", "webkit2gtk-4.1"], capture_output=True, text=True,
                              check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return None


def scenario(driver):
    answer = driver.invoke("report_text")
    check(answer.get("ok") is True and isinstance(answer.get("value"), str), f"report_text answers ({answer})")
    report = answer["value"]
    lines = report.split("\n")
    print(report, flush=True)
    check(report.endswith("\n") and "\r" not in report, "lines end with single line feeds")
    check(re.fullmatch(r"Identificador: [0-9a-f]{8}", lines[2]) is not None, f"line 3 holds the identifier ({lines[2]})")
    expected = {
        6: f"Linux: {pretty_name()} · núcleo {platform.release()} (x86_64)",
        7: "Idioma: Brova igual que Linux · Linux es-ES",
        8: "Monitores (1): 1920×1080 (1080p) al 100 %",
        9: "HDR de Linux: no",
        10: f"Memoria: {memory_class()}",
    }
    for index, text in expected.items():
        check(lines[index] == text, f"line {index + 1} is {text!r} ({lines[index]!r})")
    cards = [name for name in (os.listdir("/sys/class/drm") if os.path.isdir("/sys/class/drm") else [])
             if re.fullmatch(r"card\d+", name)]
    if cards:
        check(len(lines[11]) > len("Tarjeta gráfica: "), f"the graphics line names a device ({lines[11]!r})")
    else:
        check(lines[11] == "Tarjeta gráfica: ninguna (dibujo por software)",
              f"without a graphics device the line says so ({lines[11]!r})")
    version = webkit_version()
    check(re.fullmatch(r"WebKitGTK: \d+\.\d+\.\d+", lines[12]) and (not version or lines[12].endswith(version)),
          f"the WebKitGTK line names the library's version ({lines[12]!r}, built against {version})")

    encoders = driver.invoke("available_encoders")["value"]
    software = "libopenh264" if "libopenh264" in subprocess.run(
        ["ffmpeg", "-hide_banner", "-encoders"], capture_output=True, text=True).stdout else "libx264"
    # The Windows-only encoders (AMF, Media Foundation) are not listed here.
    names = [("h264_nvenc", "h264_nvenc"), ("h264_qsv", "h264_qsv"), ("open_h264", software)]
    line = "Codificadores: " + " · ".join(
        f"{shown} {'funciona' if name in encoders else 'no funciona'}" for name, shown in names)
    check(lines[13] == line, f"the encoders line follows detection ({lines[13]!r})")
    check(lines[14] == "Clips: desactivados · micrófono no (el predeterminado) · micrófonos conectados: 1",
          f"one microphone is counted, an output's monitor is not ({lines[14]!r})")
    check(lines[16] == "== Uso ==" and lines[17].startswith("Desde ") and lines[18].startswith("Arranques: 1 "),
          f"the usage section counts this start ({lines[16:19]})")

    again = driver.invoke("report_text")["value"].split("\n")[2]
    check(again == lines[2], "a second report keeps the identifier")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--driver", required=True)
    options = parser.parse_args()

    work = tempfile.mkdtemp(prefix="bre-")
    env = {k: v for k, v in os.environ.items() if k not in ("LC_ALL", "PULSE_SERVER")}
    env.update(HOME=work, NO_AT_BRIDGE="1", GDK_BACKEND="x11", LANGUAGE="es", LANG="es_ES.UTF-8",
               **private_user_folders(work))
    log_path = os.path.join(work, "driver.log")

    def run():
        with sound_server(env, "module-null-source source_name=brova_test_mic"), \
                webdriver_session(options.driver, options.program, ["--automation"], log_path, env=env,
                                  driver_class=BridgeDriver) as driver:
            scenario(driver)
    return script_result(run, "all report checks passed", work, log_path)


if __name__ == "__main__":
    sys.exit(main())
