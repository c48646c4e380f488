#include "files/pending_temps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <system_error>

#include "files/free_path.h"
#include "files/utf8.h"
#include "files/whole_file.h"
#include "platform/unique_fd.h"
#include "platform/folders.h"

namespace brova::files {
namespace fs = std::filesystem;

namespace {

std::string read_text(const fs::path& path) {
  auto file = read_whole_file(path);
  if (file.status != ReadStatus::ok || !is_valid_utf8(file.bytes)) return {};
  return std::move(file.bytes);
}

std::string_view trimmed(std::string_view line) {
  constexpr std::string_view kBlank = " \t\r\n\v\f";
  const auto first = line.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  const auto last = line.find_last_not_of(kBlank);
  return line.substr(first, last - first + 1);
}

}  // namespace

void record_pending_temp(PendingTemps& temps, const fs::path& path) {
  const std::string text = path.string();
  if (text.find_first_of("\r\n") != std::string::npos) return;
  const std::string line = text + "\n";
  std::lock_guard lock(temps.mutex);
  const int fd = ::open(temps.list_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) return;
  // One write call, so a crash never leaves half a line before a later one.
  [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
  ::close(fd);
}

TempRecorder pending_temp_recorder(const AppHandle& app) {
  std::weak_ptr<App> weak = app;
  return [weak](const fs::path& path) {
    const auto app = weak.lock();
    if (!app) return;
    if (const auto temps = app->try_state<PendingTemps>()) record_pending_temp(*temps, path);
  };
}

LoadedPendingTemps load_pending_temps(const fs::path& list_path) {
  const std::string text = read_text(list_path);
  LoadedPendingTemps loaded;
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    const fs::path listed(std::string(trimmed(std::string_view(text).substr(begin, end - begin))));
    begin = end + 1;
    // Only our own temporary files are ever deleted, whatever the list says.
    if (listed.empty() || !is_own_temp(listed)) continue;
    std::error_code ec;
    const auto status = fs::symlink_status(listed, ec);
    if (ec || fs::is_directory(status)) continue;
    if (fs::remove(listed, ec) && !ec) loaded.deleted.push_back(listed);
  }
  std::error_code ec;
  fs::create_directories(list_path.parent_path(), ec);
  // The list names the user's files: readable by the user only.
  // Never through a link, and a FIFO there must not block the start.
  platform::UniqueFd list(::open(list_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
  struct stat st {};
  if (list && ::fstat(list.get(), &st) == 0 && S_ISREG(st.st_mode)) {
    [[maybe_unused]] const int emptied = ::ftruncate(list.get(), 0);  // a failure only leaves old lines to retry
  }
  loaded.temps = std::make_shared<PendingTemps>(list_path);
  return loaded;
}

std::size_t remove_join_lists(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return 0;
  const std::string_view prefix = kJoinListPrefix;
  const std::string_view suffix = kJoinListSuffix;
  std::size_t removed = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (name.size() < prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
      continue;
    if (it->is_directory(ec)) continue;  // delete as a file only
    std::error_code remove_error;
    if (fs::remove(it->path(), remove_error) && !remove_error) ++removed;
  }
  return removed;
}

void cleanup_temps(const AppHandle& app) {
  if (auto temp = platform::user_temp_dir()) remove_join_lists(*temp);
  auto data = platform::data_dir();
  if (!data) return;
  auto loaded = load_pending_temps(*data / kPendingTempsFile);
  app->manage(std::move(loaded.temps));
}

}  // namespace brova::files
