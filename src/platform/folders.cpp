#include "platform/folders.h"

#include <fcntl.h>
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

Folder base_folder(OwnBase base) {
  switch (base) {
    case OwnBase::config: return xdg_base("XDG_CONFIG_HOME", ".config");
    case OwnBase::data: return xdg_base("XDG_DATA_HOME", ".local/share");
    case OwnBase::cache: break;
  }
  return xdg_base("XDG_CACHE_HOME", ".cache");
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
    if (const passwd* pw = getpwuid(::geteuid()); pw && pw->pw_dir) home = pw->pw_dir;
  }
  return checked(home);
}

Folder config_dir() {
  auto base = base_folder(OwnBase::config);
  if (!base) return base;
  return checked(*base / kAppFolder);
}

Folder data_dir() {
  auto base = base_folder(OwnBase::data);
  if (!base) return base;
  return checked(*base / kAppFolder);
}

Folder logs_dir() {
  auto data = data_dir();
  if (!data) return data;
  return checked(*data / "logs");
}

Folder cache_dir() {
  auto base = base_folder(OwnBase::cache);
  if (!base) return base;
  return checked(*base / kAppFolder);
}

namespace {

// The folder at `path` (never through a link) when it is this user's alone.
bool folder_users_alone(const fs::path& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  return fd && users_alone(fd.get());
}

// A folder of our own made for this process alone (mkdtemp: fresh, 0700).
Folder fresh_private_dir(const fs::path& usual) {
  static std::mutex mutex;
  static std::optional<fs::path> made;
  std::lock_guard lock(mutex);
  if (made && made->parent_path() == usual.parent_path() && folder_users_alone(*made)) return *made;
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
    return checked(fs::path(tmp) / (std::string(kAppFolder) + "-" + std::to_string(::geteuid())));
  }();
  if (!usual || ensure_private_dir(*usual)) return usual;
  // Taken by another user (or by anything but our folder) in a shared place:
  // never use it, and never let it stop the start.
  return fresh_private_dir(*usual);
}

namespace {

// Missing folders down to `dir` are made for this user only, as the base
// directory rules ask; existing ones are left as they are.
void make_missing_folders(const fs::path& dir) {
  fs::path above;
  for (const auto& part : dir) {
    above /= part;
    if (::mkdir(above.c_str(), 0700) != 0 && errno != EEXIST) return;
  }
}

std::string failure(const fs::path& folder, const std::string& why) {
  return "la carpeta " + folder.string() + " " + why;
}

// Why the open folder `fd` is not this user's alone, after making it 0700
// where it was looser; none when it is.
std::optional<std::string> not_users_alone(int fd) {
  if (users_alone(fd)) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return "no se pudo leer";
  if (st.st_uid != ::geteuid()) return "es de otro usuario";
  if (::fchmod(fd, 0700) != 0 || !users_alone(fd)) return "no es solo del usuario: otros usuarios pueden entrar en ella";
  return std::nullopt;
}

// The part `name` of the open folder `parent_fd` (made when missing and
// `make`): a folder of this user's that nobody else can enter, never reached
// through a link. `shown` names it in the text of a refusal. None: missing.
Result<std::optional<UniqueFd>> open_own_part(int parent_fd, const fs::path& name, const fs::path& shown, bool make) {
  if (make && ::mkdirat(parent_fd, name.c_str(), 0700) != 0 && errno != EEXIST)
    return err(failure(shown, "no se pudo crear: " + std::string(std::strerror(errno))));
  UniqueFd fd(::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    const int error = errno;
    struct stat st {};
    if (::fstatat(parent_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
      return err(failure(shown, "es un enlace a otro sitio"));
    if (error == ENOENT && !make) return std::optional<UniqueFd>();
    if (error == ENOTDIR) return err(failure(shown, "no es una carpeta"));
    return err(failure(shown, "no se pudo abrir: " + std::string(std::strerror(error))));
  }
  if (const auto why = not_users_alone(fd.get())) return err(failure(shown, *why));
  return std::optional<UniqueFd>(std::move(fd));
}

}  // namespace

Result<std::optional<OpenedFolder>> open_own_folder_below(const fs::path& base, const fs::path& inside, bool make) {
  auto checked_base = checked(base);
  if (!checked_base) return err(checked_base.error());
  if (make) make_missing_folders(*checked_base);
  OpenedFolder folder{UniqueFd(::open(checked_base->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), *checked_base};
  if (!folder.fd) {
    if (errno == ENOENT && !make) return std::optional<OpenedFolder>();
    return err(failure(*checked_base, "no se pudo abrir: " + std::string(std::strerror(errno))));
  }
  for (const auto& part : inside) {
    if (part.empty() || part == ".") continue;
    if (part == ".." || part.is_absolute()) return err(failure(folder.path / inside, "no es del programa"));
    folder.path /= part;
    auto opened = open_own_part(folder.fd.get(), part, folder.path, make);
    if (!opened) return err(opened.error());
    if (!*opened) return std::optional<OpenedFolder>();
    folder.fd = std::move(**opened);
  }
  return std::optional<OpenedFolder>(std::move(folder));
}

Result<OpenedFolder> open_own_folder(OwnBase which, const fs::path& inside) {
  auto base = base_folder(which);
  if (!base) return err(base.error());
  auto folder = open_own_folder_below(*base, fs::path(kAppFolder) / inside, true);
  if (!folder) return err(folder.error());
  if (!*folder) return err(failure(*base / kAppFolder / inside, "no se pudo crear"));
  return std::move(**folder);
}

Result<fs::path> ensure_private_dir(const fs::path& dir) {
  if (dir.empty() || !dir.is_absolute()) return err("la carpeta no es una ruta absoluta");
  make_missing_folders(dir.parent_path());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return err("no se pudo crear la carpeta: " + std::string(std::strerror(errno)));
  const UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return err(failure(dir, errno == ELOOP || errno == ENOTDIR ? "no es una carpeta" : "no se pudo leer"));
  if (const auto why = not_users_alone(fd.get())) return err(failure(dir, *why));
  return dir;
}

bool users_alone(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 0077) == 0;
}

}  // namespace brova::platform
