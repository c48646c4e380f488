#include "support/av_sync.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <numbers>
#include <set>
#include <sstream>
#include <string>

#include <fmt/format.h>

#include "support/files.h"

namespace brova::testing {
namespace {

namespace fs = std::filesystem;

constexpr double kBeepLength = 0.03;
constexpr double kWindow = 0.1;
constexpr double kClearMatch = 0.6;  // normalised correlation a match must reach
constexpr int kStampBits = 14;

// The sweep of generate.sh: 500 to 3000 Hz over 30 ms.
std::vector<float> beep_template() {
  std::vector<float> beep(static_cast<std::size_t>(kBeepLength * kSyncRate));
  for (std::size_t i = 0; i < beep.size(); ++i) {
    const double t = static_cast<double>(i) / kSyncRate;
    beep[i] = static_cast<float>(std::sin(2 * std::numbers::pi * (500 * t + 41666.6667 * t * t)));
  }
  return beep;
}

std::ptrdiff_t sample_at(double seconds) { return std::lround(seconds * kSyncRate); }

// The offset in [from, to] of `haystack` where `needle` correlates best
// (normalised), with its score; the offsets are clamped to the haystack.
struct Match {
  std::ptrdiff_t at = 0;
  double score = -1;
};
Match best_match(const std::vector<float>& needle, const std::vector<float>& haystack, std::ptrdiff_t from,
                 std::ptrdiff_t to) {
  const auto size = static_cast<std::ptrdiff_t>(needle.size());
  from = std::max<std::ptrdiff_t>(from, 0);
  to = std::min<std::ptrdiff_t>(to, static_cast<std::ptrdiff_t>(haystack.size()) - size);
  double needle_power = 0;
  for (float v : needle) needle_power += double(v) * v;
  Match best;
  if (to < from || needle_power <= 0) return best;
  double power = 0;
  for (std::ptrdiff_t i = from; i < from + size; ++i) power += double(haystack[i]) * haystack[i];
  for (std::ptrdiff_t at = from; at <= to; ++at) {
    if (at > from) {
      power += double(haystack[at + size - 1]) * haystack[at + size - 1] - double(haystack[at - 1]) * haystack[at - 1];
    }
    double sum = 0;
    for (std::ptrdiff_t i = 0; i < size; ++i) sum += double(needle[i]) * haystack[at + i];
    const double score = power > 1e-9 ? sum / std::sqrt(needle_power * power) : 0;
    if (score > best.score) best = {at, score};
  }
  return best;
}

// The samples [from, to) of `sound` below 4 kHz (zero outside the sound),
// by a linear-phase filter that moves nothing in time. Lossy codecs keep the
// waveform there, beep and noise alike; above it, at the bit rates a
// compression picks, they keep only the level (AAC fills bands of noise with
// noise of its own), and a half-sample offset at this rate already halves
// the match of the top octave.
std::vector<float> low_passed(const std::vector<float>& sound, std::ptrdiff_t from, std::ptrdiff_t to) {
  constexpr int kHalf = 32;
  static const std::vector<double> taps = [] {
    constexpr double kCutoff = 4000.0 / kSyncRate;  // cycles per sample
    std::vector<double> made(2 * kHalf + 1);
    for (int i = -kHalf; i <= kHalf; ++i) {
      const double x = 2 * std::numbers::pi * kCutoff * i;
      const double ideal = i == 0 ? 2 * kCutoff : std::sin(x) / (std::numbers::pi * i);
      const double blackman = 0.42 + 0.5 * std::cos(std::numbers::pi * i / kHalf) +
                              0.08 * std::cos(2 * std::numbers::pi * i / kHalf);
      made[i + kHalf] = ideal * blackman;
    }
    return made;
  }();
  const auto size = static_cast<std::ptrdiff_t>(sound.size());
  std::vector<float> out(static_cast<std::size_t>(std::max<std::ptrdiff_t>(to - from, 0)));
  for (std::ptrdiff_t n = from; n < to; ++n) {
    double sum = 0;
    for (std::ptrdiff_t k = std::max(n - kHalf, std::ptrdiff_t{0}); k <= std::min(n + kHalf, size - 1); ++k)
      sum += taps[k - n + kHalf] * sound[k];
    out[n - from] = static_cast<float>(sum);
  }
  return out;
}

// How many streams of `type` ("v" or "a") `file` has.
int stream_count(const ffmpeg::FfmpegRunner& runner, const fs::path& file, const char* type) {
  const ffmpeg::ToolArgs args = {"-v", "error", "-select_streams", type, "-show_entries", "stream=index",
                                 "-of", "csv=p=0", file.string()};
  auto run = ffmpeg::run_process({std::chrono::seconds(60), runner, "ffprobe", args});
  if (!run.ok() || run->exit_code != 0) return 0;
  // An MPEG-TS file lists each stream again under its program, and a blank
  // line for a program without such a stream.
  std::istringstream lines(run->stdout_bytes);
  std::set<std::string> indexes;
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) indexes.insert(line);
  return static_cast<int>(indexes.size());
}

// A sound stream as a player plays it, at its timestamps (silence in any
// stretch without packets longer than `placing`), mono at kSyncRate.
ffmpeg::ToolArgs sound_output_args(int stream, const std::string& target, double placing) {
  return {"-map", fmt::format("0:a:{}", stream), "-af",
          fmt::format("aresample=async=1:min_hard_comp={}:first_pts=0", placing), "-ac", "1", "-ar",
          std::to_string(kSyncRate), "-f", "f32le", target};
}

std::vector<float> floats_of(const std::string& bytes) {
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

}  // namespace

std::optional<AvTimeline> read_av_timeline(const ffmpeg::FfmpegRunner& runner, const fs::path& file,
                                           const fs::path& scratch, const std::string& turn_back,
                                           double sound_placing) {
  const bool picture = stream_count(runner, file, "v") > 0;
  const int sounds = stream_count(runner, file, "a");
  const fs::path listing = scratch / (file.filename().string() + ".frames.txt");
  const fs::path barcodes = scratch / (file.filename().string() + ".barcodes.gray");
  ffmpeg::ToolArgs args = {"-hide_banner", "-nostdin", "-v", "error", "-y", "-i", file.string()};
  if (picture) {
    // The barcode strip (bottom 16 of 120 rows, 14 blocks of 11 of 160
    // columns from column 3) shrunk to one grey value per block.
    const std::string filter = (turn_back.empty() ? "" : turn_back + ",") +
                               "signalstats,metadata=print:key=lavfi.signalstats.YAVG:file=" + listing.string() +
                               ",crop=iw*154/160:ih*16/120:iw*3/160:ih*104/120,scale=" +
                               std::to_string(kStampBits) + ":1:flags=area,format=gray";
    args.insert(args.end(), {"-map", "0:v:0", "-vf", filter, "-fps_mode", "passthrough", "-f", "rawvideo",
                             "-y", barcodes.string()});
  }
  std::vector<fs::path> more;
  for (int k = 1; k < sounds; ++k) {
    more.push_back(scratch / fmt::format("{}.sound{}.f32", file.filename().string(), k));
    const auto output = sound_output_args(k, more.back().string(), sound_placing);
    args.insert(args.end(), output.begin(), output.end());
  }
  if (sounds > 0) {
    const auto output = sound_output_args(0, "pipe:1", sound_placing);
    args.insert(args.end(), output.begin(), output.end());
  }
  auto run = ffmpeg::run_process({std::chrono::seconds(120), runner, "ffmpeg", args});
  if (!run.ok() || run->exit_code != 0) return std::nullopt;

  AvTimeline timeline;
  timeline.sound = floats_of(run->stdout_bytes);
  for (const fs::path& track : more) {
    timeline.more_sounds.push_back(floats_of(read_file(track)));
    fs::remove(track);
  }
  if (picture) {
    // "frame:0 pts:0 pts_time:0" then "lavfi.signalstats.YAVG=16.3".
    std::istringstream lines(read_file(listing));
    std::string line;
    double time = NAN;
    while (std::getline(lines, line)) {
      if (auto at = line.find("pts_time:"); at != std::string::npos) {
        time = std::stod(line.substr(at + 9));
        timeline.frames.push_back(time);
      } else if (auto value = line.find("YAVG="); value != std::string::npos && std::stod(line.substr(value + 5)) > 190) {
        timeline.flashes.push_back(time);
      }
    }
    fs::remove(listing);
    const std::string bars = read_file(barcodes);
    for (std::size_t at = 0; at + kStampBits <= bars.size(); at += kStampBits) {
      int stamp = 0;
      for (int bit = 0; bit < kStampBits; ++bit)
        if (static_cast<unsigned char>(bars[at + bit]) >= 128) stamp |= 1 << bit;
      timeline.stamps.push_back(stamp);
    }
    fs::remove(barcodes);
  }
  return timeline;
}

std::optional<double> find_beep(const std::vector<float>& sound, double near, double reach) {
  static const std::vector<float> beep = beep_template();
  const Match match = best_match(beep, sound, sample_at(near - reach), sample_at(near + reach));
  if (match.score < kClearMatch) return std::nullopt;
  return static_cast<double>(match.at) / kSyncRate;
}

std::optional<double> sound_lag(const std::vector<float>& output, double out_time, const std::vector<float>& source,
                                double source_time, double reach) {
  const std::ptrdiff_t start = sample_at(out_time);
  const auto length = static_cast<std::ptrdiff_t>(kWindow * kSyncRate);
  if (start < 0 || start + length > static_cast<std::ptrdiff_t>(output.size())) return std::nullopt;
  const std::vector<float> stretch = low_passed(output, start, start + length);
  const std::ptrdiff_t from = std::max<std::ptrdiff_t>(sample_at(source_time - reach), 0);
  const std::ptrdiff_t to = std::min(sample_at(source_time + reach) + length, static_cast<std::ptrdiff_t>(source.size()));
  const std::vector<float> searched = low_passed(source, from, to);
  const Match match = best_match(stretch, searched, 0, to - from - length);
  if (match.score < kClearMatch) return std::nullopt;
  // The output holds the source's sound from `match.at`: later there is earlier here.
  return source_time - static_cast<double>(from + match.at) / kSyncRate;
}

std::vector<std::optional<double>> beep_offsets(const AvTimeline& timeline) {
  std::vector<std::optional<double>> offsets;
  for (double flash : timeline.flashes) {
    auto beep = find_beep(timeline.sound, flash);
    offsets.push_back(beep ? std::optional(*beep - flash) : std::nullopt);
  }
  return offsets;
}

}  // namespace brova::testing
