/*
 * Builds the error texts of the record readers, so that each kind of mistake has one wording. A
 * found value is first turned into a short description, which is then set into the sentence beside
 * what was expected. Scalars are described with their content, while arrays and maps are named
 * only by kind. The functions keep no state and return new strings.
 */
#include "json/errors.h"

#include <cmath>

#include <fmt/format.h>

#include "json/decimal.h"

namespace brova::json {
namespace {

// A string as a debugging print shows it: quoted, with quotes, backslashes
// and control characters escaped.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    // As a plain char, bytes from 0x80 up could be negative and would then pass the control
    // character test below.
    const auto c = static_cast<unsigned char>(text[i]);
    // The continue in each case moves on to the next byte of the loop; only bytes without a short
    // escape leave the switch.
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\0': out += "\\0"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\u{{{:x}}}", c);
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // C1 control characters (U+0080 to U+009F).
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[++i]));
    } else {
      // Bytes of other multi-byte characters pass through one at a time, which leaves the
      // characters intact.
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

std::string describe_number(const Number& n) {
  switch (n.kind) {
    case Number::Kind::unsigned_int: return fmt::format("integer `{}`", n.u);
    case Number::Kind::signed_int: return fmt::format("integer `{}`", n.i);
    case Number::Kind::floating:
    case Number::Kind::float32: break;
  }
  const double d = n.kind == Number::Kind::float32 ? static_cast<float>(n.d) : n.d;
  // The digit conversion takes finite values only, so infinities and NaN are formatted directly.
  if (!std::isfinite(d)) return fmt::format("floating point `{}`", d);
  // Whole numbers keep their ".0", which tells them from integers: 1e3 shows as `1000.0`. The
  // digits come from the binary value, not from the source text, so 18446744073709551616 shows as
  // `18446744073709552000.0`.
  return fmt::format("floating point `{}`", positional_text(shortest_decimal(d)));
}

}  // namespace

std::string describe_found(const Value& value) {
  if (value.is_null()) return "null";
  if (value.is_bool()) return value.as_bool() ? "boolean `true`" : "boolean `false`";
  if (value.is_number()) return describe_number(value.as_number());
  if (value.is_string()) return "string " + quoted(value.as_string());
  if (value.is_array()) return "sequence";
  // Reached once the other kinds are ruled out, so an object is what remains.
  return "map";
}

std::string missing_field(std::string_view name) { return fmt::format("missing field `{}`", name); }

std::string duplicate_field(std::string_view name) {
  return fmt::format("duplicate field `{}`", name);
}

std::string unknown_variant(std::string_view found, std::span<const std::string_view> names) {
  std::string expected;
  if (names.empty()) {
    expected = "there are no variants";
  } else if (names.size() == 1) {
    expected = fmt::format("`{}`", names[0]);
  } else if (names.size() == 2) {
    expected = fmt::format("`{}` or `{}`", names[0], names[1]);
  } else {
    expected = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i > 0) expected += ", ";
      expected += fmt::format("`{}`", names[i]);
    }
  }
  return fmt::format("unknown variant `{}`, expected {}", found, expected);
}

std::string invalid_type(const Value& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_found(found), expected);
}

std::string invalid_value(const Value& found, std::string_view expected) {
  return invalid_value_described(describe_found(found), expected);
}

std::string invalid_value_described(std::string_view found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", found, expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}

std::string elements_in_sequence(std::size_t count) {
  return count == 1 ? std::string("1 element in sequence")
                    : fmt::format("{} elements in sequence", count);
}

}  // namespace brova::json
