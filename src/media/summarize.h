#pragma once
// Turns ffprobe's report of one file into its MediaInfo, or refuses the file
// as not media, a still image, or an unreadable report.
#include <optional>
#include <string_view>

#include "core/result.h"
#include "media/analysis_error.h"
#include "media/media_info.h"
#include "media/probe_records.h"

namespace brova::media {

// The whole standard output of the ffprobe run, already decoded as text.
Result<MediaInfo, AnalysisError> summarize_media(std::string_view probe_output);
// The same, of that output already parsed.
Result<MediaInfo, AnalysisError> summarize_probe_document(const json::Value& probe_document);

StreamInfo classify_streams(const RawStream& raw);

// "num/den" to a rate; null for no text, no slash, unreadable or non-positive sides.
std::optional<double> parse_frame_rate(const std::optional<std::string>& text);

// Number readings of ffprobe's texts. Decimal: digits with one optional
// leading "+", fitting the width. Floating: a plain decimal double, or the
// words for infinity and not-a-number in any case; no blanks.
std::optional<std::uint64_t> read_decimal_u64(std::string_view text);
std::optional<std::uint32_t> read_decimal_u32(std::string_view text);
std::optional<double> read_floating(std::string_view text);

}  // namespace brova::media
