#!/usr/bin/env python3
"""The layout check fed small source trees: each forbidden form is refused,
the forms the program uses pass."""
import pathlib
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import check_layers  # noqa: E402


def problems_of(files: dict[str, str]) -> list[str]:
    with tempfile.TemporaryDirectory() as folder:
        src = pathlib.Path(folder)
        for name, text in files.items():
            (src / name).parent.mkdir(parents=True, exist_ok=True)
            (src / name).write_text(text)
        return check_layers.check(src)


def body(code: str, function: str = "run") -> str:
    indented = "\n".join("  " + line for line in code.splitlines())
    return f"void {function}(const std::string& path, const std::string& source) {{\n" + indented + "\n}\n"


class OpensByName(unittest.TestCase):
    def test_every_way_of_opening_a_name_is_refused(self):
        for code in ['auto f = ::fopen(path.c_str(), "r");', 'auto f = std::fopen(path.c_str(), "r");',
                     'auto f = fopen(path.c_str(), "r");', "int fd = ::open64(path.c_str(), O_RDONLY);",
                     "auto d = ::opendir(path.c_str());", "auto d = opendir(path.c_str());",
                     "int fd = ::open(path.c_str(), O_RDONLY);", "int fd = open(path.c_str(), O_RDONLY);",
                     "int fd = ::openat(AT_FDCWD, path.c_str(), O_RDONLY);", "int fd = ::creat(path.c_str(), 0600);",
                     'auto f = std::freopen(path.c_str(), "r", stdin);', "std::ifstream in(path);"]:
            with self.subTest(code=code):
                problems = problems_of({"playback/x.cpp": body(code)})
                self.assertEqual(len(problems), 1, problems)
                self.assertIn("opens a file by name", problems[0])

    def test_reading_helpers_and_listed_files_pass(self):
        self.assertEqual(problems_of({
            "playback/x.cpp": body("auto file = media::MediaFile::open(path);\nauto fd = ::fdopendir(dup(3));"),
            "files/y.cpp": body("int fd = ::open(path.c_str(), O_PATH);"),
            "ffmpeg/runner.cpp": body("std::ofstream log(path);", "append_tool_log"),
        }), [])


class ToolInputs(unittest.TestCase):
    # Each a small tree that hands a tool a file by a name, in a way a search
    # of the "-i" call sites let through.
    FORMS = {
        "a choice with a descriptor's path in one branch": {
            "playback/x.cpp": body('Args a = {"-i", held ? file.tool_path().string() : path};')},
        "a task's argument helper given the page's name": {
            "playback/x.cpp": body('Args a = {"-i", path_arg(request.input)};')},
        "a choice in a task builder": {
            "tasks/x.cpp": body('Args a = {"-i", held ? path_arg(input) : path};')},
        "an ffprobe input, which takes no -i": {
            "media/x.cpp": body('const Args args{"-v", "error", "-show_streams", path};\n'
                                'auto run = ffmpeg::run_process(ffmpeg::RunSpec{limit, runner, "ffprobe", args});')},
        "a probe builder of its own": {
            "orchestrator/x.cpp": "Args packet_args(const std::string& path) { return {\"-show_packets\", path}; }\n"
                                  + body('auto run = ffmpeg::run_process({limit, runner, "ffprobe", '
                                         'packet_args(path)});')},
        "a shell pipe": {"clips/x.cpp": body('FILE* f = ::popen(("ffmpeg -i " + path).c_str(), "r");')},
        "a shell": {"queue/x.cpp": body('std::system(("ffprobe " + path).c_str());')},
        "an exec of a tool outside the runner": {
            "queue/x.cpp": body('char* argv[] = {(char*)"ffmpeg", (char*)"-f", (char*)"concat", (char*)path.c_str(), '
                                'nullptr};\n::execv("/usr/bin/ffmpeg", argv);')},
        "a copy by name": {"tasks/x.cpp": body("fs::copy_file(path, work / \"in.mp4\");")},
        "a listing of a user's folder by name": {
            "orchestrator/x.cpp": body("for (const auto& entry : fs::directory_iterator(path)) "
                                       "names.push_back(entry);")},
        "an open in a file listed for another open": {
            "ffmpeg/runner.cpp": body("std::ofstream log(path);", "append_tool_log")
                                 + body("std::ifstream in(path);", "read_input")},
        "a tool input made from a name": {
            "playback/x.cpp": body("auto input = files::ToolInputForTests::named(path);")},
    }

    def test_each_way_around_a_descriptor_is_refused(self):
        for what, files in self.FORMS.items():
            with self.subTest(what):
                self.assertTrue(problems_of(files))

    def test_inputs_read_through_descriptors_pass(self):
        code = "\n".join([
            "Args a = ffmpeg::input_args(file.tool_input());",
            'if (args[i] == "-i") continue;',
            "auto run = ffmpeg::run_probe(limit, runner, {args, file.tool_input()});",
            'runner.log("ffprobe", args, text);',
            "auto input = files::ToolInput::of(*opened.front());",
        ])
        task = "\n".join([
            'Args a = {"-i", path_arg(input), "-i", path_arg(inputs[i].path)};',
            'const std::string read = path_arg(output);\nArgs b = {"-i", read};',
        ])
        self.assertEqual(problems_of({
            "playback/x.cpp": body(code),
            "tasks/x.cpp": body(task),
            "ffmpeg/args.cpp": 'Args input_args(const files::ToolInput& input) { return {"-i", input.arg()}; }\n',
            "clips/capture_plan.cpp": body('Args a = {"-i", display};', "capture_video_args"),
            "media/file_checks.cpp": body("return files::ToolInput::of_descriptor(reader_.get());"),
        }), [])


class Layers(unittest.TestCase):
    def test_an_include_from_above_is_refused(self):
        problems = problems_of({"media/a.h": "#pragma once\n", "ffmpeg/b.cpp": '#include "media/a.h"\n'})
        self.assertEqual(problems, ["ffmpeg/b.cpp: includes media/a.h (media is not below ffmpeg)"])


if __name__ == "__main__":
    unittest.main()
