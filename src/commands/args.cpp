/*
 * Turns one JSON argument into a C++ value, or into the text the page gets instead. lookup_arg
 * finds the member for a key, a convert_arg specialisation checks its kind and copies the value
 * out, and read_arg in the header wraps an inner message with invalid_args_text. Conversions are
 * strict about kind, so a string of digits is not taken for a number. The functions keep no state
 * between calls.
 */
#include "commands/args.h"

#include <fmt/core.h>

#include <limits>

#include "files/utf8.h"
#include "json/errors.h"

namespace brova::commands {

std::string command_not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

// Takes the key before the command, while missing_key_text takes the command first. All are string
// views, so a swapped call still compiles.
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view inner) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, inner);
}

std::string missing_key_text(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

std::string bytes_payload_text(std::string_view command, std::string_view key) {
  return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key);
}

std::string state_not_managed_text(std::string_view param, std::string_view command) {
  return fmt::format(
      "state not managed for field `{}` on command `{}`. You must call `.manage()` before using this command",
      param, command);
}

namespace {

// A number outside the range is an invalid value, while a non-number or a number of neither
// integer kind is an invalid type. For u32, 4294967295 passes, 4294967296 and -1 are invalid
// values, and 1.5 is an invalid type if the reader keeps it as a fraction.
template <class Unsigned>
Result<Unsigned> convert_unsigned(const json::Value& value, std::string_view expected) {
  if (!value.is_number()) return err(json::invalid_type(value, expected));
  const auto& n = value.as_number();
  switch (n.kind) {
    case json::Number::Kind::unsigned_int:
      if (n.u > std::numeric_limits<Unsigned>::max()) return err(json::invalid_value(value, expected));
      return static_cast<Unsigned>(n.u);
    case json::Number::Kind::signed_int:
      if (n.i < 0) return err(json::invalid_value(value, expected));
      // The cast to 64 bits is sound only after the negative check above; -1 would otherwise
      // become a huge positive number.
      if (static_cast<std::uint64_t>(n.i) > std::numeric_limits<Unsigned>::max())
        return err(json::invalid_value(value, expected));
      return static_cast<Unsigned>(n.i);
    default:
      return err(json::invalid_type(value, expected));
  }
}

}  // namespace

template <>
Result<std::string> convert_arg<std::string>(const json::Value& value) {
  if (!value.is_string()) return err(json::invalid_type(value, "a string"));
  return value.as_string();
}

template <>
Result<double> convert_arg<double>(const json::Value& value) {
  if (!value.is_number()) return err(json::invalid_type(value, "f64"));
  // Integers are accepted here too, but one beyond 2^53 may lose its last digits.
  return value.as_number().as_double();
}

template <>
Result<bool> convert_arg<bool>(const json::Value& value) {
  if (!value.is_bool()) return err(json::invalid_type(value, "a boolean"));
  return value.as_bool();
}

template <>
Result<std::uint32_t> convert_arg<std::uint32_t>(const json::Value& value) {
  return convert_unsigned<std::uint32_t>(value, "u32");
}

template <>
Result<std::uint64_t> convert_arg<std::uint64_t>(const json::Value& value) {
  return convert_unsigned<std::uint64_t>(value, "u64");
}

template <>
Result<std::vector<std::string>> convert_arg<std::vector<std::string>>(const json::Value& value) {
  if (!value.is_array()) return err(json::invalid_type(value, "a sequence"));
  std::vector<std::string> out;
  out.reserve(value.as_array().size());
  for (const auto& item : value.as_array()) {
    auto text = convert_arg<std::string>(item);
    // The first item that is not a string ends the conversion, and no partial list is returned.
    // Its message does not say which position failed.
    if (!text) return err(std::move(text.error()));
    out.push_back(std::move(text).value());
  }
  return out;
}

template <>
Result<json::Value> convert_arg<json::Value>(const json::Value& value) {
  return value;
}

Result<const json::Value*> lookup_arg(const Payload& payload, std::string_view command, std::string_view key) {
  // Tested before the lookup, since a bytes payload has no keys and would otherwise be reported as
  // a missing key.
  if (payload.raw_bytes) return err(bytes_payload_text(command, key));
  // Anything but an object has no keys: every key is then absent.
  return payload.json.find(key);
}

// Walks arrays and objects recursively and stops at the first bad string; numbers, booleans and
// null fall through to true.
bool strings_valid_utf8(const json::Value& value) {
  if (value.is_string()) return files::is_valid_utf8(value.as_string());
  if (value.is_array()) {
    for (const auto& item : value.as_array())
      if (!strings_valid_utf8(item)) return false;
  }
  if (value.is_object()) {
    for (const auto& member : value.as_object())
      if (!files::is_valid_utf8(member.key) || !strings_valid_utf8(member.value)) return false;
  }
  return true;
}

Result<json::Value> path_json(std::string_view path) {
  if (!files::is_valid_utf8(path)) return err(std::string(kInvalidUtf8Path));
  return json::Value(path);
}

}  // namespace brova::commands
