/*
 * Fetches an opened media file from the program over its Unix socket: the URI goes out, the write
 * side closes, and one status byte comes back, with a descriptor on success.
 */
#include "desktop/media_source/media_request.h"

#include <sys/socket.h>
#include <unistd.h>

#include "desktop/unix_socket.h"

namespace brova::desktop {

int request_media_file(const std::filesystem::path& socket_path, std::string_view uri) {
  auto fd = connect_unix(socket_path);
  if (!fd || !peer_is_this_user(fd->get())) return -1;
  set_socket_timeouts(fd->get(), 10);
  if (!send_all(fd->get(), uri)) return -1;
  ::shutdown(fd->get(), SHUT_WR);
  auto answer = receive_with_fd(fd->get());
  if (!answer) return -1;
  if (answer->first != '1') {
    // A refusal that still carries a descriptor would leak it if it were not closed here.
    if (answer->second >= 0) ::close(answer->second);
    return -1;
  }
  return answer->second;
}

}  // namespace brova::desktop
