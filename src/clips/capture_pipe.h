#pragma once
// The pipes between the program and ffmpeg: FIFOs (mode 0600) in the user's
// private 0700 temporary folder, named "brova-{pid}-{n}-{label}" where n is a
// process-wide counter that every new pipe advances, so no two pipes of one
// run share a name. The program writes, ffmpeg reads the path as its input.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/unique_fd.h"

namespace brova::clips {

// The counter shared by capture sessions and clip saves; 0 at start.
std::atomic<std::uint64_t>& pipe_counter();

// The next pipe path in `folder` for `label` (advances the counter).
std::filesystem::path next_pipe_path(const std::filesystem::path& folder, std::string_view label);
// The same in the user's private temporary folder; fails when that folder
// cannot be made.
Result<std::filesystem::path> next_pipe_path(std::string_view label);

// The writing end of one FIFO. The FIFO is removed when this is destroyed.
class OutboundPipe {
 public:
  OutboundPipe() = default;
  OutboundPipe(std::filesystem::path path, std::uint32_t buffer_size)
      : path_(std::move(path)), buffer_size_(buffer_size) {}
  OutboundPipe(OutboundPipe&& other) noexcept;
  OutboundPipe& operator=(OutboundPipe&& other) noexcept;
  ~OutboundPipe();

  const std::filesystem::path& path() const { return path_; }
  std::string name() const { return path_.string(); }
  bool connected() const { return fd_.ok(); }

  // Waits until a reader opens the FIFO, then opens it for writing. Gives
  // up, failing, once `give_up` is set while no reader has come.
  Status<> connect(const std::atomic<bool>& give_up);
  // Writes every byte (blocking while the pipe is full). Fails once the
  // reader has gone.
  Status<> write_all(std::span<const std::uint8_t> bytes);
  // Closes the writing end (the reader sees the end) and removes the FIFO.
  void close();

 private:
  std::filesystem::path path_;
  std::uint32_t buffer_size_ = 0;
  platform::UniqueFd fd_;
};

// Makes the FIFO `path` (failing when something of that name exists) with
// room for `buffer_size` bytes once connected.
Result<OutboundPipe> create_outbound_pipe(const std::filesystem::path& path, std::uint32_t buffer_size);

}  // namespace brova::clips
