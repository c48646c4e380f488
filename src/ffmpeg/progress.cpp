/*
 * Turns the key=value lines of ffmpeg's progress output into events, from chunks that may be cut
 * anywhere. parse_progress_line joins a chunk to the unfinished line kept in the parser, and each
 * whole line then updates the remembered time or emits an event. Chunks of one run must therefore
 * go to the same parser in order. Text after the last newline waits for the next call.
 */
#include "ffmpeg/progress.h"

#include <charconv>

namespace brova::ffmpeg {
namespace {

// Length of the Unicode white-space character that starts at `text[i]`, 0 if none.
std::size_t space_at(std::string_view text, std::size_t i) {
  // Plain char may be signed, and bytes such as 0xC2 would then never match.
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D) ? 1 : 0;
  if (c == 0xC2 && i + 1 < text.size() && (b(i + 1) == 0x85 || b(i + 1) == 0xA0)) return 2;
  // Comes after the two-byte test, so a two-byte space at the very end is still found.
  if (i + 2 >= text.size()) return 0;
  unsigned c1 = b(i + 1), c2 = b(i + 2);
  if (c == 0xE1 && c1 == 0x9A && c2 == 0x80) return 3;                 // U+1680
  if (c == 0xE2 && c1 == 0x80 && (c2 <= 0x8A || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF))
    return 3;                                                          // U+2000..200A, 2028, 2029, 202F
  if (c == 0xE2 && c1 == 0x81 && c2 == 0x9F) return 3;                 // U+205F
  if (c == 0xE3 && c1 == 0x80 && c2 == 0x80) return 3;                 // U+3000
  return 0;
}

// Length of the white-space character that ends `text`, 0 if none.
std::size_t space_before_end(std::string_view text) {
  auto last = static_cast<unsigned char>(text.back());
  if (last < 0x80) return last == ' ' || (last >= 0x09 && last <= 0x0D) ? 1 : 0;
  // Tries each start near the end until a space beginning there reaches exactly to the end. The
  // caller must pass text that is not empty.
  for (std::size_t width = 1; width <= 3 && width <= text.size(); ++width) {
    std::size_t start = text.size() - width;
    if (space_at(text, start) == width) return width;
  }
  return 0;
}

std::string_view trim(std::string_view text) {
  while (!text.empty()) {
    std::size_t n = space_at(text, 0);
    if (n == 0) break;
    text.remove_prefix(n);
  }
  while (!text.empty()) {
    std::size_t n = space_before_end(text);
    if (n == 0) break;
    text.remove_suffix(n);
  }
  return text;
}

// An optional "+" or "-", then digits only, within the signed 64-bit range.
std::optional<std::int64_t> read_integer(std::string_view value) {
  // std::from_chars accepts a minus sign but no plus.
  if (value.starts_with('+')) value.remove_prefix(1);
  std::string_view digits = value.starts_with('-') ? value.substr(1) : value;
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  std::int64_t number = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return number;
}

void parse_line(ProgressParser& parser, std::string_view line, std::vector<ProgressEvent>& events) {
  line = trim(line);
  auto eq = line.find('=');
  if (eq == std::string_view::npos) return;
  std::string_view key = trim(line.substr(0, eq));
  std::string_view value = trim(line.substr(eq + 1));
  if (key == "out_time_us") {
    // A value that is no number, such as "N/A", or a negative one clears the time, so the next
    // event carries none rather than an old one.
    auto number = read_integer(value);
    if (number && *number >= 0)
      parser.out_time_us = number;
    else
      parser.out_time_us.reset();
  } else if (key == "progress") {
    if (value == "end") {
      events.emplace_back(ProgressEnd{});
    } else if (parser.out_time_us) {
      // Microseconds to seconds: 1500000 becomes 1.5.
      events.emplace_back(Progress{static_cast<double>(*parser.out_time_us) / 1'000'000.0});
    } else {
      events.emplace_back(Progress{});
    }
  }
}

// `consumed` ends just past the last newline, or at 0 without one. A carriage return before the
// newline is trimmed by parse_line.
void parse_lines(ProgressParser& parser, std::string_view text, std::vector<ProgressEvent>& events,
                 std::size_t& consumed) {
  consumed = 0;
  for (;;) {
    auto newline = text.find('\n', consumed);
    if (newline == std::string_view::npos) break;
    parse_line(parser, text.substr(consumed, newline - consumed), events);
    consumed = newline + 1;
  }
}

}  // namespace

std::vector<ProgressEvent> parse_progress_line(ProgressParser& parser, std::string_view chunk) {
  std::vector<ProgressEvent> events;
  std::size_t consumed = 0;
  if (parser.pending.empty()) {
    // Usual case: the chunk is one or more whole lines; no copy needed.
    parse_lines(parser, chunk, events, consumed);
    parser.pending.assign(chunk.substr(consumed));
  } else {
    parser.pending.append(chunk);
    // The lines are views into `pending`, so it may be shortened only after parsing.
    parse_lines(parser, parser.pending, events, consumed);
    parser.pending.erase(0, consumed);
  }
  return events;
}

}  // namespace brova::ffmpeg
