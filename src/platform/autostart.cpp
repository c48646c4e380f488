/*
 * Builds the text of a login entry and puts it on disk or takes it away. set_start_at_login gets
 * the target from autostart_entry_path, writes the text to a temporary file beside it and renames
 * that over the entry. Readers therefore see the old entry or the new one, not a half-written
 * file.
 */
#include "platform/autostart.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "platform/folders.h"

namespace brova::platform {
namespace {

// A desktop entry Exec argument: double-quoted, with " ` $ \ escaped by a
// backslash and % doubled.
std::string quoted_exec_argument(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  out += '"';
  // The desktop entry format escapes backslashes once more in string values.
  std::string escaped;
  // This pass runs over the finished quoted text, so the backslashes added above double too: $
  // ends as \\$ and a backslash as four.
  for (char c : out) {
    if (c == '\\') escaped += '\\';
    if (c == '\n') {
      escaped += "\\n";
      continue;
    }
    escaped += c;
  }
  return escaped;
}

}  // namespace

std::optional<std::filesystem::path> own_executable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || path.empty()) return std::nullopt;
  return path;
}

Result<std::filesystem::path> autostart_entry_path() {
  auto config = config_dir();
  if (!config) return err(config.error());
  // config_dir ends in the program's own folder; its parent is the base folder that holds
  // autostart.
  return config->parent_path() / "autostart" / "brova.desktop";
}

std::string autostart_entry_text(const std::filesystem::path& executable) {
  return "[Desktop Entry]\nType=Application\nName=Brova\nExec=" + quoted_exec_argument(executable.string()) +
         " --background\nX-GNOME-Autostart-enabled=true\nNoDisplay=true\n";
}

Status<> set_start_at_login(const std::optional<std::filesystem::path>& executable) {
  auto entry = autostart_entry_path();
  if (!entry) return err(entry.error());
  std::error_code error;
  if (!executable) {
    std::filesystem::remove(*entry, error);
    if (error) return err(error.message());
    return ok_unit();
  }
  std::filesystem::create_directories(entry->parent_path(), error);
  if (error) return err(error.message());
  auto temp = entry->parent_path() / "brova.desktop.tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << autostart_entry_text(*executable);
    // Closing flushes the buffer, so a failed last write is seen by the test below, before the
    // rename.
    out.close();
    if (!out) return err(std::string(std::strerror(errno)));
  }
  std::filesystem::rename(temp, *entry, error);
  if (error) {
    std::filesystem::remove(temp, error);
    return err(std::string("no se pudo escribir la entrada de inicio"));
  }
  return ok_unit();
}

}  // namespace brova::platform
