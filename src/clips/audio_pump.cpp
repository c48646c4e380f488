/*
 * Feeds one sound source into an FFmpeg pipe as a gapless stream of float samples. A thread
 * connects the pipe and runs pump_audio, which about every 10 ms drains the capture device into an
 * AudioPlacer and lets it write. The placer puts packets at the position their time stamps give,
 * counted from the shared stream start, and fills with silence where sound is missing or late. The
 * microphone's gain and level are process-wide, so other code can set and read them while the
 * thread runs.
 */
#include "clips/audio_pump.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstring>

#include "core/runtime.h"

namespace brova::clips {
namespace {

constexpr std::uint64_t kQueueKeep = 20'000'001;        // 2 s: older stamped packets are dropped
constexpr std::int64_t kFillBehind = 1'000'000;         // 100 ms more than a source's own delay
constexpr std::uint64_t kSilentFramesReported = 384'000;  // 8 s at 48 kHz
constexpr std::size_t kSilenceBlock = 16384;

__extension__ typedef __int128 Wide;  // times × rates need more than 64 bits

// Frames since the start time for a capture-clock time (truncating toward zero).
Wide frames_since(std::uint64_t time, std::uint64_t start) {
  // Widening before the subtraction lets a time before the start give a negative count instead of
  // wrapping. At 48 kHz, 1,000,000 ticks (100 ms) after the start give 4,800 frames.
  return (static_cast<Wide>(time) - static_cast<Wide>(start)) * platform::kCaptureSampleRate /
         static_cast<Wide>(kTicks100ns);
}

std::span<const std::uint8_t> as_bytes(const float* samples, std::size_t count) {
  return {reinterpret_cast<const std::uint8_t*>(samples), count * sizeof(float)};
}

// Every byte zero: a negative zero is sound, not silence.
bool all_zero_bytes(const std::vector<float>& samples) {
  return std::all_of(samples.begin(), samples.end(), [](float x) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &x, sizeof bits);
    return bits == 0;
  });
}

}  // namespace

std::atomic<float>& clips_mic_gain() {
  static std::atomic<float> gain{1.0f};
  return gain;
}

platform::CaptureLevel& clips_mic_level() {
  static platform::CaptureLevel level;
  return level;
}

void set_clips_mic_volume(std::uint32_t volume_percent) {
  // Volumes above 400 % are capped: 250 gives a gain of 2.5, and 900 gives 4.0.
  clips_mic_gain().store(static_cast<float>(std::min<std::uint32_t>(volume_percent, 400)) / 100.0f);
}

float take_clips_mic_peak() { return clips_mic_level().take(); }

Status<> AudioPlacer::write_silence(std::uint64_t frames, const PipeWrite& write) {
  static const std::array<std::uint8_t, kSilenceBlock> kZeros{};
  // Four bytes per float sample. For two channels, 4,800 frames are 38,400 bytes, written as two
  // blocks of 16,384 and one of 5,632.
  std::uint64_t bytes = frames * 4u * channels_;
  while (bytes > 0) {
    std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, kSilenceBlock));
    if (auto wrote = write({kZeros.data(), piece}); !wrote) return wrote;
    bytes -= piece;
  }
  return ok_unit();
}

void AudioPlacer::enqueue(QueuedPacket packet, std::optional<std::uint64_t> arrived) {
  if (arrived && packet.stamped) {
    // A packet stamped later than its arrival counts as no delay. One that took 200,000 ticks (20
    // ms) raises delivery_ to 400,000, unless it is already higher or kLongestDelivery is lower.
    std::uint64_t took = *arrived > packet.time ? *arrived - packet.time : 0;
    // Room for a delivery twice as late as any seen: a source's bursts vary
    // in length, and sound that comes after its place was filled is lost.
    delivery_ = std::max(delivery_.value_or(0), std::min(2 * took, kLongestDelivery));
  }
  queue_.push_back(std::move(packet));
}

std::uint64_t AudioPlacer::fill_behind() const {
  // kFirstDelivery stands in until delivery_ has a value.
  return static_cast<std::uint64_t>(kFillBehind) + delivery_.value_or(kFirstDelivery);
}

Status<> AudioPlacer::write_step(std::uint64_t now, std::uint64_t start_cell, const PipeWrite& write,
                                 const std::function<std::uint64_t()>& clock) {
  // The first nonzero start_cell is kept as the start for good; later values are ignored, so
  // positions keep one origin.
  if (!start_) {
    if (start_cell == 0) {
      // Nothing is written before the picture's first output; keep about
      // two seconds of sound meanwhile.
      while (!queue_.empty() && queue_.front().stamped && now >= queue_.front().time &&
             now - queue_.front().time >= kQueueKeep) {
        queue_.pop_front();
      }
      return ok_unit();
    }
    start_ = start_cell;
  }
  const std::uint64_t start = *start_;
  while (!queue_.empty()) {
    QueuedPacket packet = std::move(queue_.front());
    queue_.pop_front();
    std::uint64_t silence = 0;
    std::uint64_t dropped = 0;
    if (packet.stamped) {
      Wide position = frames_since(packet.time, start);
      Wide written = written_;
      // Example with 48,000 frames written: a packet at 52,800 gets 4,800 frames of silence before
      // it, while one of 480 frames at 47,000 is dropped whole. Differences within
      // kToleranceFrames are ignored, and packets without a stamp are simply appended.
      if (position > written + static_cast<Wide>(kToleranceFrames)) {
        silence = static_cast<std::uint64_t>(position - written);
      } else if (position + static_cast<Wide>(kToleranceFrames) < written) {
        dropped = static_cast<std::uint64_t>(std::min<Wide>(written - position, packet.frames));
      }
    }
    Status<> wrote = write_silence(silence, write);
    if (wrote && dropped < packet.frames) {
      // Samples are interleaved, so dropped frames are skipped for all channels together.
      std::size_t skip = static_cast<std::size_t>(dropped) * channels_;
      wrote = write(as_bytes(packet.samples.data() + skip, packet.samples.size() - skip));
    }
    if (!wrote) {
      queue_.clear();
      return wrote;
    }
    // written_ counts the frames that went into the pipe, silence included; the position checks
    // and the fill below depend on that.
    written_ += packet.frames + silence - dropped;
  }
  // The clock is read again because the writes above may have taken time. With a fill_behind of
  // 1,000,000 ticks at 48 kHz, ten seconds after the start give a target of 480,000 - 4,800 =
  // 475,200 frames. Early on the target is negative and nothing is filled.
  Wide target = frames_since(clock(), start) - static_cast<Wide>(fill_behind()) * platform::kCaptureSampleRate /
                                                    static_cast<Wide>(kTicks100ns);
  if (target > static_cast<Wide>(written_)) {
    auto frames = static_cast<std::uint64_t>(target) - written_;
    if (auto wrote = write_silence(frames, write); !wrote) return wrote;
    written_ = static_cast<std::uint64_t>(target);
  }
  return ok_unit();
}

Status<> pump_audio(const AudioSource& source, const PumpContext& context, const PipeWrite& write) {
  const std::string text = platform::audio_source_text(source);
  const bool microphone = std::holds_alternative<platform::MicrophoneSound>(source);
  auto log = [&](const std::string& message) {
    if (context.log) context.log(message);
  };

  std::unique_ptr<platform::CaptureDevice> device;
  // A source that cannot be opened or started leaves device null. The loop still runs, so the pipe
  // gets silence and the stream goes on.
  if (auto opened = context.open(source, context.channels, context.log); !opened) {
    log(fmt::format("audio {}: no se pudo abrir ({}); va en silencio", text, opened.error()));
  } else if ((*opened)->start()) {
    device = std::move(*opened);
  }
  if (!device && microphone) context.flags.mic_silent->store(true);
  if (microphone) clips_mic_level().restart();

  AudioPlacer placer(context.channels, device != nullptr);
  std::uint64_t silent_run = 0;
  bool silence_reported = false;
  bool loss_reported = false;
  Status<> result = ok_unit();
  while (!context.flags.stop->load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Takes all waiting packets before writing, so that the placer fills with silence only what
    // the device has not delivered. After an error the device is kept and asked again in the next
    // round, but the loss is logged once.
    while (device) {
      auto waiting = device->next_packet_frames();
      if (!waiting) {
        if (!loss_reported) {
          log(fmt::format("audio {}: el dispositivo dejó de responder ({}); va en silencio", text,
                          waiting.error()));
          loss_reported = true;
        }
        break;
      }
      if (*waiting == 0) break;
      auto packet = device->read_packet();
      if (!packet || packet->frames == 0) break;
      if (packet->silent) std::fill(packet->samples.begin(), packet->samples.end(), 0.0f);
      if (microphone) {
        // Judged before the gain is applied, so a volume of 0 % does not make a working microphone
        // look silent. One packet with sound resets the run and clears the mic_silent flag.
        silent_run = all_zero_bytes(packet->samples) ? silent_run + packet->frames : 0;
        float gain = clips_mic_gain().load();
        if (std::fabs(gain - 1.0f) >= FLT_EPSILON) {
          for (float& x : packet->samples) x = std::clamp(x * gain, -1.0f, 1.0f);
        }
        clips_mic_level().add(packet->samples, context.channels);
        bool silent = silent_run >= kSilentFramesReported;
        context.flags.mic_silent->store(silent);
        if (silent && !silence_reported) {
          log(fmt::format("audio {}: el micrófono solo entrega silencio", text));
          silence_reported = true;
        }
      }
      // A time of 0 counts as no time stamp.
      bool stamped = packet->time_100ns && *packet->time_100ns != 0;
      placer.enqueue({stamped, packet->time_100ns.value_or(0), std::move(packet->samples), packet->frames},
                     context.clock());
    }
    result = placer.write_step(context.clock(), context.flags.stream_start_time->load(), write, context.clock);
    if (!result) break;
  }
  if (device) device->stop();
  if (microphone) clips_mic_level().finish();
  return result;
}

// The thread owns the pipe and closes it on both the failed and the normal path. The caller must
// join or detach the returned thread before destroying it; setting the stop flag ends the pump
// loop.
std::thread spawn_audio_thread(OutboundPipe pipe, AudioSource source, PumpContext context) {
  return std::thread([pipe = std::move(pipe), source = std::move(source), context = std::move(context)]() mutable {
    set_thread_name("brova-clips-audio");
    const std::string text = platform::audio_source_text(source);
    auto log = [&](const std::string& message) {
      if (context.log) context.log(message);
    };
    if (auto connected = pipe.connect(*context.flags.stop); !connected) {
      pipe.close();
      log(fmt::format("audio {}: FFmpeg no abrió la tubería ({})", text, connected.error()));
      return;
    }
    if (!context.flags.stop->load()) {
      auto pumped = pump_audio(source, context, [&](std::span<const std::uint8_t> bytes) {
        return pipe.write_all(bytes);
      });
      if (!pumped) log(fmt::format("audio {}: {}", text, pumped.error()));
    }
    pipe.close();
  });
}

}  // namespace brova::clips
