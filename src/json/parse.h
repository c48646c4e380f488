#pragma once
// Strict RFC 8259 reading into the project's tree (nlohmann's SAX parser
// underneath): no comments, no trailing commas, no leading zeros or "+",
// no raw control characters, no unknown escapes or lone surrogates. More
// than 128 levels of nesting is an error, and only blanks, tabs, LF and CR
// may follow the value. An integer beyond the 64-bit ranges reads as a
// floating number (its digits kept as its text), and "-0" as the floating
// value -0.0, so integer readers refuse both as "floating point".
#include <string>
#include <string_view>

#include "core/result.h"
#include "json/value.h"

namespace brova::json {

inline constexpr int kMaxDepth = 128;

// The value, or a short description of why the text is not strict JSON.
Result<Value> parse(std::string_view text);

}  // namespace brova::json
