#pragma once
// Exact JSON writing. Compact: no whitespace at all. Pretty: two spaces per
// level, ": " after keys, no newline at the end. Doubles in the shortest text
// that reads back to the same double, with ".0" for whole numbers; float32
// numbers in the shortest single-precision form; non-finite numbers as null.
// Strings escape '"', '\\', \b \f \n \r \t, other controls as \u00XX, and
// keep everything else (including '/' and non-ASCII) as UTF-8.
#include <string>
#include <string_view>

#include "json/value.h"

namespace brova::json {

std::string to_compact(const Value& value);
std::string to_pretty(const Value& value);

// Building blocks for hand-written records.
void append_string(std::string& out, std::string_view text);
void append_double(std::string& out, double value);  // "null" when not finite
void append_float(std::string& out, float value);    // "null" when not finite
std::string double_text(double value);               // shortest form, "10.0"; "null" when not finite

}  // namespace brova::json
