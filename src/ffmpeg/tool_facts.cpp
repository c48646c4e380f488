/*
 * Turns one "ffmpeg -encoders" run into facts about the tool. learn_tool_facts reads the version
 * from the banner on standard error and the encoder names from the listing on standard output. The
 * library flags are settled first, because ffmpeg_encoder_name uses them to choose the name looked
 * up for open_h264.
 */
#include "ffmpeg/tool_facts.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace brova::ffmpeg {
namespace {

// Consumes the digits it reads, so the caller goes on right after them; on failure `text` is left
// as it was.
std::optional<int> read_number(std::string_view& text) {
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end == text.data()) return std::nullopt;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return value;
}

}  // namespace

std::optional<ToolVersion> parse_ffmpeg_version(std::string_view banner) {
  constexpr std::string_view kMark = "ffmpeg version ";
  auto at = banner.find(kMark);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = banner.substr(at + kMark.size());
  // Release tags such as "n6.1.1" lose their "n"; the capital "N" of a development build stays and
  // makes the number unreadable.
  if (rest.starts_with('n')) rest.remove_prefix(1);
  auto major = read_number(rest);
  if (!major) return std::nullopt;
  int minor = 0;
  if (rest.starts_with('.')) {
    rest.remove_prefix(1);
    // A dot without a number after it counts as minor 0.
    minor = read_number(rest).value_or(0);
  }
  return ToolVersion{*major, minor};
}

bool lists_encoder(std::string_view listing, std::string_view encoder) {
  // Lines look like " V....D libx264   libx264 H.264 / AVC ...".
  std::size_t start = 0;
  while (start < listing.size()) {
    auto end = listing.find('\n', start);
    if (end == std::string_view::npos) end = listing.size();
    std::string_view line = listing.substr(start, end - start);
    start = end + 1;
    auto skip_blanks = [&] {
      while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front()))) line.remove_prefix(1);
    };
    auto take_word = [&] {
      skip_blanks();
      std::size_t n = 0;
      while (n < line.size() && !std::isspace(static_cast<unsigned char>(line[n]))) ++n;
      std::string_view word = line.substr(0, n);
      line.remove_prefix(n);
      return word;
    };
    std::string_view flags = take_word();
    // Encoder lines open with a six-character flag word, so a heading such as "Encoders:" is
    // skipped. The name must match as a whole word: "libx264" does not match "libx264rgb".
    if (flags.size() != 6) continue;
    if (take_word() == encoder) return true;
  }
  return false;
}

ToolFacts learn_tool_facts(const FfmpegRunner& runner, std::chrono::nanoseconds limit) {
  ToolArgs args = {"-nostdin", "-encoders"};
  auto run = run_process(RunSpec{limit, runner, "ffmpeg", args, kStderrLimit});
  // These facts carry no listing, so may_have answers true for every encoder.
  if (!run || run->timed_out || run->exit_code != 0) return kCurrentFfmpeg;
  ToolFacts facts;
  facts.version = parse_ffmpeg_version(run->stderr_text);
  facts.has_libopenh264 = lists_encoder(run->stdout_bytes, "libopenh264");
  facts.has_libkvazaar = lists_encoder(run->stdout_bytes, "libkvazaar");
  std::array<bool, kVideoEncoders.size()> listed{};
  for (std::size_t i = 0; i < kVideoEncoders.size(); ++i) {
    // Without libopenh264, open_h264 is looked up as "libx264" and counts as listed when that is
    // there.
    listed[i] = lists_encoder(run->stdout_bytes, ffmpeg_encoder_name(kVideoEncoders[i], facts));
  }
  facts.listed_encoders = listed;
  return facts;
}

bool ToolFacts::may_have(VideoEncoder encoder) const {
  if (!listed_encoders) return true;
  const auto at = std::find(kVideoEncoders.begin(), kVideoEncoders.end(), encoder);
  return at != kVideoEncoders.end() && (*listed_encoders)[static_cast<std::size_t>(at - kVideoEncoders.begin())];
}

std::string_view ffmpeg_encoder_name(VideoEncoder encoder, const ToolFacts& facts) {
  if (encoder == VideoEncoder::open_h264) return facts.has_libopenh264 ? "libopenh264" : "libx264";
  return video_encoder_name(encoder);
}

}  // namespace brova::ffmpeg
