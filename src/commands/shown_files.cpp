/*
 * Reads the file identities the page sends with a call and turns them into stamps. A missing
 * argument gives an empty result, while a malformed one throws CallRejected, which ends the
 * handler and which run_command answers as a rejection.
 */
#include "commands/shown_files.h"

#include <string>

namespace brova::commands {
namespace {

constexpr std::string_view kNotAnIdentity = "not a file identity";

files::FileStamp stamp_or_reject(const Call& call, std::string_view key, const std::string& text) {
  // Both readers come through here, so bad text gets the same wording under either key.
  auto stamp = files::read_stamp_text(text);
  if (!stamp) throw CallRejected(invalid_args_text(key, call.command(), kNotAnIdentity));
  return *stamp;
}

}  // namespace

std::optional<files::FileStamp> shown_identity(const Call& call) {
  auto text = call.arg<std::optional<std::string>>("identity");
  if (!text) return std::nullopt;
  return stamp_or_reject(call, "identity", *text);
}

files::ShownStamps shown_identities(const Call& call) {
  auto value = call.arg<std::optional<json::Value>>("identities");
  files::ShownStamps shown;
  if (!value) return shown;
  if (!value->is_object()) throw CallRejected(invalid_args_text("identities", call.command(), "expected an object"));
  for (const auto& member : value->as_object()) {
    if (!member.value.is_string()) throw CallRejected(invalid_args_text("identities", call.command(), kNotAnIdentity));
    // Should a path occur twice, the later stamp replaces the earlier one.
    shown.insert_or_assign(member.key, stamp_or_reject(call, "identities", member.value.as_string()));
  }
  return shown;
}

}  // namespace brova::commands
