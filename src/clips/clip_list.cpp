/*
 * Lists the clips of a folder by filtering directory entries, sorting them by write time and
 * building records for the newest ones. Filtering goes from the name check to the file status, so
 * files with other names cost no status call.
 */
#include "clips/clip_list.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <system_error>

#include "files/free_path.h"

namespace brova::clips {

// Only the last full stop counts: "a.MP4" passes, while "a.mp4.part" and ".mp4" do not.
bool has_clip_extension(const std::filesystem::path& name) {
  const std::string text = name.filename().string();
  const auto dot = text.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  std::string extension = text.substr(dot + 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return extension == "mp4";
}

std::vector<ClipRecord> list_clips(const std::filesystem::path& folder, std::uint32_t limit) {
  struct Entry {
    std::chrono::nanoseconds written;
    std::filesystem::path path;
  };
  std::vector<Entry> entries;
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error);
  if (error) return {};
  for (const std::filesystem::directory_iterator end; it != end; it.increment(error)) {
    // A failure partway through ends the walk but keeps the entries found so far.
    if (error) break;
    const auto& path = it->path();
    if (!has_clip_extension(path) || files::is_own_temp(path)) continue;
    // Regular files only, never through a link: a pipe or a device named
    // like a clip would block the list, a link could show a file elsewhere.
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    entries.push_back({std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec),
                       path});
  }
  // A stable sort keeps files with equal times in listing order.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.written > b.written; });
  // The cut comes before any clip is opened: with 500 clips and a limit of 50, only 50 are read
  // for their records.
  if (entries.size() > limit) entries.resize(limit);
  std::vector<ClipRecord> records;
  records.reserve(entries.size());
  for (const auto& entry : entries) records.push_back(clip_record(entry.path));
  return records;
}

}  // namespace brova::clips
