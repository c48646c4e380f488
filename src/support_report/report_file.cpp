#include "support_report/report_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "files/path_rules.h"
#include "files/free_path.h"
#include "files/temp_output.h"
#include "files/whole_file.h"
#include "support_report/report_text.h"

namespace fs = std::filesystem;

namespace brova::support_report {

Status<> write_report_file(const fs::path& path, std::string_view text) {
  if (!path.is_absolute() || !path.has_filename()) return err("[brova] la ruta no es absoluta: " + path.string());
  auto failed = [](std::string_view why) { return err(fmt::format("[brova] no se pudo escribir el informe: {}", why)); };
  // Written into a private folder beside the report, through its
  // descriptor; the folder the user chose is opened once and the report
  // replaces its old file there in one step.
  auto folder = files::FolderHandle::open(path.parent_path());
  if (!folder) return failed(folder.error().text);
  const std::string name = path.filename().string();
  auto temp = files::TempOutput::create(*folder, files::temp_name(name, ""), {});
  if (!temp) return failed(temp.error().text);
  if (const int error = files::write_all(temp->fd(), text); error != 0) return failed(std::strerror(error));
  if (::fsync(temp->fd()) != 0) return failed(std::strerror(errno));
  // A file saved over keeps its mode: the report grants nobody new access.
  // The mode goes on the open file before it takes the name.
  mode_t mode = files::output_mode({});
  struct stat old {};
  if (::fstatat((*folder)->fd(), name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode)) {
    mode = old.st_mode & 0777;
  }
  if (auto replaced = temp->replace(name, mode); !replaced) return failed(replaced.error().text);
  ::fsync((*folder)->fd());
  return ok_unit();
}

Status<> report_save(const AppHandle& app, std::string_view path) {
  if (!files::is_absolute_path(path)) return err(std::string(kCannotWrite));
  const std::string text = system_report(app);
  if (!write_report_file(fs::path(std::string(path)), text)) return err(std::string(kCannotWrite));
  return ok_unit();
}

}  // namespace brova::support_report
