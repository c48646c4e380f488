#pragma once
// Reading tool listings (packet lines, framecrc lines, time bases): lines,
// fields and whole-text numbers, no locale, no partial parses.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace brova::tasks {

// The parts of `text` between separators (one part when there is none).
std::vector<std::string_view> split_at(std::string_view text, char separator);
// The lines of `text` split at "\n", a "\r" before it removed.
std::vector<std::string_view> text_lines(std::string_view text);

// Ascending IEEE total order (NaNs at the ends, -0 before +0).
bool total_order_less(double a, double b);

// Without leading and trailing Unicode white space (UTF-8).
std::string_view trim_white_space(std::string_view text);

// A decimal integer with an optional leading "+" or "-"; none on overflow,
// an empty text, a lone sign or any other character.
std::optional<std::int64_t> parse_signed(std::string_view text);
// A decimal integer with an optional leading "+".
std::optional<std::uint64_t> parse_unsigned(std::string_view text);
// A decimal floating-point number with an optional sign ("inf" and "nan"
// included).
std::optional<double> parse_float(std::string_view text);

}  // namespace brova::tasks
