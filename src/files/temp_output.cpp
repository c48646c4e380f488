#include "files/temp_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <optional>

#include "files/free_path.h"
#include "files/whole_file.h"

namespace brova::files {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMarker = ".brova-tmp";

std::string failure(const char* what, int error) { return std::string(what) + ": " + std::strerror(error); }

// "/v/clip.brova-tmp.mp4" -> "/v/clip.brova-tmp.XXXXXX".
std::string folder_pattern(const fs::path& temp) {
  std::string name = temp.filename().string();
  const auto marker = name.find(kMarker);
  name = marker == std::string::npos ? name + std::string(kMarker) : name.substr(0, marker + kMarker.size());
  return (temp.parent_path() / (name + ".XXXXXX")).string();
}

// The folder as reached through its descriptor, when /proc shows it to be
// that very folder.
std::optional<fs::path> handle_path(int folder_fd) {
  const fs::path path = fs::path("/proc") / std::to_string(::getpid()) / "fd" / std::to_string(folder_fd);
  struct stat by_handle {}, by_path {};
  if (::fstat(folder_fd, &by_handle) != 0 || ::stat(path.c_str(), &by_path) != 0) return std::nullopt;
  if (by_handle.st_dev != by_path.st_dev || by_handle.st_ino != by_path.st_ino) return std::nullopt;
  return path;
}

// Read without setting it: umask() would change it for every thread at once.
mode_t current_umask() {
  const auto status = read_whole_file("/proc/self/status");
  const auto at = status.bytes.find("\nUmask:");
  if (at == std::string::npos) return 022;
  return static_cast<mode_t>(std::strtoul(status.bytes.c_str() + at + 7, nullptr, 8) & 0777);
}

}  // namespace

Result<TempOutput> TempOutput::create(const fs::path& temp, TempList temps) {
  TempOutput out;
  out.temps_ = std::move(temps);
  std::string pattern = folder_pattern(temp);
  if (!::mkdtemp(pattern.data())) return err(failure("no se pudo crear la carpeta temporal", errno));
  out.folder_ = pattern;
  out.temps_.add(out.folder_);
  out.folder_fd_.reset(::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  // Another user could swap a folder of theirs in before it is opened: only ours counts.
  if (!out.folder_fd_ || ::fstat(out.folder_fd_.get(), &st) != 0 || st.st_uid != ::geteuid() ||
      (st.st_mode & 0077) != 0) {
    return err(std::string("la carpeta temporal no es propia"));
  }
  out.name_ = temp.filename().string();
  out.file_fd_.reset(::openat(out.folder_fd_.get(), out.name_.c_str(),
                              O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out.file_fd_) return err(failure("no se pudo crear el archivo temporal", errno));
  out.temps_.add(out.path());
  const auto through_handle = handle_path(out.folder_fd_.get());
  out.tool_path_ = through_handle ? *through_handle / out.name_ : out.path();
  return out;
}

TempOutput::TempOutput(TempOutput&& other) noexcept
    : folder_(std::move(other.folder_)),
      name_(std::move(other.name_)),
      folder_fd_(std::move(other.folder_fd_)),
      file_fd_(std::move(other.file_fd_)),
      tool_path_(std::move(other.tool_path_)),
      temps_(std::move(other.temps_)) {
  other.folder_.clear();
  other.name_.clear();
}

TempOutput::~TempOutput() { remove_all(); }

void TempOutput::remove_all() {
  if (!name_.empty() && folder_fd_) {
    ::unlinkat(folder_fd_.get(), name_.c_str(), 0);
    temps_.drop(path());
  }
  name_.clear();
  file_fd_.reset();
  if (!folder_.empty()) {
    // Only our folder goes, and only empty: another user may have renamed it
    // and put something else under its name.
    struct stat by_handle {}, by_name {};
    if (folder_fd_ && ::fstat(folder_fd_.get(), &by_handle) == 0 && ::lstat(folder_.c_str(), &by_name) == 0 &&
        by_handle.st_dev == by_name.st_dev && by_handle.st_ino == by_name.st_ino && ::rmdir(folder_.c_str()) == 0) {
      temps_.drop(folder_);
    }
    folder_.clear();
  }
  folder_fd_.reset();
}

bool TempOutput::written() const {
  struct stat st {};
  return file_fd_ && ::fstat(file_fd_.get(), &st) == 0 && st.st_size > 0;
}

Result<fs::path> TempOutput::place(const fs::path& wanted, mode_t mode) {
  if (name_.empty() || !folder_fd_) return err(std::string("no hay archivo temporal"));
  if (file_fd_ && ::fchmod(file_fd_.get(), mode & 0777) != 0) return err(failure("no se pudo cambiar el modo", errno));
  auto placed = move_to_free_name_at(folder_fd_.get(), name_, wanted, temps_);
  if (!placed) return placed;
  temps_.drop(path());
  name_.clear();
  remove_all();
  return placed;
}

mode_t output_mode(const std::vector<fs::path>& inputs) {
  mode_t mode = 0666 & ~current_umask();
  for (const auto& input : inputs) {
    struct stat st {};
    if (::stat(input.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode &= st.st_mode & 0777;
  }
  return mode;
}

}  // namespace brova::files
