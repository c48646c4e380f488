#!/usr/bin/env python3
"""The whole conformance table in one run, printed as a table:

  python3 bench/conformance.py --build build [--jobs 4] [--filter GLOB]

Makes the sources (tests/conformance/make_sources.sh, with other makers'
tools; kept between runs), runs every cell of tests/conformance through the
test binary of the build (BROVA_CONFORMANCE=all), split over --jobs shards,
and prints each source's row: per task kind PASS or FAIL with the worst
sound offset in ms. The failing cells follow with their figures and faults.
The binary's own log of each shard stays in <build>/conformance-logs/.
"""
import argparse
import os
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def run_shard(binary, index, total, gtest_filter, logs):
    env = dict(os.environ, BROVA_CONFORMANCE="all", GTEST_TOTAL_SHARDS=str(total), GTEST_SHARD_INDEX=str(index))
    log = os.path.join(logs, f"shard-{index}.log")
    with open(log, "w") as out:
        subprocess.run([binary, f"--gtest_filter={gtest_filter}"], env=env, stdout=out, stderr=subprocess.STDOUT)
    with open(log) as text:
        # A cell that fails before its verdict (a refusal, an exception) prints no
        # "[conformance]" line, only gtest's own.
        return [line.rstrip("\n") for line in text
                if line.startswith("[conformance] ") or (line.startswith("[  FAILED  ] ") and ", where" in line)]


def source_name(source):
    """A source's name as its cells' test names start: "ac3.ts" → "ac3_ts_"."""
    return "".join(c if c.isalnum() else "_" for c in source) + "_"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build")
    parser.add_argument("--jobs", type=int, default=max(1, (os.cpu_count() or 2) // 2))
    parser.add_argument("--filter", default="Table/Conformance.*")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    binary = os.path.join(build, "tests", "bin", "conformance_tests")
    if not os.path.exists(binary):
        sys.exit(f"{binary} is missing: build with -DBROVA_TESTS=ON")
    subprocess.run(["bash", os.path.join(ROOT, "tests", "conformance", "make_sources.sh"), os.path.join(build, "bin"),
                    os.path.join(build, "tests", "conformance_media")], check=True)
    logs = os.path.join(build, "conformance-logs")
    os.makedirs(logs, exist_ok=True)
    with ThreadPoolExecutor(args.jobs) as pool:
        shards = pool.map(lambda i: run_shard(binary, i, args.jobs, args.filter, logs), range(args.jobs))
        lines = [line for shard in shards for line in shard]

    # "[conformance] source | kind | via | PASS | figures; sound allowed … / faults"
    cells, kinds, sources = {}, [], []
    unjudged = sorted({line.split("/")[-1].split(",")[0] for line in lines if line.startswith("[  FAILED  ] ")})
    for line in lines:
        if not line.startswith("[conformance] "):
            continue
        parts = [part.strip() for part in line[len("[conformance] "):].split("|", 4)]
        if len(parts) < 5:
            continue
        source, kind, via, verdict, detail = parts
        cells[(source, kind)] = (via, verdict, detail)
        if kind not in kinds:
            kinds.append(kind)
        if source not in sources:
            sources.append(source)

    def short(cell):
        if not cell:
            return "–"
        via, verdict, detail = cell
        if verdict == "SKIP":
            return "–"
        worst = ""
        if "sound worst " in detail:
            worst = " " + detail.split("sound worst ")[1].split(" ms")[0].lstrip("+") + "ms"
        return ("ok" if verdict == "PASS" else "FAIL") + worst

    print("| source | " + " | ".join(kinds) + " |")
    print("|---" * (len(kinds) + 1) + "|")
    for source in sources:
        print(f"| {source} | " + " | ".join(short(cells.get((source, kind))) for kind in kinds) + " |")
    failed = [(key, cell) for key, cell in cells.items() if cell[1] == "FAIL"]
    passed = sum(1 for cell in cells.values() if cell[1] == "PASS")
    # Failed tests whose cell printed no verdict at all.
    verdictless = [name for name in unjudged
                   if not any(name == source_name(source) + kind for source, kind in cells)]
    print(f"\n{passed} cells pass, {len(failed) + len(verdictless)} fail.")
    for (source, kind), (via, _, detail) in failed:
        print(f"- {source} {kind} (via {via}): {detail}")
    for name in verdictless:
        print(f"- {name}: failed before its verdict (see {logs})")
    return 1 if failed or verdictless else 0


if __name__ == "__main__":
    sys.exit(main())
