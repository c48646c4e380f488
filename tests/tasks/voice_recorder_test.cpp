/*
 * Runs VoiceRecorder against a scripted capture device and then reads the finished WAV files back
 * to check sizes, header fields and samples. An opener from test_opener builds a TestSource on the
 * recorder's side, and both share one SourceState with the test. The test polls that state with
 * eventually until enough frames were handed out, stops the recorder, and only then looks at the
 * file. The last test leaves the recorder out and checks the sample conversion and the header
 * arithmetic directly.
 */
#include "tasks/voice_recorder.h"

#include <gtest/gtest.h>

#include <cmath>

#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>

#include "ffmpeg/runner.h"
#include "support/eventually.h"
#include "support/scratch_dir.h"
#include "support/test_app.h"
#include "tasks/voice_wav.h"
#include "support/tool_inputs.h"

namespace brova::tasks {
namespace {
namespace fs = std::filesystem;
using testing::eventually;

// What a test source tells the test about itself.
struct SourceState {
  // Frames handed out so far. It is atomic because the test polls it while the recorder's thread
  // adds to it.
  std::atomic<std::uint64_t> delivered{0};
  std::atomic<bool> stopped{false};
  std::atomic<int> opened{0};
  // Counts destroyed sources. The state is held by shared_ptr on both sides, so the test can still
  // read this after the device is gone.
  std::atomic<int> closed{0};
  // Plain, unlocked data: the tests read it only after start_recording has succeeded, when the
  // opener has already written it.
  std::optional<platform::AudioSource> asked_source;
  std::mutex mutex;
  std::condition_variable released_cv;
  bool released = false;

  // The flag is set under the mutex so a waiter cannot miss it between its check and its wait. It
  // stays true, so an opener that arrives later does not block at all.
  void release() {
    {
      std::lock_guard lock(mutex);
      released = true;
    }
    released_cv.notify_all();
  }
};

// Hands out `total` frames of a constant sample in packets of 480 frames,
// as fast as it is asked.
class TestSource : public platform::CaptureDevice {
 public:
  TestSource(std::shared_ptr<SourceState> state, std::uint64_t total, float sample, bool silent)
      : state_(std::move(state)), total_(total), sample_(sample), silent_(silent) {}
  ~TestSource() override { ++state_->closed; }
  Status<> start() override { return ok_unit(); }
  // Reports what is left, capped at 480: a total of 960 gives 480, 480 and then 0. Zero means
  // nothing more for now and is no error, so the source stays open and idle until it is stopped.
  // The subtraction cannot wrap, as read_packet never adds more than the remainder.
  Result<std::uint64_t> next_packet_frames() override {
    return std::min<std::uint64_t>(480, total_ - state_->delivered.load());
  }
  // The count rises before the packet is returned, so seeing delivered reach the total does not
  // yet mean the last packet is in the file. That is why file contents are checked only after
  // stop_recording or the recorder's destructor.
  Result<platform::CapturePacket> read_packet() override {
    platform::CapturePacket packet;
    packet.frames = std::min<std::uint64_t>(480, total_ - state_->delivered.load());
    packet.silent = silent_;
    packet.samples.assign(packet.frames, silent_ ? 0.0f : sample_);
    state_->delivered += packet.frames;
    return packet;
  }
  void stop() override { state_->stopped = true; }

 private:
  std::shared_ptr<SourceState> state_;
  std::uint64_t total_;
  float sample_;
  bool silent_;
};

enum class Behaviour { tone, silence, open_fails, start_fails, hangs };

// The returned opener copies its arguments but shares the state. A second take with the same
// opener therefore continues from the delivered count of the first and may get few frames or none.
platform::CaptureOpener test_opener(std::shared_ptr<SourceState> state, Behaviour behaviour,
                                    std::uint64_t total = 48000, float sample = 0.25f) {
  return [=](const platform::AudioSource& source, std::uint16_t channels,
             const platform::CaptureLog&) -> Result<std::unique_ptr<platform::CaptureDevice>> {
    // An EXPECT is used because ASSERT returns without a value, which does not compile in a lambda
    // that returns a Result.
    EXPECT_EQ(channels, 1);
    state->asked_source = source;
    ++state->opened;
    if (behaviour == Behaviour::open_fails) return err("sin micrófono");
    // Blocks the opening call until release(), then falls through and builds an ordinary source,
    // so the late device is one that can be stopped and closed.
    if (behaviour == Behaviour::hangs) {
      std::unique_lock lock(state->mutex);
      state->released_cv.wait(lock, [&] { return state->released; });
    }
    // Opens normally and fails only in start(), which lets a test tell a device that cannot be
    // opened from one that opens but cannot run.
    class FailingStart : public TestSource {
      using TestSource::TestSource;
      Status<> start() override { return err("no arranca"); }
    };
    if (behaviour == Behaviour::start_fails)
      return std::unique_ptr<platform::CaptureDevice>(std::make_unique<FailingStart>(state, total, sample, false));
    return std::unique_ptr<platform::CaptureDevice>(
        std::make_unique<TestSource>(state, total, sample, behaviour == Behaviour::silence));
  };
}

// `dir` opened to record in.
RecordingFolder folder(const fs::path& dir) {
  // A failure is recorded without ending the test, and the caller gets an empty RecordingFolder.
  auto opened = open_recording_folder(dir);
  EXPECT_TRUE(opened);
  return opened ? std::move(opened).value() : RecordingFolder{};
}

// A start that exceeds its timeout is reported as no_microphone, so the long limit keeps a slow
// machine from failing tests that are not about the timeout.
RecorderOptions patient() {
  RecorderOptions options;
  options.start_timeout = std::chrono::seconds(60);
  return options;
}

// A file that cannot be opened gives an empty string.
std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Reads a little-endian number from its highest byte down: 00 77 01 00 becomes 0x01, 0x0177, then
// 0x017700, which is 96000. The cast to an unsigned byte keeps values from 0x80 up from being
// sign-extended.
std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(bytes[at + i]);
  return v;
}

// One mono frame is two bytes, low byte first, so frame 3 starts 6 bytes after the header.
std::int16_t sample_at(const std::string& bytes, std::size_t frame) {
  const auto at = kWavHeaderBytes + 2 * frame;
  return static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[at]) |
                                   (static_cast<std::uint8_t>(bytes[at + 1]) << 8));
}

TEST(VoiceRecorder, OneSecondTakeIsAMonoSixteenBitWav) {
  testing::TestApp test;
  const testing::ScratchDir scratch;
  auto state = std::make_shared<SourceState>();
  VoiceRecorder recorder(test_opener(state, Behaviour::tone), patient());

  auto path = recorder.start_recording(folder(scratch / "tomas"), "toma 2025-03-07 18-04-09.wav", "usb-mic", 1.0f);
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, scratch / "tomas" / "toma 2025-03-07 18-04-09.wav");
  EXPECT_EQ(state->asked_source, platform::AudioSource(platform::MicrophoneSound{"usb-mic"}));
  // Stopping earlier could cut the take short, and the exact duration and sizes below would not
  // hold.
  ASSERT_TRUE(eventually([&] { return state->delivered == 48000; }));
  auto take = recorder.stop_recording();
  ASSERT_TRUE(take);
  EXPECT_EQ(take->path, *path);
  EXPECT_EQ(take->duration_s, 1.0);
  EXPECT_TRUE(state->stopped);

  const auto bytes = file_bytes(*path);
  // 48000 frames of two bytes make 96000 bytes of data after the 44 header bytes. The RIFF size at
  // offset 4 leaves out its own first 8 bytes, hence 96044 - 8 = 96036.
  ASSERT_EQ(bytes.size(), 44u + 96000u);
  const auto header = wav_header(48000);
  EXPECT_EQ(bytes.substr(0, 44), std::string(header.begin(), header.end()));
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  EXPECT_EQ(u32_at(bytes, 4), 96036u);
  EXPECT_EQ(u32_at(bytes, 40), 96000u);
  // 0.25 * 32767 is 8191.75, which the cast cuts to 8191.
  EXPECT_EQ(sample_at(bytes, 0), static_cast<std::int16_t>(0.25f * 32767));

  // Has ffprobe read the file as well, so the format is not judged by the project's own header
  // code alone.
  auto probe = ffmpeg::run_ffprobe(std::chrono::seconds(60), test.app,
                                   {{"-v", "error", "-show_entries", "stream=codec_name,channels,sample_rate", "-of", "csv=p=0"},
                                    testing::named_input(*path)});
  ASSERT_TRUE(probe);
  EXPECT_EQ(*probe, "pcm_s16le,48000,1\n");
  EXPECT_EQ(recorder.stop_recording().error(), RecordError::not_recording);
}

TEST(VoiceRecorder, LevelIsTheLoudestSampleSinceTheLastLook) {
  const testing::ScratchDir scratch;
  auto state = std::make_shared<SourceState>();
  VoiceRecorder recorder(test_opener(state, Behaviour::tone, 4800, 0.3f), patient());
  EXPECT_EQ(recorder.take_level(), 0.0f);
  ASSERT_TRUE(recorder.start_recording(folder(scratch.path()), "a.wav", std::nullopt, 2.0f));
  EXPECT_EQ(state->asked_source, platform::AudioSource(platform::MicrophoneSound{}));
  ASSERT_TRUE(eventually([&] { return state->delivered == 4800; }));
  ASSERT_TRUE(recorder.stop_recording());
  // The level is measured after the gain, 0.3 * 2.0 = 0.6, and outlives the stop. Taking it resets
  // it, so the next look gives 0.
  EXPECT_FLOAT_EQ(recorder.take_level(), 0.6f);
  EXPECT_EQ(recorder.take_level(), 0.0f);
}

TEST(VoiceRecorder, SilentPacketsAreStoredAsZeros) {
  const testing::ScratchDir scratch;
  auto state = std::make_shared<SourceState>();
  VoiceRecorder recorder(test_opener(state, Behaviour::silence, 960, 0.9f), patient());
  auto path = recorder.start_recording(folder(scratch.path()), "quiet.wav", std::nullopt, 1.0f);
  ASSERT_TRUE(path);
  ASSERT_TRUE(eventually([&] { return state->delivered == 960; }));
  ASSERT_TRUE(recorder.stop_recording());
  const auto bytes = file_bytes(*path);
  ASSERT_EQ(bytes.size(), 44u + 1920u);
  // Searches from the end of the header on; npos means that all 1920 data bytes are zero.
  EXPECT_EQ(bytes.find_first_not_of('\0', 44), std::string::npos);
  EXPECT_EQ(recorder.take_level(), 0.0f);
}

TEST(VoiceRecorder, OneRecordingAtATimeAndNamesNeverCollide) {
  const testing::ScratchDir scratch;
  auto state = std::make_shared<SourceState>();
  VoiceRecorder recorder(test_opener(state, Behaviour::tone), patient());
  const std::string wanted = "toma 2025-03-07 18-04-09.wav";

  auto first = recorder.start_recording(folder(scratch.path()), wanted, std::nullopt, 1.0f);
  ASSERT_TRUE(first);
  EXPECT_TRUE(recorder.recording());
  // The refused start must also leave no file behind, as the next check shows.
  EXPECT_EQ(recorder.start_recording(folder(scratch.path()), "other.wav", std::nullopt, 1.0f).error(), RecordError::busy);
  EXPECT_FALSE(fs::exists(scratch / "other.wav"));
  ASSERT_TRUE(recorder.stop_recording());
  const auto first_size = fs::file_size(*first);

  // A second take within the same second keeps the first one intact.
  auto second = recorder.start_recording(folder(scratch.path()), wanted, std::nullopt, 1.0f);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, scratch / "toma 2025-03-07 18-04-09 (2).wav");
  ASSERT_TRUE(recorder.stop_recording());
  EXPECT_EQ(fs::file_size(*first), first_size);
}

TEST(VoiceRecorder, ADeviceThatCannotOpenLeavesNoFile) {
  for (auto behaviour : {Behaviour::open_fails, Behaviour::start_fails}) {
    const testing::ScratchDir scratch;
    auto state = std::make_shared<SourceState>();
    VoiceRecorder recorder(test_opener(state, behaviour), patient());
    // Both failures give the same error, and the recorder is left idle, so a stop has nothing to
    // finish.
    EXPECT_EQ(recorder.start_recording(folder(scratch.path()), "m.wav", std::nullopt, 1.0f).error(), RecordError::no_microphone);
    EXPECT_FALSE(fs::exists(scratch / "m.wav"));
    EXPECT_FALSE(recorder.recording());
    EXPECT_EQ(recorder.stop_recording().error(), RecordError::not_recording);
  }
}

TEST(VoiceRecorder, AHungDeviceIsLeftBehindWithoutBlocking) {
  const testing::ScratchDir scratch;
  auto state = std::make_shared<SourceState>();
  RecorderOptions options;
  // Short, because this test has to sit through the whole timeout while the opener is blocked.
  options.start_timeout = std::chrono::milliseconds(100);
  VoiceRecorder recorder(test_opener(state, Behaviour::hangs), options);

  EXPECT_EQ(recorder.start_recording(folder(scratch.path()), "hung.wav", std::nullopt, 1.0f).error(), RecordError::no_microphone);
  EXPECT_FALSE(fs::exists(scratch / "hung.wav"));
  EXPECT_EQ(recorder.stop_recording().error(), RecordError::not_recording);

  // When the device finally answers, its thread sees the stop and lets it go.
  state->release();
  // Waits for the destructor, which comes after any stop() call, so the stopped flag can be
  // checked right away.
  ASSERT_TRUE(eventually([&] { return state->closed == 1; }));
  EXPECT_TRUE(state->stopped);
  EXPECT_FALSE(fs::exists(scratch / "hung.wav"));
}

// Nothing waits for frames here, so the take may hold any number of them. The checks compare
// header, file size and duration with each other instead of with fixed numbers.
TEST(VoiceRecorder, StopRightAfterStartGivesAValidFile) {
  const testing::ScratchDir scratch;
  auto state = std::make_shared<SourceState>();
  VoiceRecorder recorder(test_opener(state, Behaviour::tone), patient());
  auto path = recorder.start_recording(folder(scratch.path()), "short.wav", std::nullopt, 1.0f);
  ASSERT_TRUE(path);
  auto take = recorder.stop_recording();
  ASSERT_TRUE(take);
  const auto bytes = file_bytes(*path);
  ASSERT_GE(bytes.size(), 44u);
  EXPECT_EQ(u32_at(bytes, 40), bytes.size() - 44);
  EXPECT_EQ(take->duration_s, static_cast<double>(bytes.size() - 44) / 2 / 48000);
}

TEST(VoiceRecorder, ATakeEndsByItselfWhenFull) {
  const testing::ScratchDir scratch;
  auto state = std::make_shared<SourceState>();
  auto options = patient();
  // Not a multiple of the 480-frame packets: two packets give 960 frames and only 40 of the third
  // are kept. The file is then 2000 + 44 bytes.
  options.max_frames = 1000;
  VoiceRecorder recorder(test_opener(state, Behaviour::tone), options);
  auto path = recorder.start_recording(folder(scratch.path()), "full.wav", std::nullopt, 1.0f);
  ASSERT_TRUE(path);
  ASSERT_TRUE(eventually([&] { return !recorder.recording(); }));
  // The take ended without a stop, yet stop_recording still has to be called to collect it and
  // succeeds once.
  auto take = recorder.stop_recording();
  ASSERT_TRUE(take);
  EXPECT_EQ(take->duration_s, 1000.0 / 48000);
  EXPECT_EQ(u32_at(file_bytes(*path), 40), 2000u);
  EXPECT_EQ(fs::file_size(*path), 2044u);
}

TEST(VoiceRecorder, ARecordingRunningAtTheEndIsCompleted) {
  const testing::ScratchDir scratch;
  auto state = std::make_shared<SourceState>();
  fs::path path;
  {
    // The inner block destroys the recorder without a stop. Its destructor has to stop the device
    // and fill in the header sizes, 9600 * 2 = 19200 and 19200 + 36 = 19236.
    VoiceRecorder recorder(test_opener(state, Behaviour::tone, 9600), patient());
    auto started = recorder.start_recording(folder(scratch.path()), "left.wav", std::nullopt, 1.0f);
    ASSERT_TRUE(started);
    path = *started;
    ASSERT_TRUE(eventually([&] { return state->delivered == 9600; }));
  }
  EXPECT_TRUE(state->stopped);
  EXPECT_EQ(u32_at(file_bytes(path), 40), 19200u);
  EXPECT_EQ(u32_at(file_bytes(path), 4), 19236u);
}

TEST(VoiceRecorder, AFolderOrFileThatCannotBeMadeIsAWriteError) {
  const testing::ScratchDir scratch;
  std::ofstream(scratch / "file") << "x";
  // A regular file stands where the parent folder should be, so the folder cannot be created.
  EXPECT_EQ(open_recording_folder(scratch / "file" / "inside").error(), RecordError::write);

  // A folder gone since it was opened takes no file, and no device is opened.
  auto gone = folder(scratch / "gone");
  fs::remove(scratch / "gone");
  auto state = std::make_shared<SourceState>();
  VoiceRecorder recorder(test_opener(state, Behaviour::tone), patient());
  EXPECT_EQ(recorder.start_recording(gone, "take.wav", std::nullopt, 1.0f).error(), RecordError::write);
  EXPECT_EQ(state->opened, 0);
}

TEST(VoiceWav, SamplesAndHeader) {
  float level = 0;
  // The gain gives 2.0, which is clipped to 1.0 before scaling by 32767, and the level is the
  // clipped value. The level is overwritten by each call, not accumulated: it is back at 0 after
  // the NaN sample.
  EXPECT_EQ(voice_sample(0.5f, 4.0f, level), 32767);
  EXPECT_EQ(level, 1.0f);
  EXPECT_EQ(voice_sample(-1.0f, 1.0f, level), -32767);
  EXPECT_EQ(voice_sample(0.00002f, 1.0f, level), 0);  // truncated toward zero
  EXPECT_EQ(voice_sample(-0.5f, 0.0f, level), 0);
  EXPECT_EQ(voice_sample(std::nanf(""), 1.0f, level), 0);
  EXPECT_EQ(level, 0.0f);

  EXPECT_EQ(wav_data_size(48000), 96000u);
  // The largest take whose RIFF size still fits in 32 bits: data plus 36 is 0xFFFFFFFE, and one
  // more frame would overflow. Beyond that the size sticks at the maximum instead of wrapping, as
  // the next line shows.
  EXPECT_EQ(wav_data_size(kMaxVoiceFrames), 0xFFFF'FFFFu - 37u);
  EXPECT_EQ(wav_data_size(std::uint64_t{1} << 40), 0xFFFF'FFFFu);
  const auto empty = wav_header(0);
  const std::string text(empty.begin(), empty.end());
  EXPECT_EQ(text.substr(0, 4), "RIFF");
  EXPECT_EQ(u32_at(text, 4), 36u);
  EXPECT_EQ(text.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(u32_at(text, 24), 48000u);
  // Bytes per second: 48000 frames of one channel and two bytes.
  EXPECT_EQ(u32_at(text, 28), 96000u);
  EXPECT_EQ(text.substr(36, 4), "data");
  EXPECT_EQ(u32_at(text, 40), 0u);
}

}  // namespace
}  // namespace brova::tasks
