/*
 * Adds the Opus pre-skip to a description whose streams are already listed. read_opus_pre_skips
 * has ffprobe dump the audio streams' extradata, hex_dump_bytes turns each dump back into bytes,
 * and opus_pre_skip takes the figure from them. Results are matched to `info` by stream index, and
 * a step that fails is dropped without telling the caller.
 */
#include "media/opus_head.h"

#include <algorithm>

#include "core/hex_digit.h"
#include "ffmpeg/lossy_text.h"
#include "json/parse.h"
#include "json/record_reader.h"

namespace brova::media {
namespace {

bool is_opus(const StreamInfo& stream) { return stream.kind == StreamKind::audio && stream.codec == "opus"; }

}  // namespace

std::vector<std::uint8_t> hex_dump_bytes(std::string_view dump) {
  std::vector<std::uint8_t> bytes;
  while (!dump.empty()) {
    const auto line_end = dump.find('\n');
    std::string_view line = dump.substr(0, line_end);
    // A last line without a newline leaves the rest empty, which ends the loop.
    dump = line_end == std::string_view::npos ? std::string_view() : dump.substr(line_end + 1);
    const auto colon = line.find(": ");
    if (colon == std::string_view::npos) continue;
    // The groups end where two blanks set off the text column.
    std::string_view hex = line.substr(colon + 2);
    hex = hex.substr(0, hex.find("  "));
    // Holds the first digit of a pair until its second arrives, -1 when none is waiting: '4' then
    // 'f' gives 4 * 16 + 15 = 79, the letter O.
    int high = -1;
    for (char c : hex) {
      if (c == ' ') continue;
      const int digit = hex_digit(c);
      if (digit < 0) return {};
      if (high < 0) {
        high = digit;
      } else {
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + digit));
        high = -1;
      }
    }
    // An odd number of digits on a line discards the whole dump; the empty result then fails the
    // size test in opus_pre_skip.
    if (high >= 0) return {};
  }
  return bytes;
}

std::optional<std::uint16_t> opus_pre_skip(std::span<const std::uint8_t> header) {
  constexpr std::string_view kMagic = "OpusHead";
  // The size test has to come first: std::equal reads eight bytes of the header without a bound of
  // its own, and the next line reads bytes 10 and 11.
  if (header.size() < 19 || !std::equal(kMagic.begin(), kMagic.end(), header.begin())) return std::nullopt;
  // Bytes 0x38 0x01 give 56 + 256 = 312 samples.
  return static_cast<std::uint16_t>(header[10] | (header[11] << 8));
}

void read_opus_pre_skips(const ffmpeg::FfmpegRunner& runner, const files::ToolInput& input, MediaInfo& info,
                         std::chrono::nanoseconds limit) {
  if (std::none_of(info.streams.begin(), info.streams.end(), is_opus)) return;
  const std::vector<std::string> args{"-v", "error", "-select_streams", "a", "-show_entries",
                                      "stream=index,extradata", "-show_data", "-of", "json"};
  auto run = ffmpeg::run_probe(limit, runner, {args, input});
  if (!run || run->timed_out || run->exit_code != 0) return;
  auto document = json::parse(ffmpeg::lossy_utf8(run->stdout_bytes));
  const json::Value* streams = document && document->is_object() ? document->find("streams") : nullptr;
  if (!streams || !streams->is_array()) return;
  for (const json::Value& item : streams->as_array()) {
    const json::Value* index = item.is_object() ? item.find("index") : nullptr;
    const json::Value* extradata = item.is_object() ? item.find("extradata") : nullptr;
    if (!index || !extradata || !extradata->is_string()) continue;
    auto number = json::read_u32(*index);
    if (!number) continue;
    auto pre_skip = opus_pre_skip(hex_dump_bytes(extradata->as_string()));
    if (!pre_skip) continue;
    // The run selects audio streams of any codec, so the codec is tested again here.
    for (StreamInfo& stream : info.streams)
      if (stream.index == *number && is_opus(stream)) stream.pre_skip = *pre_skip;
  }
}

}  // namespace brova::media
