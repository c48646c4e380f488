#pragma once
// The messages of the record readers, in one wording for the whole program:
//   missing field `exact`
//   duplicate field `kind`
//   unknown variant `cut`, expected one of `trim`, `mute`, `join`
//   invalid type: floating point `10.0`, expected u64
//   invalid value: integer `-1`, expected u64
//   invalid length 2, expected struct Segment with 3 elements
// Found values are described as "boolean `true`", "integer `5`",
// "floating point `2.5`", "string \"text\"", "null", "sequence" or "map".
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "json/value.h"

namespace brova::json {

std::string describe_found(const Value& value);

std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);
// The list reads "`a`", "`a` or `b`", or "one of `a`, `b`, `c`".
std::string unknown_variant(std::string_view found, std::span<const std::string_view> names);
std::string invalid_type(const Value& found, std::string_view expected);
std::string invalid_value(const Value& found, std::string_view expected);
// `found` is already described, e.g. "map".
std::string invalid_value_described(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
// "1 element in sequence", "3 elements in sequence".
std::string elements_in_sequence(std::size_t count);

}  // namespace brova::json
