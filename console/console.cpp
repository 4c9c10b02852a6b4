// The PC console: connects to a hub (a real board or the sandbox), checks every message, shows the PC's
// view on one live screen and sends the PC's events by name. Without a terminal it prints one decoded
// line per message and reads commands, one a line, from standard input.
//
//   board-console [--plain] [--hex] [--reconnect] [--keepalive SECONDS] [--wait SECONDS] HOST [PORT]
//   board-console --help | --version
//
// --hex follows each decoded line with the message's 72 bytes as received ("raw 00 00 ..."), so a
// script can check the wire bytes without trusting the decoder.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "console/line_editor.h"
#include "console/options.h"
#include "console/panel.h"
#include "console/pc_view.h"
#include "hub/core/version.h"

namespace {

using Clock = std::chrono::steady_clock;

using pcview::Options;

// Starts a connection without waiting for it: a host that does not answer (unplugged, or dropping
// the handshake) would otherwise hold connect() for about two minutes, deaf to the keyboard. The
// socket is -1 when the attempt failed at once, otherwise `*done` says whether it is already made.
int start_connect(const Options &o, bool *done)
{
    addrinfo hints = {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *res = nullptr;
    if (getaddrinfo(o.host.c_str(), o.port.c_str(), &hints, &res) != 0 || res == nullptr)
        return -1;
    const int fd = socket(res->ai_family, res->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        freeaddrinfo(res);
        return -1;
    }
    const int started = connect(fd, res->ai_addr, res->ai_addrlen);
    freeaddrinfo(res);
    if (started != 0 && errno != EINPROGRESS) {
        close(fd);
        return -1;
    }
    *done = started == 0;
    return fd;
}

// A connection made: blocking again for the sends, which are one message each.
void link_made(int fd)
{
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        (void)fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

std::string raw_line(const std::uint8_t *msg)
{
    std::string s = "raw";
    char b[4];
    for (std::size_t i = 0; i < HubToPcSize; i++) {
        std::snprintf(b, sizeof b, " %02x", msg[i]);
        s += b;
    }
    return s;
}

class Console {
  public:
    explicit Console(const Options &o)
        : o_(o), tty_(!o.plain && isatty(0) && isatty(1)), editor_(pcview::command_names())
    {
    }

    int run()
    {
        if (tty_)
            panel_ = std::make_unique<pcview::Panel>();
        int status = loop();
        panel_.reset();
        if (view_.bad_checksums > 0)
            status = status == 0 ? 4 : status;
        return status;
    }

  private:
    // --- Link
    // -------------------------------------------------------------------------------------------------
    // Connecting is a state of the loop, never a wait of its own: the keyboard (and standard input) is
    // read all the while. Each attempt has a time limit, and so does the whole: `--wait` seconds from
    // the start, or from the drop when reconnecting.
    static constexpr auto RetryPause = std::chrono::milliseconds(200);
    static constexpr auto AttemptLimit = std::chrono::seconds(3);

    void begin_linking()
    {
        linking_until_ = Clock::now() + std::chrono::milliseconds(static_cast<long>(o_.wait * 1000));
        next_attempt_ = Clock::now();
    }

    // One step of linking: starts an attempt when one is due, gives up one that ran out of time.
    void attempt_if_due()
    {
        const auto now = Clock::now();
        if (connecting_) {
            if (now >= attempt_until_)
                attempt_failed();
            return;
        }
        if (fd_ >= 0 || now < next_attempt_)
            return;
        bool done = false;
        fd_ = start_connect(o_, &done);
        if (fd_ < 0) {
            next_attempt_ = now + RetryPause;
            return;
        }
        connecting_ = true;
        attempt_until_ = now + AttemptLimit;
        if (linking_until_ > now)
            attempt_until_ = std::min(attempt_until_, linking_until_);
        if (done)
            connect_finished();
    }

    // The socket of an attempt became writable (or failed): made, or to try again.
    void connect_finished()
    {
        int error = 0;
        socklen_t length = sizeof error;
        if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
            attempt_failed();
            return;
        }
        connecting_ = false;
        link_made(fd_);
        rx_.clear();
        state_ = "connected to " + o_.host + ":" + o_.port;
        report("link: " + state_);
        next_keepalive_ = Clock::now();
        ever_linked_ = true;
    }

    void attempt_failed()
    {
        close(fd_);
        fd_ = -1;
        connecting_ = false;
        next_attempt_ = Clock::now() + RetryPause;
    }

    bool linked() const { return fd_ >= 0 && !connecting_; }

    void drop(const std::string &why)
    {
        close(fd_);
        fd_ = -1;
        state_ = "down (" + why + ")";
        report("link: closed (" + why + ")");
        begin_linking();
    }

    void send_message(const std::vector<std::uint8_t> &msg)
    {
        if (linked() && send(fd_, msg.data(), msg.size(), MSG_NOSIGNAL) < 0)
            report(std::string("link: send failed: ") + std::strerror(errno));
    }

    int loop()
    {
        begin_linking();
        bool input_open = true;
        for (;;) {
            // Without --reconnect the plain console ends with the link; only then is a new one tried.
            if (ever_linked_ && fd_ < 0 && !(tty_ || o_.reconnect))
                return 0;
            attempt_if_due();
            if (!linked() && Clock::now() >= linking_until_) {
                if (!ever_linked_) {
                    std::fprintf(stderr, "board-console: cannot connect to %s:%s\n", o_.host.c_str(),
                                 o_.port.c_str());
                    return 1;
                }
                state_ = "down (no hub)";
            }
            draw();
            const short link_events = connecting_ ? POLLOUT : POLLIN;
            pollfd fds[2] = {{fd_, link_events, 0}, {input_open ? 0 : -1, POLLIN, 0}};
            poll(fds, 2, poll_timeout());
            if (linked())
                send_keepalive_if_due();
            if (connecting_ && (fds[0].revents & (POLLOUT | POLLHUP | POLLERR)) != 0)
                connect_finished();
            else if (linked() && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
                receive();
            if (!take_input(fds[1].revents, input_open))
                return 0;
        }
    }

    // The panel's redraw interval on a terminal, shortened to the next keep-alive, or while linking to
    // the next step of it; -1 for no limit.
    int poll_timeout() const
    {
        int timeout = tty_ ? 500 : -1;
        const auto shorten = [&timeout](Clock::time_point at) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(at - Clock::now()).count();
            timeout = static_cast<int>(left < 0 ? 0 : (timeout < 0 || left < timeout ? left : timeout));
        };
        if (linked() && o_.keepalive > 0)
            shorten(next_keepalive_);
        if (connecting_)
            shorten(attempt_until_);
        else if (fd_ < 0)
            shorten(next_attempt_);
        if (!linked() && Clock::now() < linking_until_)
            shorten(linking_until_);
        return timeout;
    }

    void send_keepalive_if_due()
    {
        if (o_.keepalive > 0 && Clock::now() >= next_keepalive_) {
            std::string err, desc;
            send_message(*pcview::encode("wd", err, desc));
            next_keepalive_ =
                Clock::now() + std::chrono::milliseconds(static_cast<long>(o_.keepalive * 1000));
        }
    }

    // Keys on a terminal, otherwise commands from standard input when the poll found some (`revents`).
    // False when the console is to end.
    bool take_input(short revents, bool &input_open)
    {
        if (tty_) {
            read_keys(); // also after a resize, which interrupts the poll: the next draw fits it
            return !quit_;
        }
        if ((revents & (POLLIN | POLLHUP)) != 0) {
            if (!read_input()) {
                if (tty_ || quit_)
                    return false;
                input_open = false; // end of a script: keep showing what comes until the link ends
            }
            if (quit_)
                return false;
        }
        return true;
    }

    void receive()
    {
        std::uint8_t buf[4096];
        const ssize_t n = recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) {
            drop(n == 0 ? "hub closed the connection" : std::strerror(errno));
            return;
        }
        rx_.insert(rx_.end(), buf, buf + n);
        while (rx_.size() >= HubToPcSize) {
            report(pcview::decode(rx_.data(), view_));
            if (o_.hex)
                report(raw_line(rx_.data()));
            rx_.erase(rx_.begin(), rx_.begin() + HubToPcSize);
        }
    }

    // --- Commands
    // ---------------------------------------------------------------------------------------------
    void read_keys()
    {
        for (int k : panel_->keys()) {
            if (k == pcview::Panel::KeyQuit) {
                quit_ = true;
                return;
            }
            if (editor_.key(k) && !editor_.submitted().empty())
                command(editor_.submitted());
            if (quit_)
                return;
        }
    }

    // Commands one a line from a script or a pipe.
    bool read_input()
    {
        char buf[256];
        const ssize_t n = read(0, buf, sizeof buf);
        if (n <= 0)
            return false;
        for (ssize_t i = 0; i < n; i++) {
            const char c = buf[i];
            if (c == '\n' || c == '\r') {
                command(input_);
                input_.clear();
            } else if (c >= 0x20 && c < 0x7f) {
                input_ += c;
            }
        }
        return true;
    }

    void command(const std::string &line)
    {
        const auto first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#')
            return;
        const std::string text = line.substr(first);
        if (text == "quit" || text == "exit") {
            quit_ = true;
            return;
        }
        if (text == "help") {
            report(pcview::command_help());
            return;
        }
        if (text.rfind("sleep ", 0) == 0) { // scripts pace themselves
            usleep(static_cast<useconds_t>(std::strtod(text.c_str() + 6, nullptr) * 1e6));
            return;
        }
        std::string error, description;
        const auto msg = pcview::encode(text, error, description);
        if (!msg) {
            report("error: " + error);
            return;
        }
        send_message(*msg);
        report("sent " + description);
    }

    // --- Output
    // -------------------------------------------------------------------------------------------------
    void report(const std::string &line)
    {
        if (!tty_) {
            std::printf("%s\n", line.c_str());
            std::fflush(stdout);
            return;
        }
        history_.push_back(line);
        while (history_.size() > 200)
            history_.pop_front();
    }

    void draw()
    {
        if (panel_)
            panel_->draw(view_, state_, history_, editor_);
    }

    Options o_;
    bool tty_;
    int fd_ = -1; // the link's socket, or an attempt's while connecting_
    bool connecting_ = false;
    bool ever_linked_ = false;
    Clock::time_point linking_until_ = Clock::now(); // the end of the `--wait` of this linking
    Clock::time_point attempt_until_ = Clock::now(); // the end of the current attempt
    Clock::time_point next_attempt_ = Clock::now();
    bool quit_ = false;
    std::string state_ = "connecting";
    std::string input_;
    std::vector<std::uint8_t> rx_;
    std::deque<std::string> history_;
    pcview::View view_;
    Clock::time_point next_keepalive_ = Clock::now();
    pcview::LineEditor editor_;
    std::unique_ptr<pcview::Panel> panel_; // the live screen, at a terminal only
};

} // namespace

int main(int argc, char **argv)
{
    Options o;
    std::string error;
    switch (pcview::parse_options(argc, argv, o, error)) {
    case pcview::Parse::Help:
        std::fputs(pcview::usage(), stdout);
        return 0;
    case pcview::Parse::Version:
        std::printf("board-console %s\n", build_version());
        return 0;
    case pcview::Parse::Error: {
        // The usage line only: the whole text would bury the one line that says what was wrong.
        const std::string usage = pcview::usage();
        std::fprintf(stderr, "board-console: %s\n%s", error.c_str(),
                     usage.substr(0, usage.find('\n') + 1).c_str());
        return 2;
    }
    case pcview::Parse::Run:
        break;
    }
    signal(SIGPIPE, SIG_IGN);
    Console console(o);
    return console.run();
}
