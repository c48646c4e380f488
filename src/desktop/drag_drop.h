#pragma once
// Files dragged onto the window: the "text/uri-list" a drag carries turned
// into local paths (only file: URIs; others are left out).
#include <string>
#include <string_view>
#include <vector>

#include "desktop/monitor.h"
#include "json/value.h"

namespace brova::desktop {

std::vector<std::string> paths_from_uri_list(std::string_view uri_list);

// Payloads of the drag-and-drop events.
json::Value drag_payload(const std::vector<std::string>& paths, PhysicalPosition position);
json::Value drag_over_payload(PhysicalPosition position);

}  // namespace brova::desktop
