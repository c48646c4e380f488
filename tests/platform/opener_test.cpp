/*
 * Checks how opening a path, or showing it in a file manager, fails when nothing on the desktop
 * can serve it. The fixture turns the desktop variables to places inside a scratch folder, so the
 * programs of the machine running the tests play no part. The test then compares the kind of each
 * error.
 */
#include "platform/opener.h"

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/scoped_env.h"
#include "support/scratch_dir.h"

namespace brova::platform {
namespace {

// Desktop data folders with no program registered for any type, and no
// session bus (so no file manager answers a reveal).
class OpenerTest : public ::testing::Test {
 protected:
  // Declared first: the variables below build their values from it, and it is destroyed after
  // them.
  testing::ScratchDir dir_;
  testing::ScopedEnv data_home_{"XDG_DATA_HOME", (dir_ / "data").string()};
  testing::ScopedEnv data_dirs_{"XDG_DATA_DIRS", (dir_ / "system").string()};
  testing::ScopedEnv config_home_{"XDG_CONFIG_HOME", (dir_ / "config").string()};
  testing::ScopedEnv config_dirs_{"XDG_CONFIG_DIRS", (dir_ / "etc").string()};
  testing::ScopedEnv bus_{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir_ / "no-bus").string()};
};

TEST_F(OpenerTest, AFileThatIsThereWithoutAProgramForItsTypeIsToldApartFromAMissingOne) {
  const auto file = dir_ / "notas (1) ñ.brova";
  testing::write_file(file, "x");
  struct Row {
    const char* what;
    Status<OpenError> result;
    OpenError::Kind kind;
  };
  // The calls run while this array is built; the loop reads stored results.
  const Row rows[] = {
      {"open, file there", open_with_default(file), OpenError::Kind::no_program},
      {"open, folder there", open_with_default(dir_.path()), OpenError::Kind::no_program},
      {"reveal, file there", reveal_in_file_manager(file), OpenError::Kind::no_file_manager},
      {"open, file gone", open_with_default(dir_ / "gone.mp4"), OpenError::Kind::failed},
      {"open, relative path", open_with_default("notas.brova"), OpenError::Kind::failed},
  };
  for (const auto& row : rows) {
    // Stops here on a success, which has no error to read.
    ASSERT_FALSE(row.result) << row.what;
    EXPECT_EQ(row.result.error().kind, row.kind) << row.what << ": " << row.result.error().detail;
    EXPECT_FALSE(row.result.error().detail.empty()) << row.what;
  }
}

}  // namespace
}  // namespace brova::platform
