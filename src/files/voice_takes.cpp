#include "files/voice_takes.h"

#include <system_error>

#include "platform/folders.h"

namespace brova::files {
namespace fs = std::filesystem;

std::size_t remove_old_takes(const fs::path& folder, fs::file_time_type now) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return 0;
  std::size_t removed = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code entry_error;
    if (!it->is_regular_file(entry_error) || entry_error) continue;
    const auto modified = it->last_write_time(entry_error);
    if (entry_error || now - modified <= kTakeLifetime) continue;
    if (fs::remove(it->path(), entry_error) && !entry_error) ++removed;
  }
  return removed;
}

void clean_takes_at_start(const AppHandle& /*app*/) {
  auto data = platform::data_dir();
  if (!data) return;
  remove_old_takes(*data / kTakesFolder, fs::file_time_type::clock::now());
}

}  // namespace brova::files
