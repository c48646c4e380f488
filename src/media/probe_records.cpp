#include "media/probe_records.h"

#include <fmt/format.h>

#include <functional>
#include <limits>
#include <set>

#include "json/parse.h"
#include "json/value.h"

namespace brova::media {
namespace {

using json::Number;
using json::Value;

// Thrown inside the reader only; parse_probe_json turns it into an error.
struct ReadError {
  std::string message;
};

std::string describe(const Value& v) {
  if (v.is_null()) return "null";
  if (v.is_bool()) return fmt::format("boolean `{}`", v.as_bool());
  if (v.is_string()) return fmt::format("string \"{}\"", v.as_string());
  if (v.is_array()) return "sequence";
  if (v.is_object()) return "map";
  const Number& n = v.as_number();
  if (!n.text.empty()) return fmt::format("{} `{}`", n.is_integer() ? "integer" : "floating point", n.text);
  if (n.kind == Number::Kind::unsigned_int) return fmt::format("integer `{}`", n.u);
  if (n.kind == Number::Kind::signed_int) return fmt::format("integer `{}`", n.i);
  return fmt::format("floating point `{}`", n.d);
}

[[noreturn]] void invalid_type(const Value& v, std::string_view expected) {
  throw ReadError{fmt::format("invalid type: {}, expected {}", describe(v), expected)};
}

std::string read_text(const Value& v) {
  if (!v.is_string()) invalid_type(v, "a string");
  return v.as_string();
}

std::optional<std::string> read_optional_text(const Value& v) {
  if (v.is_null()) return std::nullopt;
  return read_text(v);
}

// An integer in [lo, hi]; fractions, strings and out-of-range numbers fail.
template <class Int>
Int read_integer(const Value& v, std::string_view expected) {
  if (!v.is_number() || !v.as_number().is_integer()) invalid_type(v, expected);
  const Number& n = v.as_number();
  constexpr auto lo = std::numeric_limits<Int>::min();
  constexpr auto hi = std::numeric_limits<Int>::max();
  if (n.kind == Number::Kind::unsigned_int) {
    if (n.u > static_cast<std::uint64_t>(hi))
      throw ReadError{fmt::format("invalid value: integer `{}`, expected {}", n.u, expected)};
    return static_cast<Int>(n.u);
  }
  if constexpr (std::is_signed_v<Int>) {
    if (n.i < static_cast<std::int64_t>(lo) || n.i > static_cast<std::int64_t>(hi))
      throw ReadError{fmt::format("invalid value: integer `{}`, expected {}", n.i, expected)};
    return static_cast<Int>(n.i);
  } else {
    if (n.i < 0) throw ReadError{fmt::format("invalid value: integer `{}`, expected {}", n.i, expected)};
    return static_cast<Int>(n.i);
  }
}

template <class Int>
std::optional<Int> read_optional_integer(const Value& v, std::string_view expected) {
  if (v.is_null()) return std::nullopt;
  return read_integer<Int>(v, expected);
}

std::optional<double> read_optional_double(const Value& v) {
  if (v.is_null()) return std::nullopt;
  if (!v.is_number()) invalid_type(v, "f64");
  return v.as_number().as_double();
}

const json::Object& expect_object(const Value& v, std::string_view record) {
  if (!v.is_object()) invalid_type(v, fmt::format("struct {}", record));
  return v.as_object();
}

// Walks a record's members: known names go to their reader, others are
// skipped; a name given twice fails. Returns the names that were seen.
using FieldReader = std::function<void(const Value&)>;
std::set<std::string_view> read_fields(const json::Object& object,
                                       const std::vector<std::pair<std::string_view, FieldReader>>& fields) {
  std::set<std::string_view> seen;
  for (const auto& member : object) {
    for (const auto& [name, reader] : fields) {
      if (member.key != name) continue;
      if (!seen.insert(name).second) throw ReadError{fmt::format("duplicate field `{}`", name)};
      reader(member.value);
      break;
    }
  }
  return seen;
}

void require(const std::set<std::string_view>& seen, std::string_view name) {
  if (!seen.count(name)) throw ReadError{fmt::format("missing field `{}`", name)};
}

RawSideData read_side_data(const Value& v) {
  RawSideData out;
  read_fields(expect_object(v, "RawSideData"), {{"rotation", [&](const Value& x) { out.rotation = read_optional_double(x); }}});
  return out;
}

std::map<std::string, std::string> read_tags(const Value& v) {
  if (!v.is_object()) invalid_type(v, "a map");
  std::map<std::string, std::string> out;
  for (const auto& m : v.as_object()) out[m.key] = read_text(m.value);  // last one wins
  return out;
}

std::map<std::string, std::int64_t> read_disposition(const Value& v) {
  if (!v.is_object()) invalid_type(v, "a map");
  std::map<std::string, std::int64_t> out;
  for (const auto& m : v.as_object()) out[m.key] = read_integer<std::int64_t>(m.value, "i64");
  return out;
}

RawStream read_stream(const Value& v) {
  RawStream s;
  auto text = [](std::optional<std::string>& field) { return [&field](const Value& x) { field = read_optional_text(x); }; };
  auto u32 = [](std::optional<std::uint32_t>& field) {
    return [&field](const Value& x) { field = read_optional_integer<std::uint32_t>(x, "u32"); };
  };
  auto seen = read_fields(
      expect_object(v, "RawStream"),
      {
          {"index", [&](const Value& x) { s.index = read_integer<std::uint32_t>(x, "u32"); }},
          {"codec_type", text(s.codec_type)},
          {"codec_name", text(s.codec_name)},
          {"profile", text(s.profile)},
          {"bit_rate", text(s.bit_rate)},
          {"width", u32(s.width)},
          {"height", u32(s.height)},
          {"pix_fmt", text(s.pix_fmt)},
          {"sample_aspect_ratio", text(s.sample_aspect_ratio)},
          {"time_base", text(s.time_base)},
          {"r_frame_rate", text(s.r_frame_rate)},
          {"avg_frame_rate", text(s.avg_frame_rate)},
          {"nb_frames", text(s.nb_frames)},
          {"color_transfer", text(s.color_transfer)},
          {"color_primaries", text(s.color_primaries)},
          {"color_space", text(s.color_space)},
          {"level", [&](const Value& x) { s.level = read_optional_integer<std::int32_t>(x, "i32"); }},
          {"field_order", text(s.field_order)},
          {"color_range", text(s.color_range)},
          {"channels", u32(s.channels)},
          {"channel_layout", text(s.channel_layout)},
          {"sample_rate", text(s.sample_rate)},
          {"sample_fmt", text(s.sample_fmt)},
          {"tags", [&](const Value& x) { s.tags = read_tags(x); }},
          {"disposition", [&](const Value& x) { s.disposition = read_disposition(x); }},
          {"side_data_list",
           [&](const Value& x) {
             if (!x.is_array()) invalid_type(x, "a sequence");
             s.side_data_list.reserve(x.as_array().size());
             for (const auto& item : x.as_array()) s.side_data_list.push_back(read_side_data(item));
           }},
      });
  require(seen, "index");
  return s;
}

RawFormat read_format(const Value& v) {
  RawFormat f;
  auto seen = read_fields(expect_object(v, "RawFormat"),
                          {
                              {"format_name", [&](const Value& x) { f.format_name = read_text(x); }},
                              {"size", [&](const Value& x) { f.size = read_text(x); }},
                              {"duration", [&](const Value& x) { f.duration = read_optional_text(x); }},
                              {"start_time", [&](const Value& x) { f.start_time = read_optional_text(x); }},
                              {"bit_rate", [&](const Value& x) { f.bit_rate = read_optional_text(x); }},
                          });
  require(seen, "format_name");
  require(seen, "size");
  return f;
}

RawProbe read_probe(const Value& v) {
  RawProbe probe;
  read_fields(expect_object(v, "RawProbe"),
              {
                  {"format",
                   [&](const Value& x) {
                     if (!x.is_null()) probe.format = read_format(x);
                   }},
                  {"streams",
                   [&](const Value& x) {
                     if (!x.is_array()) invalid_type(x, "a sequence");
                     probe.streams.reserve(x.as_array().size());
                     for (const auto& item : x.as_array()) probe.streams.push_back(read_stream(item));
                   }},
              });
  return probe;
}

}  // namespace

Result<RawProbe> parse_probe_json(std::string_view text) {
  auto document = json::parse(text);
  if (!document) return err(document.error());
  try {
    return read_probe(*document);
  } catch (const ReadError& e) {
    return err(e.message);
  }
}

}  // namespace brova::media
