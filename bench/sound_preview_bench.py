#!/usr/bin/env python3
"""The audio page's sound preview of a one-hour file, in the real window
(run under xvfb-run):

  xvfb-run -a --server-args="-screen 0 1280x800x24" python3 bench/sound_preview_bench.py --build build

The program makes the file's audio rendition (`playback_audio`, as the page
asks for it: AAC copied, else 128 kb/s stereo AAC in MP4); the page then
fetches it whole through the asset scheme, as the preview does
(lib/soundPreview.ts `decodeSound`), and decodes it with Web Audio. Compared
with reading the rendition from disk plus the same decode. Aim: within 2x.
Decoding dominates: one hour of AAC is about 58 MB, fetched in about 8 s
and decoded in about a minute on a busy 8-core machine (ratio about 1.1).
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
from webdriver_client import BridgeDriver, private_user_folders, wait_for, webdriver_session  # noqa: E402

# The page's way (lib/soundPreview.ts `decodeSound`): one fetch of the whole
# rendition through the asset scheme, then Web Audio's decode; times in ms.
MEASURE = """
const [url, done] = arguments;
const t0 = performance.now();
fetch(url).then(async (response) => {
  if (!response.ok) throw new Error('status ' + response.status);
  const bytes = await response.arrayBuffer();
  const t1 = performance.now();
  const context = new AudioContext();
  const buffer = await context.decodeAudioData(bytes);
  const t2 = performance.now();
  void context.close();
  done({fetch: t1 - t0, decode: t2 - t1, bytes: bytes.byteLength, seconds: buffer.duration});
}).catch((e) => done({error: String(e)}));
"""


def make_hour(work, seconds):
    path = os.path.join(work, "hour.m4a")
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", f"sine=frequency=440:duration={seconds}",
                    "-ac", "2", "-c:a", "aac", "-b:a", "128k", path], check=True, timeout=600)
    return path


def disk_read(path, runs):
    times = []
    for _ in range(runs):
        begin = time.monotonic()
        with open(path, "rb") as source:
            while source.read(1 << 20):
                pass
        times.append(time.monotonic() - begin)
    return statistics.median(times)


def asset_url(path):
    from urllib.parse import quote
    return "brova-asset://localhost" + quote(path, safe="/-._~")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--driver", default="WebKitWebDriver")
    parser.add_argument("--seconds", type=int, default=3600)
    parser.add_argument("--runs", type=int, default=3)
    options = parser.parse_args()
    program = os.path.abspath(os.path.join(options.build, "bin", "brova"))

    work = tempfile.mkdtemp(prefix="bsb-")
    source = make_hour(work, options.seconds)
    env = dict(os.environ, HOME=work, NO_AT_BRIDGE="1", GDK_BACKEND="x11", **private_user_folders(work))
    with webdriver_session(options.driver, program, ["--automation"], os.path.join(work, "driver.log"), env=env,
                           script_timeout_ms=600000, driver_class=BridgeDriver) as driver:
        wait_for("the home view", lambda: driver.run("return !!document.querySelector('[data-view=\"home\"]');"))
        begin = time.monotonic()
        answer = driver.invoke("playback_audio", {"path": source})
        made = time.monotonic() - begin
        if not answer.get("ok"):
            raise SystemExit(f"playback_audio failed: {answer}")
        rendition = answer["value"]
        disk = disk_read(rendition, options.runs)
        results = []
        for _ in range(options.runs):
            result = driver.run_async(MEASURE, asset_url(rendition))
            if "error" in result:
                raise SystemExit(f"the page could not fetch or decode: {result['error']}")
            results.append(result)
    fetch = statistics.median(r["fetch"] for r in results) / 1000
    decode = statistics.median(r["decode"] for r in results) / 1000
    size = results[0]["bytes"]
    ratio = (fetch + decode) / (disk + decode)
    print(f"rendition: {size / 1e6:.1f} MB for {results[0]['seconds']:.0f} s of sound (made in {made:.1f} s)")
    print(f"page fetch: {fetch:.2f} s   disk read: {disk:.3f} s   decode: {decode:.2f} s")
    print(f"preview ready: {fetch + decode:.2f} s against {disk + decode:.2f} s  ratio {ratio:.2f} (aim <= 2)")
    return 0 if ratio <= 2 else 1


if __name__ == "__main__":
    sys.exit(main())
