#pragma once
// The support report: one plain Spanish text with the computer's facts, a
// summary of the usage journal and the latest tasks and failures, headed by
// the report identifier on its third line. Times are UTC.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/app.h"
#include "report/event.h"
#include "support_report/system_facts.h"

namespace brova::support_report {

// Entries in key order as "{key} {count}", joined by " · ".
std::string join_dot(const std::map<std::string, std::uint64_t>& counts);

// The element at n/2 of the sorted list (the upper middle for an even
// count); none for an empty list.
std::optional<double> median_seconds(std::vector<double> seconds);

// One decimal with a decimal comma: 12.34 -> "12,3 s".
std::string format_seconds(double seconds);

// Unix seconds as "YYYY-MM-DD hh:mm" (UTC).
std::string date_text(std::uint64_t unix_seconds);

// The recent-errors line of one journal record, or none.
std::optional<std::string> format_journal_line(const report::Event& event);

// The report text: every line ends with a single line feed.
std::string format_support_report(const SystemFacts& facts, const std::vector<report::Event>& events);

// The journal's texts as the report may print them: paths and the user's
// private words redacted as the journal does, control characters blanked,
// so no record can add a line or carry a name whoever wrote it.
std::vector<report::Event> printable_events(std::vector<report::Event> events,
                                            const std::vector<std::string>& private_words);

// Gathers the facts, reads the journal and writes the report. Runs off the
// main thread; never fails.
std::string system_report(const AppHandle& app);

}  // namespace brova::support_report
