// The socket layer: POSIX sockets.
#include "platform/socket.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace vemla {

static_assert(sizeof(sockaddr_storage) <= sizeof(SocketAddress::bytes),
              "a socket address fits its byte room");
static_assert(alignof(sockaddr_storage) <= 8, "the byte room is aligned for any address");

int socket_close(int fd) {
    // Not retried on EINTR: the descriptor is released either way on Linux.
    return ::close(fd) == 0 ? 0 : -errno;
}

}  // namespace vemla
