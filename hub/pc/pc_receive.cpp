// The PC link's receive path: what one receive returned, through the link's stream decoder, to the
// command handler one whole message at a time. Apart from the server thread's socket loop, so that the
// fuzz targets drive the very code the server runs.
#include <sys/time.h>

#include <cstddef>
#include <cstdint>

#include "hub/core/platform.h"
#include "hub/core/sem.h"
#include "hub/pc/pc.h"
#include "hub/report/pc_link.h"

bool handle_received(PcStreamDecoder &decoder, const std::uint8_t *bytes, std::size_t n)
{
    std::size_t at = 0;
    while (at < n) {
        at += decoder.take(bytes + at, n - at);
        if (!decoder.ready())
            continue;
        const int result = tcp_server_recive_message(decoder.message());
        decoder.next();
        if (result < 0)
            return false;
        const struct timeval now = sys().time_of_day();
        SemLock lock(TcpSem);
        tvLogR = now;
    }
    return true;
}
