/*
 * Provides local stream sockets: listening, connecting, checking the peer's user, moving whole
 * messages, passing a descriptor with one byte, and an accept loop that another thread can stop. A
 * message has no length prefix; receive_all reads until end of stream, so the sender must shut
 * down or close its side. The send, receive and poll loops retry when a signal interrupts them.
 */
#include "desktop/unix_socket.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace brova::desktop {

// Reads errno, so call it before anything else can change it.
std::string errno_text(std::string_view what) {
  return "[brova] " + std::string(what) + ": " + std::strerror(errno);
}

// The limit applies to each send or recv. When it expires the call fails with EAGAIN, which
// send_all and receive_all treat as failure.
void set_socket_timeouts(int fd, int seconds) {
  timeval tv{};
  tv.tv_sec = seconds;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool peer_is_this_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::getuid();
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // A send may take only part: if 4096 of 10000 bytes are accepted, the next round offers the
    // other 5904. MSG_NOSIGNAL turns a closed peer into an error instead of a fatal SIGPIPE.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::optional<std::string> receive_all(int fd, std::size_t limit) {
  std::string out;
  char buffer[4096];
  while (true) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
    // Exactly limit bytes still pass; one more discards everything.
    if (out.size() > limit) return std::nullopt;
  }
}

namespace {

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  // The terminating zero must fit too: with Linux's 108-byte sun_path, 107 characters pass and 108
  // fail.
  if (text.size() >= sizeof address.sun_path) return err("[brova] ruta del socket demasiado larga: " + text);
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

}  // namespace

Result<platform::UniqueFd> listen_unix(const std::filesystem::path& path) {
  auto address = socket_address(path);
  if (!address) return err(address.error());
  ::unlink(path.c_str());  // left behind by an instance that died
  platform::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return err(errno_text("socket"));
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address.value()), sizeof(sockaddr_un)) != 0)
    return err(errno_text("bind " + path.string()));
  ::chmod(path.c_str(), 0600);
  // Clients are refused until this call, hence the chmod before it.
  if (::listen(fd.get(), 16) != 0) return err(errno_text("listen"));
  return fd;
}

Result<platform::UniqueFd> connect_unix(const std::filesystem::path& path) {
  auto address = socket_address(path);
  if (!address) return err(address.error());
  platform::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return err(errno_text("socket"));
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address.value()), sizeof(sockaddr_un)) != 0)
    return err(errno_text("connect " + path.string()));
  return fd;
}

// A negative fd sends the byte alone. The byte is needed in either case, as a stream socket
// carries a descriptor only along with real data.
bool send_with_fd(int socket, char byte, int fd) {
  iovec io{&byte, 1};
  msghdr message{};
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  if (fd >= 0) {
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &fd, sizeof(int));
  }
  ssize_t n;
  do n = ::sendmsg(socket, &message, MSG_NOSIGNAL);
  while (n < 0 && errno == EINTR);
  return n == 1;
}

// The int is -1 when no descriptor came; otherwise the caller owns it and must close it. End of
// stream gives an empty optional.
std::optional<std::pair<char, int>> receive_with_fd(int socket) {
  char byte = 0;
  iovec io{&byte, 1};
  msghdr message{};
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t n;
  do n = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
  while (n < 0 && errno == EINTR);
  if (n != 1) return std::nullopt;
  int fd = -1;
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header))
    if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS)
      std::memcpy(&fd, CMSG_DATA(header), sizeof(int));
  return std::make_pair(byte, fd);
}

Wakeup::Wakeup() : event_(::eventfd(0, EFD_CLOEXEC)) {}

void Wakeup::signal() {
  std::uint64_t one = 1;
  ssize_t written = ::write(event_.get(), &one, sizeof one);
  (void)written;
}

// The stop event is checked first and not read here, so a signal sent before the loop or during
// serve() still ends it. serve() must not keep the descriptor, which is closed once it returns.
void accept_until_stopped(int listener, const Wakeup& stop, const std::function<void(int client)>& serve) {
  while (true) {
    pollfd fds[2] = {{listener, POLLIN, 0}, {stop.fd(), POLLIN, 0}};
    int ready = ::poll(fds, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || (fds[1].revents & POLLIN)) return;
    if (!(fds[0].revents & POLLIN)) continue;
    platform::UniqueFd client(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    if (client) serve(client.get());
  }
}

}  // namespace brova::desktop
