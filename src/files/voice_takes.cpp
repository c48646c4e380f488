#include "files/voice_takes.h"

#include <system_error>

#include "files/temp_folder.h"
#include "files/utf8.h"
#include "platform/folders.h"

namespace brova::files {
namespace fs = std::filesystem;

Result<fs::path> takes_folder() {
  auto data = platform::data_dir();
  if (!data) return err(data.error());
  return *data / kTakesFolder;
}

bool is_take_file(const fs::path& folder, const fs::path& path) {
  if (!path.has_parent_path() || !path.has_filename()) return false;
  if (path.parent_path().compare(folder) != 0) return false;
  const auto name = lossy_utf8(path.filename().native());
  return name.starts_with("toma ") && name.ends_with(".wav");
}

std::size_t remove_old_takes(const fs::path& folder, fs::file_time_type now) {
  std::size_t removed = 0;
  // An entry whose state cannot be read is passed over; only a listing that
  // itself fails (the folder cannot be read on) ends the walk.
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_take_file(folder, it->path())) continue;
    std::error_code entry_error;
    if (!it->is_regular_file(entry_error) || entry_error) continue;
    const auto modified = it->last_write_time(entry_error);
    if (entry_error || modified > now || now - modified <= kTakeLifetime) continue;
    if (fs::remove(it->path(), entry_error) && !entry_error) ++removed;
  }
  return removed;
}

void clean_takes_at_start(const AppHandle& /*app*/) {
  // Reached through the folder opened part by part: never a folder a link
  // in the data folder leads to.
  const auto folder = platform::open_own_folder(platform::OwnBase::data, kTakesFolder);
  if (!folder) return;
  if (const auto reached = descriptor_path(folder->fd.get())) {
    remove_old_takes(*reached, fs::file_time_type::clock::now());
  }
}

}  // namespace brova::files
