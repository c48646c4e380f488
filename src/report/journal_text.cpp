/*
 * Edits and reads the journal as text in memory, without touching a file. append_capped builds the
 * new text for one record and cuts old history when it grows too long; the other two walk the text
 * through for_each_line and pass over lines that are not UTF-8.
 */
#include "report/journal_text.h"

#include "files/utf8.h"
#include "report/event_json.h"

namespace brova::report {

namespace {

// Calls `each` with every line of `text` (without its line feed); a final
// line feed starts no empty last line.
template <class F>
void for_each_line(std::string_view text, F each) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto end = text.find('\n', begin);
    if (end == std::string_view::npos) end = text.size();
    each(text.substr(begin, end - begin), end < text.size());
    begin = end + 1;
  }
}

}  // namespace

std::optional<std::string> append_capped(std::string existing, std::string_view line, std::size_t cap) {
  std::string text = std::move(existing);
  if (!text.empty() && text.back() != '\n') text += '\n';
  text.append(line);
  text += '\n';
  if (text.size() <= cap) return text;
  // Cutting to half the cap leaves room for later appends: with a cap of 1,048,576 at most 524,288
  // bytes stay.
  std::size_t start = text.size() - cap / 2;
  while (!files::is_char_boundary(text, start)) ++start;
  // The line that start falls in goes whole, even when start is its first byte.
  const std::size_t line_feed = text.find('\n', start);
  if (line_feed + 1 >= text.size()) return std::nullopt;  // only the new line's end is left
  return text.substr(line_feed + 1);
}

std::vector<Event> parse_journal(std::string_view text) {
  std::vector<Event> events;
  for_each_line(text, [&](std::string_view line, bool) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!files::is_valid_utf8(line)) return;
    if (auto event = read_journal_event(line)) events.push_back(std::move(*event));
  });
  return events;
}

std::string keep_readable_lines(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  // A last line without a line feed is copied without one, and a CR stays in the text.
  for_each_line(text, [&](std::string_view line, bool ended) {
    if (!files::is_valid_utf8(line)) return;
    kept.append(line);
    if (ended) kept += '\n';
  });
  return kept;
}

}  // namespace brova::report
