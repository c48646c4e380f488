#include "files/free_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "files/path_rules.h"
#include "files/utf8.h"

namespace brova::files {
namespace fs = std::filesystem;

namespace {

// "/v/clip/" names the same thing as "/v/clip".
fs::path without_trailing_separator(const fs::path& path) {
  return path.has_filename() || !path.has_parent_path() ? path : path.parent_path();
}

bool taken(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The longest start of `text` within `limit` bytes that splits no UTF-8
// character (bytes that are not UTF-8 count one by one).
std::string_view fitting_start(std::string_view text, std::size_t limit) {
  std::size_t end = 0;
  while (end < text.size()) {
    const std::size_t length = std::max<std::size_t>(1, utf8_sequence_length(text.substr(end)));
    if (end + length > limit) break;
    end += length;
  }
  return text.substr(0, end);
}

// The marker, and "." with `rest` unless it is empty.
std::string marked_tail(std::string_view rest) {
  std::string tail(kTempMarker);
  if (!rest.empty()) tail += "." + std::string(rest);
  return tail;
}

}  // namespace

std::string fitted_name(std::string_view stem, std::string_view tail) {
  const std::size_t room = tail.size() < kMaxNameBytes ? kMaxNameBytes - tail.size() : 0;
  return std::string(fitting_start(stem, room)) + std::string(tail);
}

std::string temp_name(std::string_view stem, std::string_view rest) { return fitted_name(stem, marked_tail(rest)); }

std::string hidden_temp_name(std::string_view stem, std::string_view rest) {
  // One byte of the room goes to the dot.
  const std::string tail = marked_tail(rest);
  const std::size_t room = tail.size() + 1 < kMaxNameBytes ? kMaxNameBytes - 1 - tail.size() : 0;
  return "." + std::string(fitting_start(stem, room)) + tail;
}

bool is_own_temp(const fs::path& path) {
  if (!path.has_filename()) return false;
  // Names are bytes here: a Latin-1 output's temporaries are ours too.
  const std::string name = path.filename().string();
  return path.is_absolute() && is_own_temp_name(name);
}

bool is_own_temp_name(std::string_view name) {
  const std::string dotted = std::string(kTempMarker) + ".";
  if (name.find(dotted) != std::string_view::npos) return true;
  return name.size() >= kTempMarker.size() && name.ends_with(kTempMarker);
}

fs::path numbered_path(const fs::path& path, unsigned long long n) {
  const fs::path base = without_trailing_separator(path);
  const std::string file_name = base.filename().string();
  const NameParts parts = split_file_name(file_name);
  std::string tail = " (" + std::to_string(n) + ")";
  if (parts.extension) tail += "." + std::string(*parts.extension);
  return base.parent_path() / fitted_name(parts.stem, tail);
}

fs::path free_path(const fs::path& path) {
  if (!taken(path)) return path;
  unsigned long long n = 2;
  return free_path_from(path, n);
}

fs::path free_path_from(const fs::path& wanted, unsigned long long& n) {
  for (;; ++n) {
    fs::path candidate = n == 1 ? wanted : numbered_path(wanted, n);
    if (!taken(candidate)) return candidate;
  }
}

}  // namespace brova::files
