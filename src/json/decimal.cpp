/*
 * Turns a floating-point number into its shortest round-trip digits and lays them out without an
 * exponent. std::to_chars supplies the digits, which are regrouped around a decimal point
 * position, and the layout works from that position alone.
 */
#include "json/decimal.h"

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace brova::json {
namespace {

// std::to_chars in scientific form gives the shortest round-trip digits as
// "d.ddde±XX"; regroup them as digits and a decimal point position.
ShortestDecimal from_scientific(std::string_view text) {
  ShortestDecimal out;
  if (!text.empty() && text[0] == '-') {
    out.negative = true;
    text.remove_prefix(1);
  }
  const auto e = text.find('e');
  const std::string_view mantissa = text.substr(0, e);
  int exponent = 0;
  // from_chars does not accept a leading plus sign, so it is stepped over; a minus is left for it
  // to read.
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(),
                  exponent);
  for (char c : mantissa) {
    if (c != '.') out.digits += c;
  }
  while (out.digits.size() > 1 && out.digits.back() == '0') out.digits.pop_back();
  // Scientific form has one digit before the point, hence the one added: 1.5e-07 gives digits "15"
  // and point -6.
  out.point = exponent + 1;
  if (out.digits == "0") out.point = 1;
  return out;
}

template <class F>
ShortestDecimal shortest(F value) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  return from_scientific(std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer)));
}

}  // namespace

ShortestDecimal shortest_decimal(double value) { return shortest(value); }
ShortestDecimal shortest_decimal(float value) { return shortest(value); }

std::string positional_text(const ShortestDecimal& d) {
  std::string out = d.negative ? "-" : "";
  const int n = static_cast<int>(d.digits.size());
  // For digits "15", point -6 gives "0.00000015", point 1 gives "1.5" and point 4 gives "1500.0".
  if (d.point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.point), '0');
    out += d.digits;
  } else if (d.point >= n) {
    out += d.digits;
    out.append(static_cast<std::size_t>(d.point - n), '0');
    out += ".0";
  } else {
    out.append(d.digits, 0, static_cast<std::size_t>(d.point));
    out += '.';
    out.append(d.digits, static_cast<std::size_t>(d.point));
  }
  return out;
}

}  // namespace brova::json
