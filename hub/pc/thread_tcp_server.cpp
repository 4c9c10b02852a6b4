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

#include "hub/core/hub_cfg.h"
#include "hub/core/log.h"
#include "hub/core/platform.h"
#include "hub/gpio/gpio.h"
#include "hub/pc/pc.h"
#include "hub/report/pc_link.h"
#include "hub/report/report.h"

std::uint16_t LocalPcStatus = 0;

namespace {

constexpr int ListenBacklog = 5;
constexpr time_t AcceptWaitSeconds = 3;
constexpr suseconds_t FirstKeepAliveUsec = 100000;
constexpr long UsecPerSecond = 1000000;

// Ends the daemon from this thread while the others still run: static destructors must not run under
// them, so only the buffered output is written out before the process ends.
[[noreturn]] void end_daemon()
{
    std::fflush(nullptr);
    std::_Exit(1);
}

// Each receive writes from the start; bytes a short read does not reach keep the previous message's.
// TCP server thread only.
std::uint8_t RxBuffer[PcToHubSize];

[[noreturn]] void setup_failed(const char *text, bool to_syslog)
{
    report_error(text);
    if (to_syslog)
        log_syslog("%s", text);
    end_daemon();
}

int open_listener()
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0)
        setup_failed("socket", true);
    int on = 1;
    if (setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) < 0)
        setup_failed("sockOpt", true);
    const int flags = fcntl(s, F_GETFL);
    if (flags < 0)
        setup_failed("fcntl(F_GETFL)", false);
    if (fcntl(s, F_SETFL, flags | O_NONBLOCK) < 0)
        setup_failed("fcntl(F_SETFL)", false);
    // Lets a restarted daemon bind while the previous run's connections sit in TIME_WAIT; a live
    // listener on the port still makes bind fail.
    (void)setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);

    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<std::uint16_t>(Hub_Config.serverPort));
    if (bind(s, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) < 0)
        setup_failed("bind", true);
    if (listen(s, ListenBacklog) < 0)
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

// Under TcpSem, so no report sends on the descriptor once it is closed and perhaps reused.
void close_pc(int socket)
{
    SemLock lock(TcpSem);
    pc_link_detach();
    (void)close(socket);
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

// The PC closed, or a send to it could not complete: either way nothing more goes over this link.
void pc_gone(int socket)
{
    const int saved = errno;
    close_pc(socket);
    errno = saved;
    report_error("recv = 0: Time Out");
    log_syslog("recv = 0: Time Out");
    verify_PCStatus(PcStatusIdle);
}

// Serves one PC until the link ends; returns to listening.
void serve_pc(int socket)
{
    // Bounds every send on this link: a PC that stops reading cannot hold TcpSem longer than this.
    const struct timeval send_timeout = {PcSendTimeoutSeconds, 0};
    (void)setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &send_timeout, sizeof send_timeout);
    {
        SemLock lock(TcpSem);
        pc_link_attach(socket);
    }

    // select leaves the time still to go in `wait`, so a PC message does not move the next keep-alive.
    struct timeval wait = {0, FirstKeepAliveUsec};
    std::uint16_t missed = 0;
    for (;;) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(socket, &readable);
        const int ready = select(socket + 1, &readable, nullptr, nullptr, &wait);
        if (ready < 0) {
            report_error("select");
            log_syslog("select");
            end_daemon();
        }
        if (ready > 0) {
            missed = 0;
            if (pc_link_broken()) {
                pc_gone(socket);
                return;
            }
            const ssize_t n = recv(socket, RxBuffer, sizeof RxBuffer, 0);
            if (n < 0) {
                const int saved = errno;
                close_pc(socket);
                errno = saved;
                report_error("recv = -1");
                log_syslog("recv = -1");
                verify_PCStatus(PcStatusIdle);
                return;
            }
            if (n == 0) {
                pc_gone(socket);
                return;
            }
            if (tcp_server_recive_message(RxBuffer) < 0) {
                close_pc(socket);
                log_puts("Close Client Socket!");
                verify_PCStatus(PcStatusIdle);
                return;
            }
            const struct timeval now = sys().time_of_day();
            SemLock lock(TcpSem);
            tvLogR = now;
            continue;
        }

        if (static_cast<int>(missed) > Hub_Config.timeOut) {
            close_pc(socket);
            errno = ETIMEDOUT;
            report_error("WatchDog Time Out");
            watchdog_dump();
            // A PC lost in the middle of an exposure keeps the sensor ready unless the link is known
            // to work again.
            if (exam_status_byte() != ExamStatusRunning)
                verify_PCStatus(PcStatusIdle);
            self_test();
            return;
        }
        missed++;
        SemLock lock(TcpSem);
        tcp_server_send_watchdog();
        wait = next_interval();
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
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(listener, &readable);
        struct timeval wait = {AcceptWaitSeconds, 0};
        log_syslog("Listen for Accept...\n");
        const int ready = select(listener + 1, &readable, nullptr, nullptr, &wait);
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
        socklen_t peer_len = sizeof peer;
        const int pc = accept(listener, reinterpret_cast<struct sockaddr *>(&peer), &peer_len);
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
