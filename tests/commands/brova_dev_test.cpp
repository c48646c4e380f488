// The developer harness, run as a process the way a developer runs it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/files.h"
#include "support/fixture_media.h"
#include "support/scratch_dir.h"

namespace {

using brova::testing::media_path;
using brova::testing::shell_quoted;

struct Finished {
  std::string out;
  int code = -1;
};

class BrovaDevTest : public testing::Test {
 protected:
  std::string dev_command(const std::string& arguments) const {
    const std::string h = home_.path().string();
    return "env XDG_CONFIG_HOME=" + shell_quoted(h + "/config") + " XDG_DATA_HOME=" + shell_quoted(h + "/data") +
           " XDG_CACHE_HOME=" + shell_quoted(h + "/cache") + " XDG_RUNTIME_DIR=" + shell_quoted(h + "/run") + " " +
           BROVA_BIN_DIR "/brova-dev " + arguments;
  }

  Finished run_dev(const std::string& arguments) {
    Finished result;
    FILE* pipe = ::popen(dev_command(arguments).c_str(), "r");
    if (!pipe) return result;
    std::array<char, 4096> buffer{};
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) result.out.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
  }

  // Reads the harness's lines as they come and interrupts it after the first
  // line for which `enough` holds; it then ends its wait for events and
  // prints its answer. Without such a line it runs until its own wait ends.
  Finished run_dev_until(const std::string& arguments, const std::function<bool(std::string_view)>& enough) {
    return read_until("echo $$; exec " + dev_command(arguments), enough);
  }

  // The same under strace, its program starts written to `trace`.
  Finished run_traced_until(const std::filesystem::path& trace, const std::string& arguments,
                            const std::function<bool(std::string_view)>& enough) {
    return read_until("exec strace -f -qq -v -s 4096 -e trace=execve -o " + shell_quoted(trace.string()) +
                          " sh -c " + shell_quoted("echo $$; exec " + dev_command(arguments)),
                      enough);
  }

  // `command` prints the id of the process to interrupt first.
  Finished read_until(const std::string& command, const std::function<bool(std::string_view)>& enough) {
    Finished result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return result;
    char* line = nullptr;
    std::size_t capacity = 0;
    pid_t pid = -1;
    bool interrupted = false;
    while (::getline(&line, &capacity, pipe) > 0) {
      if (pid < 0) {
        pid = static_cast<pid_t>(std::atoi(line));
        continue;
      }
      result.out += line;
      if (!interrupted && enough(line) && pid > 0) interrupted = ::kill(pid, SIGINT) == 0;
    }
    std::free(line);
    const int status = ::pclose(pipe);
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
  }

  brova::testing::ScratchDir home_;
};

TEST_F(BrovaDevTest, UnknownCommandIsAnErrorLine) {
  auto result = run_dev("Task_open '{}'");
  EXPECT_EQ(result.out, "{\"error\":\"Command Task_open not found\"}\n");
  EXPECT_EQ(result.code, 1);
}

TEST_F(BrovaDevTest, CommandAnswersOkLine) {
  auto result = run_dev("ui_scale");  // no window here: null
  EXPECT_EQ(result.out, "{\"ok\":null}\n");
  EXPECT_EQ(result.code, 0);
}

TEST_F(BrovaDevTest, MissingArgumentIsNamedWithTheWrappedText) {
  auto result = run_dev("queue_cancel '{}'");
  if (result.out == "{\"error\":\"Command queue_cancel not found\"}\n") GTEST_SKIP() << "queue not in this build";
  EXPECT_EQ(result.out,
            "{\"error\":\"invalid args `id` for command `queue_cancel`: command queue_cancel missing required key "
            "id\"}\n");
  EXPECT_EQ(result.code, 1);
}

std::string path_args(const std::string& path) { return shell_quoted(R"({"path": ")" + path + R"("})"); }

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t begin = 0; begin < text.size();) {
    const std::size_t end = text.find('\n', begin);
    lines.push_back(text.substr(begin, end - begin));
    begin = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The harness manages what the program manages before setup: a playable file
// is admitted for the page, and another one gets a preview the page may load.
TEST_F(BrovaDevTest, MediaOpensForThePageAndPreviewsAreMade) {
  auto opened = run_dev("media_open " + path_args(media_path("h264_aac.mp4")));
  EXPECT_EQ(opened.code, 0) << opened.out;
  EXPECT_TRUE(contains(opened.out, R"("plays_directly":true,"cut_short":false}})")) << opened.out;

  const std::string source = media_path("hevc_aac.mp4");
  auto prepared = run_dev_until("playback_prepare " + path_args(source) + " --wait-events 240",
                                [](std::string_view line) {
                                  return contains(line, R"("state":"ready")") || contains(line, R"("state":"failed")");
                                });
  EXPECT_EQ(prepared.code, 0) << prepared.out;
  // The clip recorder's service announces its state once at start; only the
  // playback's lines matter here.
  auto lines = lines_of(prepared.out);
  std::erase_if(lines, [](const auto& line) { return contains(line, R"({"event":"clips://status")"); });
  ASSERT_GE(lines.size(), 2u) << prepared.out;
  EXPECT_EQ(lines.back(), R"({"ok":{"source":")" + source + R"(","state":"preparing","progress":null,"file":null}})");
  const std::string update = R"({"event":"playback://update","payload":{"source":")" + source + R"(","state":")";
  for (std::size_t i = 0; i + 2 < lines.size(); ++i)
    EXPECT_TRUE(lines[i].starts_with(update + R"(preparing","progress":)") && !contains(lines[i], "null,")) << lines[i];
  EXPECT_TRUE(lines[lines.size() - 2].starts_with(update + R"(ready","progress":null,"file":")" +
                                                  (home_.path() / "cache/brova/preview/").string()))
      << prepared.out;
}

// Every tool a command runs on the user's file reads it through the
// descriptor its look-up opened: no tool's argument names the file, and
// ffmpeg reads no keys from its standard input.
TEST_F(BrovaDevTest, ToolsReadTheFileThroughItsDescriptor) {
  const auto film = home_.path() / "videos" / "film.mp4";
  std::filesystem::create_directories(film.parent_path());
  std::filesystem::copy_file(media_path("h264_aac.mp4"), film);
  const std::string path = film.string();
  const std::pair<std::string, std::string> commands[] = {
      {"playback_audio", R"({"path": ")" + path + R"("})"},
      {"waveform", R"({"path": ")" + path + R"(", "buckets": 100})"},
      {"thumbnail", R"({"path": ")" + path + R"(", "t": 1, "side": 160})"},
      {"preview_frame", R"({"path": ")" + path + R"(", "t": 1})"},
      {"silence_scan", R"({"path": ")" + path + R"(", "opts": {"noise_db": -35, "min_silence_s": 0.5, "margin_s": 0}})"},
      {"playback_prepare", R"({"path": ")" + path + R"("})"},
  };
  for (const auto& [command, args] : commands) {
    SCOPED_TRACE(command);
    const bool copies = command == "playback_prepare";  // the copy is made after the answer
    brova::testing::ScratchDir dir;
    auto run = run_traced_until(dir / "trace", command + " " + shell_quoted(args) + (copies ? " --wait-events 240" : ""),
                                [](std::string_view line) {
                                  return contains(line, R"("state":"ready")") || contains(line, R"("state":"failed")");
                                });
    EXPECT_EQ(run.code, 0) << run.out;
    EXPECT_TRUE(contains(run.out, R"({"ok":)")) << run.out;
    if (copies) {
      EXPECT_TRUE(contains(run.out, R"("state":"ready")")) << run.out;
    }
    std::size_t ffmpeg_runs = 0;
    for (const auto& line : lines_of(brova::testing::read_file(dir / "trace"))) {
      const bool ffmpeg = contains(line, R"(/ffmpeg", [)");
      if (!contains(line, "execve(") || !(ffmpeg || contains(line, R"(/ffprobe", [)"))) continue;
      EXPECT_FALSE(contains(line, film.filename().string())) << line;
      if (ffmpeg) {
        ++ffmpeg_runs;
        EXPECT_TRUE(contains(line, R"("-nostdin")")) << line;
      }
    }
    EXPECT_GE(ffmpeg_runs, 1u);
  }
}

// The analysis the page lists several files by (the join list, the choice of
// files) says which of them is cut short, as opening a file does.
TEST_F(BrovaDevTest, AnalysisSaysWhetherAFileIsCutShort) {
  namespace fs = std::filesystem;
  // The index first, so that the first half still opens.
  const fs::path whole = home_.path() / "whole.mp4";
  const std::string remux = BROVA_BIN_DIR "/ffmpeg -v error -i " + shell_quoted(media_path("h264_aac.mp4")) +
                            " -c copy -movflags +faststart -y " + shell_quoted(whole.string());
  ASSERT_EQ(std::system(remux.c_str()), 0) << remux;
  const fs::path cut = home_.path() / "cut.mp4";
  fs::copy_file(whole, cut);
  fs::resize_file(cut, fs::file_size(whole) / 2);
  for (const auto& [file, said] : {std::pair{whole, R"("cut_short":false)"}, std::pair{cut, R"("cut_short":true)"}}) {
    auto analysed = run_dev("analyze " + path_args(file.string()));
    EXPECT_EQ(analysed.code, 0) << analysed.out;
    EXPECT_TRUE(contains(analysed.out, said)) << file << ": " << analysed.out;
  }
}

TEST_F(BrovaDevTest, BadUsage) {
  EXPECT_EQ(run_dev("ui_scale '{nope' 2>/dev/null").code, 2);
  EXPECT_EQ(run_dev("2>/dev/null").code, 2);
  EXPECT_EQ(run_dev("ui_scale --wait-events soon 2>/dev/null").code, 2);
}

}  // namespace
