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


def body(code: str) -> str:
    indented = "\n".join("  " + line for line in code.splitlines())
    return "void run(const std::string& path, const std::string& source) {\n" + indented + "\n}\n"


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
            "ffmpeg/runner.cpp": body("std::ofstream log(path);"),
        }), [])


class ToolInputs(unittest.TestCase):
    def test_a_tool_handed_a_name_is_refused(self):
        cases = {
            "an input list": 'Args a = {"-hide_banner", "-i", path, "-f", "null", "-"};',
            "a conversion": 'Args a{"-i", std::string(source), "-vn"};',
            "a path's text": 'append_args(a, {"-ss", "1", "-i", source.string()});',
            "pushed one by one": 'a.push_back("-i");\na.push_back(path);',
            "a local made from the name": 'const std::string input = path;\nArgs a = {"-i", input};',
            "a builder given the name": "auto a = waveform_args(path, std::nullopt);",
            "a qualified builder": "auto a = orchestrator::preview_args(path, info, 1, mode, 0);",
        }
        for what, code in cases.items():
            with self.subTest(what):
                problems = problems_of({"playback/x.cpp": body(code)})
                self.assertEqual(len(problems), 1, problems)
                self.assertIn("a tool is handed", problems[0])

    def test_inputs_read_through_descriptors_pass(self):
        code = "\n".join([
            'Args a = {"-i", path_arg(input), "-i", file.tool_path().string(), "-i", video_pipe};',
            'Args b = {std::string("-i"), *audio_pipe, "-f", "lavfi", "-i", "sine"};',
            'const std::string checked = path_arg(output);\nArgs c = {"-i", checked};',
            "auto d = waveform_args(analysed->file->tool_path().string(), track);",
            'if (args[i] == "-i") continue;',
        ])
        builder = ('std::vector<std::string> waveform_args(std::string_view path, int track) {\n'
                   '  return {"-i", std::string(path)};\n}\n')
        self.assertEqual(problems_of({"playback/x.cpp": body(code), "playback/waveform.cpp": builder,
                                      "clips/capture_plan.cpp": body('Args a = {"-i", path};')}), [])


class ToolOutputs(unittest.TestCase):
    def test_a_tool_writing_an_own_file_by_name_is_refused(self):
        cases = {
            "the folder's name joined": "auto a = light_copy_args(file.tool_path().string(), info, encoder, facts, *dir / name);",
            "a local made from the name": ("const fs::path part = folder->for_page(name);\n"
                                           "auto a = audio_rendition_args(file.tool_path().string(), info, part);"),
            "a parameter": "auto a = audio_rendition_args(file.tool_path().string(), info, path);",
        }
        for what, code in cases.items():
            with self.subTest(what):
                problems = problems_of({"playback/x.cpp": body(code)})
                self.assertEqual(len(problems), 1, problems)
                self.assertIn("a tool writes", problems[0])

    def test_writing_through_the_opened_folder_passes(self):
        code = "\n".join([
            "auto a = light_copy_args(file.tool_path().string(), info, encoder, facts, folder.for_tools(name));",
            "const fs::path part = (*folder)->for_tools(part_name);",
            "auto b = audio_rendition_args(file.tool_path().string(), info, part);",
        ])
        self.assertEqual(problems_of({"playback/x.cpp": body(code)}), [])


class Layers(unittest.TestCase):
    def test_an_include_from_above_is_refused(self):
        problems = problems_of({"media/a.h": "#pragma once\n", "ffmpeg/b.cpp": '#include "media/a.h"\n'})
        self.assertEqual(problems, ["ffmpeg/b.cpp: includes media/a.h (media is not below ffmpeg)"])


if __name__ == "__main__":
    unittest.main()
