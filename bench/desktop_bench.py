#!/usr/bin/env python3
"""Desktop shell benchmarks (run under xvfb-run):

  xvfb-run -a --server-args="-screen 0 1280x800x24" python3 bench/desktop_bench.py --build build

1. Start to ready: from starting the shell fixture program (real window, the
   fixture page) until its page has said it is ready and called a command.
2. Serving a 100 MB admitted file through the asset scheme (fetch in the page,
   whole body read) against reading it with cat. Aim: within 2x of cat.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no caches left in the source tree
here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "support"))
sys.path.insert(0, os.path.join(here, "..", "tests", "desktop"))
from webdriver_client import private_user_folders, wait_for, webdriver_session  # noqa: E402
from window_e2e import FixtureDriver, asset_url  # noqa: E402


def start_to_ready(program, work, runs):
    times = []
    for i in range(runs):
        instance = os.path.join(work, f"ready-{i}")
        begin = time.monotonic()
        process = subprocess.Popen([program, "--instance-dir", instance, "--exit-when-ready"],
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = process.stdout.readline()
        elapsed = time.monotonic() - begin
        process.wait(timeout=60)
        if line.strip() != "ready":
            raise SystemExit(f"the fixture did not report ready: {line!r}")
        times.append(elapsed)
    return times


def serve_vs_cat(program, driver_binary, work, size_mb, runs):
    big = os.path.join(work, "big.bin")
    with open(big, "wb") as out:
        chunk = os.urandom(1 << 20)
        for _ in range(size_mb):
            out.write(chunk)
    cat_times = []
    for _ in range(runs):
        begin = time.monotonic()
        subprocess.run(["cat", big], stdout=subprocess.DEVNULL, check=True)
        cat_times.append(time.monotonic() - begin)

    with webdriver_session(driver_binary, program, ["--automation", "--instance-dir", os.path.join(work, "serve")],
                           os.path.join(work, "driver.log"), script_timeout_ms=300000,
                           driver_class=FixtureDriver) as driver:
        wait_for("the page", lambda: driver.run("return window.__ready === true;"))
        if driver.invoke("test_admit", {"path": big}) != {"ok": True}:
            raise SystemExit("could not admit the file")
        fetch_times = []
        for _ in range(runs):
            result = driver.run_async(
                "const done = arguments[arguments.length - 1]; const begin = performance.now();"
                "fetch(arguments[0]).then((r) => r.arrayBuffer()).then((b) => done({"
                "  ms: performance.now() - begin, bytes: b.byteLength}), (e) => done({error: String(e)}));",
                asset_url(big))
            if result.get("bytes") != size_mb << 20:
                raise SystemExit(f"fetch failed: {result}")
            fetch_times.append(result["ms"] / 1000)
        driver.end_session()
    return cat_times, fetch_times


def describe(name, values):
    return f"{name}: median {statistics.median(values) * 1000:.0f} ms (min {min(values) * 1000:.0f}, max {max(values) * 1000:.0f}, n={len(values)})"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--driver", default="/usr/bin/WebKitWebDriver")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--size-mb", type=int, default=100)
    options = parser.parse_args()
    program = os.path.abspath(os.path.join(options.build, "tests", "bin", "brova-shell-fixture"))
    with tempfile.TemporaryDirectory(prefix="brova-bench-") as work:
        os.environ.update(private_user_folders(work))
        ready = start_to_ready(program, work, options.runs)
        print(describe("start to page ready", ready))
        cat_times, fetch_times = serve_vs_cat(program, options.driver, work, options.size_mb, options.runs)
        print(describe(f"cat {options.size_mb} MB", cat_times))
        print(describe(f"asset scheme fetch {options.size_mb} MB", fetch_times))
        ratio = statistics.median(fetch_times) / statistics.median(cat_times)
        print(f"asset scheme / cat: {ratio:.2f}x (aim: within 2x)")


if __name__ == "__main__":
    main()
