#pragma once
// The names the page and the shell share, and the envelope of a command call.
// Page side: window.webkit.messageHandlers.brova.postMessage({cmd, args})
// answers a promise of {pending: id} at once; the answer, {ok: true, value} or
// {ok: false, error}, follows through window.__brovaReply(id, envelope).
// Events arrive through window.__brovaEvent(name, payload); the page says it
// is ready for events with the command "__page_ready".
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "json/value.h"

namespace brova::desktop {

inline constexpr std::string_view kMessageHandlerName = "brova";
inline constexpr std::string_view kPageScheme = "brova";
inline constexpr std::string_view kPageOrigin = "brova://localhost";
inline constexpr std::string_view kEventFunction = "__brovaEvent";

// Commands the shell answers itself; they never reach the command handler.
inline constexpr std::string_view kPageReadyCommand = "__page_ready";
inline constexpr std::string_view kMonitorsCommand = "plugin:window|available_monitors";
inline constexpr std::string_view kFullscreenCommand = "plugin:window|set_fullscreen";  // {"value": bool}
inline constexpr std::string_view kShellCommandPrefix = "plugin:";

// Drag-and-drop events of the window's web view (positions in physical pixels).
inline constexpr std::string_view kDragEnterEvent = "brova://drag-enter";  // {"paths", "position": {"x","y"}}
inline constexpr std::string_view kDragOverEvent = "brova://drag-over";    // {"position"}
inline constexpr std::string_view kDragDropEvent = "brova://drag-drop";    // {"paths", "position"}
inline constexpr std::string_view kDragLeaveEvent = "brova://drag-leave";  // null

struct CommandCall {
  std::string cmd;
  json::Value args;  // an empty object when the page sent none
};

// Reads {cmd: string, args: any} from the message's JSON text.
Result<CommandCall> read_command_call(std::string_view message_json);

// {"ok":true,"value":<json>} / {"ok":false,"error":<json>}
std::string envelope_json(bool ok, std::string_view value_json);

// The shell's own rejection texts.
std::string command_not_found_text(std::string_view name);  // "Command {} not found"
std::string shell_permission_text(std::string_view name);

// Whether a page address belongs to the page origin (navigation, messages).
bool is_page_origin_uri(std::string_view uri);

}  // namespace brova::desktop
