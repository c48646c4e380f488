#include "playback/waveform.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "ffmpeg/lossy_text.h"
#include "ffmpeg/runner.h"
#include "json/write.h"
#include "playback/playback.h"

namespace brova::playback {

std::vector<std::string> waveform_args(std::string_view path, std::optional<std::uint32_t> track) {
  return {"-hide_banner", "-nostdin", "-v", "error", "-i", std::string(path), "-map",
          "0:a:" + std::to_string(track.value_or(0)), "-vn", "-ac", "1", "-ar", "4000", "-f", "f32le", "-"};
}

namespace {

// One pass over the samples, one over the peaks. `sample(i)` reads sample i.
template <class Sample>
std::vector<float> peaks_of(std::size_t count, std::size_t buckets, Sample sample) {
  if (count == 0 || buckets == 0) return {};
  const std::size_t chunk = (count + buckets - 1) / buckets;
  std::vector<float> peaks((count + chunk - 1) / chunk, 0.0f);
  float loudest = 0.0f;
  for (std::size_t run = 0; run < peaks.size(); ++run) {
    const std::size_t end = std::min(count, (run + 1) * chunk);
    float peak = 0.0f;
    for (std::size_t i = run * chunk; i < end; ++i) {
      const float magnitude = std::fabs(sample(i));
      if (magnitude > peak) peak = magnitude;  // false for NaN: skipped
    }
    peaks[run] = peak;
    loudest = std::max(loudest, peak);
  }
  if (loudest > 1.1920929e-7f) {
    for (float& p : peaks) p = std::clamp(p / loudest, 0.0f, 1.0f);
  } else {
    std::fill(peaks.begin(), peaks.end(), 0.0f);
  }
  return peaks;
}

}  // namespace

std::vector<float> normalized_peaks(std::span<const float> samples, std::size_t buckets) {
  return peaks_of(samples.size(), buckets, [&](std::size_t i) { return samples[i]; });
}

std::vector<float> normalized_peaks_le(std::string_view bytes, std::size_t buckets) {
  static_assert(std::endian::native == std::endian::little, "samples are read in place as little-endian");
  const char* data = bytes.data();
  return peaks_of(bytes.size() / 4, buckets, [data](std::size_t i) {
    float value;
    std::memcpy(&value, data + 4 * i, 4);
    return value;
  });
}

std::string serialize_waveform_result(WaveformResult result) {
  std::string out = R"({"duration_s":)";
  json::append_double(out, result.duration_s);
  out += R"(,"peaks":[)";
  for (std::size_t i = 0; i < result.peaks.size(); ++i) {
    if (i) out += ',';
    json::append_float(out, result.peaks[i]);
  }
  out += "]}";
  return out;
}

std::uint32_t clamp_waveform_buckets(std::uint32_t requested) { return std::clamp<std::uint32_t>(requested, 16, 4000); }

namespace {

// ffmpeg's decoded track, gathered into one buffer reserved from the expected
// length: an hour of sound is 57.6 MB, and letting it grow by doubling would
// touch almost twice that. Reserved but unused pages cost no memory, so the
// reserve is generous. Failed runs go to the tool log as the preview runs do.
Result<std::string> decode_track(const AppHandle& app, const std::vector<std::string>& args,
                                 std::optional<double> duration_s) {
  const ffmpeg::FfmpegRunner runner = ffmpeg::ffmpeg_runner(app);
  const auto slot = ffmpeg::new_child_slot();
  auto events = ffmpeg::spawn_into_slot(runner, "ffmpeg", args, slot);
  if (!events) return err(events.error());

  std::string samples;
  if (duration_s && std::isfinite(*duration_s) && *duration_s > 0 && *duration_s < 24 * 3600.0)
    samples.reserve(static_cast<std::size_t>((*duration_s + 1) * kWaveformSampleRate * 4 * 1.25));
  std::string errors;
  std::optional<int> exit_code;
  const auto deadline = std::chrono::steady_clock::now() + kWaveformLimit;
  for (;;) {
    // Drain what is there first; wait (with the deadline) only when idle.
    auto event = (*events)->try_receive();
    if (!event)
      event = (*events)->receive_for(std::max(deadline - std::chrono::steady_clock::now(),
                                              std::chrono::steady_clock::duration(std::chrono::milliseconds(50))));
    if (!event) {
      if ((*events)->closed()) break;
      if (std::chrono::steady_clock::now() >= deadline) ffmpeg::kill_slot_child(slot);
      continue;
    }
    if (auto* out = std::get_if<platform::StdoutChunk>(&*event)) {
      samples += out->bytes;
    } else if (auto* chunk = std::get_if<platform::StderrChunk>(&*event)) {
      errors += chunk->bytes;
      if (errors.size() > 2 * ffmpeg::kStderrLimit) errors.erase(0, errors.size() - ffmpeg::kStderrLimit);
    } else if (auto* failure = std::get_if<platform::ProcessFailure>(&*event)) {
      errors += "[brova] " + failure->text + "\n";
    } else if (auto* exit = std::get_if<platform::ProcessExit>(&*event)) {
      exit_code = exit->code;
    }
  }
  ffmpeg::clear_slot_child(slot);
  if (ffmpeg::slot_cancelled(slot) || exit_code != 0) {
    runner.log("ffmpeg (vista previa)", args, ffmpeg::tail_as_text(errors, ffmpeg::kStderrLimit));
    return err("ffmpeg falló");
  }
  return samples;
}

}  // namespace

Result<WaveformResult> waveform_of(const AppHandle& app, const std::string& path, std::optional<std::uint32_t> track,
                                   std::uint32_t buckets) {
  auto info = cached_analysis(app, path);
  if (!info) return err(media::analysis_error_key(info.error()));
  if (!media::has_audio_stream(*info)) return err("task.error.no_audio");
  auto samples = decode_track(app, waveform_args(path, track), info->duration_s);
  if (!samples) return err("ui.wave.failed");
  WaveformResult result;
  result.duration_s = info->duration_s.value_or(0.0);
  result.peaks = normalized_peaks_le(*samples, clamp_waveform_buckets(buckets));
  return result;
}

}  // namespace brova::playback
