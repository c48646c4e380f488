/*
 * Makes stamps from stat data and carries them through text and back. stamp_text and
 * read_stamp_text must keep the same five fields in the same order. is_shown_file compares a stamp
 * taken now with the one kept for a path.
 */
#include "files/file_stamp.h"

#include <array>
#include <charconv>

#include <fmt/format.h>

namespace brova::files {

namespace {

std::int64_t nanoseconds(const struct timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

template <class T>
bool read_number(std::string_view text, T& out) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  // from_chars stops at the first character that does not fit the number, so the end is compared
  // too: "12x" reads as 12 but is refused.
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

}  // namespace

FileStamp stamp_of(const struct stat& st) {
  return {identity_of(st), static_cast<std::uint64_t>(st.st_size), nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
}

std::optional<FileStamp> stamp_of_fd(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return stamp_of(st);
}

std::string stamp_text(const FileStamp& stamp) {
  return fmt::format("{}:{}:{}:{}:{}", static_cast<std::uint64_t>(stamp.identity.device),
                     static_cast<std::uint64_t>(stamp.identity.inode), stamp.size, stamp.modified_ns, stamp.changed_ns);
}

std::optional<FileStamp> read_stamp_text(std::string_view text) {
  std::array<std::string_view, 5> parts;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // The last part takes all that is left: in "1:2:3:4:5:6" it is "5:6", which read_number
    // refuses.
    const auto colon = i + 1 < parts.size() ? text.find(':') : std::string_view::npos;
    if (i + 1 < parts.size() && colon == std::string_view::npos) return std::nullopt;
    parts[i] = text.substr(0, colon);
    text = colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
  }
  // Read as the 64-bit numbers stamp_text writes, then cast to the system's own types below.
  std::uint64_t device = 0, inode = 0;
  FileStamp stamp;
  if (!read_number(parts[0], device) || !read_number(parts[1], inode) || !read_number(parts[2], stamp.size) ||
      !read_number(parts[3], stamp.modified_ns) || !read_number(parts[4], stamp.changed_ns)) {
    return std::nullopt;
  }
  stamp.identity = {static_cast<dev_t>(device), static_cast<ino_t>(inode)};
  return stamp;
}

std::optional<FileStamp> shown_stamp(const ShownStamps& shown, std::string_view path) {
  const auto found = shown.find(path);
  if (found == shown.end()) return std::nullopt;
  return found->second;
}

bool is_shown_file(const ShownStamps& shown, std::string_view path, const FileStamp& now) {
  const auto stamp = shown_stamp(shown, path);
  return !stamp || *stamp == now;
}

}  // namespace brova::files
