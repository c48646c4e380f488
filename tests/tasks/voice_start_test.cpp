/*
 * Checks how a take is named, which folder it goes to and which error key comes back when it
 * cannot start. Most tests call record_start and record_stop with a fixed time and a device that
 * delivers no sound, so paths and results are exact. The SwappedDataFolder tests replace the data
 * folder with a link at different moments and check that takes are made and removed only in the
 * folder that was really opened.
 */
#include "tasks/voice_start.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "files/voice_takes.h"
#include "json/write.h"
#include "platform/folders.h"
#include "support/scoped_env.h"
#include "support/scratch_dir.h"

namespace brova::tasks {
namespace {
namespace fs = std::filesystem;

// tm counts years from 1900 and months from 0, so 2 is March.
std::tm march_seventh() {
  std::tm t{};
  t.tm_year = 2025 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 7;
  t.tm_hour = 18;
  t.tm_min = 4;
  t.tm_sec = 9;
  return t;
}

// A device that opens and then delivers nothing.
platform::CaptureOpener quiet_opener() {
  // Always reports zero frames waiting, so takes stay empty and last 0.0 seconds. A recorder that
  // read a packet without asking first would get the error.
  struct Quiet : platform::CaptureDevice {
    Status<> start() override { return ok_unit(); }
    Result<std::uint64_t> next_packet_frames() override { return std::uint64_t{0}; }
    Result<platform::CapturePacket> read_packet() override { return err("nada"); }
    void stop() override {}
  };
  return [](const platform::AudioSource&, std::uint16_t, const platform::CaptureLog&)
             -> Result<std::unique_ptr<platform::CaptureDevice>> { return std::unique_ptr<platform::CaptureDevice>(std::make_unique<Quiet>()); };
}

TEST(VoiceStart, TimeStampIsZeroPadded) {
  EXPECT_EQ(voice_time_stamp(march_seventh()), "2025-03-07 18-04-09");
}

TEST(VoiceStart, TakesGoToTheTakesFolder) {
  const testing::ScratchDir scratch;
  // Must be set before record_start, which finds the data folder through this variable.
  const testing::ScopedEnv data("XDG_DATA_HOME", (scratch / "data").string());
  VoiceRecorder recorder(quiet_opener());
  ClipsSettings clips;
  auto path = record_start(recorder, clips, true, march_seventh(), LocaleLanguage::english);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, (scratch / "data" / "brova" / "tomas" / "toma 2025-03-07 18-04-09.wav").string());
  // The first take is still running. Errors come back as message keys, not as text for the user.
  EXPECT_EQ(record_start(recorder, clips, true, march_seventh(), LocaleLanguage::english).error(), "record.error.busy");

  auto stopped = record_stop(recorder);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(json::to_compact(*stopped), "{\"path\":\"" + *path + "\",\"duration_s\":0.0}");
  EXPECT_EQ(record_stop(recorder).error(), "record.error.not_recording");
}

// A data base where the program's "brova" folder can be swapped, once the
// takes folder is open, for a link to a folder of the user's that holds a
// file named like the take: what another user can do in a shared base.
class SwappedDataFolder {
 public:
  // Only the user's side is made here; the "brova" folder must be created by the code under test
  // or by the test before swap() is called.
  SwappedDataFolder() {
    fs::create_directories(users_take_.parent_path());
    std::ofstream(users_take_) << "mine";
  }

  // An open descriptor follows the renamed folder, while the old path now leads through the link
  // into the user's folder. The rename throws if "brova" does not exist yet.
  void swap() const {
    fs::rename(scratch_ / "data" / "brova", scratch_ / "data" / "moved");
    fs::create_directory_symlink(scratch_ / "users", scratch_ / "data" / "brova");
  }
  // The takes folder that was opened, where it went.
  fs::path opened_takes() const { return scratch_ / "data" / "moved" / files::kTakesFolder; }
  // Whether the user's folder holds just the user's file, whole.
  bool users_folder_untouched() const {
    // Two checks, as either alone would miss a case: overwriting the file changes its bytes, while
    // a take saved beside it under a " (2)" name makes a second entry.
    std::ifstream in(users_take_, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    const auto entries = std::distance(fs::directory_iterator(users_take_.parent_path()), fs::directory_iterator());
    return bytes == "mine" && entries == 1;
  }

 private:
  // Has to be declared first, because the two members below are initialised from its path.
  testing::ScratchDir scratch_;
  testing::ScopedEnv data_{"XDG_DATA_HOME", (scratch_ / "data").string()};
  fs::path users_take_ = scratch_ / "users" / files::kTakesFolder / take_file_name(voice_time_stamp(march_seventh()));
};

TEST(VoiceStart, ATakeIsMadeOnlyInTheTakesFolderOpened) {
  const SwappedDataFolder data;
  auto own = platform::open_own_folder(platform::OwnBase::data, files::kTakesFolder);
  ASSERT_TRUE(own) << own.error();
  // Takes over the descriptor before the swap, so from here on the folder is held open and not
  // merely known by its path.
  const RecordingFolder takes{std::move(own->fd), own->path};
  data.swap();

  VoiceRecorder recorder(quiet_opener());
  const auto name = take_file_name(voice_time_stamp(march_seventh()));
  auto path = recorder.start_recording(takes, name, std::nullopt, 1.0f, 0600);
  ASSERT_TRUE(path);
  // The returned path is the one the folder had when opened, and after the swap it leads to the
  // user's file. The name has no " (2)", so that file was not counted as a collision. The real
  // take is looked up through opened_takes().
  EXPECT_EQ(*path, takes.path / name);
  ASSERT_TRUE(recorder.stop_recording());
  EXPECT_TRUE(fs::is_regular_file(data.opened_takes() / name));
  EXPECT_TRUE(data.users_folder_untouched());
}

TEST(VoiceStart, ATakeLeftForAFailedDeviceIsRemovedOnlyFromTheTakesFolder) {
  const SwappedDataFolder data;
  // The device is opened once the take is made, before it is removed.
  VoiceRecorder recorder([&](const platform::AudioSource&, std::uint16_t, const platform::CaptureLog&)
                             -> Result<std::unique_ptr<platform::CaptureDevice>> {
    // This runs after record_start has opened the folder and made the file, so the cleanup that
    // follows meets the swapped path. Removing by path would delete the user's file of the same
    // name.
    data.swap();
    return err("sin micrófono");
  });
  EXPECT_EQ(record_start(recorder, ClipsSettings{}, true, march_seventh(), LocaleLanguage::english).error(),
            "record.error.no_microphone");
  EXPECT_TRUE(fs::is_empty(data.opened_takes()));
  EXPECT_TRUE(data.users_folder_untouched());
}

// The program's "brova" folder already a link when a take starts: the
// takes folder is not reached through it, and no take is made.
TEST(VoiceStart, ATakeIsNeverMadeThroughALinkedDataFolder) {
  const SwappedDataFolder data;
  // Called for its side effect: it creates the "brova" folder that swap() renames.
  ASSERT_TRUE(platform::open_own_folder(platform::OwnBase::data, files::kTakesFolder));
  data.swap();
  VoiceRecorder recorder(quiet_opener());
  EXPECT_EQ(record_start(recorder, ClipsSettings{}, true, march_seventh(), LocaleLanguage::english).error(),
            "record.error.write");
  EXPECT_TRUE(data.users_folder_untouched());
}

TEST(VoiceStart, MemosGoToTheClipsFolderUnderAFreeName) {
  const testing::ScratchDir scratch;
  VoiceRecorder recorder(quiet_opener());
  ClipsSettings clips;
  // The false passed to record_start below selects this folder instead of the takes folder.
  clips.folder = (scratch / "clips").string();
  fs::create_directories(scratch / "clips");
  std::ofstream(scratch / "clips" / "Voice 2025-03-07 18-04-09.wav") << "earlier";

  auto english = record_start(recorder, clips, false, march_seventh(), LocaleLanguage::english);
  ASSERT_TRUE(english);
  // The name is taken by the earlier file, so the take gets " (2)". The Spanish prefix further
  // down makes a different name, which is free and stays without a number.
  EXPECT_EQ(*english, (scratch / "clips" / "Voice 2025-03-07 18-04-09 (2).wav").string());
  // The same recorder is used again below and would answer busy if this take were still running.
  ASSERT_TRUE(record_stop(recorder));

  auto spanish = record_start(recorder, clips, false, march_seventh(), LocaleLanguage::spanish);
  ASSERT_TRUE(spanish);
  EXPECT_EQ(*spanish, (scratch / "clips" / "Voz 2025-03-07 18-04-09.wav").string());
  ASSERT_TRUE(record_stop(recorder));
}

TEST(VoiceStart, NoMicrophoneIsAKey) {
  const testing::ScratchDir scratch;
  VoiceRecorder recorder([](const platform::AudioSource&, std::uint16_t, const platform::CaptureLog&)
                             -> Result<std::unique_ptr<platform::CaptureDevice>> { return err("sin micrófono"); });
  ClipsSettings clips;
  clips.folder = scratch.path().string();
  // The opener's own message is dropped, and the caller sees only the key.
  EXPECT_EQ(record_start(recorder, clips, false, march_seventh(), LocaleLanguage::english).error(),
            "record.error.no_microphone");
}

}  // namespace
}  // namespace brova::tasks
