#pragma once
// Internal: small pieces of Unix-socket plumbing shared by the single-instance
// hand-off and the media file broker.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.h"
#include "platform/unique_fd.h"

namespace brova::desktop {

std::string errno_text(std::string_view what);

// Send and receive time limits on a connected socket.
void set_socket_timeouts(int fd, int seconds);
// Whether the peer of a connected Unix socket runs as this user.
bool peer_is_this_user(int fd);
bool send_all(int fd, std::string_view data);
// Everything until the peer shuts its side down; nothing when longer than `limit` or on error.
std::optional<std::string> receive_all(int fd, std::size_t limit);

// A listening socket at `path` (a stale one is replaced), mode 0600.
Result<platform::UniqueFd> listen_unix(const std::filesystem::path& path);
Result<platform::UniqueFd> connect_unix(const std::filesystem::path& path);

// One byte plus, optionally, a file descriptor (SCM_RIGHTS).
bool send_with_fd(int socket, char byte, int fd);
// The byte and the descriptor received with it (-1 when none).
std::optional<std::pair<char, int>> receive_with_fd(int socket);

// Wakes a thread waiting in poll() on the read end.
class Wakeup {
 public:
  Wakeup();
  int fd() const { return event_.get(); }
  void signal();

 private:
  platform::UniqueFd event_;
};

// Accepts the connections of `listener` one after another, handing each
// connected socket to `serve` (closed when it returns), until `stop` is
// signalled or polling fails.
void accept_until_stopped(int listener, const Wakeup& stop, const std::function<void(int client)>& serve);

}  // namespace brova::desktop
