/*
 * Splits text into fields and lines and turns whole pieces of it into numbers. The parsers pass
 * their text through without_plus, then std::from_chars must consume all that is left, so bad
 * input gives nullopt and not a partial value. They trim nothing: " 5" is refused unless
 * trim_white_space ran first. The views returned point into the caller's text, which must outlive
 * them.
 */
#include "tasks/smart_numbers.h"

#include <array>
#include <bit>
#include <charconv>

namespace brova::tasks {
namespace {

// Length of the white-space character at the front of `text` (0 if none).
std::size_t leading_space(std::string_view text) {
  if (text.empty()) return 0;
  unsigned char c = static_cast<unsigned char>(text[0]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
  // U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
  static constexpr std::array<std::string_view, 19> kWide = {
      "\xc2\x85",     "\xc2\xa0",     "\xe1\x9a\x80", "\xe2\x80\x80", "\xe2\x80\x81",
      "\xe2\x80\x82", "\xe2\x80\x83", "\xe2\x80\x84", "\xe2\x80\x85", "\xe2\x80\x86",
      "\xe2\x80\x87", "\xe2\x80\x88", "\xe2\x80\x89", "\xe2\x80\x8a", "\xe2\x80\xa8",
      "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe3\x80\x80"};
  for (auto space : kWide)
    if (text.starts_with(space)) return space.size();
  return 0;
}

// Length of the white-space character at the end of `text` (0 if none).
std::size_t trailing_space(std::string_view text) {
  for (std::size_t width = 1; width <= 3 && width <= text.size(); ++width) {
    std::string_view tail = text.substr(text.size() - width);
    // The match must fill the whole tail: in " b" the space is 1 byte of 2, so it stays.
    if (leading_space(tail) == width) return width;
  }
  return 0;
}

template <class T>
std::optional<T> parse_whole(std::string_view text) {
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Drops one leading "+" that is followed by a digit (from_chars takes none).
std::optional<std::string_view> without_plus(std::string_view text) {
  if (!text.starts_with('+')) return text;
  text.remove_prefix(1);
  // Only a second sign is refused here, so "+-5" fails while "+inf" goes on to from_chars.
  if (text.empty() || text[0] == '-' || text[0] == '+') return std::nullopt;
  return text;
}

}  // namespace

std::vector<std::string_view> split_at(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t from = 0;;) {
    std::size_t at = text.find(separator, from);
    parts.push_back(text.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
    if (at == std::string_view::npos) return parts;
    // After a final separator this equals text.size(), which find and substr accept: "a," gives
    // "a" and "".
    from = at + 1;
  }
}

std::vector<std::string_view> text_lines(std::string_view text) {
  auto lines = split_at(text, '\n');
  for (auto& line : lines)
    if (line.ends_with('\r')) line.remove_suffix(1);
  return lines;
}

bool total_order_less(double a, double b) {
  auto key = [](double value) {
    auto bits = std::bit_cast<std::int64_t>(value);
    // For a negative value the shifts give a mask of all bits but the sign, so larger magnitudes
    // get smaller keys; other values keep their bits. -0 becomes -1 and +0 stays 0, which puts -0
    // first.
    return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
  };
  return key(a) < key(b);
}

// Takes off one whole character per round, so a text of nothing but white space ends empty.
std::string_view trim_white_space(std::string_view text) {
  while (std::size_t n = leading_space(text)) text.remove_prefix(n);
  while (std::size_t n = trailing_space(text)) text.remove_suffix(n);
  return text;
}

std::optional<std::int64_t> parse_signed(std::string_view text) {
  auto digits = without_plus(text);
  if (!digits || digits->empty()) return std::nullopt;
  return parse_whole<std::int64_t>(*digits);
}

std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  auto digits = without_plus(text);
  if (!digits || digits->empty() || (*digits)[0] == '-') return std::nullopt;
  return parse_whole<std::uint64_t>(*digits);
}

std::optional<double> parse_float(std::string_view text) {
  auto digits = without_plus(text);
  if (!digits || digits->empty()) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(digits->data(), digits->data() + digits->size(), value);
  // A value out of range, such as "1e999", gives none and not infinity.
  if (ec != std::errc() || end != digits->data() + digits->size()) return std::nullopt;
  return value;
}

}  // namespace brova::tasks
