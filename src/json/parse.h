#pragma once
// Strict RFC 8259 reading into the project's tree (nlohmann's SAX parser
// underneath): no comments, no trailing commas, no leading zeros or "+",
// no raw control characters, no unknown escapes or lone surrogates. More
// than 128 levels of nesting is an error, and only blanks, tabs, LF and CR
// may follow the value.
#include <string>
#include <string_view>

#include "core/result.h"
#include "json/value.h"

namespace brova::json {

inline constexpr int kMaxDepth = 128;

// The value, or a short description of why the text is not strict JSON.
Result<Value> parse(std::string_view text);

}  // namespace brova::json
