#pragma once
// A process and every process below it, from /proc's parent links.
#include <cstdint>
#include <istream>
#include <optional>
#include <set>

namespace brova::platform {

// `root` and its descendants as /proc lists them now. Processes that end
// while the list is read are left out; `root` is always in it.
std::set<std::uint32_t> process_tree(std::uint32_t root);

// The parent named by a process's /proc stat file; none where it cannot be
// read, as once the process has ended (after the file was opened too).
std::optional<std::uint32_t> parent_in_stat(std::istream& stat);

}  // namespace brova::platform
