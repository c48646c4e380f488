/*
 * Turns the uri-list text of a drag into local paths and builds the JSON payloads of the drag
 * events. Each line is trimmed, checked for its scheme and host, then decoded; a line that fails a
 * step is skipped and the others still count.
 */
#include "desktop/drag_drop.h"

#include "desktop/asset_request.h"

namespace brova::desktop {
namespace {

json::Value position_json(PhysicalPosition position) {
  return json::Value::object({{"x", position.x}, {"y", position.y}});
}

std::string_view trim_line(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
    line.remove_suffix(1);
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  return line;
}

}  // namespace

std::vector<std::string> paths_from_uri_list(std::string_view uri_list) {
  std::vector<std::string> paths;
  while (!uri_list.empty()) {
    auto end = uri_list.find('\n');
    std::string_view line = trim_line(uri_list.substr(0, end));
    // On the last line `end` is npos, and npos + 1 would wrap to 0 and read the same text forever;
    // the empty view ends the loop instead.
    uri_list = end == std::string_view::npos ? std::string_view{} : uri_list.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;  // comments are allowed in uri lists
    // file:///path or file://localhost/path; other hosts are not local files.
    constexpr std::string_view kPrefix = "file://";
    if (!line.starts_with(kPrefix)) continue;
    std::string_view rest = line.substr(kPrefix.size());
    // Removes the host but keeps its slash: "localhost/a%20b" becomes "/a%20b" and decodes to "/a
    // b", while "other/a" keeps its host and fails the next check.
    if (rest.starts_with("localhost/")) rest.remove_prefix(std::string_view("localhost").size());
    if (!rest.starts_with('/')) continue;
    auto decoded = percent_decode(rest);
    if (decoded) paths.push_back(std::move(*decoded));
  }
  return paths;
}

json::Value drag_payload(const std::vector<std::string>& paths, PhysicalPosition position) {
  json::Value list{json::Array{}};
  for (const auto& path : paths) list.push(path);
  return json::Value::object({{"paths", std::move(list)}, {"position", position_json(position)}});
}

json::Value drag_over_payload(PhysicalPosition position) {
  return json::Value::object({{"position", position_json(position)}});
}

}  // namespace brova::desktop
