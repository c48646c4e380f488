/*
 * Tests the environment settings that limit software rendering: a thread count and a switch for
 * painting on the CPU. Two functions work out the values from their arguments, and nullopt from
 * them means that the environment is to be left alone. The last test applies the settings to this
 * process and opens a URI, to see that the program started for it does not inherit them.
 */
#include "desktop/raster_threads.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/opener.h"
#include "support/eventually.h"
#include "support/files.h"
#include "support/scoped_env.h"
#include "support/scratch_dir.h"

namespace brova::desktop {
namespace {

TEST(SoftwareRasterThreads, HalfTheCpusUnlessTheUserChose) {
  struct Case {
    const char* current;
    unsigned cpus;
    std::optional<std::string> expected;
  };
  // Half is rounded down, so 5 CPUs give 2 threads, and the result is raised to at least 1, since
  // half of one CPU would be 0.
  const Case cases[] = {
      {nullptr, 8, "4"},
      {nullptr, 5, "2"},
      {"", 8, "4"},
      // One CPU, or a count the system could not tell (0): still one thread.
      {nullptr, 1, "1"},
      {nullptr, 0, "1"},
      // The user's own setting stands, whatever it is.
      {"8", 8, std::nullopt},
      {"0", 8, std::nullopt},
  };
  // A null setting is replaced for the message, because streaming a null char pointer is
  // undefined.
  for (const auto& c : cases)
    EXPECT_EQ(software_raster_threads(c.current, c.cpus), c.expected)
        << (c.current ? c.current : "(unset)") << " on " << c.cpus << " CPUs";
}

TEST(SoftwareCpuPainting, OnlyWithoutARenderNodeAndUnlessTheUserChose) {
  // The device folder is passed in, so plain empty files can play the device nodes. The three
  // folders cover a card without a render node, no dri folder at all, and a render node.
  testing::ScratchDir no_device;
  std::filesystem::create_directories(no_device / "dri");
  testing::write_file(no_device / "dri" / "card0", "");  // a display-only card renders nothing
  testing::ScratchDir no_dri;
  testing::ScratchDir device;
  std::filesystem::create_directories(device / "dri");
  testing::write_file(device / "dri" / "renderD128", "");
  EXPECT_EQ(software_cpu_painting(nullptr, no_device.path()), "1");
  EXPECT_EQ(software_cpu_painting(nullptr, no_dri.path()), "1");
  EXPECT_EQ(software_cpu_painting(nullptr, device.path()), std::nullopt);
  // A value set by the user is kept even where there is no render node.
  EXPECT_EQ(software_cpu_painting("0", no_device.path()), std::nullopt);
  EXPECT_EQ(software_cpu_painting("", no_device.path()), std::nullopt);
}

// A link handler of the test's own writes the environment it was started with.
TEST(SoftwareRasterThreads, ProgramsOpenedForTheUserGetTheSystemsCount) {
  // Declared before the environment guards, so it is destroyed after them and the folder is still
  // there while they are in force.
  testing::ScratchDir dir;
  testing::ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
  testing::ScopedEnv config("XDG_CONFIG_HOME", (dir / "config").string());
  // Null clears the variable, so a value from the outside is not taken for the user's choice.
  testing::ScopedEnv unset(kRasterThreadsEnv, nullptr);
  testing::ScopedEnv unset_painting(kCpuPaintingEnv, nullptr);
  const auto seen = dir / "env.txt";
  const auto probe = dir / "probe.sh";
  // The script writes to a .part file and renames it when done. The test waits for the final name
  // to exist, so it can't read a half-written list.
  testing::write_file(probe, "#!/bin/sh\nenv > '" + seen.string() + ".part' && mv '" + seen.string() + ".part' '" +
                                 seen.string() + "'\n");
  ::chmod(probe.c_str(), 0755);
  std::filesystem::create_directories(dir / "data" / "applications");
  std::filesystem::create_directories(dir / "config");
  testing::write_file(dir / "data" / "applications" / "brova-env-probe.desktop",
                      "[Desktop Entry]\nType=Application\nName=Probe\nExec=" + probe.string() +
                          " %u\nMimeType=x-scheme-handler/x-brova-probe;\nNoDisplay=true\n");
  // Makes the probe the default handler for the test's own scheme; the variables set above make
  // the lookup use these folders.
  testing::write_file(dir / "config" / "mimeapps.list",
                      "[Default Applications]\nx-scheme-handler/x-brova-probe=brova-env-probe.desktop\n");

  limit_software_raster_threads();
  ASSERT_NE(::getenv(kRasterThreadsEnv), nullptr) << "this process keeps its count";
  // Whether CPU painting is switched on depends on the machine running the test, so the
  // expectation is worked out from the real /dev.
  ASSERT_EQ(::getenv(kCpuPaintingEnv) != nullptr, software_cpu_painting(nullptr, "/dev").has_value());
  ASSERT_TRUE(platform::open_uri("x-brova-probe:a"));
  // The handler is a separate process, and open_uri may return before it has written anything.
  ASSERT_TRUE(testing::eventually([&] { return std::filesystem::exists(seen); }));
  const std::string env = testing::read_file(seen);
  // Proves that the file really holds an environment; without this, the two absences below would
  // also hold for an empty file.
  EXPECT_NE(env.find("XDG_DATA_HOME="), std::string::npos) << env;
  EXPECT_EQ(env.find(std::string(kRasterThreadsEnv) + "="), std::string::npos) << env;
  EXPECT_EQ(env.find(std::string(kCpuPaintingEnv) + "="), std::string::npos) << env;
}

}  // namespace
}  // namespace brova::desktop
