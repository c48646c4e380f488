#include "support_report/report_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "files/path_rules.h"
#include "files/whole_file.h"
#include "support_report/report_text.h"

namespace fs = std::filesystem;

namespace brova::support_report {
namespace {

// A name of our own beside `path`, marked as a temporary file so start-up
// clean-up may remove one left by a crash.
fs::path temp_beside(const fs::path& path) {
  static std::atomic<unsigned> counter{0};
  return path.parent_path() /
         fmt::format("{}.brova-tmp.{}-{}", path.filename().string(), ::getpid(), counter.fetch_add(1));
}

}  // namespace

Status<> write_report_file(const fs::path& path, std::string_view text) {
  if (!path.is_absolute() || !path.has_filename()) return err("[brova] la ruta no es absoluta: " + path.string());
  const fs::path temp = temp_beside(path);
  if (int error = files::write_file_synced(temp, text, 0666, files::IfExists::refuse)) {
    if (error != EEXIST) std::remove(temp.c_str());
    return err(fmt::format("[brova] no se pudo escribir el informe: {}", std::strerror(error)));
  }
  // A file saved over keeps its mode: the report grants nobody new access.
  struct stat old {};
  if (::lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode) && ::chmod(temp.c_str(), old.st_mode & 07777) != 0) {
    const int error = errno;
    std::remove(temp.c_str());
    return err(fmt::format("[brova] no se pudo escribir el informe: {}", std::strerror(error)));
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    const int error = errno;
    std::remove(temp.c_str());
    return err(fmt::format("[brova] no se pudo escribir el informe: {}", std::strerror(error)));
  }
  files::sync_folder(path.parent_path());
  return ok_unit();
}

Status<> report_save(const AppHandle& app, std::string_view path) {
  if (!files::is_absolute_path(path)) return err(std::string(kCannotWrite));
  const std::string text = system_report(app);
  if (!write_report_file(fs::path(std::string(path)), text)) return err(std::string(kCannotWrite));
  return ok_unit();
}

}  // namespace brova::support_report
