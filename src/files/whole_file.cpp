#include "files/whole_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "platform/unique_fd.h"

namespace brova::files {

FileBytes read_whole_file(const std::filesystem::path& path) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return {errno == ENOENT ? ReadStatus::missing : ReadStatus::failed, {}};
  FileBytes file{ReadStatus::ok, {}};
  std::array<char, 1 << 16> buffer;
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return {ReadStatus::failed, {}};
    }
    if (got == 0) return file;
    file.bytes.append(buffer.data(), static_cast<std::size_t>(got));
  }
}

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (put == 0) return EIO;  // no progress: never spin
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return 0;
}

int write_file_synced(const std::filesystem::path& path, std::string_view bytes, mode_t mode, IfExists if_exists) {
  const int how = if_exists == IfExists::refuse ? O_EXCL : O_TRUNC;
  platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | how, mode));
  if (!fd) return errno;
  if (const int error = write_all(fd.get(), bytes); error != 0) return error;
  if (::fsync(fd.get()) != 0) return errno;
  // Some file systems report a failed write-back only at close.
  return ::close(fd.release()) == 0 ? 0 : errno;
}

void sync_folder(const std::filesystem::path& folder) {
  platform::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) ::fsync(fd.get());
}

}  // namespace brova::files
