#include "files/voice_takes.h"

#include <system_error>

#include "platform/folders.h"

namespace brova::files {
namespace fs = std::filesystem;

bool is_take_name(std::string_view name) {
  constexpr std::string_view prefix = "toma ";
  constexpr std::string_view suffix = ".wav";
  return name.size() >= prefix.size() + suffix.size() && name.starts_with(prefix) && name.ends_with(suffix);
}

std::size_t remove_old_takes(const fs::path& folder, fs::file_time_type now) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return 0;
  std::size_t removed = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code entry_error;
    if (!is_take_name(it->path().filename().native())) continue;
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
