/*
 * Turns a JSON tree into text by walking it recursively and appending to one string. The writer
 * dispatches on the stored type, and arrays and objects call back into it with a greater depth,
 * which only matters for indentation. Compact and pretty output share the same walk and differ in
 * line breaks and the blank after a colon. Strings and floating numbers go through the public
 * append functions, so hand-written records get the same spelling as whole documents.
 */
#include "json/write.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <variant>

#include "json/decimal.h"

namespace brova::json {
namespace {

// Lays out shortest digits the way common JSON writers do: positional up to
// `max_point` integer digits (whole numbers get ".0"), a few leading zeros
// after the point, and an exponent beyond that ("1e21", "1.5e-7").
void append_layout(std::string& out, const ShortestDecimal& d, int max_point, int min_point) {
  if (d.negative) out += '-';
  const int n = static_cast<int>(d.digits.size());
  const int kk = d.point;
  // How many zeros are missing before the decimal point: digits "12" with point 3 give k = 1 and
  // "120.0".
  const int k = kk - n;
  if (k >= 0 && kk <= max_point) {
    out += d.digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= max_point) {
    // The point falls inside the digits: "125" with point 2 gives "12.5".
    out.append(d.digits, 0, static_cast<std::size_t>(kk));
    out += '.';
    out.append(d.digits, static_cast<std::size_t>(kk));
  } else if (kk > min_point && kk <= 0) {
    out += "0.";
    // With point -1, digits "5" get one zero after the point: "0.05".
    out.append(static_cast<std::size_t>(-kk), '0');
    out += d.digits;
  } else {
    out += d.digits[0];
    if (n > 1) {
      out += '.';
      out.append(d.digits, 1);
    }
    out += 'e';
    // One digit stands before the point here, so the exponent is one less than `point`: digits
    // "15" with point -6 give "1.5e-7".
    out += std::to_string(kk - 1);
  }
}

template <class I>
void append_integer(std::string& out, I value) {
  // The longest 64-bit integers take 20 characters, sign included, so the conversion cannot run
  // out of room and its error code needs no check.
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void append_number(std::string& out, const Number& n) {
  switch (n.kind) {
    case Number::Kind::unsigned_int: append_integer(out, n.u); return;
    case Number::Kind::signed_int: append_integer(out, n.i); return;
    case Number::Kind::floating: append_double(out, n.d); return;
    case Number::Kind::float32: append_float(out, static_cast<float>(n.d)); return;
  }
}

class Writer {
 public:
  explicit Writer(bool pretty) : pretty_(pretty) {}

  void write(const Value& v, int depth) {
    // The overload of `write_item` is chosen by the stored type, so a new alternative in the
    // storage needs an overload of its own.
    std::visit([&](const auto& x) { write_item(x, depth); }, v.storage());
  }

  std::string out;

 private:
  void write_item(const Null&, int) { out += "null"; }
  void write_item(bool b, int) { out += b ? "true" : "false"; }
  void write_item(const Number& n, int) { append_number(out, n); }
  void write_item(const std::string& s, int) { append_string(out, s); }

  void write_item(const Array& items, int depth) {
    out += '[';
    bool first = true;
    for (const Value& item : items) {
      separate(first, depth + 1);
      write(item, depth + 1);
    }
    finish(items.empty(), depth);
    out += ']';
  }

  void write_item(const Object& members, int depth) {
    out += '{';
    bool first = true;
    for (const Member& m : members) {
      separate(first, depth + 1);
      append_string(out, m.key);
      out += pretty_ ? ": " : ":";
      write(m.value, depth + 1);
    }
    finish(members.empty(), depth);
    out += '}';
  }

  void separate(bool& first, int depth) {
    // The comma goes before every item but the first, which leaves none after the last.
    if (!first) out += ',';
    first = false;
    newline(depth);
  }

  void finish(bool empty, int depth) {
    // An empty container closes on the same line, so pretty output shows "[]" and "{}".
    if (!empty) newline(depth);
  }

  void newline(int depth) {
    if (!pretty_) return;
    out += '\n';
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
  }

  bool pretty_;
};

std::string write(const Value& value, bool pretty) {
  Writer writer(pretty);
  writer.write(value, 0);
  // `out` is a member, not a local, so without the explicit move the whole text would be copied.
  return std::move(writer.out);
}

}  // namespace

std::string to_compact(const Value& value) { return write(value, false); }
std::string to_pretty(const Value& value) { return write(value, true); }

void append_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  // Start of the stretch not yet copied; plain characters are appended in whole runs, not one by
  // one.
  std::size_t plain_from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and be taken for control
    // characters.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text, plain_from, i - plain_from);
    plain_from = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(text, plain_from);
  out += '"';
}

void append_double(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // Values from 1e-5 up to below 1e16 stay positional; 1e16 and 1e-6 get an exponent.
  append_layout(out, shortest_decimal(value), 16, -5);
}

void append_float(std::string& out, float value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // The float limits differ from those for doubles: 1e12 and 1e-6 stay positional, while 1e13 and
  // 1e-7 get an exponent.
  append_layout(out, shortest_decimal(value), 13, -6);
}

std::string double_text(double value) {
  std::string out;
  append_double(out, value);
  return out;
}

}  // namespace brova::json
