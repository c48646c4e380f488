/*
 * Turns the page's JSON messages into command calls and builds the texts that go back.
 * read_command_call reports broken JSON or a missing or non-string "cmd" as an error result, so
 * its caller gets a call only when there is a command name.
 */
#include "desktop/bridge_protocol.h"

#include "json/parse.h"

namespace brova::desktop {

Result<CommandCall> read_command_call(std::string_view message_json) {
  auto parsed = json::parse(message_json);
  if (!parsed) return err("[brova] mensaje de la página ilegible: " + parsed.error());
  const json::Value& message = parsed.value();
  const json::Value* cmd = message.find("cmd");
  if (!cmd || !cmd->is_string()) return err(std::string("[brova] mensaje de la página sin orden"));
  CommandCall call;
  call.cmd = cmd->as_string();
  const json::Value* args = message.find("args");
  // An explicit null counts as no arguments too; other types pass through unchecked.
  call.args = args && !args->is_null() ? *args : json::Value(json::Object{});
  return call;
}

std::string envelope_json(bool ok, std::string_view value_json) {
  std::string out = ok ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)";
  // Inserted verbatim, so `value_json` must already be complete JSON: a string needs its quotes
  // and escapes.
  out += value_json;
  out += '}';
  return out;
}

std::string command_not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

std::string shell_permission_text(std::string_view name) {
  return std::string(name) + " not allowed";
}

bool is_page_origin_uri(std::string_view uri) {
  if (!uri.starts_with(kPageOrigin)) return false;
  std::string_view rest = uri.substr(kPageOrigin.size());
  return rest.empty() || rest.front() == '/';
}

}  // namespace brova::desktop
