#!/usr/bin/env python3
"""The quick trim (smart cut) against the exact trim, each through a fresh
start of the developer harness as a file-manager action starts the program:

  python3 bench/trim_routes_bench.py --build build [--rounds 2] [--no-trace]
      [--only 360p] [--route quick]

--build names the folder whose bin/ holds brova-dev with its ffmpeg and
ffprobe (a copy of them elsewhere measures that build while this one is
rebuilt). The samples are made once in /tmp/brova-bench.

Two files, a 60-s range of each (5.3 s to 65.3 s, so both routes have a
head and a tail to re-encode): 1920x1080 with a key frame every 8 s
(aim: the quick trim at least 4.5 times faster) and 640x360 with a key
frame every 2 s (aim: at least 3 times). Each round runs both routes of a
file one after the other; the ratio is taken within the round, as the
machine's load changes between rounds.

For every run the timeline of its child processes (ffprobe, the encoder
check, the pieces, the concatenation, the checks, the result probes) is
printed from an strace of the harness: start and end of each tool run in
seconds from the harness's start, and what it did. From it come the two
fixed costs of the quick route (aim: each at most 0.3 s): from the start to
the first ffmpeg run of the work itself (not the encoder check), and from
the end of the last ffmpeg run to the task's "done".

Beside each ratio the machine's one-minute load is printed, taken just
before each run (the bench's own runs raise it: each run waits, up to
--settle seconds, for the load its predecessor left to fall under the
limit); a ratio whose runs started at a load of 3 or more is not counted
(other work slows the exact route's encode far more than the quick route).
"""
import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True

SAMPLES = "/tmp/brova-bench"
# A ratio counts only on a quiet machine.
LOAD_LIMIT = 3.0
FIXED_COST_AIM = 0.3
START, END = 5.3, 65.3
FILES = [
    # name, size, key-frame interval in frames at 30 fps, x264 preset, aim
    ("routes_1080p_keys8s.mp4", "1920x1080", 240, "veryfast", 4.5),
    ("routes_360p_keys2s.mp4", "640x360", 60, "veryfast", 3.0),
]


def ensure_sample(ffmpeg, name, size, gop, preset):
    path = os.path.join(SAMPLES, name)
    if os.path.exists(path):
        return path
    os.makedirs(SAMPLES, exist_ok=True)
    part = path + ".part.mp4"
    subprocess.run([ffmpeg, "-v", "error", "-y", "-f", "lavfi", "-i", f"testsrc2=size={size}:rate=30:duration=70",
                    "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=70", "-c:v", "libx264",
                    "-preset", preset, "-g", str(gop), "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", part],
                   check=True)
    os.replace(part, path)
    return path


# strace -f -o FILE starts every line with the process id.
EXEC = re.compile(r'^(\d+)\s+(\d+\.\d+) execve\("([^"]+)", \[(.*)\]')
EXIT = re.compile(r'^(\d+)\s+(\d+\.\d+) \+\+\+ (?:exited with (\d+)|killed by (\w+))')


def step_name(tool, args):
    """What a tool run was for, read from its arguments."""
    text = " ".join(args)
    if tool == "ffprobe":
        if "-show_format" in args:
            return "ffprobe: analysis"
        if "pts_time" in text:
            return "ffprobe: key frames"
        if "packet=" in text:
            return "ffprobe: packets"
        if "stream=codec_type" in text:
            return "ffprobe: result lengths"
        if "-skip_frame" in args or "frame=" in text:
            return "ffprobe: key frames"
        return "ffprobe"
    if "-encoders" in args:
        return "encoder list"
    if "color=c=black:s=256x256" in text:
        codec = args[args.index("-c:v") + 1] if "-c:v" in args else "?"
        return f"encoder test {codec}"
    if "framecrc" in args or "null" in args and "-xerror" in args:
        return "check decode"
    if "concat" in args:
        return "concatenation"
    if "-frames:v" in args and "copy" in args:
        return "copy of the middle"
    if "matroska" in args and "copy" in args:
        return "sound copy"
    if "-noautorotate" in args:
        return "head/tail encode"
    if "-c:v" in args:
        return "encode " + args[args.index("-c:v") + 1]
    return "ffmpeg"


def parse_args_list(text):
    # strace prints the argument vector as "a", "b", ... (long ones cut off with ...).
    return re.findall(r'"((?:[^"\\]|\\.)*)"', text)


def timeline(trace_path, t0):
    runs = {}
    order = []
    with open(trace_path, errors="replace") as trace:
        for line in trace:
            match = EXEC.match(line)
            if match and "ff" in os.path.basename(match.group(3)):
                pid = match.group(1)
                tool = os.path.basename(match.group(3))
                args = parse_args_list(match.group(4))[1:]
                runs[pid] = {"tool": tool, "args": args, "start": float(match.group(2)) - t0, "end": None}
                order.append(pid)
                continue
            match = EXIT.match(line)
            if match and match.group(1) in runs:
                run = runs[match.group(1)]
                if run["end"] is None:
                    run["end"] = float(match.group(2)) - t0
    return [runs[pid] for pid in order]


def settled_load(limit, settle):
    """The one-minute load once it is under `limit`, or when `settle` seconds have passed."""
    waited = 0
    while os.getloadavg()[0] >= limit and waited < settle:
        time.sleep(5)
        waited += 5
    return os.getloadavg()[0]


def run_route(harness, request, output, strace):
    if os.path.exists(output):
        os.remove(output)
    args = json.dumps({"request": request, "output": output, "overwrite": False})
    home = tempfile.mkdtemp(prefix="brova-routes-")
    env = dict(os.environ)
    for name in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"):
        env[name] = os.path.join(home, name.lower())
        os.makedirs(env[name])
    trace_path = os.path.join(home, "trace.txt")
    command = [harness, "task_start", args, "--wait-events", "900"]
    if strace:
        command = ["strace", "-f", "-q", "-ttt", "-s", "200", "-e", "trace=execve", "-e", "signal=none",
                   "--seccomp-bpf", "-o", trace_path] + command
    t0 = time.time()
    child = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                             start_new_session=True)
    record = None
    ended = None
    for line in child.stdout:
        try:
            event = json.loads(line)
        except ValueError:
            continue
        if "error" in event:
            break
        if event.get("event") == "task://update":
            payload = event["payload"]
            if payload.get("state") in ("done", "failed", "cancelled"):
                record = payload
                ended = time.time() - t0
                break
    took = time.time() - t0
    # The harness (and strace, which then lets it go) stop waiting for events.
    os.killpg(child.pid, signal.SIGINT)
    child.stdout.read()
    child.wait()
    steps = timeline(trace_path, t0) if strace else []
    shutil.rmtree(home, ignore_errors=True)
    if os.path.exists(output):
        os.remove(output)
    return took, record, steps, ended


def is_work(step):
    """An ffmpeg run of the task itself (not the encoder check)."""
    name = step_name(step["tool"], step["args"])
    return step["tool"] == "ffmpeg" and not name.startswith("encoder ")


def fixed_costs(steps, ended):
    """(start to the first work run, last work run's end to "done"), or None."""
    work = [step for step in steps if is_work(step)]
    if not work or ended is None:
        return None
    last_end = max(step["end"] for step in work if step["end"] is not None)
    return work[0]["start"], ended - last_end


def print_timeline(label, took, record, steps, ended):
    via = record.get("via") if record else None
    state = record.get("state") if record else "no answer"
    print(f"  {label}: {took:.2f} s, {state}, via {via}")
    for step in steps:
        end = f"{step['end']:6.2f}" if step["end"] is not None else "     ?"
        print(f"    {step['start']:6.2f} - {end}  {step_name(step['tool'], step['args'])}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--no-trace", action="store_true",
                        help="time without strace (no timeline, no fixed costs)")
    parser.add_argument("--only", default="",
                        help="only the samples whose name holds this text (\"360p\", \"1080p\")")
    parser.add_argument("--route", choices=("quick", "exact"),
                        help="only this route, for its timeline (no ratio)")
    parser.add_argument("--settle", type=int, default=180,
                        help="seconds each run waits at most for the load to fall under the limit")
    args = parser.parse_args()
    harness = os.path.abspath(os.path.join(args.build, "bin", "brova-dev"))
    ffmpeg = os.path.abspath(os.path.join(args.build, "bin", "ffmpeg"))
    strace = not args.no_trace and shutil.which("strace") is not None
    if not strace:
        print("no timeline: strace is missing or --no-trace was given (fixed costs not measured)")
    failed = False
    summary = []
    for name, size, gop, preset, aim in FILES:
        if args.only not in name:
            continue
        source = ensure_sample(ffmpeg, name, size, gop, preset)
        print(f"{name}: range {START}-{END} s, aim {aim}x")
        for round_number in range(1, args.rounds + 1):
            results = {}
            loads = []
            for route, exact in (("quick", False), ("exact", True)):
                if args.route and route != args.route:
                    continue
                request = {"kind": "trim", "input": source, "start": START, "end": END, "exact": exact}
                output = os.path.join(SAMPLES, f"routes_{route}.mp4")
                loads.append(settled_load(LOAD_LIMIT, args.settle))
                results[route] = run_route(harness, request, output, strace)
            load = max(loads)
            for route in results:
                print_timeline(f"round {round_number} {route}", *results[route])
            costs = fixed_costs(results["quick"][2], results["quick"][3]) if strace and "quick" in results else None
            if costs:
                to_first, after_last = costs
                marks = ["meets" if c <= FIXED_COST_AIM else "misses" for c in costs]
                print(f"  round {round_number} quick fixed costs: start to first work run {to_first:.2f} s "
                      f"({marks[0]}), last work run to done {after_last:.2f} s ({marks[1]}), "
                      f"aim {FIXED_COST_AIM} s each, load {load:.2f}")
            if args.route:
                record = results[args.route][1]
                if not record or record.get("state") != "done":
                    print("  the route did not finish as it should")
                    failed = True
                continue
            quick, exact = results["quick"], results["exact"]
            ok = all(r[1] and r[1].get("state") == "done" for r in (quick, exact))
            quick_via = quick[1].get("via") if quick[1] else None
            ratio = exact[0] / quick[0]
            if load >= LOAD_LIMIT:
                verdict = f"load too high: ratio not counted (load {load:.2f}, limit {LOAD_LIMIT})"
            else:
                verdict = ("meets" if ratio >= aim else "misses") + f" the aim of {aim}x"
            print(f"  round {round_number}: quick {quick[0]:.2f} s (via {quick_via}), exact {exact[0]:.2f} s, "
                  f"ratio {ratio:.2f}x, load {load:.2f}: {verdict}")
            summary.append((name, round_number, ratio, aim, load, costs))
            if not ok or quick_via != "smart":
                print("  a route did not finish as it should")
                failed = True
    print("summary (file, round, ratio, aim, load, start-to-first-run s, last-run-to-done s):")
    for name, round_number, ratio, aim, load, costs in summary:
        counted = "not counted" if load >= LOAD_LIMIT else ("ok" if ratio >= aim else "MISSES")
        fixed = f"{costs[0]:.2f} {costs[1]:.2f}" if costs else "- -"
        print(f"  {name} {round_number} {ratio:.2f}x {aim}x load {load:.2f} [{counted}] {fixed}")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
