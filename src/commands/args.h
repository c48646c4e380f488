#pragma once
// Reading a command's arguments by key from the page's JSON object, with the
// texts the page receives when an argument cannot be read. The inner text for
// a value of the wrong kind is the JSON reader's message (json/errors.h), e.g.
// "invalid type: null, expected a string" or
// "invalid value: integer `-1`, expected u32"; record readers use the same.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/result.h"
#include "json/value.h"

namespace brova::commands {

// The argument of one call: a JSON value (an object when the page is well
// behaved), or raw bytes, which carry no keys at all.
struct Payload {
  json::Value json;
  bool raw_bytes = false;

  static Payload bytes() { return {json::Value(), true}; }
};

// --- Texts the page receives -----------------------------------------------

std::string command_not_found_text(std::string_view name);
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view inner);
std::string missing_key_text(std::string_view command, std::string_view key);
std::string bytes_payload_text(std::string_view command, std::string_view key);
std::string state_not_managed_text(std::string_view param, std::string_view command);
inline constexpr std::string_view kInvalidUtf8Path = "path contains invalid UTF-8 characters";

// --- Plain values ------------------------------------------------------------

// Converts one JSON value to T, or gives the JSON reader's message.
// T: std::string, double, bool, std::uint32_t, std::uint64_t,
// std::vector<std::string>, json::Value.
template <class T>
Result<T> convert_arg(const json::Value& value);

template <> Result<std::string> convert_arg<std::string>(const json::Value& value);
template <> Result<double> convert_arg<double>(const json::Value& value);
template <> Result<bool> convert_arg<bool>(const json::Value& value);
template <> Result<std::uint32_t> convert_arg<std::uint32_t>(const json::Value& value);
template <> Result<std::uint64_t> convert_arg<std::uint64_t>(const json::Value& value);
template <> Result<std::vector<std::string>> convert_arg<std::vector<std::string>>(const json::Value& value);
template <> Result<json::Value> convert_arg<json::Value>(const json::Value& value);

// The value under `key`: null pointer when the key is absent, or the inner
// text when the payload is raw bytes. The first member of that name wins.
Result<const json::Value*> lookup_arg(const Payload& payload, std::string_view command, std::string_view key);

namespace detail {
template <class T>
struct OptionalArg : std::false_type {};
template <class T>
struct OptionalArg<std::optional<T>> : std::true_type {
  using Inner = T;
};
}  // namespace detail

// One argument by key, with the full (wrapped) text on failure.
// std::optional<T>: an absent key or null gives nothing; anything else must be a T.
template <class T>
Result<T> read_arg(const Payload& payload, std::string_view command, std::string_view key) {
  auto found = lookup_arg(payload, command, key);
  if (!found) return err(invalid_args_text(key, command, found.error()));
  const json::Value* value = found.value();
  if constexpr (detail::OptionalArg<T>::value) {
    using Inner = typename detail::OptionalArg<T>::Inner;
    if (value == nullptr || value->is_null()) return T{};
    auto converted = convert_arg<Inner>(*value);
    if (!converted) return err(invalid_args_text(key, command, converted.error()));
    return T{std::move(converted).value()};
  } else {
    if (value == nullptr) return err(invalid_args_text(key, command, missing_key_text(command, key)));
    auto converted = convert_arg<T>(*value);
    if (!converted) return err(invalid_args_text(key, command, converted.error()));
    return converted;
  }
}

// One of the program's own records by key. `reader(const json::Value&)`
// returns Result<T> whose error is the JSON reader's message.
template <class T, class Reader>
Result<T> read_record_arg(const Payload& payload, std::string_view command, std::string_view key,
                          Reader&& reader) {
  auto found = lookup_arg(payload, command, key);
  if (!found) return err(invalid_args_text(key, command, found.error()));
  if (found.value() == nullptr) return err(invalid_args_text(key, command, missing_key_text(command, key)));
  Result<T> record = reader(*found.value());
  if (!record) return err(invalid_args_text(key, command, record.error()));
  return record;
}

// --- Results -----------------------------------------------------------------

// A path as a JSON string, or kInvalidUtf8Path when it is not valid UTF-8.
Result<json::Value> path_json(std::string_view path);
// Whether every string (and member name) in the value is valid UTF-8: a
// result holding a path that is not cannot be written for the page.
bool strings_valid_utf8(const json::Value& value);

}  // namespace brova::commands
