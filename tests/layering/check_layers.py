#!/usr/bin/env python3
"""Checks the direction of the source tree's includes.

Each folder of src/ has a layer; a file may include headers of its own folder
and of lower layers only. Folders on one layer do not include each other.
Also: no two units (a header and its source count as one) include each other.
"""
import pathlib
import re
import sys

# Lowest first. The README's "How the code is laid out" explains each folder.
LAYERS = [
    ["core"],
    ["json", "platform"],
    ["files", "locale", "window", "desktop"],
    ["settings", "report"],
    ["ffmpeg"],
    ["queue"],
    ["media", "clips", "support_report"],
    ["tasks", "playback"],
    ["orchestrator"],
    ["actions"],
    ["app", "commands"],
    ["app/program"],
]
RANK = {folder: rank for rank, folders in enumerate(LAYERS) for folder in folders}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def folder_of(relative: str) -> str:
    """The layer folder of a path below src/ ("app/program/run.cpp" -> "app/program")."""
    parts = relative.split("/")
    nested = "/".join(parts[:2])
    return nested if nested in RANK else parts[0]


def main() -> int:
    src = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "src")
    problems = []
    unit_includes: dict[str, set[str]] = {}
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp") or not path.is_file():
            continue
        relative = path.relative_to(src).as_posix()
        mine = folder_of(relative)
        if mine not in RANK:
            problems.append(f"{relative}: folder {mine} has no layer")
            continue
        unit = relative.rsplit(".", 1)[0]
        for header in INCLUDE.findall(path.read_text(errors="replace")):
            if not (src / header).exists():
                continue  # a system or generated header
            theirs = folder_of(header)
            if theirs == mine:
                unit_includes.setdefault(unit, set()).add(header.rsplit(".", 1)[0])
                continue
            if RANK.get(theirs, len(LAYERS)) >= RANK[mine]:
                problems.append(f"{relative}: includes {header} ({theirs} is not below {mine})")
    for unit, others in sorted(unit_includes.items()):
        for other in sorted(others):
            if other != unit and unit in unit_includes.get(other, set()) and unit < other:
                problems.append(f"{unit} and {other} include each other")
    for problem in problems:
        print(problem)
    print(f"{len(problems)} include problem(s)")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
