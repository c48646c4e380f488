/*
 * Serves media file requests on a Unix socket from one background thread. MediaBroker::start opens
 * the listener first, so a failure there is returned before any thread exists. The thread then
 * reads a URI from each client, asks the opener for it and replies with one character, plus a
 * descriptor on success.
 */
#include "desktop/media_broker.h"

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
    // Started in the body, when all members are built, because serve() uses the listener and
    // `stop_` at once.
    thread_ = std::thread([this] { serve(); });
  }

  // The thread uses the members, so it must be stopped and joined before they are destroyed; the
  // socket path is removed only after that.
  ~SocketBroker() override {
    stop_.signal();
    if (thread_.joinable()) thread_.join();
    ::unlink(path_.c_str());
  }

  const std::filesystem::path& socket_path() const override { return path_; }

 private:
  void serve() {
    set_thread_name("brova-media");
    accept_until_stopped(listener_.get(), stop_, [this](int client) { answer(client); });
  }

  void answer(int client) {
    // A client that fails this check gets no reply at all, not even '0'.
    if (!peer_is_this_user(client)) return;
    set_socket_timeouts(client, kTimeoutSeconds);
    auto uri = receive_all(client, BROVA_MEDIA_MAX_REQUEST);
    std::optional<OpenedAsset> opened;
    // Skipped when the request could not be read, which leaves `opened` empty and is answered '0'
    // like a refusal by the opener.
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
