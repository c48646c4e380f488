/*
 * Turns monitor records into the JSON objects the page receives, one per monitor and in the order
 * given.
 */
#include "desktop/monitor.h"

namespace brova::desktop {

json::Value monitor_json(const Monitor& monitor) {
  json::Value position = json::Value::object({{"x", monitor.position.x}, {"y", monitor.position.y}});
  json::Value size =
      json::Value::object({{"width", monitor.size.width}, {"height", monitor.size.height}});
  return json::Value::object({{"name", monitor.name},
                              {"position", std::move(position)},
                              {"size", std::move(size)},
                              {"scaleFactor", monitor.scale_factor}});
}

json::Value monitors_json(const std::vector<Monitor>& monitors) {
  // Starts as an empty array, so a call without monitors yields [] and not null.
  json::Value list{json::Array{}};
  for (const auto& monitor : monitors) list.push(monitor_json(monitor));
  return list;
}

}  // namespace brova::desktop
