#include "files/held_file.h"

#include <unistd.h>

#include <cstring>

#include "files/read_open.h"

namespace brova::files {
namespace fs = std::filesystem;

namespace {

std::optional<FileIdentity> identity_of_fd(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return identity_of(st);
}

}  // namespace

fs::path read_path_of(int fd, const fs::path& fallback) {
  if (auto through = descriptor_path(fd)) return *through;
  return fallback;
}

std::uint64_t HeldFile::size() const {
  struct stat st {};
  return ::fstat(fd(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

bool HeldFile::reached_by_shown_path() const {
  struct stat by_path {};
  const auto held = identity_of_fd(fd());
  return held && ::stat(shown_path().c_str(), &by_path) == 0 && identity_of(by_path) == *held;
}

Result<OpenedInput> OpenedInput::open(const fs::path& path) {
  auto looked = look_up_file(path);
  if (!looked) return err(std::string("no se pudo abrir la entrada: ") + std::strerror(looked.error()));
  if (!S_ISREG(looked->status.st_mode)) return err(std::string("la entrada no es un archivo"));
  const FileIdentity identity = identity_of(looked->status);
  auto fd = open_looked_up(looked->handle.get());
  if (!fd) return err(std::string("no se pudo abrir la entrada: ") + std::strerror(fd.error()));
  if (identity_of_fd(fd->get()) != identity) return err(std::string("la entrada cambió al abrirla"));
  return OpenedInput(std::move(*fd), path, identity);
}

bool OpenedInput::still_named() const {
  struct stat by_name {};
  return ::stat(name_.c_str(), &by_name) == 0 && identity_of(by_name) == identity_;
}

}  // namespace brova::files
