#!/usr/bin/env python3
"""Start-up of the page in the real window (run under xvfb-run):

  xvfb-run -a --server-args="-screen 0 1600x1000x24" python3 bench/page_start_bench.py --build build

Each run starts a fresh process through WebKitWebDriver with fresh user
folders and reads the page's own clock (performance.timeOrigin is wall-clock
time), so both programs pay the same driver costs:

- the program: from the start request until the root view's first view is
  on screen (the mark "brova:first-view"), and that mark's time after the
  page's navigation started (the part that is the page's own);
- the shell fixture's blank page: from the start request until its load
  event, the floor of any page in this shell.

The two alternate run by run. Aim: the first view within 400 ms of the
page's navigation start, and start to first view at most 1.10 times the
blank page's start to load (medians).
"""
import argparse
import os
import statistics
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no caches left in the source tree
here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "support"))
from webdriver_client import private_user_folders, wait_for, webdriver_session  # noqa: E402

FIRST_VIEW = """
const mark = performance.getEntriesByName('brova:first-view')[0];
return mark ? [performance.timeOrigin + mark.startTime, mark.startTime] : null;"""
BLANK_LOADED = """
const nav = performance.getEntriesByType('navigation')[0];
return nav && nav.loadEventEnd > 0 ? [performance.timeOrigin + nav.loadEventEnd, nav.loadEventEnd] : null;"""


def one_start(driver_binary, program, args, probe, work, env):
    begin = time.time() * 1000
    with webdriver_session(driver_binary, program, args, os.path.join(work, "driver.log"), env=env) as driver:
        at, in_page = wait_for("the page", lambda: driver.run(probe), timeout=60, interval=0.05)
    return (at - begin) / 1000, in_page / 1000


def one_run(name, i, driver_binary, program, args, probe, base):
    work = os.path.join(base, f"{name}-{i}")
    os.makedirs(work)
    env = dict(os.environ, HOME=work, NO_AT_BRIDGE="1", GDK_BACKEND="x11", **private_user_folders(work))
    run_args = [a.replace("{work}", work) for a in args]
    return one_start(driver_binary, program, run_args, probe, work, env)


def describe(name, values):
    return (f"{name}: median {statistics.median(values) * 1000:.0f} ms "
            f"(min {min(values) * 1000:.0f}, max {max(values) * 1000:.0f}, n={len(values)})")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--driver", default="/usr/bin/WebKitWebDriver")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--program", help="the program to start (default: the build's bin/brova)")
    parser.add_argument("--earlier", help="another build of the program, run in the same rounds (before/after figures)")
    options = parser.parse_args()
    program = os.path.abspath(options.program or os.path.join(options.build, "bin", "brova"))
    fixture = os.path.abspath(os.path.join(options.build, "tests", "bin", "brova-shell-fixture"))
    contestants = [("blank page", fixture, ["--automation", "--instance-dir", "{work}/instance"], BLANK_LOADED),
                   ("program", program, ["--automation"], FIRST_VIEW)]
    if options.earlier:
        contestants.append(("earlier program", os.path.abspath(options.earlier), ["--automation"], FIRST_VIEW))
    totals = {name: [] for name, *_ in contestants}
    pages = {name: [] for name, *_ in contestants}
    # A web process may still write its caches while its program ends.
    with tempfile.TemporaryDirectory(prefix="bps-", ignore_cleanup_errors=True) as base:
        # Round by round, so that a change in the machine's load reaches every contestant alike.
        for i in range(options.runs):
            for n, (name, binary, args, probe) in enumerate(contestants):
                total, page = one_run(f"{n}", i, options.driver, binary, args, probe, base)
                totals[name].append(total)
                pages[name].append(page)
    blank = statistics.median(totals["blank page"])
    print(describe("blank page: start to load", totals["blank page"]))
    print(describe("blank page: navigation start to load", pages["blank page"]))
    for name, *_ in contestants[1:]:
        print(describe(f"{name}: start to first view", totals[name]))
        print(describe(f"{name}: navigation start to first view", pages[name]))
        print(f"{name} - blank (medians): {(statistics.median(totals[name]) - blank) * 1000:.0f} ms")
        ratio = statistics.median(totals[name]) / blank
        verdict = "met" if ratio <= 1.10 else "missed"
        print(f"{name} / blank, start to first view (medians): {ratio:.2f} (aim at most 1.10: {verdict})")


if __name__ == "__main__":
    main()
