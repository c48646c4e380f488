/*
 * Collects a process and its descendants from one pass over /proc. children_by_parent files each
 * readable process under the parent named in its stat file, and process_tree then walks down from
 * the root with a stack of processes still to expand. When /proc cannot be opened, the result is
 * the root alone.
 */
#include "platform/linux/process_tree.h"

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace brova::platform {

std::optional<std::uint32_t> parent_in_stat(std::istream& stat) {
  std::string text;
  // getline turns a failed read into a failed stream (never an exception).
  if (!std::getline(stat, text)) return std::nullopt;
  const auto close = text.rfind(')');  // the name may hold spaces and parentheses
  if (close == std::string::npos) return std::nullopt;
  // Past the name come the state and the parent: "7 (a) b) S 1" gives S and 1.
  std::istringstream rest(text.substr(close + 1));
  std::string state;
  unsigned long parent = 0;
  if (!(rest >> state >> parent)) return std::nullopt;
  return static_cast<std::uint32_t>(parent);
}

namespace {

// Every listed process under its parent.
std::multimap<std::uint32_t, std::uint32_t> children_by_parent() {
  std::multimap<std::uint32_t, std::uint32_t> children;
  DIR* dir = ::opendir("/proc");
  if (!dir) return children;
  while (dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    const unsigned long pid = std::strtoul(entry->d_name, &end, 10);
    // Skips entries that are not process numbers, such as "self".
    if (!end || *end != '\0' || pid == 0) continue;
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    if (auto parent = parent_in_stat(stat)) children.emplace(*parent, static_cast<std::uint32_t>(pid));
  }
  ::closedir(dir);
  return children;
}

}  // namespace

std::set<std::uint32_t> process_tree(std::uint32_t root) {
  const auto children = children_by_parent();
  std::set<std::uint32_t> tree{root};
  std::vector<std::uint32_t> pending{root};
  while (!pending.empty()) {
    const std::uint32_t pid = pending.back();
    pending.pop_back();
    auto [first, last] = children.equal_range(pid);
    for (auto it = first; it != last; ++it) {
      // Expands a process only the first time it is seen, so the walk ends even if links read at
      // different moments form a loop.
      if (tree.insert(it->second).second) pending.push_back(it->second);
    }
  }
  return tree;
}

}  // namespace brova::platform
