#!/usr/bin/env python3
"""Checks the direction of the source tree's includes, and who opens files.

Each folder of src/ has a layer; a file may include headers of its own folder
and of lower layers only. Folders on one layer do not include each other.
Also: no two units (a header and its source count as one) include each other.

A user's file is opened only by the read functions of src/files (one look-up
of its name, then only that very file is read). Elsewhere a function opens a
name only where the name is the program's own, listed below with why. A tool
is handed a file only through a descriptor the program holds: the places
that make such an input, and the ways around it, are listed below too.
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
# The functions that open names of the program's own, not a user's, outside
# files/: only these, so that a file listed for one open opens nothing else.
OWN_FILE_OPENS = {
    "desktop/single_instance.cpp": ({"acquire_single_instance"},
                                    "the lock in the program's own private runtime folder"),
    "desktop/asset_access.cpp": ({"open_admitted_asset"}, "a file the page may read, by its canonical admitted path, "
                                 "never through a link (the shell is on the layer of files/ and cannot reach it)"),
    "platform/autostart.cpp": ({"set_start_at_login"}, "the program's own start-up entry"),
    "platform/linux/process_tree.cpp": ({"children_by_parent"}, "/proc"),
    "tasks/voice_recorder.cpp": ({"create_exclusive", "open_recording_folder"},
                                 "a new voice recording, created exclusively through the folder it is made in, held "
                                 "open: the program's own takes folder or the clips folder the user named"),
    "clips/capture_pipe.cpp": ({"connect"}, "the recorder's own FIFO in its private folder"),
    "ffmpeg/runner.cpp": ({"append_tool_log"}, "the program's own tool log"),
    "queue/worker.cpp": ({"stall_watchdog"}, "a job's own list or script, created exclusively in a private folder"),
    "platform/folders.cpp": ({"open_own_folder_below", "open_own_part", "folder_users_alone",
                              "ensure_private_dir"},
                             "the program's own cache, data and work folders, opened part by part from their base "
                             "without following a link"),
    "playback/preview_folder.cpp": ({"delete_all", "make_private"},
                                    "the program's own preview folder, opened below its checked cache folder without "
                                    "following a link, and the files in it through that folder"),
}

# A tool reads a file only through a descriptor the program holds: the
# argument builders take a `files::ToolInput`, which only an open descriptor
# makes, so the compiler refuses a name (and a tool writes a file of the
# program's own folders through a `files::ToolOutput`, made from the folder's
# open descriptor). What is left to check is the few places that make one,
# and the ways around the builders:
# - a ToolInput is made from a bare descriptor only below;
MAKES_TOOL_INPUTS = {
    "files/tool_input.h": "the type itself",
    "files/tool_input.cpp": "the type itself",
    "media/file_checks.cpp": "the file analysis looked up once and holds open",
}
TOOL_INPUT_MADE = re.compile(r"\b(?:ToolInput\s*::\s*of_descriptor|ToolInputForTests)\b")
# - "-i" is written only by `ffmpeg::input_args`; the other functions below
#   hand the tool no file to read, and the task builders name only the files
#   of a request the orchestrator hands over reading each input through its
#   descriptor (`path_arg(...)`, whole), or a local made from one;
NAMES_NO_FILE = {
    "ffmpeg/args.cpp": {"input_args"},
    "clips/capture_plan.cpp": {"capture_video_args", "capture_audio_args"},  # the screen, the sound server's sources
    "queue/encoders.cpp": {"encoder_test_args"},  # a test picture that ffmpeg makes itself
    "clips/clip_save.cpp": {"clip_remux_args"},  # the recorder's own pipes
}
INPUT_OPTION = re.compile(r'(?<![=!]=)(?<![=!]= )"-i"(?!\s*[=!]=)')
TASK_INPUT = re.compile(r"^path_arg\s*\([^()]*(?:\([^()]*\)[^()]*)*\)$")
# - ffprobe starts only through the runner's probe runs, which take a
#   `ProbeCommand` (its options, then one ToolInput);
STARTS_FFPROBE = {"ffmpeg/runner.cpp"}
FFPROBE = re.compile(r'(?<!\blog\()"ffprobe"')
# - a process starts only through the runner (tools) or platform/process.cpp;
STARTS_PROCESSES = {"platform/process.h", "platform/process.cpp", "ffmpeg/runner.cpp"}
PROCESS_START = re.compile(r"(?<![\w.>])(?:::|std::|platform::)?(?:popen|system|fork|vfork|execl|execlp|execle|execv|"
                           r"execve|execvp|execvpe|fexecve|posix_spawnp?|start_process)\s*\(")
# - nothing outside files/ copies a file by name, nor lists a folder by name
#   but where listed.
COPY_BY_NAME = re.compile(r"\b(?:fs|filesystem)::(?:copy_file|copy|copy_symlink)\s*\(")
LISTS_BY_NAME = {
    "clips/clip_list.cpp": {"list_clips"},  # the clips folder's names for the page, each looked at without a link
    "queue/encoders.cpp": {"has_entry_starting"},  # the system's driver folders
    "settings/settings_store.cpp": {"remove_leftover_temporaries"},  # the program's own settings folder
    "desktop/raster_threads.cpp": {"software_cpu_painting"},  # /dev/dri
    "desktop/webkit_shell.cpp": {"remove_stale_media_sockets"},  # the program's own runtime folder
    "support_report/machine_facts.cpp": {"graphics_adapters"},  # /sys
}
LIST_BY_NAME = re.compile(r"\b(?:recursive_)?directory_iterator\s+\w+\s*\("
                          r"|\b(?:recursive_)?directory_iterator\s*\(\s*[^)\s]")


PLAIN_NAME = re.compile(r"^(?:std::string\s*\(\s*(\w+)\s*\)|(\w+)(?:\.(?:string|native|c_str)\(\))?)$")
FUNCTION_START = re.compile(r"^[A-Za-z].*?\b(\w+)\s*\(", re.MULTILINE)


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


def listed(relative: str, code: str, at: int, table: dict) -> bool:
    """Whether the function holding `at` is one `table` lists for the file."""
    return function_at(code, at) in table.get(relative, set())


def problem_at(relative: str, code: str, at: int, text: str) -> str:
    return f"{relative}:{code.count(chr(10), 0, at) + 1}: {text}"


def tool_input_problems(relative: str, code: str) -> list[str]:
    """The tool inputs of this file that are not made from a descriptor held open."""
    problems = []
    if relative not in MAKES_TOOL_INPUTS:
        problems += [problem_at(relative, code, found.start(), "makes a tool input from a bare descriptor or a name "
                                "(files::ToolInput::of an open file only)") for found in TOOL_INPUT_MADE.finditer(code)]
    for found in INPUT_OPTION.finditer(code):
        if listed(relative, code, found.start(), NAMES_NO_FILE):
            continue
        rest = code[found.end():]
        after = re.match(r"\s*,", rest) or re.match(r"\s*[)}]*\s*;\s*\w+(?:\.|->)push_back\(", rest)
        at = found.end() + after.end() if after else found.end()
        value = expression_at(code, at) if after else "(none)"
        if not (folder_of(relative) == "tasks" and made_from(code, at, value, TASK_INPUT)):
            problems.append(problem_at(relative, code, found.start(), f'a tool is handed "-i" {value!r}: inputs come '
                                       "from ffmpeg::input_args(ToolInput)"))
    if folder_of(relative) != "tasks":
        problems += [problem_at(relative, code, found.start(), "path_arg() outside the task builders: a tool input is "
                                "a files::ToolInput") for found in re.finditer(r"\bpath_arg\s*\(", code)]
    return problems


def way_around_problems(relative: str, code: str) -> list[str]:
    """The ways of this file around the tool inputs: a tool or process started elsewhere, a copy or listing by name."""
    refused = []
    if relative not in STARTS_FFPROBE:
        refused += [(found, "starts ffprobe outside the runner's probe runs (ffmpeg::run_probe, run_ffprobe)")
                    for found in FFPROBE.finditer(code)]
    if relative not in STARTS_PROCESSES:
        refused += [(found, "starts a process outside the runner (ffmpeg::spawn_into_slot, run_process)")
                    for found in PROCESS_START.finditer(code)]
    if folder_of(relative) != "files":
        refused += [(found, "copies a file by name; files/ copies through descriptors")
                    for found in COPY_BY_NAME.finditer(code)]
        refused += [(found, "lists a folder by name; a user's folder is read through files/")
                    for found in LIST_BY_NAME.finditer(code)
                    if not listed(relative, code, found.start(), LISTS_BY_NAME)]
    return [problem_at(relative, code, found.start(), text) for found, text in refused]


def open_problems(relative: str, code: str) -> list[str]:
    """The names this file opens outside the functions listed for it."""
    functions = OWN_FILE_OPENS.get(relative, (set(), ""))[0]
    return [problem_at(relative, code, found.start(), "opens a file by name; a user's file is opened only through "
                       "files/ (read_open.h, held_file.h)")
            for found in OPEN.finditer(code) if function_at(code, found.start()) not in functions]


def made_from(text: str, at: int, value: str, allowed: re.Pattern, seen: int = 0) -> bool:
    """Whether `value`, found at `at`, is `allowed`, or a local made from such a value."""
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
        return made_from(text, made.start(), expression_at(text, made.end()), allowed, seen + 1)
    return False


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
        code = without_comments(text)
        if mine != "files":
            problems += open_problems(relative, code)
        problems += tool_input_problems(relative, code)
        problems += way_around_problems(relative, code)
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
