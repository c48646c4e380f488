#include "clips/capture_pipe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

#include "platform/folders.h"

namespace brova::clips {
namespace fs = std::filesystem;

std::atomic<std::uint64_t>& pipe_counter() {
  static std::atomic<std::uint64_t> counter{0};
  return counter;
}

fs::path next_pipe_path(const fs::path& folder, std::string_view label) {
  std::uint64_t n = pipe_counter().fetch_add(1);
  return folder / fmt::format("brova-{}-{}-{}", ::getpid(), n, label);
}

Result<fs::path> next_pipe_path(std::string_view label) {
  auto temp = platform::user_temp_dir();
  if (!temp) return err(temp.error());
  auto folder = platform::ensure_private_dir(*temp);
  if (!folder) return err(folder.error());
  return next_pipe_path(*folder, label);
}

OutboundPipe::OutboundPipe(OutboundPipe&& other) noexcept
    : path_(std::exchange(other.path_, {})), buffer_size_(other.buffer_size_), fd_(std::move(other.fd_)) {}

OutboundPipe& OutboundPipe::operator=(OutboundPipe&& other) noexcept {
  if (this != &other) {
    close();
    path_ = std::exchange(other.path_, {});
    buffer_size_ = other.buffer_size_;
    fd_ = std::move(other.fd_);
  }
  return *this;
}

OutboundPipe::~OutboundPipe() { close(); }

Status<> OutboundPipe::connect() {
  int fd = -1;
  do {
    fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return err(std::string(std::strerror(errno)));
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode)) {
    ::close(fd);
    return err(std::string("no es una tubería"));
  }
  fd_.reset(fd);
  if (buffer_size_ > 0) (void)::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(buffer_size_));
  return ok_unit();
}

Status<> OutboundPipe::write_all(std::span<const std::uint8_t> bytes) {
  if (!fd_) return err(std::string("la tubería no está conectada"));
  while (!bytes.empty()) {
    ssize_t wrote = ::write(fd_.get(), bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) return err(std::string(std::strerror(errno)));
    bytes = bytes.subspan(static_cast<std::size_t>(wrote));
  }
  return ok_unit();
}

void OutboundPipe::close() {
  fd_.reset();
  if (!path_.empty()) {
    ::unlink(path_.c_str());
    path_.clear();
  }
}

Result<OutboundPipe> create_outbound_pipe(const fs::path& path, std::uint32_t buffer_size) {
  if (::mkfifo(path.c_str(), 0600) != 0) return err(std::string(std::strerror(errno)));
  return OutboundPipe(path, buffer_size);
}

void release_pipe_client(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (fd >= 0) ::close(fd);
}

}  // namespace brova::clips
