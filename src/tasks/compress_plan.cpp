/*
 * Works out how a video can meet a target size. plan_compress turns bytes and seconds into a bit
 * budget, takes out the sound's share and picks the first picture size and frame rate that get
 * enough bits per pixel. plan_quality grades such a plan; fit_quality joins the two for a given
 * length, but first grades it good if a plain stream copy would fit. trim_fit_search calls
 * fit_quality over and over to find the longest length for a grade. No state is kept between
 * calls, and rates are in bits per second.
 */
#include "tasks/compress_plan.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "tasks/job_args.h"
#include "tasks/video_bitrate.h"

namespace brova::tasks {
namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
constexpr double kLargestSide = 4096;
constexpr double kCopyHeadroom = 0.95;

struct Candidate {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double fps = 0;
};

struct DisplaySize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Casting a negative, NaN or too large double to an integer is undefined, so these become 0, 0 and
// the maximum; the upper bound is 2^64.
std::uint64_t saturating_u64(double value) {
  if (!(value >= 0)) return 0;
  if (value >= 18446744073709551616.0) return kU64Max;
  return static_cast<std::uint64_t>(value);
}

DisplaySize display_size(const media::VideoInfo& video) {
  if (video.rotation % 180 == 90) return {video.height, video.width};
  return {video.width, video.height};
}

// Both sides of a scaled picture stay even: 2 × round(side × ratio / 2).
std::uint32_t even_side(std::uint32_t side, double ratio) {
  // 1920 at a ratio of 480/1080 is 853.3; half of that rounds to 427, so the side becomes 854. A
  // result of zero is lifted to 2.
  const double half = std::clamp(std::round(side * ratio * 0.5), 0.0, 4294967295.0);
  const auto doubled = std::min<std::uint64_t>(static_cast<std::uint64_t>(half) * 2, 0xFFFF'FFFFull);
  return doubled < 3 ? 2 : static_cast<std::uint32_t>(doubled);
}

// The frame rate at most 30 that divides the source rate, snapped to a
// standard rate within 1 %.
double reduced_fps(double fps) {
  // Dividing by a whole number keeps the frames evenly spaced: 50 / 2 = 25, while 144 / 5 = 28.8
  // is near no standard rate and stays.
  const double reduced = fps / std::ceil(fps / 30);
  constexpr std::array<double, 5> kStandard = {24000.0 / 1001, 24, 25, 30000.0 / 1001, 30};
  std::optional<double> best;
  double best_distance = 0;
  for (double rate : kStandard) {
    const double distance = std::fabs(reduced - rate) / rate;
    // 29.97 and 30 lie within 1 % of each other, so the nearest rate must win, not the first
    // match.
    if (distance < 0.01 && (!best || distance < best_distance)) {
      best = rate;
      best_distance = distance;
    }
  }
  return best.value_or(reduced);
}

double bits_per_pixel(std::uint64_t video_bitrate, double width, double height, double fps) {
  return static_cast<double>(video_bitrate) / (width * height * fps);
}

std::uint64_t audio_rate(const media::StreamInfo& audio, std::uint64_t budget) {
  // A known source rate is held between 64k and this ceiling, and an unknown one takes the
  // ceiling: 256k under a 3 Mbit/s budget becomes 128k.
  const std::uint64_t ceiling = budget < 1'000'000 ? 96'000 : 128'000;
  if (!audio.bit_rate) return ceiling;
  if (*audio.bit_rate < 64'000) return 64'000;
  return std::min(*audio.bit_rate, ceiling);
}

// The order is the preference, as the caller takes the first entry that gets enough bits.
// 2560×1440 at 60 lists full size, 1080 lines at 60, full size at 30, then 1080, 720, 480 and 360
// lines at 30.
std::vector<Candidate> candidates(std::uint32_t w0, std::uint32_t h0, double fps) {
  std::vector<Candidate> list{{w0, h0, fps}};
  const double shorter = std::min(w0, h0);
  // A rate above 30 by no more than its frames' rounded times make it read
  // (an MP4 copied out of Matroska's milliseconds reads 30.0006) is 30:
  // only a truly higher rate is reduced.
  const bool high_rate = fps > 30 * 1.005;
  const double reduced = high_rate ? reduced_fps(fps) : fps;
  if (high_rate && shorter > 1080) list.push_back({even_side(w0, 1080 / shorter), even_side(h0, 1080 / shorter), fps});
  if (high_rate) list.push_back({w0, h0, reduced});
  for (double lines : {1080.0, 720.0, 480.0, 360.0})
    if (lines < shorter) list.push_back({even_side(w0, lines / shorter), even_side(h0, lines / shorter), reduced});
  return list;
}

// Bits per second of a stream copy, when the analysis tells.
std::optional<double> copy_rate(const media::MediaInfo& info) {
  if (info.bit_rate) return static_cast<double>(*info.bit_rate);
  if (info.duration_s && *info.duration_s > 0) return static_cast<double>(info.size_bytes) * 8 / *info.duration_s;
  return std::nullopt;
}

double hundredths_down(double seconds) { return std::floor(seconds * 100) / 100; }

// The longest length up to `whole` that passes `fits`, by halving.
template <class Fits>
double longest_fitting(double whole, Fits fits) {
  if (fits(whole)) return whole;
  if (whole <= 0.005) return 0;
  // `lo` is 0 or a length that passed and `hi` one that failed, so the answer comes from the
  // passing side. Halving finds the longest length only if `fits` does not turn true again beyond
  // its first failure.
  double lo = 0;
  double hi = whole;
  do {
    const double mid = (lo + hi) * 0.5;
    if (fits(mid)) lo = mid;
    else hi = mid;
  } while (hi - lo > 0.005);
  return hundredths_down(lo);
}

}  // namespace

ffmpeg::Args compressed_sound_args(const CompressPlan& plan, const std::vector<const media::StreamInfo*>& tracks) {
  if (tracks.empty()) return {};
  ffmpeg::Args args = {"-c:a", "aac", "-b:a", fmt::format("{}k", plan.audio_bitrate / 1000)};
  for (std::size_t j = 0; j < tracks.size(); ++j)
    if (tracks[j]->audio && tracks[j]->audio->channels > 2) append_args(args, {fmt::format("-ac:a:{}", j), "2"});
  return args;
}

Result<CompressPlan, TaskError> plan_compress(const media::MediaInfo& info, double duration, std::uint64_t target) {
  const auto* picture = media::picture_stream(info);
  if (!picture) return Err{task_error(TaskErrorKind::no_video)};
  if (!(duration > 0) || !std::isfinite(duration)) return Err{task_error(TaskErrorKind::unknown_duration)};

  // The factor holds back 5 %: 10,000,000 bytes over 60 s give 1,266,666 bits per second, not
  // 1,333,333.
  const std::uint64_t budget = saturating_u64(static_cast<double>(target) * 8 / duration * 0.95);
  CompressPlan plan;
  const auto* audio = media::preferred_audio_stream(info);
  plan.has_audio = audio != nullptr;
  plan.audio_bitrate = audio ? audio_rate(*audio, budget) : 0;
  plan.audio_tracks = static_cast<std::uint32_t>(media::audio_stream_count(info));
  // Each track is charged the same rate because compressed_sound_args encodes them all at it. Two
  // tracks at 128k leave 1,010,666 of 1,266,666 for the picture; if sound uses up the budget, the
  // picture gets 0 and the plan ends as impossible.
  const std::uint64_t sound_rate = plan.audio_bitrate * plan.audio_tracks;
  plan.video_bitrate = budget > sound_rate ? budget - sound_rate : 0;

  const auto display = display_size(*picture->video);
  std::uint32_t w0 = display.width;
  std::uint32_t h0 = display.height;
  // 7680×4320 becomes 4096×2304 here, and that already counts as resized below, even if the first
  // candidate wins.
  if (const auto longer = std::max(w0, h0); longer > kLargestSide) {
    const double ratio = kLargestSide / longer;
    w0 = even_side(display.width, ratio);
    h0 = even_side(display.height, ratio);
  }
  const double fps = encode_fps(*picture->video);
  const auto list = candidates(w0, h0, fps);

  const Candidate* chosen = nullptr;
  for (const auto& c : list) {
    // At 1,138,666 bits per second and 30 fps, 1920×1080 gets 0.018 and 1280×720 gets 0.041, both
    // under 0.06; 854×480 gets 0.093 and is chosen.
    const double threshold = std::min(c.width, c.height) > 1080 ? 0.1 : 0.06;
    if (bits_per_pixel(plan.video_bitrate, c.width, c.height, c.fps) >= threshold) {
      chosen = &c;
      break;
    }
  }
  if (!chosen) {
    const auto& last = list.back();
    // The last candidate is still accepted down to 0.03. The negated test also refuses a NaN
    // ratio.
    if (!(bits_per_pixel(plan.video_bitrate, last.width, last.height, last.fps) >= 0.03))
      return Err{task_error(TaskErrorKind::impossible)};
    chosen = &last;
  }
  plan.width = chosen->width;
  plan.height = chosen->height;
  plan.fps = chosen->fps;
  plan.fps_reduced = fps > chosen->fps;
  // Compared with the displayed size, so a rotation alone is no resize.
  plan.resized = chosen->width != display.width || chosen->height != display.height;
  return plan;
}

QualityEstimate plan_quality(const media::MediaInfo& info, const CompressPlan& plan) {
  const double bpp = bits_per_pixel(plan.video_bitrate, plan.width, plan.height, plan.fps);
  const auto shorter = std::min(plan.width, plan.height);
  std::uint32_t display_shorter = 0;
  if (const auto* picture = media::picture_stream(info)) {
    const auto display = display_size(*picture->video);
    display_shorter = std::min(display.width, display.height);
  }
  // Lines above 1080 are not missed: 2160 reduced to 1080 is not marked down for resolution, while
  // 1080 reduced to 720 is acceptable at best.
  const auto matters = std::min<std::uint32_t>(display_shorter, 1080);
  using enum QualityLevel;
  if (shorter < matters) {
    if (shorter <= 480) return {noticeable, QualityReason::resolution};
    if (bpp < 0.06) return {noticeable, QualityReason::bitrate};
    return {acceptable, QualityReason::resolution};
  }
  if (bpp < 0.06) return {noticeable, QualityReason::bitrate};
  if (plan.fps_reduced) return {acceptable, QualityReason::fps};
  if (bpp < 0.1) return {acceptable, QualityReason::bitrate};
  return {good, std::nullopt};
}

std::optional<ffmpeg::RateReduction> rate_reduction(const media::VideoInfo& video, const CompressPlan& plan) {
  if (!plan.fps_reduced) return std::nullopt;
  return ffmpeg::RateReduction{encode_fps(video), plan.fps};
}

QualityLevel fit_quality(const media::MediaInfo& info, double seconds, std::uint64_t target) {
  // Compares bytes: a 10,000,000 byte target keeps 9,500,000, which at 4 Mbit/s (500,000 bytes per
  // second) holds a copy of up to 19 s.
  if (const auto rate = copy_rate(info); rate && static_cast<double>(target) * kCopyHeadroom >= *rate * seconds * 0.125)
    return QualityLevel::good;
  auto plan = plan_compress(info, seconds, target);
  if (!plan) return QualityLevel::noticeable;
  return plan_quality(info, *plan).quality;
}

Result<TrimFitLengths, TaskError> trim_fit_search(const media::MediaInfo& info, std::uint64_t target) {
  // Checked before the search, because fit_quality turns a plan's error into a grade and the
  // reason would be lost.
  if (!media::picture_stream(info)) return Err{task_error(TaskErrorKind::no_video)};
  if (!info.duration_s || !(*info.duration_s > 0) || !std::isfinite(*info.duration_s))
    return Err{task_error(TaskErrorKind::unknown_duration)};
  const double whole = *info.duration_s;

  TrimFitLengths fit;
  const double rate = info.bit_rate ? static_cast<double>(*info.bit_rate) : info.size_bytes * 8.0 / whole;
  const double copy = static_cast<double>(target) * kCopyHeadroom * 8 / rate;
  // A zero rate makes the quotient infinite, or NaN if the target is zero too; both end as the
  // whole length.
  fit.copy_s = hundredths_down(std::isnan(copy) ? whole : std::min(copy, whole));
  fit.good_s = longest_fitting(whole, [&](double t) { return fit_quality(info, t, target) == QualityLevel::good; });
  fit.acceptable_s =
      longest_fitting(whole, [&](double t) { return fit_quality(info, t, target) != QualityLevel::noticeable; });
  return fit;
}

std::string_view quality_level_name(QualityLevel level) {
  // The last level leaves the switch for the shared return, so a value outside the enum still gets
  // a name.
  switch (level) {
    case QualityLevel::good: return "good";
    case QualityLevel::acceptable: return "acceptable";
    case QualityLevel::noticeable: break;
  }
  return "noticeable";
}

std::string_view quality_reason_name(QualityReason reason) {
  switch (reason) {
    case QualityReason::resolution: return "resolution";
    case QualityReason::fps: return "fps";
    case QualityReason::bitrate: break;
  }
  return "bitrate";
}

json::Value quality_estimate_json(const QualityEstimate& estimate) {
  // Without a reason the key is still written, holding the default-built value.
  json::Value reason;
  if (estimate.reason) reason = json::Value(quality_reason_name(*estimate.reason));
  return json::Value::object({{"quality", quality_level_name(estimate.quality)}, {"reason", std::move(reason)}});
}

json::Value trim_fit_json(const TrimFit& fit) {
  return json::Value::object({{"good_s", fit.good_s},
                              {"acceptable_s", fit.acceptable_s},
                              {"copy_s", fit.copy_s},
                              {"size_bytes", fit.size_bytes},
                              {"discord", fit.discord}});
}

}  // namespace brova::tasks
