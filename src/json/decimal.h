#pragma once
// The shortest decimal digits that read back to the same binary number,
// shared by the JSON writer and the reader's messages, which lay them out
// differently.
#include <string>

namespace brova::json {

struct ShortestDecimal {
  bool negative = false;
  std::string digits;  // no leading or trailing zeros ("0" for zero)
  int point = 0;       // the value is 0.digits × 10^point
};

// Only for finite values.
ShortestDecimal shortest_decimal(double value);
ShortestDecimal shortest_decimal(float value);

// Plain positional text without an exponent, with ".0" for whole numbers
// ("1000000000000000000000.0", "0.0000001"), as a human reads it.
std::string positional_text(const ShortestDecimal& decimal);

}  // namespace brova::json
