#!/usr/bin/env python3
""""Trim to fit Discord" on a 95-s 1080p file in the real window, at the file's real size:

  python3 bench/fit_sizes_bench.py --build build [--shots DIR]

Too slow for every CI run (making the file and compressing a minute-long share of it at 1080p take several
minutes on a loaded machine), so it runs here: the window test tests/app/program/fit_sizes_e2e.py with --long, on a
display of its own. The file's first 30 s carry most of its bytes, so that a copy of the length that fits by the
file's average rate is far over the size; the result must be done, at or under Discord's 20,000,000 bytes, and hold
the picture of what was kept. It prints the result's size in bytes, how it was made, and the time taken.
"""
import argparse
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--shots", default="")
    options = parser.parse_args()
    driver = shutil.which("WebKitWebDriver")
    if not driver:
        sys.exit("WebKitWebDriver is missing (webkit2gtk-driver)")
    command = [sys.executable, os.path.join(HERE, "..", "tests", "support", "xvfb_session.py"), "1600x1000x24",
               sys.executable, os.path.join(HERE, "..", "tests", "app", "program", "fit_sizes_e2e.py"), "--long",
               "--driver", driver, "--program", os.path.join(options.build, "bin", "brova")]
    if options.shots:
        command += ["--shots", options.shots]
    started = time.monotonic()
    result = subprocess.run(command)
    print(f"took {time.monotonic() - started:.0f} s", flush=True)
    return result.returncode


if __name__ == "__main__":
    sys.exit(main())
