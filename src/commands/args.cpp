#include "commands/args.h"

#include <fmt/core.h>

#include <limits>

#include "json/errors.h"

namespace brova::commands {

std::string command_not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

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
  if (payload.raw_bytes) return err(bytes_payload_text(command, key));
  // Anything but an object has no keys: every key is then absent.
  return payload.json.find(key);
}

bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    std::uint32_t code = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, code = c & 0x07;
    } else {
      return false;
    }
    if (i + extra >= text.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static constexpr std::uint32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    if (code < kMinimum[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

Result<json::Value> path_json(std::string_view path) {
  if (!valid_utf8(path)) return err(std::string(kInvalidUtf8Path));
  return json::Value(path);
}

}  // namespace brova::commands
