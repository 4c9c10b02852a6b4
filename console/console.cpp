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
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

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

int connect_to(const Options &o)
{
    addrinfo hints = {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *res = nullptr;
    if (getaddrinfo(o.host.c_str(), o.port.c_str(), &hints, &res) != 0 || res == nullptr)
        return -1;
    const int fd = socket(res->ai_family, res->ai_socktype | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, res->ai_addr, res->ai_addrlen) != 0) {
        close(fd);
        freeaddrinfo(res);
        return -1;
    }
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    freeaddrinfo(res);
    return fd;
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
    bool link()
    {
        const auto until = Clock::now() + std::chrono::milliseconds(static_cast<long>(o_.wait * 1000));
        while ((fd_ = connect_to(o_)) < 0) {
            if (Clock::now() >= until)
                return false;
            usleep(200000);
        }
        rx_.clear();
        state_ = "connected to " + o_.host + ":" + o_.port;
        report("link: " + state_);
        next_keepalive_ = Clock::now();
        return true;
    }

    void drop(const std::string &why)
    {
        close(fd_);
        fd_ = -1;
        state_ = "down (" + why + ")";
        report("link: closed (" + why + ")");
    }

    void send_message(const std::vector<std::uint8_t> &msg)
    {
        if (fd_ >= 0 && send(fd_, msg.data(), msg.size(), MSG_NOSIGNAL) < 0)
            report(std::string("link: send failed: ") + std::strerror(errno));
    }

    int loop()
    {
        if (!link()) {
            std::fprintf(stderr, "board-console: cannot connect to %s:%s\n", o_.host.c_str(),
                         o_.port.c_str());
            return 1;
        }
        bool input_open = true;
        for (;;) {
            if (fd_ < 0) {
                if (!(tty_ || o_.reconnect))
                    return 0;
                if (!link()) {
                    state_ = "down (no hub)";
                    draw();
                    continue;
                }
            }
            draw();
            pollfd fds[2] = {{fd_, POLLIN, 0}, {input_open ? 0 : -1, POLLIN, 0}};
            poll(fds, 2, poll_timeout());
            send_keepalive_if_due();
            if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
                receive();
            if (!take_input(fds[1].revents, input_open))
                return 0;
        }
    }

    // The panel's redraw interval on a terminal, shortened to the next keep-alive; -1 for no limit.
    int poll_timeout() const
    {
        int timeout = tty_ ? 500 : -1;
        if (o_.keepalive > 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(next_keepalive_ - Clock::now()).count();
            timeout = static_cast<int>(left < 0 ? 0 : (timeout < 0 || left < timeout ? left : timeout));
        }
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
    int fd_ = -1;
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
