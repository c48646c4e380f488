#pragma once
// The loudness outline of one sound track: ffmpeg decodes it to mono 32-bit
// float samples at 4000 per second on standard output, laid on the file's
// time line by their timestamps, and the samples are reduced to at most a
// given number of peaks between 0 and 1.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "core/result.h"
#include "files/file_stamp.h"
#include "files/tool_input.h"

namespace brova::playback {

inline constexpr std::uint32_t kWaveformSampleRate = 4000;

// `track` counts sound streams only: 0 is the file's first sound stream.
std::vector<std::string> waveform_args(const files::ToolInput& input, std::optional<std::uint32_t> track);

std::vector<float> normalized_peaks(std::span<const float> samples, std::size_t buckets);

// The same over ffmpeg's raw output read in place (little-endian f32; a
// trailing partial sample is ignored), so the decoded track is never copied.
std::vector<float> normalized_peaks_le(std::string_view f32le_bytes, std::size_t buckets);

struct WaveformResult {
  double duration_s = 0;
  std::vector<float> peaks;
};

std::string serialize_waveform_result(WaveformResult result);

// The bucket count the waveform command uses: 16 to 4000.
std::uint32_t clamp_waveform_buckets(std::uint32_t requested);

inline constexpr std::chrono::seconds kWaveformLimit{60};

// The standard-output bytes reserved for decoding a track this long: a
// quarter more than its samples (the analysed duration is not exact), none
// when the duration is unknown or implausible. An hour is 57.6 MB: growing
// by doubling instead would touch almost twice that.
std::size_t waveform_stdout_reserve(std::optional<double> duration_s);

// The body of the waveform command: the chosen track's peaks and the
// analysed duration (0 when unknown). Fails with a locale key: the
// analysis's, "task.error.no_audio" or "ui.wave.failed".
Result<WaveformResult> waveform_of(const AppHandle& app, const std::string& path,
                                   std::optional<std::uint32_t> track, std::uint32_t buckets,
                                   const std::optional<files::FileStamp>& shown = std::nullopt);

}  // namespace brova::playback
