#include "tasks/smart_verify.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <span>

#include <fmt/format.h>

#include "ffmpeg/args.h"
#include "ffmpeg/sound_placing.h"
#include "tasks/job_args.h"
#include "tasks/smart_numbers.h"
#include "tasks/sound_match.h"

namespace brova::tasks {
namespace {

namespace fs = std::filesystem;
using ffmpeg::Args;
using ffmpeg::format_arg_number;

constexpr double kEps = kSmartCutEpsilon;
constexpr double kFrameMatch = 0.002;  // decoded and expected frame times agree
constexpr double kSeamMargin = 0.1;    // decoded run must reach this far around a seam
// A window is decoded from this long before its seam to this long after it:
// enough for the frames the seam's pictures lean on, not more to decode.
constexpr double kWindowBefore = 0.5;
constexpr double kWindowAfter = 0.5;

// How far the sound may start from where it should: one audio frame (the
// copy starts at a whole packet), as long as the longest common one.
constexpr double kSoundFrame = 2048.0 / 48000.0;
// How far the sound may end from where it should (at least).
constexpr double kSoundEnd = 0.05;
// The source's sound is decoded from this long before the cut's end, and
// the starts of both sounds this long (a sound that begins later than that
// after the cut start is not judged).
constexpr double kSoundEndWindow = 1.0;
constexpr double kSoundStartWindow = 1.0;
// The content check: samples at this rate; a stretch this long of the
// output, this far from where its sound starts (past a first frame decoded
// without its predecessor) or ends, looked for this far either side in the
// source's.
constexpr SoundLagSpec kLag;
constexpr int kSampleRate = kLag.rate;
constexpr double kStretch = kLag.stretch;
constexpr double kStretchInset = 0.1;
constexpr double kLagReach = kLag.reach;

struct DecodedStream {
  std::optional<std::pair<std::int64_t, std::int64_t>> time_base;
  std::vector<double> times;
  std::vector<double> ends;  // time plus duration of each frame
};

// The frame times of one stream of a framecrc text, in seconds.
DecodedStream read_framecrc(std::string_view text, std::uint64_t stream_number = 0) {
  DecodedStream stream;
  for (std::string_view line : text_lines(text)) {
    if (line.size() > 3 && line.starts_with("#tb ")) {
      std::string_view rest = line.substr(4);
      std::size_t colon = rest.find(':');
      if (colon == std::string_view::npos) continue;
      auto number = parse_unsigned(trim_white_space(rest.substr(0, colon)));
      auto time_base = parse_rational(rest.substr(colon + 1));
      if (number == stream_number && time_base) stream.time_base = time_base;
      continue;
    }
    if (line.starts_with('#')) continue;
    auto fields = split_at(line, ',');
    if (fields.size() < 3) continue;
    auto number = parse_unsigned(trim_white_space(fields[0]));
    auto pts = parse_signed(trim_white_space(fields[2]));
    if (number != stream_number || !pts || !stream.time_base) continue;
    const double unit = static_cast<double>(stream.time_base->first) / static_cast<double>(stream.time_base->second);
    const double time = static_cast<double>(*pts) * unit;
    stream.times.push_back(time);
    auto duration = fields.size() > 3 ? parse_signed(trim_white_space(fields[3])) : std::nullopt;
    stream.ends.push_back(time + static_cast<double>(duration.value_or(0)) * unit);
  }
  return stream;
}

// The check's start run also decodes the sound: the output's first frames
// and its last second, and the source's at the cut start and before the
// cut end, all at file times. Its streams, after the picture (stream 0):
enum SoundStream : std::uint64_t { output_start = 1, output_end, source_start, source_end };

// The four sound windows of the start run, in input order (inputs 1 to 4):
// the output's start and end, the source's around the cut's start and end.
// Seeks into the source count from its start, as the plan's times do.
struct SoundWindow {
  std::optional<double> seek;  // none: the output's own (start, or its end's last second)
  double length = 0;
  std::size_t samples() const { return static_cast<std::size_t>(std::ceil(length * kSampleRate)); }
};
std::array<SoundWindow, 4> sound_windows(const SmartCutPlan& plan) {
  const double start_from = std::max(0.0, plan.cut_start - kLagReach);
  const double end_from = std::max(0.0, std::max(plan.cut_start, plan.end - kSoundEndWindow) - kLagReach);
  return {SoundWindow{std::nullopt, kSoundStartWindow}, SoundWindow{std::nullopt, kSoundEndWindow},
          SoundWindow{start_from, plan.cut_start - start_from + kSoundStartWindow + kLagReach},
          SoundWindow{end_from, plan.end - end_from + 0.5}};
}

// The sound inputs of the start run (which reads the output `output` as
// input 0), the output options that map them into its framecrc text, and
// the output that writes their samples.
struct SoundCheckArgs {
  Args inputs;
  Args outputs;
  Args samples_output;
};
SoundCheckArgs sound_check_args(const fs::path& output, const SmartCutPlan& plan, const SoundCheck& sound) {
  const auto windows = sound_windows(plan);
  const std::string result = path_arg(output);
  const std::string source = path_arg(sound.source);
  Args inputs = {"-t", format_arg_number(windows[0].length), "-i", result,
                 "-sseof", format_arg_number(-windows[1].length), "-i", result};
  for (const SoundWindow& window : {windows[2], windows[3]}) {
    append_args(inputs, {"-ss", format_arg_number(*window.seek), "-t", format_arg_number(window.length), "-i", source});
  }
  // Every window at one rate in one channel, its samples laid by their
  // times from its first one (a stretch without packets stays silent, as
  // players play it), cut or padded to its length, one after the other:
  // where each begins in the samples is known.
  std::string graph;
  for (std::size_t i = 0; i < windows.size(); ++i) {
    graph += fmt::format("[{0}:a:0]asetpts=PTS-STARTPTS,{1},aformat=sample_fmts=s16:channel_layouts=mono,"
                         "apad=whole_len={2},atrim=end_sample={2}[w{0}];",
                         i + 1, ffmpeg::sound_by_time(0, kSampleRate), windows[i].samples());
  }
  graph += "[w1][w2][w3][w4]concat=n=4:v=0:a=1[samples]";
  append_args(inputs, {"-filter_complex", graph});
  Args outputs = {"-map", "1:a:0", "-map", "2:a:0", "-map", "3:a:0", "-map", "4:a:0", "-c:a", "pcm_s16le"};
  Args samples_output = {"-map", "[samples]", "-c:a", "pcm_s16le", "-f", "s16le", path_arg(sound.samples)};
  return {inputs, outputs, samples_output};
}

// Whether the output's sound near its start and its end is the source's of
// the same instant, by content.
bool sound_content_matches(std::string_view text, std::string_view bytes, const SmartCutPlan& plan, double base,
                           double tolerance) {
  const auto windows = sound_windows(plan);
  const std::vector<float> samples = s16le_samples(bytes);
  std::size_t total = 0;
  for (const auto& window : windows) total += window.samples();
  if (samples.size() != total) return false;
  std::array<std::span<const float>, 4> parts;
  std::size_t from = 0;
  for (std::size_t i = 0; i < windows.size(); ++i) {
    parts[i] = std::span<const float>(samples).subspan(from, windows[i].samples());
    from += windows[i].samples();
  }
  const double cut = plan.start_offset + plan.cut_start;
  auto first_time = [&](SoundStream stream) -> std::optional<double> {
    const DecodedStream decoded = read_framecrc(text, stream);
    if (decoded.times.empty()) return std::nullopt;
    return decoded.times.front();
  };
  const auto output_start = first_time(SoundStream::output_start);
  const auto output_end = first_time(SoundStream::output_end);
  const auto source_start = first_time(SoundStream::source_start);
  const auto source_end = first_time(SoundStream::source_end);
  if (output_start && source_start) {
    const double output_from = *output_start - base;
    const double at = std::max(output_from, 0.0) + kStretchInset;
    if (!sound_lag_at(parts[0], output_from, parts[2], *source_start - cut, at).in_step(tolerance)) return false;
  }
  if (output_end && source_end) {
    const double output_from = *output_end - base;
    const double at = std::min(output_from + kSoundEndWindow, plan.end - plan.cut_start) - kStretchInset - kStretch;
    if (at >= output_from && !sound_lag_at(parts[1], output_from, parts[3], *source_end - cut, at).in_step(tolerance)) {
      return false;
    }
  }
  return true;
}

// The longest of a stream's decoded frames: its codec's whole frame. The
// first alone can be shorter, cut at the start by the file's edit list.
double longest_frame(const DecodedStream& stream) {
  double longest = 0;
  for (std::size_t i = 0; i < stream.times.size(); ++i) longest = std::max(longest, stream.ends[i] - stream.times[i]);
  return longest;
}

// Whether the output's sound starts and ends where the source's sound over
// the cut does, measured from the output's first picture (`base`).
bool sound_matches(std::string_view text, const SmartCutPlan& plan, double base, std::string_view samples) {
  const DecodedStream source_start = read_framecrc(text, SoundStream::source_start);
  const DecodedStream output_start = read_framecrc(text, SoundStream::output_start);
  // The source has no sound near the cut start: nothing to compare with.
  if (source_start.times.empty()) return true;
  if (output_start.times.empty()) return false;
  const double cut = plan.start_offset + plan.cut_start;
  const double expected_start = std::max(0.0, source_start.times.front() - cut);
  const double frame = std::max(kSoundFrame, longest_frame(output_start));
  if (!(std::abs(output_start.times.front() - base - expected_start) <= frame + kFrameMatch)) return false;
  // Timestamps can be right over the wrong sound (a copy that kept packets
  // from before the cut): the content decides. A copy holds the source's
  // own samples, so any shift shows, and one audio frame is the most a
  // whole-packet cut may move them.
  const double one_frame = output_start.ends.front() - output_start.times.front();
  if (!samples.empty() &&
      !sound_content_matches(text, samples, plan, base, std::clamp(one_frame, 0.005, kSoundFrame) + kFrameMatch)) {
    return false;
  }

  const DecodedStream source_end = read_framecrc(text, SoundStream::source_end);
  const DecodedStream output_end = read_framecrc(text, SoundStream::output_end);
  if (source_end.ends.empty()) return true;  // the source's sound stops early: not judged
  if (output_end.ends.empty()) return false;
  const double end = plan.start_offset + plan.end;
  const double expected_end = std::min(*std::max_element(source_end.ends.begin(), source_end.ends.end()), end) - cut;
  const double output_end_time = *std::max_element(output_end.ends.begin(), output_end.ends.end()) - base;
  // A copy ends at a whole packet too: where the frames are long (sound at
  // 8 kHz), within one of them.
  return std::abs(output_end_time - expected_end) <= std::max(kSoundEnd, frame + kFrameMatch);
}

// The decoded times of one window against the expected frames and its seam.
bool window_matches(std::vector<double> decoded, double base, const std::vector<double>& expected, double seam,
                    double judged) {
  for (double& time : decoded) time -= base;
  std::erase_if(decoded, [&](double time) { return time < judged - kFrameMatch; });
  if (decoded.empty() || expected.empty()) return false;
  std::sort(decoded.begin(), decoded.end(), total_order_less);
  auto first = std::find_if(expected.begin(), expected.end(),
                            [&](double e) { return std::abs(e - decoded.front()) < kFrameMatch; });
  if (first == expected.end()) return false;
  const std::size_t j = static_cast<std::size_t>(first - expected.begin());
  if (expected.size() - j < decoded.size()) return false;
  for (std::size_t i = 0; i < decoded.size(); ++i)
    if (!(std::abs(expected[j + i] - decoded[i]) < kFrameMatch)) return false;
  if (!(decoded.front() <= std::max(seam - kSeamMargin, 0.0) + kEps)) return false;
  return decoded.back() >= std::min(seam + kSeamMargin, expected.back()) - kEps;
}

}  // namespace

std::vector<double> check_seams(const SmartCutPlan& plan) {
  std::vector<double> seams;
  if (plan.has_head()) seams.push_back(plan.copy_start - plan.cut_start);
  if (plan.has_tail) seams.push_back(plan.copy_end - plan.cut_start);
  if (seams.empty()) {
    seams.push_back(0.0);
    if (!plan.frames.empty() && plan.frames.back() > kEps) seams.push_back(plan.frames.back());
  }
  return seams;
}

bool seeks_between_key_frames(const fs::path& output) {
  const std::string ext = ffmpeg::lower_extension(output);
  return !ffmpeg::is_mp4_family(output) && ext != "mkv" && ext != "webm";
}

std::vector<CheckWindow> check_windows(const SmartCutPlan& plan, bool from_start) {
  std::vector<CheckWindow> windows;
  const double length = plan.end - plan.cut_start;
  for (double seam : check_seams(plan)) {
    const double start = std::max(seam - kWindowBefore, 0.0);
    const double end = std::min(seam + kWindowAfter, length);
    windows.push_back({from_start ? 0.0 : start, from_start ? end : end - start, start});
  }
  return windows;
}

std::optional<double> head_check_key_frame(const SmartCutPlan& plan) {
  if (!plan.has_head()) return std::nullopt;
  // A seek to the window's start lands on the last key frame at or before it.
  const double window_start = check_windows(plan).front().start;
  auto after = std::upper_bound(plan.frames.begin(), plan.frames.end(), window_start - kFrameMatch);
  if (after == plan.frames.begin()) return std::nullopt;
  const double frame = *std::prev(after);
  if (frame <= kEps) return std::nullopt;
  return frame;
}

std::optional<queue::JobSpec> smart_cut_check_job(const fs::path& output, const SmartCutPlan& plan,
                                                  const std::vector<fs::path>& check_files,
                                                  const ffmpeg::ToolFacts& facts,
                                                  const std::optional<SoundCheck>& sound_check) {
  const auto windows = check_windows(plan, seeks_between_key_frames(output));
  if (windows.empty() || check_files.size() < windows.size() + 1) return std::nullopt;
  const std::string input = path_arg(output);
  // One decoding run per part, side by side. Only frame times and decoding
  // errors are judged: the loop filter, which changes neither, is skipped;
  // the frames are passed on by reference, not copied into raw pictures.
  auto decoding = [&](Args part, const fs::path& check_file, const SoundCheckArgs& sound = {}) {
    Args args = {"-xerror", "-copyts", "-skip_loop_filter", "all", "-threads", "4"};
    append_args(args, part);
    append_args(args, {"-i", input});
    append_args(args, sound.inputs);
    // The framecrc text is the run's last output: the queue places it.
    append_args(args, sound.samples_output);
    append_args(args, {"-map", "0:v:0", "-fps_mode", "passthrough"});
    append_args(args, ffmpeg::enc_time_base_args(ffmpeg::EncTimeBase::demux, facts));
    append_args(args, {"-c:v", "wrapped_avframe"});
    append_args(args, sound.outputs);
    append_args(args, {"-f", "framecrc", path_arg(check_file)});
    return args;
  };
  const auto sound = sound_check ? sound_check_args(output, plan, *sound_check) : SoundCheckArgs{};
  queue::JobSpec job = job_spec(std::nullopt, decoding({"-t", "0.2"}, check_files[0], sound), check_files[0], false);
  for (std::size_t i = 0; i < windows.size(); ++i) {
    job.side_runs.push_back(
        {decoding({"-ss", format_arg_number(windows[i].start), "-t", format_arg_number(windows[i].length)},
                  check_files[i + 1]),
         windows[i].length});
  }
  return job;
}

bool verify_framecrc(const std::vector<std::string>& texts, const SmartCutPlan& plan, const fs::path& output,
                     bool with_sound, std::string_view samples) {
  const auto seams = check_seams(plan);
  const auto windows = check_windows(plan, seeks_between_key_frames(output));
  if (texts.size() < seams.size() + 1) return false;
  const DecodedStream start = read_framecrc(texts[0]);
  if (start.times.empty()) return false;
  const double base = *std::min_element(start.times.begin(), start.times.end());
  if (with_sound && !sound_matches(texts[0], plan, base, samples)) return false;
  for (std::size_t i = 0; i < seams.size(); ++i) {
    if (!window_matches(read_framecrc(texts[i + 1]).times, base, plan.frames, seams[i], windows[i].judged)) {
      return false;
    }
  }
  return true;
}

}  // namespace brova::tasks
