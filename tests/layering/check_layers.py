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
# C streams, folder streams and C++ file streams.
OPEN = re.compile(
    r"(?<![\w.>:])(?:::|std::)(?:open|open64|openat|openat64|openat2|creat|creat64|fopen|fopen64|freopen|freopen64"
    r"|opendir)\s*\("
    r"|(?<![\w.>:])(?:open|open64|openat|openat64|openat2)\s*\([^;{}]*\bO_[A-Z]+"
    r"|(?<![\w.>:])(?:fopen|fopen64|freopen|freopen64|opendir|creat|creat64)\s*\("
    r"|\bstd::(?:basic_)?[io]?fstream\b"
)
# The files that open names of the program's own, not a user's, outside files/.
OWN_FILE_OPENS = {
    "desktop/single_instance.cpp": "the lock in the program's own private runtime folder",
    "desktop/asset_access.cpp": "a file the page may read, by its canonical admitted path, never through a link "
    "(the shell is on the layer of files/ and cannot reach it)",
    "platform/autostart.cpp": "the program's own start-up entry",
    "platform/linux/process_tree.cpp": "/proc",
    "tasks/voice_recorder.cpp": "a new voice recording, created exclusively through the folder it is made in, "
    "held open: the program's own takes folder or the clips folder the user named",
    "clips/capture_pipe.cpp": "the recorder's own FIFO in its private folder",
    "ffmpeg/runner.cpp": "the program's own tool log",
    "queue/worker.cpp": "a job's own list or script, created exclusively in a private folder",
    "platform/folders.cpp": "the program's own cache, data and work folders, opened part by part from their base "
    "without following a link",
    "playback/preview_folder.cpp": "the program's own preview folder, opened below its checked cache folder without "
    "following a link, and the files in it through that folder",
}


# A tool reads a user's file only through the descriptor its look-up opened,
# never by the name it was given. An ffmpeg input ("-i" in an argument list)
# is therefore one of: `path_arg(...)` (the task jobs, whose requests the
# orchestrator hands over reading each input through its descriptor, and the
# program's own work files), a `tool_path()` or `read_path()` of a file held
# open, a pipe of the program's own (`..._pipe`), or a literal. A local name
# counts as what it was made from.
# The builders below take what the tool reads as their first parameter: the
# value is checked at each call, not inside the builder.
TOOL_INPUT_BUILDERS = {
    "audio_rendition_args", "light_copy_args", "preview_args", "probe_args", "silencedetect_args",
    "sound_check_args", "waveform_args",
}
# The files whose tools read no file at all.
OWN_TOOL_INPUTS = {
    "clips/capture_plan.cpp": "the screen and the sound server's sources",
    "queue/encoders.cpp": "a test picture that ffmpeg makes itself",
}
TOOL_INPUT = re.compile(r'(?:[{,(]|push_back\()\s*(?:std::string\()?"-i"\)?')
FUNCTION_START = re.compile(r"^[A-Za-z].*?\b(\w+)\s*\(", re.MULTILINE)
READ_BY_DESCRIPTOR = re.compile(r'^(?:path_arg\s*\(|"|\*?\w*_pipe\b)|\b(?:tool_path|read_path)\s*\(\s*\)')

# A tool writes a file of the program's own folders only through the opened
# folder's descriptor (`for_tools(...)`), never by a name that a link swapped
# in above the folder could lead elsewhere. The builders below take the file
# the tool writes as their last parameter, checked at each call.
TOOL_OUTPUT_BUILDERS = {"audio_rendition_args", "light_copy_args"}
WRITE_THROUGH_FOLDER = re.compile(r"\bfor_tools\s*\(")
PLAIN_NAME = re.compile(r"^(?:std::string\s*\(\s*(\w+)\s*\)|(\w+)(?:\.(?:string|native|c_str)\(\))?)$")


def expression_end(text: str, at: int) -> int:
    """Where the C++ expression that starts at `at` ends: at a comma or closing bracket of its own level."""
    depth, i, quoted = 0, at, False
    while i < len(text):
        c = text[i]
        if quoted:
            if c == "\\":
                i += 1
            elif c == '"':
                quoted = False
        elif c == '"':
            quoted = True
        elif c in "([{":
            depth += 1
        elif c in ")]}":
            if depth == 0:
                break
            depth -= 1
        elif c in ",;" and depth == 0:
            break
        i += 1
    return i


def expression_at(text: str, at: int) -> str:
    """The C++ expression that starts at `at`, up to a comma or closing bracket of its own level."""
    return " ".join(text[at:expression_end(text, at)].split())


def function_at(text: str, at: int) -> str:
    """The name of the function whose definition holds `at` (definitions start in the first column)."""
    name = ""
    for start in FUNCTION_START.finditer(text, 0, at):
        name = start.group(1)
    return name


def read_by_descriptor(text: str, at: int, value: str, builder: bool, seen: int = 0,
                       allowed: re.Pattern = READ_BY_DESCRIPTOR) -> bool:
    """Whether `value`, found at `at`, is how a tool reads a file held open (see above), or is `allowed` otherwise."""
    if allowed.search(value):
        return True
    plain = PLAIN_NAME.match(value)
    if not plain or seen > 4:
        return False
    name = plain.group(1) or plain.group(2)
    made = None
    for made in re.finditer(r"\b(?:const\s+)?(?:auto|std::string|fs::path|std::filesystem::path)\s+" + name
                            + r"\s*=\s*", text[:at]):
        pass
    if made:
        return read_by_descriptor(text, made.start(), expression_at(text, made.end()), False, seen + 1, allowed)
    # A builder's own parameter: its callers are checked.
    return builder


def tool_input_problems(relative: str, code: str) -> list[str]:
    """The tool inputs of a file that may read a file by the name it was given."""
    if relative in OWN_TOOL_INPUTS:
        return []
    values = []
    for found in TOOL_INPUT.finditer(code):
        rest = code[found.end():]
        after = re.match(r"\s*,", rest) or re.match(r"\s*[)}]*\s*;\s*\w+(?:\.|->)push_back\(", rest)
        if not after:
            values.append((found.start(), "(none)"))
            continue
        values.append((found.end() + after.end(), expression_at(code, found.end() + after.end())))
    for builder in TOOL_INPUT_BUILDERS:
        for call in re.finditer(r"(?<![\w.>])(?:\w+::)*" + builder + r"\s*\(", code):
            if not code[code.rfind("\n", 0, call.start()) + 1].isspace():
                continue  # its declaration or definition, which start in the first column
            values.append((call.end(), expression_at(code, call.end())))
    problems = []
    for at, value in values:
        builder = function_at(code, at) in TOOL_INPUT_BUILDERS
        if not read_by_descriptor(code, at, value, builder):
            line = code.count("\n", 0, at) + 1
            problems.append(f"{relative}:{line}: a tool is handed {value!r}, not a file read through its descriptor "
                            "(tool_path(), read_path(), path_arg() of a task's input)")
    return problems


def call_arguments(text: str, at: int) -> list[tuple[int, str]]:
    """The arguments of the call whose opening bracket ends at `at`, each with where it starts."""
    arguments = []
    while True:
        start = at + len(text[at:]) - len(text[at:].lstrip())
        end = expression_end(text, start)
        arguments.append((start, " ".join(text[start:end].split())))
        if end >= len(text) or text[end] != ",":
            return arguments
        at = end + 1


def tool_output_problems(relative: str, code: str) -> list[str]:
    """The files a tool writes in the program's own folders by a name, not through the opened folder."""
    problems = []
    for builder in TOOL_OUTPUT_BUILDERS:
        for call in re.finditer(r"(?<![\w.>])(?:\w+::)*" + builder + r"\s*\(", code):
            if not code[code.rfind("\n", 0, call.start()) + 1].isspace():
                continue  # its declaration or definition
            at, value = call_arguments(code, call.end())[-1]
            if not read_by_descriptor(code, at, value, False, allowed=WRITE_THROUGH_FOLDER):
                line = code.count("\n", 0, at) + 1
                problems.append(f"{relative}:{line}: a tool writes {value!r} by its name, not through the opened "
                                "folder (for_tools())")
    return problems


def folder_of(relative: str) -> str:
    """The layer folder of a path below src/ ("app/program/run.cpp" -> "app/program")."""
    parts = relative.split("/")
    nested = "/".join(parts[:2])
    return nested if nested in RANK else parts[0]


def without_comments(text: str) -> str:
    """The code of a C++ file without its comments (line comments only: the project writes no others)."""
    return re.sub(r"//[^\n]*", "", text)


def check(src: pathlib.Path) -> list[str]:
    """Every problem of the tree below `src`."""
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
        problems += tool_input_problems(relative, without_comments(text))
        problems += tool_output_problems(relative, without_comments(text))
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
    return problems


def main() -> int:
    problems = check(pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "src"))
    for problem in problems:
        print(problem)
    print(f"{len(problems)} problem(s)")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
