#!/usr/bin/env python3
"""Checks the direction of the source tree's includes, and who opens files.

Each folder of src/ has a layer; a file may include headers of its own folder
and of lower layers only. Folders on one layer do not include each other.
Also: no two units (a header and its source count as one) include each other.

A user's file is opened only by the read functions of src/files (one look-up
of its name, then only that very file is read). Elsewhere a file opens a name
only where the name is the program's own, listed below with why.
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

# Opening a name: the system calls (qualified, or unqualified with open flags),
# C streams and C++ file streams.
OPEN = re.compile(
    r"(?<![\w.>:])::(?:open|openat|openat2|creat)\s*\("
    r"|(?<![\w.>:])(?:open|openat|openat2)\s*\([^;{}]*\bO_[A-Z]+"
    r"|(?<![\w.>:])(?:fopen|fopen64|freopen)\s*\("
    r"|\bstd::(?:basic_)?[io]?fstream\b"
)
# The files that open names of the program's own, not a user's, outside files/.
OWN_FILE_OPENS = {
    "desktop/single_instance.cpp": "the lock in the program's own private runtime folder",
    "desktop/asset_access.cpp": "a file the page may read, by its canonical admitted path, never through a link "
    "(the shell is on the layer of files/ and cannot reach it)",
    "platform/autostart.cpp": "the program's own start-up entry",
    "platform/linux/sound_server_capture.cpp": "/proc",
    "tasks/voice_recorder.cpp": "a new voice take, created exclusively in the program's own folder",
    "clips/capture_pipe.cpp": "the recorder's own FIFO in its private folder",
    "ffmpeg/runner.cpp": "the program's own tool log",
    "queue/worker.cpp": "a job's own list or script, created exclusively in a private folder",
}


def folder_of(relative: str) -> str:
    """The layer folder of a path below src/ ("app/program/run.cpp" -> "app/program")."""
    parts = relative.split("/")
    nested = "/".join(parts[:2])
    return nested if nested in RANK else parts[0]


def without_comments(text: str) -> str:
    """The code of a C++ file without its comments (line comments only: the project writes no others)."""
    return re.sub(r"//[^\n]*", "", text)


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
        text = path.read_text(errors="replace")
        if mine != "files" and relative not in OWN_FILE_OPENS and OPEN.search(without_comments(text)):
            problems.append(f"{relative}: opens a file by name; a user's file is opened only through "
                            "files/ (read_open.h, held_file.h)")
        for header in INCLUDE.findall(text):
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
    print(f"{len(problems)} problem(s)")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
