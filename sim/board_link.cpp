// The board's end of its links: CAN records and listening Unix sockets.
#include "sim/board_link.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace boardsim {

// Builds CAN records from an identifier and payload bytes, and creates the bound Unix sockets the
// board's programs listen on, exiting on failure.
CanFrame frame(std::uint32_t id, std::initializer_list<std::uint8_t> bytes)
{
    CanFrame f = {};
    f.id = id;
    f.length = static_cast<std::uint8_t>(bytes.size());
    std::size_t i = 0;
    for (std::uint8_t b : bytes)
        f.data[i++] = b;
    return f;
}

int listen_unix(const std::string &path, int type, const char *program)
{
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    // sun_path must also hold the terminating NUL, so a path of sizeof sun_path characters is
    // refused.
    if (path.size() >= sizeof addr.sun_path) {
        std::fprintf(stderr, "%s: socket path too long: %s\n", program, path.c_str());
        std::exit(2);
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // bind fails on an existing file, so any file already at the path is removed first.
    unlink(path.c_str());
    const int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        (type == SOCK_SEQPACKET && listen(fd, 16) != 0)) {
        std::perror(path.c_str());
        std::exit(2);
    }
    chmod(path.c_str(), 0666);
    return fd;
}

} // namespace boardsim
