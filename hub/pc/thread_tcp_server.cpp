// The PC link's server: one PC at a time, its commands, the keep-alive and the watchdog that drops a
// silent PC, and the Ethernet self-test while no PC is connected.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>

#include "hub/core/hub_cfg.h"
#include "hub/core/log.h"
#include "hub/core/platform.h"
#include "hub/gpio/gpio.h"
#include "hub/pc/pc.h"
#include "hub/report/pc_link.h"
#include "hub/report/report.h"
#include "hub/wire/pc_stream.h"

std::uint16_t LocalPcStatus = 0;

namespace {

constexpr int ListenBacklog = 5;
constexpr time_t AcceptWaitSeconds = 3;
constexpr suseconds_t FirstKeepAliveUsec = 100000;
constexpr long UsecPerSecond = 1000000;

[[noreturn]] void setup_failed(const char *text, bool to_syslog)
{
    report_error(text);
    if (to_syslog)
        log_syslog("%s", text);
    end_daemon();
}

int open_listener()
{
    const int s = sys().socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0)
        setup_failed("socket", true);
    int on = 1;
    if (sys().setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) < 0)
        setup_failed("sockOpt", true);
    const int flags = sys().fcntl(s, F_GETFL, 0);
    if (flags < 0)
        setup_failed("fcntl(F_GETFL)", false);
    if (sys().fcntl(s, F_SETFL, flags | O_NONBLOCK) < 0)
        setup_failed("fcntl(F_SETFL)", false);
    // Lets a restarted daemon bind while the previous run's connections sit in TIME_WAIT; a live
    // listener on the port still makes bind fail.
    (void)sys().setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);

    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<std::uint16_t>(Hub_Config.serverPort));
    if (sys().bind(s, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) < 0)
        setup_failed("bind", true);
    if (sys().listen(s, ListenBacklog) < 0)
        setup_failed("listen", true);
    return s;
}

void self_test()
{
    const int result = eth_tx_test();
    log_syslog("eth_tx_test: %d", result);
    if (result > 0)
        verify_PCStatus(PcStatusIdle);
}

// Settings outside their natural range still give a wait that select accepts.
struct timeval seconds_interval(std::int32_t seconds)
{
    return {seconds < 0 ? 0 : static_cast<time_t>(seconds), 0};
}
struct timeval usec_interval(std::int32_t usec)
{
    if (usec < 0)
        return {0, 0};
    return {static_cast<time_t>(usec / UsecPerSecond), static_cast<suseconds_t>(usec % UsecPerSecond)};
}

// Caller holds TcpSem (the exam status byte is part of the image).
struct timeval next_interval()
{
    if (LocalPcStatus == PcStatusIdle)
        return seconds_interval(Hub_Config.pollTime_calibration);
    const std::uint8_t exam_status = G_HubToPc[hubpc::ExamStatus];
    if (exam_status == ExamStatusButton || exam_status == ExamStatusRunning)
        return usec_interval(Hub_Config.pollButtonTime_usec);
    return seconds_interval(Hub_Config.pollTime);
}

std::uint8_t exam_status_byte()
{
    SemLock lock(TcpSem);
    return G_HubToPc[hubpc::ExamStatus];
}

void watchdog_dump()
{
    const struct timeval now = sys().time_of_day();
    log_syslog("WatchDog Time Out: %d.%d", static_cast<int>(now.tv_sec), static_cast<int>(now.tv_usec));
    SemLock lock(TcpSem);
    log_syslog("S:%d.%d\nS:%d.%d\nS:%d.%d\nS:%d.%d\nS:%d.%d", static_cast<int>(tvLog[0].tv_sec),
               static_cast<int>(tvLog[0].tv_usec), static_cast<int>(tvLog[1].tv_sec),
               static_cast<int>(tvLog[1].tv_usec), static_cast<int>(tvLog[2].tv_sec),
               static_cast<int>(tvLog[2].tv_usec), static_cast<int>(tvLog[3].tv_sec),
               static_cast<int>(tvLog[3].tv_usec), static_cast<int>(tvLog[4].tv_sec),
               static_cast<int>(tvLog[4].tv_usec));
    log_syslog("R:%d.%d", static_cast<int>(tvLogR.tv_sec), static_cast<int>(tvLogR.tv_usec));
}

// Why a PC link ended.
enum class LinkEnd {
    ReceiveFailed, // recv failed
    PcClosed,      // the PC closed, or a send to it could not complete
    CloseAsked,    // the PC's close request
    Silent,        // the watchdog ran out
    WaitFailed,    // select on the PC's socket failed: the daemon ends
};

// Every way out of serve_pc: the socket is closed under TcpSem (so no report sends on a descriptor that
// is closed and perhaps reused), the unfinished message is dropped, then the end is reported and the PC
// status follows its rule. `errno` is the cause's on entry.
void end_pc_link(int socket, PcStreamDecoder &decoder, LinkEnd why)
{
    const int cause = errno;
    if (why == LinkEnd::WaitFailed) {
        report_error("select");
        log_syslog("select");
        end_daemon();
    }
    {
        SemLock lock(TcpSem);
        pc_link_detach();
        (void)sys().close_socket(socket);
    }
    decoder.discard();
    errno = cause;
    switch (why) {
    case LinkEnd::ReceiveFailed:
        report_error("recv = -1");
        log_syslog("recv = -1");
        verify_PCStatus(PcStatusIdle);
        break;
    case LinkEnd::PcClosed:
        report_error("recv = 0: Time Out");
        log_syslog("recv = 0: Time Out");
        verify_PCStatus(PcStatusIdle);
        break;
    case LinkEnd::CloseAsked:
        log_puts("Close Client Socket!");
        verify_PCStatus(PcStatusIdle);
        break;
    case LinkEnd::Silent:
        errno = ETIMEDOUT;
        report_error("WatchDog Time Out");
        watchdog_dump();
        // A PC lost in the middle of an exposure keeps the sensor ready unless the link is known to work
        // again.
        if (exam_status_byte() != ExamStatusRunning)
            verify_PCStatus(PcStatusIdle);
        self_test();
        break;
    case LinkEnd::WaitFailed:
        break;
    }
}

// Reads what the PC sent once its socket is readable and handles every whole message in it. How the link
// ends (errno kept for the report), or nothing while it goes on, an interrupted read included.
std::optional<LinkEnd> take_from_pc(int socket, PcStreamDecoder &decoder)
{
    if (pc_link_broken()) {
        errno = EPIPE;
        return LinkEnd::PcClosed;
    }
    std::uint8_t bytes[PcToHubSize];
    const ssize_t n = sys().recv(socket, bytes, sizeof bytes, 0);
    if (n < 0 && errno == EINTR)
        return std::nullopt;
    if (n < 0)
        return LinkEnd::ReceiveFailed;
    if (n == 0)
        return LinkEnd::PcClosed;
    if (!handle_received(decoder, bytes, static_cast<std::size_t>(n)))
        return LinkEnd::CloseAsked;
    return std::nullopt;
}

// Serves one PC until the link ends; returns to listening.
void serve_pc(int socket)
{
    // Bounds every send on this link: a PC that stops reading cannot hold TcpSem longer than this.
    const struct timeval send_timeout = {PcSendTimeoutSeconds, 0};
    (void)sys().setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &send_timeout, sizeof send_timeout);
    {
        SemLock lock(TcpSem);
        pc_link_attach(socket);
    }

    PcStreamDecoder decoder;
    // select leaves the time still to go in `wait`, so a PC message does not move the next keep-alive.
    struct timeval wait = {0, FirstKeepAliveUsec};
    std::uint16_t missed = 0;
    static_assert(TimeOutMax < std::numeric_limits<decltype(missed)>::max(), "the count passes every timeOut");
    for (;;) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(socket, &readable);
        const int ready = sys().select(socket + 1, &readable, &wait);
        if (ready < 0 && errno == EINTR)
            continue; // a stop and continue of the process, or a signal: `wait` holds what is left
        if (ready < 0)
            return end_pc_link(socket, decoder, LinkEnd::WaitFailed);
        if (ready > 0) {
            // Any byte from the PC, even part of a message, shows that it is alive.
            missed = 0;
            if (const std::optional<LinkEnd> end = take_from_pc(socket, decoder))
                return end_pc_link(socket, decoder, *end);
            continue;
        }

        if (static_cast<int>(missed) > Hub_Config.timeOut)
            return end_pc_link(socket, decoder, LinkEnd::Silent);
        missed++;
        SemLock lock(TcpSem);
        tcp_server_send_watchdog();
        wait = next_interval();
    }
}

// Waits up to `wait` for a PC to connect; the wait's result, a stop and continue of the process not
// counting as a failure.
int wait_for_pc(int listener, struct timeval wait)
{
    for (;;) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(listener, &readable);
        const int ready = sys().select(listener + 1, &readable, &wait);
        if (ready >= 0 || errno != EINTR)
            return ready;
    }
}

int accept_pc(int listener, struct sockaddr_in *peer)
{
    for (;;) {
        socklen_t peer_len = sizeof *peer;
        const int pc = sys().accept(listener, reinterpret_cast<struct sockaddr *>(peer), &peer_len);
        if (pc >= 0 || errno != EINTR)
            return pc;
    }
}

} // namespace

void tcp_server_send_watchdog()
{
    store_le16(G_HubToPc + hubpc::Event, HUB_WATCHDOG);
    (void)tcpSendMessage();
}

void verify_PCStatus(std::uint16_t status)
{
    if (status == LocalPcStatus)
        return;
    log_printf("PC change status: from: %d, to %d\n", LocalPcStatus, status);
    LocalPcStatus = status;
    if (status == PcStatusIdle)
        (void)sensorReadyPanIo(1);
    else if (status == PcStatusActive)
        (void)sensorReadyPanIo(0);
}

void *tcp_server_thread(void *)
{
    {
        SemLock lock(TcpSem);
        std::memcpy(G_HubToPc + hubpc::MachineName, HubMachineName, hubpc::MachineNameLength);
        store_le16(G_HubToPc + hubpc::Family, CpuNotInitializedFamily);
    }
    log_puts("Thread \"tcp_server_thread\"");

    const int listener = open_listener();
    for (;;) {
        log_syslog("Listen for Accept...\n");
        const int ready = wait_for_pc(listener, {AcceptWaitSeconds, 0});
        log_syslog("Select return: %d!!!", ready);
        if (ready < 0) {
            report_error("select accept");
            log_syslog("Select Accept Error!!!");
            self_test();
            continue;
        }
        if (ready == 0) {
            log_syslog("Select Timeout!!!");
            self_test();
            continue;
        }
        log_syslog("Accept...\n");
        struct sockaddr_in peer = {};
        const int pc = accept_pc(listener, &peer);
        if (pc < 0) {
            report_error("accept");
            log_syslog("accept Error!!!");
            self_test();
            continue;
        }
        char host[INET_ADDRSTRLEN] = "";
        (void)inet_ntop(AF_INET, &peer.sin_addr, host, sizeof host);
        always_printf("Server: connect from host %s, port %u, cS %d.\n", host,
                      static_cast<unsigned>(ntohs(peer.sin_port)), pc);
        serve_pc(pc);
    }
}
