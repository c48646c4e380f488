#pragma once
// The text of one journal line: a compact JSON object whose first member "e"
// names the record, every field present (null for an absent text), no line
// break anywhere. Reading is strict: a line either gives one whole record
// or is rejected with a reason.
#include <string>
#include <string_view>

#include "core/result.h"
#include "report/event.h"

namespace brova::report {

std::string write_journal_event(const Event& event);

// Also accepts the array form ["tag", field, ...] (never written).
Result<Event> read_journal_event(std::string_view line);

}  // namespace brova::report
