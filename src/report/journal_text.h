#pragma once
// The journal's text rules: reading records from its lines and keeping it
// under its cap. Pure functions on text, apart from the files.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/event.h"

namespace brova::report {

inline constexpr std::size_t kJournalCap = 1'048'576;

// The existing text with the line appended (a line feed added before it
// when missing). Past `cap` only whole lines of the newest cap/2 bytes stay.
// nullopt when the line alone is too long to survive the cut: that event is
// dropped rather than the history.
std::optional<std::string> append_capped(std::string existing, std::string_view line, std::size_t cap);

// Every line (LF or CR LF ended) that reads as a record; lines that are not
// UTF-8 or do not read are skipped.
std::vector<Event> parse_journal(std::string_view text);

// The journal text with lines that are not UTF-8 left out.
std::string keep_readable_lines(std::string_view text);

}  // namespace brova::report
