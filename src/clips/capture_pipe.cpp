/*
 * Names, makes, opens, fills and removes the FIFOs that carry data to ffmpeg. A pipe begins in
 * create_outbound_pipe with a path and no descriptor; connect adds the descriptor, write_all
 * pushes bytes through it, and close gives up both. The two are separate states: an empty path
 * means nothing is left to unlink, an empty descriptor means not connected.
 */
#include "clips/capture_pipe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/folders.h"

namespace brova::clips {
namespace fs = std::filesystem;

namespace {
// How often a writer looks whether ffmpeg has opened its pipe yet.
constexpr auto kReaderPollInterval = std::chrono::milliseconds(5);
}  // namespace

std::atomic<std::uint64_t>& pipe_counter() {
  static std::atomic<std::uint64_t> counter{0};
  return counter;
}

fs::path next_pipe_path(const fs::path& folder, std::string_view label) {
  // fetch_add returns the value before the increment, so the first pipe gets 0 and concurrent
  // callers get different numbers.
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

// The source's path is emptied explicitly: if it stayed, the source's destructor would unlink the
// FIFO its new owner still needs.
OutboundPipe::OutboundPipe(OutboundPipe&& other) noexcept
    : path_(std::exchange(other.path_, {})), buffer_size_(other.buffer_size_), fd_(std::move(other.fd_)) {}

OutboundPipe& OutboundPipe::operator=(OutboundPipe&& other) noexcept {
  if (this != &other) {
    // Must come first: overwriting path_ would leave the old FIFO's name behind in the folder.
    close();
    path_ = std::exchange(other.path_, {});
    buffer_size_ = other.buffer_size_;
    fd_ = std::move(other.fd_);
  }
  return *this;
}

OutboundPipe::~OutboundPipe() { close(); }

Status<> OutboundPipe::connect(const std::atomic<bool>& give_up) {
  // Opening without O_NONBLOCK would wait for a reader with no way out; this
  // open fails at once (ENXIO) while no reader has the FIFO open.
  int fd = -1;
  while (true) {
    fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) break;
    if (errno == EINTR) continue;
    if (errno != ENXIO) return err(std::string(std::strerror(errno)));
    // Looked at only after an open found no reader, so a reader already there wins even when
    // give_up is set.
    if (give_up.load()) return err(std::string("nadie abrió la tubería"));
    std::this_thread::sleep_for(kReaderPollInterval);
  }
  // Owns the descriptor from here, so the error returns below close it and leave fd_ untouched.
  platform::UniqueFd opened(fd);
  struct stat info {};
  // Asked of the open descriptor, not the path, so the answer holds for the very object that will
  // be written.
  if (::fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode)) return err(std::string("no es una tubería"));
  // From here on writes wait while the pipe is full, and fail once the
  // reader has gone.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return err(std::string(std::strerror(errno)));
  fd_ = std::move(opened);
  // Best effort: the kernel may refuse the size, and the pipe then keeps the capacity it has.
  if (buffer_size_ > 0) (void)::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(buffer_size_));
  return ok_unit();
}

Status<> OutboundPipe::write_all(std::span<const std::uint8_t> bytes) {
  if (!fd_) return err(std::string("la tubería no está conectada"));
  while (!bytes.empty()) {
    ssize_t wrote = ::write(fd_.get(), bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) return err(std::string(std::strerror(errno)));
    // One write may take only part: with 4 of 10 bytes taken, the loop goes on with the last 6.
    bytes = bytes.subspan(static_cast<std::size_t>(wrote));
  }
  return ok_unit();
}

void OutboundPipe::close() {
  fd_.reset();
  if (!path_.empty()) {
    ::unlink(path_.c_str());
    // Makes a second close, such as the destructor's, do nothing.
    path_.clear();
  }
}

Result<OutboundPipe> create_outbound_pipe(const fs::path& path, std::uint32_t buffer_size) {
  // The object is made only after mkfifo succeeds; its destructor would otherwise unlink a file
  // that was there before.
  if (::mkfifo(path.c_str(), 0600) != 0) return err(std::string(std::strerror(errno)));
  return OutboundPipe(path, buffer_size);
}

}  // namespace brova::clips
