/*
 * Reads records, scalars and enum names out of a parsed JSON value, returning the first error met.
 * A record goes to the member or the element form by the kind of its value; both hand the callback
 * a field's index in the shape together with the value found. The callback stores the value,
 * usually through the typed readers here. Fields read before an error have already been stored, so
 * a caller should drop a record whose reading failed.
 */
#include "json/record_reader.h"

#include <limits>
#include <vector>

#include "json/errors.h"

namespace brova::json {
namespace {

// The index is the field's place in declaration order, the same number the callback receives.
// Names the shape does not know give nullopt.
std::optional<std::size_t> field_index(const RecordShape& shape, std::string_view name) {
  for (std::size_t i = 0; i < shape.fields.size(); ++i) {
    if (shape.fields[i].name == name) return i;
  }
  return std::nullopt;
}

// Integers within [lo, hi]; `expected` names the type ("u32").
template <class T>
Result<T> read_integer(const Value& value, std::string_view expected) {
  if (!value.is_number()) return err(invalid_type(value, expected));
  const Number& n = value.as_number();
  constexpr auto lo = std::numeric_limits<T>::min();
  constexpr auto hi = std::numeric_limits<T>::max();
  switch (n.kind) {
    case Number::Kind::unsigned_int:
      // Compared as 64-bit before narrowing: 4294967296 read as u32 is refused and does not wrap
      // to 0.
      if (n.u > static_cast<std::uint64_t>(hi)) return err(invalid_value(value, expected));
      return static_cast<T>(n.u);
    case Number::Kind::signed_int:
      // The parser uses the signed kind for negative integers only, so an unsigned target has
      // nothing to accept here.
      if constexpr (std::is_unsigned_v<T>) {
        return err(invalid_value(value, expected));
      } else {
        if (n.i < static_cast<std::int64_t>(lo) || n.i > static_cast<std::int64_t>(hi)) {
          return err(invalid_value(value, expected));
        }
        return static_cast<T>(n.i);
      }
    // Even a whole value such as 5.0 is an invalid type for an integer, because the way it was
    // written decides.
    case Number::Kind::floating:
    case Number::Kind::float32: break;
  }
  return err(invalid_type(value, expected));
}

}  // namespace

Status<> read_record(const Value& value, const RecordShape& shape, const FieldReader& read) {
  if (value.is_object()) return read_members(value.as_object(), shape, read);
  if (value.is_array()) return read_elements(value.as_array(), shape, read);
  return err(invalid_type(value, shape.name));
}

Status<> read_members(std::span<const Member> members, const RecordShape& shape,
                      const FieldReader& read) {
  std::vector<bool> seen(shape.fields.size(), false);
  for (std::size_t m = 0; m < members.size(); ++m) {
    const auto index = field_index(shape, members[m].key);
    // Unknown names are skipped before the duplicate check, so repeating one is no error.
    if (!index) continue;
    if (shape.duplicates == Duplicates::last_wins) {
      bool later = false;
      // Looks ahead for the same key: of a, b, a, the first a is passed over and the callback gets
      // b, then the last a. The cost grows with the square of the member count, which suits small
      // records.
      for (std::size_t k = m + 1; k < members.size() && !later; ++k) {
        later = members[k].key == members[m].key;
      }
      if (later) continue;
    } else if (seen[*index]) {
      return err(duplicate_field(shape.fields[*index].name));
    }
    seen[*index] = true;
    if (auto status = read(*index, members[m].value); !status) return status;
  }
  // Runs after the members have been read, so a bad value is reported before a missing field. Of
  // several missing fields, the first in declaration order is named.
  for (std::size_t i = 0; i < shape.fields.size(); ++i) {
    if (!seen[i] && shape.fields[i].presence == Presence::required) {
      return err(missing_field(shape.fields[i].name));
    }
  }
  return ok_unit();
}

Status<> read_elements(std::span<const Value> elements, const RecordShape& shape,
                       const FieldReader& read) {
  const std::size_t given = elements.size();
  for (std::size_t i = 0; i < shape.fields.size(); ++i) {
    if (i >= given) {
      // Goes on instead of stopping, so a non-trailing field declared later still makes the short
      // array an error.
      if (shape.fields[i].presence == Presence::trailing) continue;
      return err(invalid_length(given, shape.short_array));
    }
    if (auto status = read(i, elements[i]); !status) return status;
  }
  // Checked last, so an error in one of the fields comes before the excess. Three elements for two
  // fields give "invalid length 3, expected 2 elements in sequence".
  if (given > shape.fields.size()) {
    return err(invalid_length(given, elements_in_sequence(shape.fields.size())));
  }
  return ok_unit();
}

// Walks on after a match, since only the full list can rule out a second one. The pointer leads
// into `members` and must not outlive it.
Result<const Value*> unique_member(const Object& members, std::string_view key) {
  const Value* found = nullptr;
  for (const Member& m : members) {
    if (m.key != key) continue;
    if (found) return err(duplicate_field(key));
    found = &m.value;
  }
  return found;
}

Result<bool> read_bool(const Value& value) {
  if (!value.is_bool()) return err(invalid_type(value, "a boolean"));
  return value.as_bool();
}

Result<std::string> read_string(const Value& value, std::string_view expected) {
  if (!value.is_string()) return err(invalid_type(value, expected));
  return value.as_string();
}

Result<std::uint32_t> read_u32(const Value& value) { return read_integer<std::uint32_t>(value, "u32"); }
Result<std::uint64_t> read_u64(const Value& value) { return read_integer<std::uint64_t>(value, "u64"); }
Result<std::int32_t> read_i32(const Value& value) { return read_integer<std::int32_t>(value, "i32"); }
Result<std::int64_t> read_i64(const Value& value) { return read_integer<std::int64_t>(value, "i64"); }

Result<double> read_f64(const Value& value) {
  // Numbers written as integers are accepted too, unlike the reverse case in the integer readers.
  if (!value.is_number()) return err(invalid_type(value, "f64"));
  return value.as_number().as_double();
}

Result<std::size_t> read_enum(const Value& value, std::span<const std::string_view> names,
                              UnitValue unit_value) {
  auto by_name = [&](std::string_view name) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) return i;
    }
    return std::nullopt;
  };
  if (value.is_string()) {
    if (auto i = by_name(value.as_string())) return *i;
    return err(unknown_variant(value.as_string(), names));
  }
  if (value.is_object()) {
    const Object& members = value.as_object();
    // With the names trim, mute and join, both "mute" and {"mute": null} give 1. An empty object
    // or one with two members is refused before any name is looked up.
    if (members.size() != 1) return err(invalid_value_described("map", "map with a single key"));
    const auto i = by_name(members[0].key);
    if (!i) return err(unknown_variant(members[0].key, names));
    const Value& unit = members[0].value;
    // An empty object counts as the unit value only if the caller allows it; otherwise {"mute":
    // {}} is "invalid type: map, expected unit".
    const bool is_unit = unit.is_null() || (unit_value == UnitValue::null_or_empty_object &&
                                            unit.is_object() && unit.as_object().empty());
    if (!is_unit) return err(invalid_type(unit, "unit"));
    return *i;
  }
  return err(invalid_type(value, "string or map"));
}

}  // namespace brova::json
