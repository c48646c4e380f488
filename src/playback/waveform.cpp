/*
 * Turns one sound track into a short list of peaks for drawing. waveform_of gets the analysis, has
 * ffmpeg write raw samples to memory, and reduces them with normalized_peaks_le. Both
 * normalized_peaks variants share peaks_of and differ only in how a sample is read. Peaks are
 * relative to the loudest one in the track, so they cannot be used to compare the volume of two
 * files.
 */
#include "playback/waveform.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "ffmpeg/args.h"
#include "ffmpeg/runner.h"
#include "ffmpeg/sound_placing.h"
#include "json/write.h"
#include "playback/playback.h"

namespace brova::playback {

std::vector<std::string> waveform_args(const files::ToolInput& input, std::optional<std::uint32_t> track) {
  // The samples have no times of their own: each stands at its place on the
  // file's time line, from its start, with silence where the sound has none.
  std::vector<std::string> args = {"-hide_banner", "-nostdin", "-v", "error"};
  const auto read = ffmpeg::input_args(input);
  args.insert(args.end(), read.begin(), read.end());
  // The f32le output is bare samples with no header, which lets normalized_peaks_le read from the
  // first byte.
  args.insert(args.end(), {"-map", "0:a:" + std::to_string(track.value_or(0)), "-vn", "-ac", "1", "-af",
                           ffmpeg::sound_by_time(0, kWaveformSampleRate), "-f", "f32le", "-"});
  return args;
}

namespace {

// One pass over the samples, one over the peaks. `sample(i)` reads sample i.
template <class Sample>
std::vector<float> peaks_of(std::size_t count, std::size_t buckets, Sample sample) {
  if (count == 0 || buckets == 0) return {};
  // Both divisions round up, so no sample is left out and the bucket count is an upper limit. 10
  // samples in 4 buckets give chunks of 3 and 4 peaks, the last from a single sample; 9 samples
  // give just 3 peaks.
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
  // Near silence becomes a flat line: this avoids dividing by zero and stretching faint noise to
  // full height. Otherwise peaks of 0.1 and 0.5 become 0.2 and 1.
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
    // Copied byte by byte because text data need not be aligned for a float.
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

std::size_t waveform_stdout_reserve(std::optional<double> duration_s) {
  // NaN, infinite and negative values must be turned away before the cast below, which is
  // undefined for numbers that do not fit.
  if (!duration_s || !std::isfinite(*duration_s) || *duration_s <= 0 || *duration_s >= 24 * 3600.0) return 0;
  // The added second keeps very short tracks from reserving next to nothing. For 59 s this is 60 *
  // 4000 * 4 * 1.25 = 1,200,000 bytes.
  return static_cast<std::size_t>((*duration_s + 1) * kWaveformSampleRate * 4 * 1.25);
}

Result<WaveformResult> waveform_of(const AppHandle& app, const std::string& path, std::optional<std::uint32_t> track,
                                   std::uint32_t buckets, const std::optional<files::FileStamp>& shown) {
  auto analysed = cached_analysis(app, path, shown);
  if (!analysed) return err(media::analysis_error_key(analysed.error()));
  const media::MediaInfo& info = analysed->info;
  // Checked before ffmpeg runs, so a silent file gets its own message instead of the general
  // failure.
  if (!media::has_audio_stream(info)) return err("task.error.no_audio");
  // `analysed` must outlive this run, as it keeps open the file that ffmpeg reads.
  auto samples = ffmpeg::run_ffmpeg_preview(kWaveformLimit, app, waveform_args(analysed->file->tool_input(), track),
                                            waveform_stdout_reserve(info.duration_s));
  if (!samples) return err("ui.wave.failed");
  WaveformResult result;
  result.duration_s = info.duration_s.value_or(0.0);
  result.peaks = normalized_peaks_le(*samples, clamp_waveform_buckets(buckets));
  return result;
}

}  // namespace brova::playback
