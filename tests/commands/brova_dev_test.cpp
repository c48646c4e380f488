// The developer harness, run as a process the way a developer runs it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include "support/files.h"
#include "support/scratch_dir.h"

namespace {

using brova::testing::shell_quoted;

struct Finished {
  std::string out;
  int code = -1;
};

class BrovaDevTest : public testing::Test {
 protected:
  Finished run_dev(const std::string& arguments) {
    const std::string h = home_.path().string();
    const std::string command = "env XDG_CONFIG_HOME=" + shell_quoted(h + "/config") + " XDG_DATA_HOME=" +
                                shell_quoted(h + "/data") + " XDG_CACHE_HOME=" + shell_quoted(h + "/cache") +
                                " XDG_RUNTIME_DIR=" + shell_quoted(h + "/run") + " " + BROVA_BIN_DIR "/brova-dev " +
                                arguments;
    Finished result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return result;
    std::array<char, 4096> buffer{};
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) result.out.append(buffer.data(), n);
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

TEST_F(BrovaDevTest, BadUsage) {
  EXPECT_EQ(run_dev("ui_scale '{nope' 2>/dev/null").code, 2);
  EXPECT_EQ(run_dev("2>/dev/null").code, 2);
  EXPECT_EQ(run_dev("ui_scale --wait-events soon 2>/dev/null").code, 2);
}

}  // namespace
