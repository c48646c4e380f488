#pragma once
// Reading records (structs) out of a parsed value with the messages of
// json/errors.h. A record is given either as an object of named fields or as
// an array of its fields in declaration order.
//
//   struct Segment { double start = 0; double end = 0; };
//   constexpr Field kSegmentFields[] = {{"start"}, {"end"}};
//   constexpr RecordShape kSegment{"struct Segment", kSegmentFields,
//                                  "struct Segment with 2 elements"};
//
//   Result<Segment> read_segment(const Value& v) {
//     Segment s;
//     auto status = read_record(v, kSegment, [&](std::size_t field, const Value& x) {
//       return field == 0 ? assign(s.start, read_f64(x)) : assign(s.end, read_f64(x));
//     });
//     if (!status) return err(status.error());
//     return s;
//   }
//
// The callback sees each given field once, in the order given, and its first
// error ends the reading. Fields that are not given keep what the caller put
// there (their default), unless their presence makes that an error.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"
#include "json/value.h"

namespace brova::json {

enum class Presence {
  required,  // object: must be there ("missing field"); array: must be given
  optional,  // object: may be absent; array: must still be given (null for none)
  trailing,  // object: may be absent; array: may be left off at the end
};

struct Field {
  std::string_view name;
  Presence presence = Presence::required;
};

enum class Duplicates {
  refuse,     // a field named twice is "duplicate field"
  last_wins,  // only the last member of a name is read; earlier ones are not looked at
};

struct RecordShape {
  std::string_view name;                // for a value that is neither object nor array: "struct Segment"
  std::span<const Field> fields;        // in declaration order
  std::string_view short_array;         // for an array that ends too early: "struct Segment with 2 elements"
  Duplicates duplicates = Duplicates::refuse;
};

using FieldReader = std::function<Status<>(std::size_t field, const Value& value)>;

// An object (members by name, others skipped) or an array (elements in
// field order; more elements than fields is "invalid length N, expected
// K elements in sequence"); anything else is "invalid type" naming shape.name.
Status<> read_record(const Value& value, const RecordShape& shape, const FieldReader& read);
// The two forms on their own, e.g. for a body after a tag.
Status<> read_members(std::span<const Member> members, const RecordShape& shape, const FieldReader& read);
Status<> read_elements(std::span<const Value> elements, const RecordShape& shape, const FieldReader& read);

// The one member of that name: nullptr when absent, "duplicate field" when
// there are more (a tag such as "kind").
Result<const Value*> unique_member(const Object& members, std::string_view key);

// Typed readers. Integer readers accept only numbers written as integers:
// a fraction or exponent is an invalid type, an integer out of range an
// invalid value.
Result<bool> read_bool(const Value& value);                 // "a boolean"
Result<std::string> read_string(const Value& value,         // "a string"
                                std::string_view expected = "a string");
Result<std::uint32_t> read_u32(const Value& value);
Result<std::uint64_t> read_u64(const Value& value);
Result<std::int32_t> read_i32(const Value& value);
Result<std::int64_t> read_i64(const Value& value);
Result<double> read_f64(const Value& value);                // any number
// What a name's value may be in the single-member object form of an enum.
enum class UnitValue { null_only, null_or_empty_object };
// A name of `names` as a string, or an object whose only member is such a
// name with null (or, where allowed, {}) as its value; the result is the
// name's index.
Result<std::size_t> read_enum(const Value& value, std::span<const std::string_view> names,
                              UnitValue unit_value = UnitValue::null_only);

// Null is none; anything else goes through `read`.
template <class F>
auto read_optional(const Value& value, F read)
    -> Result<std::optional<std::remove_cvref_t<decltype(read(value).value())>>> {
  using T = std::remove_cvref_t<decltype(read(value).value())>;
  if (value.is_null()) return std::optional<T>();
  auto r = read(value);
  if (!r) return err(std::move(r.error()));
  return std::optional<T>(std::move(r.value()));
}

// Stores a read value into a field, or passes its error on.
template <class T, class U>
Status<> assign(T& target, Result<U> result) {
  if (!result) return err(std::move(result.error()));
  target = std::move(result.value());
  return ok_unit();
}

}  // namespace brova::json
