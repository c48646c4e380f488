#include "desktop/media_broker.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "core/runtime.h"
#include "desktop/media_source/protocol.h"

namespace brova::desktop {
namespace {

constexpr int kTimeoutSeconds = 10;

class SocketBroker : public MediaBroker {
 public:
  SocketBroker(std::filesystem::path path, platform::UniqueFd listener, Opener opener)
      : path_(std::move(path)), listener_(std::move(listener)), opener_(std::move(opener)) {
    thread_ = std::thread([this] { serve(); });
  }

  ~SocketBroker() override {
    stop_.signal();
    if (thread_.joinable()) thread_.join();
    ::unlink(path_.c_str());
  }

  const std::filesystem::path& socket_path() const override { return path_; }

 private:
  void serve() {
    set_thread_name("brova-media");
    while (true) {
      pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {stop_.fd(), POLLIN, 0}};
      int ready = ::poll(fds, 2, -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0 || (fds[1].revents & POLLIN)) return;
      if (!(fds[0].revents & POLLIN)) continue;
      platform::UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (client) answer(client.get());
    }
  }

  void answer(int client) {
    if (!peer_is_this_user(client)) return;
    set_socket_timeouts(client, kTimeoutSeconds);
    auto uri = receive_all(client, BROVA_MEDIA_MAX_REQUEST);
    std::optional<OpenedAsset> opened;
    if (uri) opened = opener_(*uri);
    if (opened)
      send_with_fd(client, '1', opened->fd.get());
    else
      send_with_fd(client, '0', -1);
  }

  std::filesystem::path path_;
  platform::UniqueFd listener_;
  Opener opener_;
  Wakeup stop_;
  std::thread thread_;
};

}  // namespace

Result<std::unique_ptr<MediaBroker>> MediaBroker::start(std::filesystem::path socket_path, Opener opener) {
  auto listener = listen_unix(socket_path);
  if (!listener) return err(listener.error());
  std::unique_ptr<MediaBroker> broker =
      std::make_unique<SocketBroker>(std::move(socket_path), std::move(*listener), std::move(opener));
  return broker;
}

}  // namespace brova::desktop
