/*
 * Uses a file lock to decide whether this process serves or hands its arguments to the process
 * that already does. The lock winner binds the socket and runs a thread that reads, checks and
 * acknowledges hand-offs, then queues them until a handler is set or posts them to the main
 * thread. A process that finds the lock taken connects, sends its JSON and waits for the
 * acknowledgement. The mutex guards the handler and the queue, which the socket thread shares with
 * the caller of listen().
 */
#include "desktop/single_instance.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "core/runtime.h"
#include "desktop/main_thread.h"
#include "desktop/unix_socket.h"
#include "json/parse.h"
#include "json/write.h"
#include "platform/folders.h"

namespace brova::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::size_t kMaxMessage = 1 << 20;  // far above any argument list we pass
constexpr int kIoTimeoutSeconds = 10;
constexpr char kAck[] = "ok\n";

class ListeningInstance : public SingleInstance {
 public:
  ListeningInstance(platform::UniqueFd lock, platform::UniqueFd listener, fs::path socket_path)
      : lock_(std::move(lock)),
        listener_(std::move(listener)),
        socket_path_(std::move(socket_path)) {
    // Started last, when the members the thread uses are all constructed.
    thread_ = std::thread([this] { accept_loop(); });
  }

  // Signals, then joins, so the thread is done with the members before they go; a client being
  // served is finished first. The socket file is removed while lock_ is still held, since members
  // are destroyed after this body, so a successor's new socket cannot be deleted here.
  ~ListeningInstance() override {
    stop_.signal();
    if (thread_.joinable()) thread_.join();
    ::unlink(socket_path_.c_str());
  }

  void listen(std::function<void(HandOff)> on_hand_off) override {
    // Held through the whole drain, so a hand-off arriving meanwhile is posted after the queued
    // ones.
    std::lock_guard lock(mutex_);
    on_hand_off_ = std::make_shared<std::function<void(HandOff)>>(std::move(on_hand_off));
    while (!waiting_.empty()) {
      deliver_locked(std::move(waiting_.front()));
      waiting_.pop_front();
    }
  }

 private:
  void deliver_locked(HandOff hand_off) {
    // The copied shared_ptr keeps this handler alive until the post runs, even if listen() has
    // replaced it by then.
    post_to_main([callback = on_hand_off_, hand_off = std::move(hand_off)]() mutable {
      (*callback)(std::move(hand_off));
    });
  }

  void accept_loop() {
    set_thread_name("brova-instance");
    accept_until_stopped(listener_.get(), stop_, [this](int client) { receive(client); });
  }

  // Runs on the socket thread, one client at a time. Another user, a failed or oversized read, or
  // bad JSON ends it without an acknowledgement, which the sender counts as a failed round.
  void receive(int fd) {
    if (!peer_is_this_user(fd)) return;
    set_socket_timeouts(fd, kIoTimeoutSeconds);
    auto text = receive_all(fd, kMaxMessage);
    if (!text) return;
    auto hand_off = decode_hand_off(*text);
    if (!hand_off) return;
    send_all(fd, kAck);
    std::lock_guard lock(mutex_);
    if (on_hand_off_)
      deliver_locked(std::move(hand_off.value()));
    else
      waiting_.push_back(std::move(hand_off.value()));
  }

  platform::UniqueFd lock_;  // held for the life of the process: it makes this the first instance
  platform::UniqueFd listener_;
  Wakeup stop_;
  fs::path socket_path_;
  std::mutex mutex_;
  std::shared_ptr<std::function<void(HandOff)>> on_hand_off_;
  std::deque<HandOff> waiting_;
  std::thread thread_;
};

// Connects to the first instance, retrying while it is still binding.
Result<platform::UniqueFd> connect_to(const fs::path& socket_path) {
  // The first try is unconditional; later ones follow at 50 ms pauses until 10 seconds have
  // passed, then the last error is returned.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kIoTimeoutSeconds);
  while (true) {
    auto fd = connect_unix(socket_path);
    if (fd || std::chrono::steady_clock::now() > deadline) return fd;
    std::this_thread::sleep_for(50ms);
  }
}

Status<> hand_over(const fs::path& socket_path, const HandOff& mine) {
  auto fd = connect_to(socket_path);
  if (!fd) return err(fd.error());
  if (!peer_is_this_user(fd->get()))
    return err(std::string("[brova] la instancia en marcha es de otro usuario"));
  set_socket_timeouts(fd->get(), kIoTimeoutSeconds);
  // The SHUT_WR after the send marks the end of the message: the receiver reads until end of
  // stream and would otherwise wait for its timeout.
  if (!send_all(fd->get(), encode_hand_off(mine))) return err(errno_text("send"));
  ::shutdown(fd->get(), SHUT_WR);
  auto answer = receive_all(fd->get(), 64);
  if (!answer || *answer != kAck)
    return err(std::string("[brova] la instancia en marcha no confirmó la entrega"));
  return ok_unit();
}

}  // namespace

std::string encode_hand_off(const HandOff& hand_off) {
  json::Value argv{json::Array{}};
  for (const auto& arg : hand_off.argv) argv.push(arg);
  return json::to_compact(json::Value::object({{"argv", std::move(argv)}, {"cwd", hand_off.cwd}}));
}

Result<HandOff> decode_hand_off(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return err("[brova] entrega ilegible: " + parsed.error());
  const json::Value* argv = parsed->find("argv");
  const json::Value* cwd = parsed->find("cwd");
  // An empty argv array passes, and other keys are ignored.
  if (!argv || !argv->is_array() || !cwd || !cwd->is_string())
    return err(std::string("[brova] entrega sin argv o cwd"));
  HandOff hand_off;
  for (const auto& arg : argv->as_array()) {
    if (!arg.is_string()) return err(std::string("[brova] argumento que no es texto"));
    hand_off.argv.push_back(arg.as_string());
  }
  hand_off.cwd = cwd->as_string();
  return hand_off;
}

HandOff this_process_hand_off(int argc, char** argv) {
  HandOff hand_off;
  for (int i = 0; i < argc; ++i) hand_off.argv.emplace_back(argv[i]);
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (!ec) hand_off.cwd = cwd.string();
  return hand_off;
}

Result<InstanceOutcome> acquire_single_instance(const fs::path& dir, const HandOff& mine) {
  auto private_dir = platform::ensure_private_dir(dir);
  if (!private_dir) return err(private_dir.error());
  const fs::path lock_path = *private_dir / "instance.lock";
  const fs::path socket_path = *private_dir / "instance.sock";

  // Two rounds: a first instance that ends while we hand over leaves the
  // lock free for us.
  std::string failure;
  for (int round = 0; round < 2; ++round) {
    // O_CLOEXEC matters for the lock: a flock belongs to the open file, so a child that inherited
    // the descriptor could keep it held after this process ended.
    platform::UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock) return err(errno_text("open " + lock_path.string()));
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
      // listen_unix deletes whatever is at the path, so it may run only with the lock held.
      auto listener = listen_unix(socket_path);
      if (!listener) return err(listener.error());
      FirstInstance first =
          std::make_unique<ListeningInstance>(std::move(lock), std::move(*listener), socket_path);
      return InstanceOutcome(std::move(first));
    }
    if (errno != EWOULDBLOCK) return err(errno_text("flock " + lock_path.string()));
    auto handed = hand_over(socket_path, mine);
    if (handed) return InstanceOutcome(HandedOver{});
    failure = handed.error();
  }
  return err(failure);
}

Result<fs::path> default_instance_dir() {
  auto temp = platform::user_temp_dir();
  if (!temp) return err(temp.error());
  return *temp / "instance";
}

}  // namespace brova::desktop
