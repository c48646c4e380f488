#!/usr/bin/env python3
"""The recorder's memory with its rings full, in the real process: a
1280x720 screen showing noise, recorded at 60 frames per second with a
30-second clip length, through the developer harness (run under xvfb-run):

  xvfb-run -a --server-args="-screen 0 1280x720x24" python3 bench/clips_memory_bench.py --build build

The process's anonymous memory (RssAnon) is read when the first recording
status arrives and again once the rings hold their whole length; its growth
is compared with the growth of the stream bytes the rings hold (the status's
buffer_mb). Aim: at most 1.10.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True


def rss_anon(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("RssAnon:"):
                return int(line.split()[1]) * 1024
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--seconds", type=int, default=30)
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        sys.exit("run under xvfb-run")

    # Noise over the whole screen, changing every frame.
    noise = subprocess.Popen(
        ["ffplay", "-loglevel", "error", "-noborder", "-left", "0", "-top", "0", "-x", "1280", "-y", "720", "-f",
         "lavfi", "-i", "color=gray:s=1280x720:r=60,noise=alls=100:allf=t"],
        env=dict(os.environ, SDL_AUDIODRIVER="dummy"), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with tempfile.TemporaryDirectory() as home:
        env = dict(os.environ)
        for name in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"):
            env[name] = os.path.join(home, name.lower())
            os.makedirs(env[name], mode=0o700)
        settings = {"enabled": True, "source": "monitor", "monitor_idx": 0, "duration_s": args.seconds,
                    "quality": "720p", "fps": 60, "cursor": False, "mic": False, "mic_device": "",
                    "mic_volume": 100, "hotkey": "Ctrl+Shift+F9", "folder": os.path.join(home, "clips"),
                    "sound": False, "overlay": False, "start_with_windows": False}
        harness = subprocess.Popen(
            [os.path.join(args.build, "bin", "brova-dev"), "clips_settings_set", json.dumps({"settings": settings}),
             "--wait-events", str(args.seconds + 120)],
            env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        statuses = []

        def read_events():
            for line in harness.stdout:
                event = json.loads(line)
                if event.get("event") == "clips://status" and event["payload"].get("recording"):
                    statuses.append((event["payload"], rss_anon(harness.pid)))

        reader = threading.Thread(target=read_events, daemon=True)
        reader.start()
        full_after = args.seconds + 2
        deadline = time.monotonic() + args.seconds + 110
        while time.monotonic() < deadline and not any(s["buffer_seconds"] >= full_after + 4 for s, _ in statuses):
            time.sleep(0.5)
        harness.terminate()
        harness.wait(timeout=60)
    noise.terminate()
    if not statuses or statuses[-1][0]["buffer_seconds"] < full_after:
        sys.exit("the rings never filled")
    first_status, first_rss = statuses[0]
    full = [(s, rss) for s, rss in statuses if s["buffer_seconds"] >= full_after]
    full_status, full_rss = max(full, key=lambda item: item[1])
    stream = (full_status["buffer_mb"] - first_status["buffer_mb"]) * 1e6
    grown = full_rss - first_rss
    print(f"rings: {full_status['buffer_mb']:.1f} MB ({full_status['buffer_seconds']:.1f} s); "
          f"RssAnon grew {grown / 1e6:.1f} MB for {stream / 1e6:.1f} MB of stream: {grown / stream:.2f}x (aim <= 1.10)")


if __name__ == "__main__":
    main()
