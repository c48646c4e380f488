#include "platform/folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

namespace brova::platform {
namespace fs = std::filesystem;

namespace {

constexpr const char* kAppFolder = "brova";

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// An XDG base variable counts only when it holds an absolute path.
Folder xdg_base(const char* variable, const char* fallback_under_home) {
  std::string value = env(variable);
  if (!value.empty() && value.front() == '/') return fs::path(value);
  auto home = home_dir();
  if (!home) return home;
  return *home / fallback_under_home;
}

Folder checked(fs::path folder) {
  if (folder.empty() || !folder.is_absolute())
    return err("la carpeta no es una ruta absoluta: " + folder.string());
  return folder.lexically_normal();
}

}  // namespace

Folder home_dir() {
  std::string home = env("HOME");
  if (home.empty() || home.front() != '/') {
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) home = pw->pw_dir;
  }
  return checked(home);
}

Folder config_dir() {
  auto base = xdg_base("XDG_CONFIG_HOME", ".config");
  if (!base) return base;
  return checked(*base / kAppFolder);
}

Folder data_dir() {
  auto base = xdg_base("XDG_DATA_HOME", ".local/share");
  if (!base) return base;
  return checked(*base / kAppFolder);
}

Folder logs_dir() {
  auto data = data_dir();
  if (!data) return data;
  return checked(*data / "logs");
}

Folder cache_dir() {
  auto base = xdg_base("XDG_CACHE_HOME", ".cache");
  if (!base) return base;
  return checked(*base / kAppFolder);
}

namespace {

// A folder of our own made for this process alone (mkdtemp: fresh, 0700).
Folder fresh_private_dir(const fs::path& usual) {
  static std::mutex mutex;
  static std::optional<fs::path> made;
  std::lock_guard lock(mutex);
  struct stat st {};
  if (made && made->parent_path() == usual.parent_path() && ::lstat(made->c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
      st.st_uid == getuid() && (st.st_mode & 0077) == 0)
    return *made;
  std::string pattern = usual.string() + "-XXXXXX";
  if (!::mkdtemp(pattern.data())) return err("no se pudo crear la carpeta temporal: " + std::string(std::strerror(errno)));
  made = fs::path(pattern);
  return *made;
}

}  // namespace

Folder user_temp_dir() {
  std::string runtime = env("XDG_RUNTIME_DIR");
  Folder usual = [&] {
    if (!runtime.empty() && runtime.front() == '/') return checked(fs::path(runtime) / kAppFolder);
    std::string tmp = env("TMPDIR");
    if (tmp.empty() || tmp.front() != '/') tmp = "/tmp";
    return checked(fs::path(tmp) / (std::string(kAppFolder) + "-" + std::to_string(getuid())));
  }();
  if (!usual || ensure_private_dir(*usual)) return usual;
  // Taken by another user (or by anything but our folder) in a shared place:
  // never use it, and never let it stop the start.
  return fresh_private_dir(*usual);
}

Result<fs::path> ensure_private_dir(const fs::path& dir) {
  if (dir.empty() || !dir.is_absolute()) return err("la carpeta no es una ruta absoluta");
  // Missing folders above it are made for this user only too, as the base
  // directory rules ask; existing ones are left as they are.
  fs::path above;
  for (const auto& part : dir.parent_path()) {
    above /= part;
    if (::mkdir(above.c_str(), 0700) != 0 && errno != EEXIST) break;
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return err("no se pudo crear la carpeta: " + std::string(std::strerror(errno)));
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return err("no se pudo leer la carpeta");
  if (!S_ISDIR(st.st_mode)) return err("no es una carpeta");
  if (st.st_uid != getuid()) return err("la carpeta es de otro usuario");
  if ((st.st_mode & 0077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return err("no se pudo proteger la carpeta");
  return dir;
}

}  // namespace brova::platform
