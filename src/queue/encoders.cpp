#include "queue/encoders.h"

#include <future>
#include <string_view>
#include <system_error>
#include <utility>

namespace brova::queue {

std::vector<VideoEncoder> Encoders::detected() const {
  std::unique_lock lock(mutex_);
  let_detection_start_locked();
  finished_.wait(lock, [&] { return done_; });
  return working_;
}

std::optional<std::vector<VideoEncoder>> Encoders::detected_if_done() const {
  std::lock_guard lock(mutex_);
  if (!done_) return std::nullopt;
  return working_;
}

void Encoders::when_done(std::function<void()> then) {
  {
    std::lock_guard lock(mutex_);
    if (!done_) {
      when_done_.push_back(std::move(then));
      return;
    }
  }
  then();
}

ffmpeg::ToolFacts Encoders::tool_facts() const {
  std::unique_lock lock(mutex_);
  let_detection_start_locked();
  finished_.wait(lock, [&] { return facts_known_; });
  return facts_;
}

void Encoders::let_detection_start_locked() const {
  if (start_ != Start::held) return;
  start_ = Start::allowed;
  start_changed_.notify_all();
}

void Encoders::let_detection_start() {
  std::lock_guard lock(mutex_);
  let_detection_start_locked();
}

void Encoders::skip_detection() {
  {
    std::lock_guard lock(mutex_);
    if (start_ != Start::held) return;
    start_ = Start::skipped;
    start_changed_.notify_all();
  }
  finish({}, ffmpeg::kCurrentFfmpeg);
}

bool Encoders::await_detection_start(std::chrono::nanoseconds hold) {
  std::unique_lock lock(mutex_);
  start_changed_.wait_for(lock, hold, [&] { return start_ != Start::held; });
  if (start_ == Start::skipped) return false;
  start_ = Start::allowed;
  return true;
}

void Encoders::learned(ffmpeg::ToolFacts facts) {
  {
    std::lock_guard lock(mutex_);
    if (facts_known_) return;
    facts_ = facts;
    facts_known_ = true;
  }
  finished_.notify_all();
}

void Encoders::finish(std::vector<VideoEncoder> working, ffmpeg::ToolFacts facts) {
  std::vector<std::function<void()>> waiting;
  {
    std::lock_guard lock(mutex_);
    if (done_) return;
    working_ = std::move(working);
    if (!facts_known_) facts_ = facts;
    facts_known_ = true;
    done_ = true;
    waiting.swap(when_done_);
  }
  finished_.notify_all();
  for (auto& then : waiting) then();
}

std::vector<std::string> encoder_test_args(VideoEncoder encoder, const ffmpeg::ToolFacts& facts) {
  return {"-hide_banner", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
          "color=c=black:s=256x256:r=25:d=0.1", "-c:v",
          std::string(ffmpeg::ffmpeg_encoder_name(encoder, facts)), "-f", "null", "-"};
}

namespace {

// The software encoder's name in most builds (libx264, not libopenh264).
constexpr ffmpeg::ToolFacts kUsualSoftwareName{std::nullopt, false};

bool has_entry_starting(const std::filesystem::path& folder, std::string_view prefix) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace

bool encoder_device_present(VideoEncoder encoder, const std::filesystem::path& devices) {
  switch (encoder) {
    case VideoEncoder::h264_nvenc: return has_entry_starting(devices, "nvidia");
    case VideoEncoder::h264_qsv:
    case VideoEncoder::h264_amf: return has_entry_starting(devices / "dri", "renderD");
    default: return true;
  }
}

void detect_encoders(Encoders& encoders, const ffmpeg::FfmpegRunner& runner, const std::filesystem::path& devices) {
  auto start_test = [&runner](VideoEncoder encoder, const ffmpeg::ToolFacts& facts) {
    const auto limit = encoder == VideoEncoder::open_h264 ? kSoftwareTestLimit : kEncoderTestLimit;
    return std::async(std::launch::async, [&runner, limit, args = encoder_test_args(encoder, facts)] {
      return ffmpeg::run_ffmpeg_capture(limit, runner, args);
    });
  };
  // The software encoder needs no device and is on every computer: its test
  // starts beside the listing, under the name most builds give it, so that
  // a trim that must encode does not wait for two runs one after the other.
  const VideoEncoder software = VideoEncoder::open_h264;
  auto software_test = start_test(software, kUsualSoftwareName);
  ffmpeg::ToolFacts facts = ffmpeg::learn_tool_facts(runner, kSoftwareTestLimit);
  encoders.learned(facts);
  // The other tests wait for nothing but their own run: all start at once,
  // and the list keeps the preference order whichever ends first.
  std::vector<std::pair<VideoEncoder, std::future<bool>>> tests;
  for (VideoEncoder encoder : kVideoEncoders) {
    // One this ffmpeg was built without, or whose device is absent, can only fail its test.
    if (!facts.may_have(encoder) || !encoder_device_present(encoder, devices)) continue;
    if (encoder == software) {
      // Tested again where this build names it otherwise.
      const bool same_name = ffmpeg::ffmpeg_encoder_name(software, facts) ==
                             ffmpeg::ffmpeg_encoder_name(software, kUsualSoftwareName);
      tests.emplace_back(software, same_name ? std::move(software_test) : start_test(software, facts));
    } else {
      tests.emplace_back(encoder, start_test(encoder, facts));
    }
  }
  std::vector<VideoEncoder> working;
  for (auto& [encoder, passed] : tests) {
    if (passed.get()) working.push_back(encoder);
  }
  encoders.finish(std::move(working), facts);
}

std::shared_ptr<Encoders> start_encoder_detection(Runtime& runtime, ffmpeg::FfmpegRunner runner,
                                                  std::chrono::nanoseconds hold, std::filesystem::path devices) {
  auto encoders = std::make_shared<Encoders>();
  bool started = runtime.spawn(
      [encoders, runner, hold, devices] {
        if (encoders->await_detection_start(hold)) detect_encoders(*encoders, runner, devices);
      },
      "brova-encoders");
  // A run time that is shutting down runs nothing: readers must not wait forever.
  if (!started) encoders->finish({}, ffmpeg::kCurrentFfmpeg);
  return encoders;
}

std::vector<VideoEncoder> detected_encoders(const AppHandle& app) {
  return app->state<Encoders>()->detected();
}

ffmpeg::ToolFacts detected_tool_facts(const AppHandle& app) {
  return app->state<Encoders>()->tool_facts();
}

ffmpeg::ToolFacts known_tool_facts(const AppHandle& app) {
  auto encoders = app->try_state<Encoders>();
  return encoders ? encoders->tool_facts() : ffmpeg::kCurrentFfmpeg;
}

}  // namespace brova::queue
