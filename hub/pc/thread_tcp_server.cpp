// The PC link's server: one PC at a time, its commands, the keep-alive and the watchdog that drops a
// silent PC, and the Ethernet self-test while no PC is connected.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "hub/core/hub_cfg.h"
#include "hub/core/log.h"
#include "hub/core/platform.h"
#include "hub/core/threads.h"
#include "hub/gpio/gpio.h"
#include "hub/pc/pc.h"
#include "hub/report/pc_link.h"
#include "hub/report/report.h"
#include "hub/wire/pc_stream.h"

std::uint16_t LocalPcStatus = 0;

namespace {

constexpr int ListenBacklog = 5;
constexpr time_t AcceptWaitSeconds = 3;
constexpr time_t RefusalLogSeconds = 10; // at most one line per this long about refused hosts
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

// The settings' range checks keep every interval positive (the seconds at most a day, the
// microseconds under a second), so each is a wait that select accepts as it is.
struct timeval seconds_interval(std::int32_t seconds) { return {static_cast<time_t>(seconds), 0}; }
struct timeval usec_interval(std::int32_t usec)
{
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

// A connection taken from the listener, and where it came from.
struct Newcomer {
    int socket = -1;
    struct sockaddr_in peer = {};
};

// Allowed PCs that connected while another held the link. While `pcAddresses` restricts the PC, the
// listener is watched during a link too, so that a refused host is turned away at once instead of
// sitting in the backlog; the allowed ones it hands over wait here, in order, as they would have
// waited in the backlog. While the queue is full the listener is left alone. TCP server thread only.
class WaitingPcs {
  public:
    bool empty() const { return count_ == 0; }
    bool full() const { return count_ == pcs_.size(); }
    void push(const Newcomer &pc) { pcs_[count_++] = pc; }
    Newcomer pop()
    {
        const Newcomer first = pcs_[0];
        std::copy(pcs_.begin() + 1, pcs_.begin() + static_cast<std::ptrdiff_t>(count_), pcs_.begin());
        count_--;
        return first;
    }

  private:
    std::array<Newcomer, ListenBacklog> pcs_ = {};
    std::size_t count_ = 0;
};

std::string host_of(const Newcomer &pc)
{
    char host[INET_ADDRSTRLEN] = "";
    (void)inet_ntop(AF_INET, &pc.peer.sin_addr, host, sizeof host);
    return host;
}

// Refused hosts since the last line about them. TCP server thread only.
struct RefusalLog {
    bool logged = false;
    time_t last = 0;
    unsigned long unlogged = 0;
};
RefusalLog Refusals;

// Turns away a host that may not be the PC: closed at once, and a line with its address. A host that
// connects in a loop must not flood the log: one line per RefusalLogSeconds at most, which counts the
// refusals left unlogged since the line before.
void refuse_pc(const Newcomer &pc)
{
    // Timed before the close: once the host sees its connection end, its refusal is counted.
    const time_t now = sys().time_of_day().tv_sec;
    (void)sys().close_socket(pc.socket);
    // A clock set back counts as the time being up.
    if (Refusals.logged && now >= Refusals.last && now - Refusals.last < RefusalLogSeconds) {
        Refusals.unlogged++;
        return;
    }
    const std::string host = host_of(pc);
    const auto port = static_cast<unsigned>(ntohs(pc.peer.sin_port));
    if (Refusals.unlogged == 0)
        always_printf("Server: refused host %s, port %u.\n", host.c_str(), port);
    else
        always_printf("Server: refused host %s, port %u (%lu more refused since the last line).\n",
                      host.c_str(), port, Refusals.unlogged);
    Refusals = {.logged = true, .last = now, .unlogged = 0};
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

// A connection that came while a PC holds the link: refused, or kept for later. One that is gone
// before it is taken (the listener does not block) leaves nothing to do.
void take_newcomer_during_link(int listener, WaitingPcs &waiting)
{
    Newcomer pc;
    pc.socket = accept_pc(listener, &pc.peer);
    if (pc.socket < 0)
        return;
    if (pc_address_allowed(pc.peer.sin_addr.s_addr))
        waiting.push(pc);
    else
        refuse_pc(pc);
}

// Why a PC link ended.
enum class LinkEnd {
    ReceiveFailed, // recv failed
    PcClosed,      // the PC closed the link
    NotReading,    // a send to the PC could not complete in time: it stopped reading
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
    case LinkEnd::NotReading:
        // Not the PC's close: a field engineer looks for a PC that hangs, not for a cable.
        err_printf("Send Time Out: PC not reading, dropped\n");
        log_syslog("Send Time Out: PC not reading, dropped\n");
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
    if (pc_link_broken())
        return LinkEnd::NotReading;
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

// What a wait during a link came to.
enum class LinkWake {
    Expired,     // the interval ran out
    FromPc,      // the PC's socket is readable
    Newcomer,    // only the listener had something (taken already)
    Interrupted, // a stop and continue of the process, or a signal
    Failed,      // the wait failed (errno tells why)
};

// Waits up to `wait` on the PC's socket, and on the listener while `watching`, leaving in `wait` the
// time still to go; a newcomer on the listener is taken at once.
LinkWake wait_on_link(int socket, int listener, bool watching, WaitingPcs &waiting, struct timeval *wait)
{
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socket, &readable);
    if (watching)
        FD_SET(listener, &readable);
    const int ready = sys().select(std::max(socket, watching ? listener : -1) + 1, &readable, wait);
    if (ready < 0)
        return errno == EINTR ? LinkWake::Interrupted : LinkWake::Failed;
    if (ready == 0)
        return LinkWake::Expired;
    if (watching && FD_ISSET(listener, &readable))
        take_newcomer_during_link(listener, waiting);
    return FD_ISSET(socket, &readable) ? LinkWake::FromPc : LinkWake::Newcomer;
}

// Serves one PC until the link ends; returns to listening. While `pcAddresses` restricts the PC, the
// listener is watched too (see WaitingPcs): a newcomer neither counts as the PC's sign of life nor moves
// the next keep-alive.
void serve_pc(int socket, int listener, WaitingPcs &waiting)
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
    static_assert(TimeOutMax < std::numeric_limits<decltype(missed)>::max(),
                  "the count passes every timeOut");
    const bool restricted = pc_addresses_restricted();
    for (;;) {
        const LinkWake woke = wait_on_link(socket, listener, restricted && !waiting.full(), waiting, &wait);
        if (woke == LinkWake::Interrupted || woke == LinkWake::Newcomer)
            continue; // `wait` holds what is left
        if (woke == LinkWake::Failed)
            return end_pc_link(socket, decoder, LinkEnd::WaitFailed);
        if (woke == LinkWake::FromPc) {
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

// Waits up to `wait` for a PC to connect, leaving in it the time still to go; the wait's result, a stop
// and continue of the process not counting as a failure.
int wait_for_pc(int listener, struct timeval *wait)
{
    for (;;) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(listener, &readable);
        const int ready = sys().select(listener + 1, &readable, wait);
        if (ready >= 0 || errno != EINTR)
            return ready;
    }
}

void serve(const Newcomer &pc, int listener, WaitingPcs &waiting)
{
    always_printf("Server: connect from host %s, port %u, cS %d.\n", host_of(pc).c_str(),
                  static_cast<unsigned>(ntohs(pc.peer.sin_port)), pc.socket);
    serve_pc(pc.socket, listener, waiting);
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

void tcp_server_start_values()
{
    SemLock lock(TcpSem);
    std::memcpy(G_HubToPc + hubpc::MachineName, HubMachineName, hubpc::MachineNameLength);
    store_le16(G_HubToPc + hubpc::Family, CpuNotInitializedFamily);
}

void *tcp_server_thread(void *)
{
    name_this_thread("tcp-server");
    log_puts("Thread \"tcp_server_thread\"");

    const int listener = open_listener();
    WaitingPcs waiting;
    const struct timeval accept_wait = {AcceptWaitSeconds, 0};
    struct timeval wait = accept_wait;
    for (;;) {
        if (!waiting.empty()) {
            serve(waiting.pop(), listener, waiting);
            continue;
        }
        log_syslog("Listen for Accept...\n");
        const int ready = wait_for_pc(listener, &wait);
        log_syslog("Select return: %d!!!", ready);
        if (ready < 0) {
            report_error("select accept");
            log_syslog("Select Accept Error!!!");
            self_test();
            wait = accept_wait;
            continue;
        }
        if (ready == 0) {
            log_syslog("Select Timeout!!!");
            self_test();
            wait = accept_wait;
            continue;
        }
        log_syslog("Accept...\n");
        Newcomer pc;
        pc.socket = accept_pc(listener, &pc.peer);
        if (pc.socket < 0) {
            report_error("accept");
            log_syslog("accept Error!!!");
            self_test();
            wait = accept_wait;
            continue;
        }
        // A refused host does not put off the self-test: the wait goes on with the time it has left.
        if (!pc_address_allowed(pc.peer.sin_addr.s_addr)) {
            refuse_pc(pc);
            continue;
        }
        wait = accept_wait;
        serve(pc, listener, waiting);
    }
}
