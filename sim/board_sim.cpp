// The simulated board: the CAN bus with a CPU node and a display node, the GPIO device, and the
// board's syslog collector. Serves the device library (device_preload.cpp) and takes text commands
// from tests and the launcher on its control socket. Every frame on the bus and every device request
// is written to the event log, one line each, so a test can read what happened.
//
// An independent check of the daemon's CAN catalogue (hub/wire/can_catalogue.h): the payloads, command
// bytes, lengths and acknowledge codes are written here as literals, from the bus as the nodes know
// it, and never taken from the catalogue, so a wrong entry there shows up as a disagreement on the bus.
// Only the frame record and the identifier arithmetic (node and class numbers, the hub's command
// identifier) are shared.
//
//   board-sim --dir DIR [--syslog SOCKET --syslog-out FILE] [--events FILE] [--candump FILE]
//             [--can-interface IFACE]   the nodes on a real CAN interface instead of the device socket
//   board-sim --dir DIR --ctl COMMAND [ARGS...]
#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "hub/wire/bytes.h"
#include "hub/wire/can_catalogue.h"
#include "hub/wire/devices.h"
#include "sim/board_link.h"
#include "sim/bus_files.h"
#include "sim/sim_protocol.h"
#include "sim/socketcan_link.h"

namespace {

using Clock = std::chrono::steady_clock;

// Plays a board as one single-threaded poll loop. Board owns the listening sockets, the connected
// CAN clients, an optional SocketCAN link and a time-ordered queue of frames the nodes will send.
// Control commands and hub frames only append to that queue through schedule(), and send_due()
// releases each frame once it is due to every CAN client, the link and the candump log. Frames
// that want an answer raise counters of what the hub owes, and hub frames settle them, change the
// CPU node's selection or count as faults. main builds Board, adds the optional syslog, interface
// and candump links, then calls run(), which never returns.
double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

using boardsim::frame;

// Every listening socket this program opens goes through here, so any failure exits with status 2
// and a message prefixed board-sim.
int listen_at(const std::string &path, int type) { return boardsim::listen_unix(path, type, "board-sim"); }

// Three hex digits of identifier, the length in brackets, then each payload byte; a length above 8
// is printed as given but only eight bytes follow, e.g. identifier 0x21F with the one byte 02
// gives "21f [1] 02".
std::string hex_frame(const CanFrame &f)
{
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%03x [%u]", f.id, f.length);
    for (unsigned i = 0; i < f.length && i < 8; i++)
        n += std::snprintf(buf + n, sizeof buf - static_cast<std::size_t>(n), " %02x", f.data[i]);
    return buf;
}

// The table's order follows the codes the send_ functions owe (2 exam parameters, 4 test
// selection, 5 DAP and so on); code 7 or above gives "unknown".
const char *ack_name(std::uint8_t code)
{
    static const char *const names[] = {"display line 0", "display line 1", "exam parameters",
                                        "exam status",    "test selection", "DAP",
                                        "exam counter"};
    return code < 7 ? names[code] : "unknown";
}

// One frame waiting in Board's queue with the time it may go out; schedule() and replay() keep the
// queue in due order.
struct Scheduled {
    Clock::time_point due;
    CanFrame frame;
    // Least time after the frame before it actually went out: a late wake-up delays the rest of a
    // sequence instead of sending it in one burst, as a node that sends one frame after another would.
    Clock::duration gap;
};

// Least distance between frames queued by schedule(): three frames queued together on an empty
// queue go out at about 0, 20 and 40 ms.
constexpr Clock::duration FrameSpacing = std::chrono::milliseconds(20);

// The whole board's state: sockets, the send queue, the CPU node's selection, what the hub owes
// and the GPIO device's readings; after setup it is touched only from run()'s loop.
class Board {
  public:
    // Opens the event log (standard output when no file is named) and three SOCK_SEQPACKET sockets
    // in dir; any failure exits with status 2, so a Board that exists is listening on all three.
    explicit Board(const std::string &dir, const std::string &events) : dir_(dir)
    {
        events_ = events.empty() ? stdout : std::fopen(events.c_str(), "a");
        if (events_ == nullptr) {
            std::perror(events.c_str());
            std::exit(2);
        }
        // Line buffering puts each note in the file as it is written, so a test reading the log
        // meanwhile sees whole lines.
        std::setvbuf(events_, nullptr, _IOLBF, 0);
        can_listen_ = listen_at(dir + "/" + boardsim::CanSocketName, SOCK_SEQPACKET);
        request_listen_ = listen_at(dir + "/" + boardsim::RequestSocketName, SOCK_SEQPACKET);
        control_listen_ = listen_at(dir + "/" + boardsim::ControlSocketName, SOCK_SEQPACKET);
    }

    void capture_syslog(const std::string &socket_path, const std::string &out)
    {
        // The path is kept because syslog_command sends its filler records to it.
        syslog_path_ = socket_path;
        syslog_fd_ = listen_at(socket_path, SOCK_DGRAM);
        syslog_out_ = std::fopen(out.c_str(), "a");
        if (syslog_out_ == nullptr) {
            std::perror(out.c_str());
            std::exit(2);
        }
        std::setvbuf(syslog_out_, nullptr, _IOLBF, 0);
    }

    // From now on the nodes also send and receive on a real CAN interface (socketcan_link.h).
    void attach_can_interface(const std::string &interface)
    {
        // main calls this inside a try block and exits with status 2 on any std::exception it
        // throws.
        link_ = std::make_unique<boardsim::SocketCanLink>(interface);
    }

    // The bus in the can-utils log format as well, for candump's users and their tools.
    void log_bus(const std::string &path)
    {
        // open reports failure as a negative error number, turned positive for strerror; each line
        // is written with the interface name can0.
        if (const int err = bus_log_.open(path, "can0"); err != 0) {
            std::fprintf(stderr, "board-sim: %s: %s\n", path.c_str(), std::strerror(-err));
            std::exit(2);
        }
    }

    // Each turn rebuilds the pollfd list, since CAN clients come and go, waits until a socket is
    // ready or the first queued frame is due, sends whatever is due and then serves the ready
    // sockets.
    void run()
    {
        note("board: ready");
        for (;;) {
            std::vector<pollfd> fds;
            fds.push_back({can_listen_, POLLIN, 0});
            fds.push_back({request_listen_, POLLIN, 0});
            fds.push_back({control_listen_, POLLIN, 0});
            // While the collector stalls, a negative descriptor makes poll skip the syslog socket
            // so its queue stays full; the entry stays at index 3 so serve_ready's fixed indices
            // still hold.
            fds.push_back({syslog_stall_fd_ < 0 ? syslog_fd_ : -1, POLLIN, 0});
            for (int c : can_clients_)
                fds.push_back({c, POLLIN, 0});
            // Client entries run from index 4 up to here; the SocketCAN link, when present, is the
            // one entry after them.
            const std::size_t clients_end = fds.size();
            if (link_)
                fds.push_back({link_->fd(), POLLIN, 0});
            // EINTR just ends the wait: the loop sends what is due and goes round again.
            if (poll(fds.data(), fds.size(), poll_timeout()) < 0 && errno != EINTR) {
                std::perror("poll");
                std::exit(2);
            }
            // Due frames go out before any ready socket is served, since serving a request or
            // command may hold the loop for up to a second.
            send_due();
            serve_ready(fds, clients_end);
        }
    }

  private:
    // Milliseconds until the first queued frame is due; -1 (no limit) when nothing is queued.
    int poll_timeout() const
    {
        // Nothing queued means poll waits only for sockets.
        if (queue_.empty())
            return -1;
        const auto wait =
            std::chrono::duration_cast<std::chrono::milliseconds>(queue_.front().due - Clock::now());
        // The cast truncates, so a frame 12.7 ms away gives 12 and the loop may wake just before
        // it, then polls with 0 until it is due; a frame already late gives 0.
        return static_cast<int>(std::max<long long>(0, wait.count()));
    }

    // `fds` as run() builds it: the four listening sockets, the CAN clients up to `clients_end`, then the
    // SocketCAN link if there is one.
    void serve_ready(const std::vector<pollfd> &fds, std::size_t clients_end)
    {
        if ((fds[0].revents & POLLIN) != 0)
            accept_can();
        if ((fds[1].revents & POLLIN) != 0)
            serve_request();
        if ((fds[2].revents & POLLIN) != 0)
            serve_control();
        if ((fds[3].revents & POLLIN) != 0)
            collect_syslog();
        // POLLHUP and POLLERR also go to read_can, whose recv then returns 0 or an error and drops
        // the client.
        for (std::size_t i = 4; i < clients_end; i++)
            if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
                read_can(fds[i].fd);
        if (link_ && (fds.back().revents & POLLIN) != 0)
            read_link();
    }

    // --- Event log ---------------------------------------------------------------------------------------
    void note(const std::string &text)
    {
        // Each line starts with the seconds since the Board was made, to the millisecond, e.g. "
        // 1.250 board: ready".
        std::fprintf(events_, "%8.3f %s\n", seconds_since(start_), text.c_str());
    }
    void fault(const std::string &text)
    {
        // faults_ is what the faults query answers, so a test can ask how many there were.
        faults_++;
        note("FAULT " + text);
    }

    // --- CAN bus -------------------------------------------------------------------------------------------
    void accept_can()
    {
        // A failed accept is dropped without a note; poll reports the listener again if a
        // connection is still waiting.
        const int c = accept4(can_listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            return;
        can_clients_.push_back(c);
        note("can: device opened");
    }

    void read_can(int c)
    {
        CanFrame f = {};
        // One record per call without blocking; SOCK_SEQPACKET keeps records whole, so any other
        // size means the device sent something other than a CanFrame.
        const ssize_t n = recv(c, &f, sizeof f, MSG_DONTWAIT);
        // End of file or a real error drops the client; EAGAIN and EINTR leave it open and fall
        // through to the size check, which returns quietly because n is negative.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            ::close(c);
            can_clients_.erase(std::remove(can_clients_.begin(), can_clients_.end(), c), can_clients_.end());
            note("can: device closed");
            return;
        }
        if (n != static_cast<ssize_t>(sizeof f)) {
            if (n > 0)
                fault("can: record of " + std::to_string(n) + " bytes");
            return;
        }
        // Nonzero spare bytes are only counted; the frame still goes on to on_hub_frame.
        if (f.spare[0] != 0 || f.spare[1] != 0 || f.spare[2] != 0)
            fault("can: spare bytes not zero in " + hex_frame(f));
        on_hub_frame(f);
    }

    void read_link()
    {
        // When receive() yields no frame, nothing happens until poll reports the link again.
        if (const auto f = link_->receive())
            on_hub_frame(*f);
    }

    // Frames go out in order, spaced like a node that sends them one after another.
    void schedule(const CanFrame &f)
    {
        const auto now = Clock::now();
        // The later of now and 20 ms after the last frame queued: with a frame due at 100 ms still
        // queued, a new frame at 90 ms gets 120 ms; on an empty queue it goes out at the next
        // send_due.
        auto due = queue_.empty() ? now : std::max(now, queue_.back().due + FrameSpacing);
        queue_.push_back({due, f, FrameSpacing});
    }

    void send_due()
    {
        // Sends every frame that is due, oldest first, and only those.
        while (!queue_.empty() && queue_.front().due <= Clock::now()) {
            const CanFrame f = queue_.front().frame;
            queue_.pop_front();
            // Pushes the next frame to at least its gap after this send: if the loop woke 50 ms
            // late with two frames 20 ms apart both due, the second waits 20 ms more instead of
            // following at once.
            if (!queue_.empty())
                queue_.front().due = std::max(queue_.front().due, Clock::now() + queue_.front().gap);
            // Any identifier whose node is not the display is logged as from the CPU, including
            // frames from replay or the frame command.
            const char *from = can_node(f.id) == CAN_NODE_DISPLAY ? "display" : "cpu";
            note(std::string("bus ") + from + ">hub " + hex_frame(f));
            bus_log_.write(f);
            // A full or closed client queue loses the frame for that client only; MSG_NOSIGNAL
            // keeps a closed peer from raising SIGPIPE.
            for (int c : can_clients_)
                (void)send(c, &f, sizeof f, MSG_NOSIGNAL | MSG_DONTWAIT);
            // A refused frame is counted and logged with the error but not sent again.
            if (link_ && !link_->send(f))
                fault(std::string("can: interface refused ") + hex_frame(f) + ": " + std::strerror(errno));
        }
    }

    // Each owed code is settled by one hub acknowledge, command byte 0x16, carrying that code.
    void owe_ack(std::uint8_t code) { owed_[code]++; }

    // A recorded bus played as the CPU node (and the display node), at the log's own pace, after what
    // is already queued. Bad lines are skipped, each noted with its line number.
    std::string replay(const std::string &path)
    {
        boardsim::Replay r;
        std::string error;
        // A file that cannot be read at all queues nothing and answers with the error.
        if (!boardsim::read_replay(path, r, error))
            return "error: " + error;
        for (const auto &problem : r.problems)
            note("replay: skipped " + problem);
        const auto now = Clock::now();
        // All replayed offsets count from one start: now, or 20 ms after the last queued frame so
        // the replay follows what is already queued.
        const auto start = queue_.empty() ? now : std::max(now, queue_.back().due + FrameSpacing);
        for (const auto &rf : r.frames) {
            auto due =
                start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(rf.offset));
            Clock::duration gap = FrameSpacing;
            // No frame is queued before the one ahead of it; with offsets 0, 0.005 and 0.1 s the
            // later gaps are 5 and 95 ms, so a late wake-up delays the rest by the same amount and
            // keeps the log's spacing.
            if (!queue_.empty()) {
                due = std::max(due, queue_.back().due);
                gap = due - queue_.back().due;
            }
            queue_.push_back({due, rf.frame, gap});
            // Each replayed frame raises what the hub owes by what owed_for reports for it, as the
            // node's own send_ functions do.
            const boardsim::Owed owed = boardsim::owed_for(rf.frame);
            if (owed.ack >= 0)
                owe_ack(static_cast<std::uint8_t>(owed.ack));
            status_owed_ += owed.status_report ? 1 : 0;
            version_owed_ += owed.hub_version ? 1 : 0;
        }
        std::string summary = "replay: " + std::to_string(r.frames.size()) + " frames, " +
                              std::to_string(r.hub_frames) + " of the hub's own left out, " +
                              std::to_string(r.problems.size()) + " bad lines skipped";
        note(summary);
        return summary;
    }

    void on_hub_frame(const CanFrame &f)
    {
        // Every hub frame is logged and written to the candump file before it is checked, so a
        // rejected one is still on record.
        note("bus hub>cpu " + hex_frame(f));
        bus_log_.write(f);
        // Only the hub's command identifier is understood; any other identifier is counted and
        // goes no further.
        if (f.id != CAN_ID_HUB_COMMAND) {
            fault("hub sent to an identifier other than 287");
            return;
        }
        const std::uint8_t *d = f.data;
        // The first payload byte selects the command.
        switch (d[0]) {
        case 0x00: { // status report, owed for each test mode message
            // A report nobody asked for is counted; otherwise it settles one owed report, each
            // send_test_mode having added one.
            if (status_owed_ == 0)
                fault("status report nobody asked for");
            else
                status_owed_--;
            // The keyboard lock, from bytes 2 and 3, must match the last lock the hub set with
            // command 0x17, which is 0 until then.
            const unsigned kbd = load_be16(d + 2);
            note("cpu: status report state=" + std::to_string(d[1]) + " kbd=" + std::to_string(kbd) +
                 " warning=" + std::to_string(d[5]));
            if (f.length != 6)
                fault("status report of length " + std::to_string(f.length));
            if (kbd != kbd_lock_)
                fault("status report keyboard lock " + std::to_string(kbd) + ", expected " +
                      std::to_string(kbd_lock_));
            break;
        }
        case 0x02:
            // Settles a version reply owed since boot()'s first frame; the frame must be 5 bytes
            // with bytes 1 and 2 equal to 0 and 1, bytes 3 and 4 carrying the version.
            if (version_owed_ == 0)
                fault("hub version nobody asked for");
            else
                version_owed_--;
            note("cpu: hub version " + std::to_string(load_be16(d + 3)));
            if (f.length != 5 || d[1] != 0 || d[2] != 1)
                fault("hub version frame " + hex_frame(f));
            break;
        case 0x11:
            // The hub chose an exam: family and exam are each taken from one byte, and the node
            // answers with a test selection and exam parameters, owing acknowledges 4 and 2.
            family_ = d[1];
            exam_ = d[3];
            note("cpu: change exam family=" + std::to_string(d[1]) + " exam=" + std::to_string(d[3]));
            send_test_selection();
            send_exam_parameters();
            break;
        case 0x12:
            // kV and mA from bytes 1 and 2 go back out in the next exam parameters frame.
            kv_ = d[1];
            ma_ = d[2];
            note("cpu: change kV/mA " + std::to_string(kv_) + " kV " + std::to_string(ma_) + " mA");
            send_exam_parameters();
            break;
        case 0x13:
            // Each press steps the patient type through 0, 1, 2 and back to 0; size steps the same
            // way from its start of 1, and dentition toggles between 0 and 1.
            pat_type_ = static_cast<std::uint8_t>((pat_type_ + 1) % 3);
            note("cpu: change patient type -> " + std::to_string(pat_type_));
            send_exam_parameters();
            break;
        case 0x14:
            pat_size_ = static_cast<std::uint8_t>((pat_size_ + 1) % 3);
            note("cpu: change patient size -> " + std::to_string(pat_size_));
            send_exam_parameters();
            break;
        case 0x15:
            pat_dent_ = static_cast<std::uint8_t>((pat_dent_ + 1) % 2);
            note("cpu: change dentition -> " + std::to_string(pat_dent_));
            send_exam_parameters();
            break;
        case 0x16: {
            const std::uint8_t code = d[1];
            // Settles one owed count for the code; an unknown code or one with nothing owed is
            // counted, so a second acknowledge for one frame is caught.
            if (code >= 7 || owed_[code] == 0) {
                fault("acknowledge " + std::to_string(code) + " (" + ack_name(code) + ") not owed");
            } else {
                owed_[code]--;
                note("cpu: ack " + std::to_string(code) + " " + ack_name(code));
            }
            break;
        }
        case 0x17:
            // Kept so the next status report can be checked against it.
            kbd_lock_ = d[1];
            note(std::string("cpu: keyboard ") + (d[1] != 0 ? "locked" : "unlocked"));
            break;
        case 0x18:
            note("cpu: board temperature " + std::to_string(d[1]));
            break;
        case 0x19:
            // Bytes 1 to 4 are kept as given until the hub asks for them with 0x1A.
            std::memcpy(on_off_, d + 1, 4);
            note("cpu: set on/off time " + hex_frame(f));
            break;
        case 0x1A:
            note("cpu: on/off time requested");
            // Answers with a zero byte and the four stored bytes; before any 0x19 that is 00 00 00
            // 12 34.
            schedule(frame(0x26F, {0, on_off_[0], on_off_[1], on_off_[2], on_off_[3]}));
            break;
        default:
            // Any other command byte is counted and gets no answer.
            fault("unknown command byte");
        }
    }

    // --- CPU node messages -----------------------------------------------------------------------------
    void send_test_selection()
    {
        // Exam and family go out as two bytes each, high byte first: with exam 3 and family 2 the
        // payload is 3c 06 00 64 00 03 00 02.
        schedule(frame(0x23F, {kv_, ma_, 0x00, 0x64, static_cast<std::uint8_t>(exam_ >> 8),
                               static_cast<std::uint8_t>(exam_), static_cast<std::uint8_t>(family_ >> 8),
                               static_cast<std::uint8_t>(family_)}));
        owe_ack(4);
    }
    void send_exam_parameters()
    {
        // The patient values are the ones stepped by commands 0x13 to 0x15; at the start the
        // payload is 3c 06 00 64 00 01 00.
        schedule(frame(0x217, {kv_, ma_, 0x00, 0x64, pat_type_, pat_size_, pat_dent_}));
        owe_ack(2);
    }
    void send_test_mode(std::uint8_t mode)
    {
        // A test mode frame owes a status report, command byte 0x00, rather than an acknowledge.
        schedule(frame(0x107, {mode}));
        status_owed_++;
    }
    void send_line(std::uint32_t node, unsigned line, const std::string &text)
    {
        std::string t = text;
        t.resize(16, ' ');
        // Built from the node data class and the node given, so display lines come from the
        // display node's identifier.
        const std::uint32_t id = can_id(CAN_CLASS_NODE_DATA, 1, node);
        const auto head = static_cast<std::uint8_t>(line != 0 ? 0x80 : 0x00);
        for (unsigned seg = 0; seg < 3; seg++) {
            CanFrame f = {};
            f.id = id;
            f.data[0] = static_cast<std::uint8_t>(head | ((seg + 1) << 4));
            const unsigned count = seg < 2 ? 7 : 2;
            for (unsigned i = 0; i < count; i++)
                f.data[1 + i] = static_cast<std::uint8_t>(t[seg * 7 + i]);
            f.length = static_cast<std::uint8_t>(1 + count);
            schedule(f);
        }
        owe_ack(static_cast<std::uint8_t>(line != 0 ? 1 : 0));
    }
    void send_status(std::uint8_t code)
    {
        // Each status frame owes acknowledge 3 on its own, so exam_cycle's four statuses owe four.
        schedule(frame(0x21F, {code}));
        owe_ack(3);
    }
    void send_dap(const std::string &value)
    {
        std::string v = value;
        // Padded with '0' or cut to four characters: "12" goes out as the bytes of "1200".
        v.resize(4, '0');
        schedule(frame(0x257, {static_cast<std::uint8_t>(v[0]), static_cast<std::uint8_t>(v[1]),
                               static_cast<std::uint8_t>(v[2]), static_cast<std::uint8_t>(v[3])}));
        owe_ack(5);
    }
    void send_counter()
    {
        // Raised before it is sent, so the first report carries 0x1001, as the bytes 00 00 10 01.
        counter_++;
        std::uint8_t b[4];
        store_be32(b, counter_);
        schedule(frame(0x25F, {b[0], b[1], b[2], b[3]}));
        owe_ack(6);
    }

    // The CPU node's power-on: who it is, its clock, the board's address, its configuration, then it
    // takes the hub through PRE_OP to OP, checks it with its test mode and releases the PC.
    void boot()
    {
        // Power-on queues 14 frames, so from an empty queue it takes about 260 ms at the 20 ms
        // spacing; this first frame is the one that makes the hub owe a version reply.
        schedule(frame(0x237, {0, 1, 2, 3, 4, 0x0A, 0x00}));
        version_owed_++;
        schedule(frame(0x267, {0, 0x07, 0xE8, 5, 17, 10, 20, 30}));
        schedule(frame(0x247, {192, 168, 2, 1, 255, 255, 255, 0}));
        schedule(frame(0x277, {4, 3}));
        schedule(frame(0x017, {}));
        schedule(frame(0x00F, {}));
        send_test_mode(0);
        send_test_selection();
        send_line(CAN_NODE_CPU, 0, "MORVE8  READY   ");
        send_line(CAN_NODE_CPU, 1, "FAM 2  EXAM 3   ");
    }

    void exam_cycle()
    {
        // One exposure as the node reports it: twelve frames owing eight acknowledges, one for
        // each status, display line, the DAP and the counter.
        send_status(2);
        send_status(3);
        send_line(CAN_NODE_CPU, 0, "X-RAY ON        ");
        send_status(4);
        send_dap("1234");
        send_counter();
        send_line(CAN_NODE_CPU, 0, "MORVE8  READY   ");
        send_status(1);
    }

    // --- GPIO device and the CAN status request --------------------------------------------------------
    void serve_request()
    {
        // Each connection carries one Request and gets at most one Reply; the loop waits here up
        // to a second for it, and a missing or short request gets no reply before the connection
        // is closed.
        const int c = accept4(request_listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            return;
        boardsim::Request req = {};
        boardsim::Reply reply = {};
        pollfd p = {c, POLLIN, 0};
        if (poll(&p, 1, 1000) == 1 && recv(c, &req, sizeof req, 0) == static_cast<ssize_t>(sizeof req)) {
            answer(req, reply);
            (void)send(c, &reply, sizeof reply, MSG_NOSIGNAL);
        }
        ::close(c);
    }

    void answer(const boardsim::Request &req, boardsim::Reply &reply)
    {
        // The reply starts as a copy of the request's data, so requests that set nothing in it
        // (write, set, reset) hand their own data back; result and error stay as zeroed unless a
        // case sets them.
        std::memcpy(reply.data, req.data, sizeof reply.data);
        char text[96];
        // A CAN device request is the status request: each takes the next value queued by
        // initstatus, or 0 once none are left.
        if (req.device == boardsim::DeviceCan) {
            std::int32_t status = 0;
            if (!init_status_.empty()) {
                status = init_status_.front();
                init_status_.pop_front();
            }
            std::memcpy(reply.data, &status, sizeof status);
            std::snprintf(text, sizeof text, "can: status request -> %d", status);
            note(text);
            return;
        }
        // Set and reset take their mask from the first four data bytes.
        std::uint32_t mask = 0;
        std::memcpy(&mask, req.data, sizeof mask);
        switch (req.request) {
        case 0:
            // Reads the two port words that request 1 last wrote, 0 and 0x40000000 at the start.
            std::memcpy(reply.data, port_, sizeof port_);
            return; // read once a second: not worth a line
        case 1: {
            std::uint32_t word[2];
            std::memcpy(word, req.data, sizeof word);
            std::snprintf(text, sizeof text, "gpio: port write %08x %08x", word[0], word[1]);
            std::memcpy(port_, word, sizeof port_);
            note(text);
            return;
        }
        case 3:
            // tempfail N makes the next N reads fail with EIO; a failed read does not step the
            // ramp.
            if (temperature_fails_ > 0) {
                temperature_fails_--;
                reply.result = -1;
                reply.error = EIO;
                note("gpio: temperature read fails");
                return;
            }
            reply.data[0] = static_cast<std::uint8_t>(temperature_);
            std::snprintf(text, sizeof text, "gpio: temperature %d half degrees", temperature_);
            note(text);
            // The value is returned before the ramp steps, and the steps stop at ramp_to_: from 50
            // to 60 in steps of 4 the reads give 50, 54, 58, 60, 60.
            if (ramp_step_ != 0 && temperature_ != ramp_to_)
                temperature_ = ramp_step_ > 0 ? std::min(ramp_to_, temperature_ + ramp_step_)
                                              : std::max(ramp_to_, temperature_ + ramp_step_);
            return;
        case 5:
            if (mac_fails_ > 0) {
                mac_fails_--;
                reply.result = -1;
                reply.error = EIO;
                note("gpio: MAC read fails");
                return;
            }
            std::memcpy(reply.data, mac_, sizeof mac_);
            note("gpio: MAC read");
            return;
        case 7:
            // Set and reset change only the bits in the mask; the log names the line when the mask
            // is exactly one known bit.
            lines_ |= mask;
            std::snprintf(text, sizeof text, "gpio: set %08x -> lines %08x%s", mask, lines_,
                          line_names(mask));
            note(text);
            return;
        case 8:
            lines_ &= ~mask;
            std::snprintf(text, sizeof text, "gpio: reset %08x -> lines %08x%s", mask, lines_,
                          line_names(mask));
            note(text);
            return;
        // Any other request number fails with ENOTTY.
        default:
            reply.result = -1;
            reply.error = ENOTTY;
        }
    }

    static const char *line_names(std::uint32_t mask)
    {
        // A suffix only for these two masks alone; a mask holding both bits, or any other, gets
        // none.
        if (mask == 0x00200000)
            return " (fan)";
        if (mask == 0x00000040)
            return " (sensor ready)";
        return "";
    }

    // --- Syslog
    // ----------------------------------------------------------------------------------------------
    void collect_syslog()
    {
        char buf[2048];
        // One datagram per call; one longer than 2047 bytes is cut there, as datagram sockets drop
        // the rest.
        const ssize_t n = recv(syslog_fd_, buf, sizeof buf - 1, 0);
        if (n <= 0 || syslog_out_ == nullptr)
            return;
        std::string record(buf, static_cast<std::size_t>(n));
        // One record per line: the record's own line ends are shown as \n.
        std::string line;
        for (char ch : record) {
            if (ch == '\n')
                line += "\\n";
            else
                line += ch;
        }
        std::fprintf(syslog_out_, "%s\n", line.c_str());
    }

    // --- Control
    // ---------------------------------------------------------------------------------------------
    void serve_control()
    {
        // Each connection carries one command of at most 511 bytes and gets one reply; after a
        // second without a command it is closed unanswered.
        const int c = accept4(control_listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            return;
        char buf[512] = {};
        pollfd p = {c, POLLIN, 0};
        if (poll(&p, 1, 1000) == 1) {
            const ssize_t n = recv(c, buf, sizeof buf - 1, 0);
            if (n > 0) {
                const std::string reply = command(std::string(buf, static_cast<std::size_t>(n)));
                (void)send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
            }
        }
        ::close(c);
    }

    static std::uint8_t byte_of(const std::string &word)
    {
        // Base 0 reads decimal, 0x hex and leading-zero octal; text that does not start with a
        // number gives 0, and only the low byte is kept, so "300" gives 44.
        return static_cast<std::uint8_t>(std::strtoul(word.c_str(), nullptr, 0));
    }

    std::string command(const std::string &line)
    {
        // verb is the first word and args the rest split on white space, while rest is everything
        // after the first space as typed, so display text keeps its spacing.
        std::istringstream in(line);
        std::string verb;
        in >> verb;
        std::vector<std::string> args;
        for (std::string w; in >> w;)
            args.push_back(w);
        std::string rest;
        {
            const auto pos = line.find(' ');
            rest = pos == std::string::npos ? "" : line.substr(pos + 1);
        }
        // Every command is logged before it runs, unknown ones included.
        note("control: " + line);
        // Each group answers only its own verbs with their number of words: anything else is unknown.
        if (std::optional<std::string> reply = cpu_command(verb, args))
            return *reply;
        if (std::optional<std::string> reply = bus_command(verb, args, rest))
            return *reply;
        if (std::optional<std::string> reply = device_command(verb, args))
            return *reply;
        if (std::optional<std::string> reply = query(verb))
            return *reply;
        if (verb == "syslog" && args.size() == 1)
            return syslog_command(args[0]);
        return "error: unknown command";
    }

    // `syslog stall`: the collector stops reading and its queue is filled, as a log daemon that hangs
    // leaves it: the next record any program sends waits (or fails, if it does not wait).
    // `syslog read`: the collector reads again, its own filling records first.
    std::string syslog_command(const std::string &what)
    {
        // Without --syslog there is no collector to stall or resume.
        if (syslog_fd_ < 0)
            return "error: no syslog socket";
        if (what == "read") {
            // Closing the filler socket is what resumes reading: run() polls the collector again
            // once this is -1.
            if (syslog_stall_fd_ >= 0)
                close(syslog_stall_fd_);
            syslog_stall_fd_ = -1;
            return "ok";
        }
        // A second stall while stalled is refused, as is any other word.
        if (what != "stall" || syslog_stall_fd_ >= 0)
            return "error: syslog stall|read";
        syslog_stall_fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un to = {};
        to.sun_family = AF_UNIX;
        // The filler goes to the collector's own path, kept by capture_syslog.
        std::snprintf(to.sun_path, sizeof to.sun_path, "%s", syslog_path_.c_str());
        static const char filler[] = "<15>board-sim: the collector stalls";
        int queued = 0;
        // Sends without waiting until the collector's queue refuses a record; how many fitted is
        // logged.
        while (sendto(syslog_stall_fd_, filler, sizeof filler - 1, MSG_DONTWAIT,
                      reinterpret_cast<const sockaddr *>(&to), sizeof to) > 0)
            queued++;
        note("syslog: stalled after " + std::to_string(queued) + " records of its own");
        return "ok";
    }

    // Commands that make the CPU node go through its states, exams and reports.
    std::optional<std::string> cpu_command(const std::string &verb, const std::vector<std::string> &args)
    {
        // A verb it does not know, or with the wrong number of words, returns nothing so command()
        // tries the next group; on ok the frames are only queued.
        if (verb == "boot") {
            boot();
        } else if (verb == "exam") {
            exam_cycle();
        } else if (verb == "testmode" && args.size() == 1) {
            send_test_mode(byte_of(args[0]));
        } else if (verb == "testsel" && args.size() == 2) {
            // Family and exam take the full unsigned range here, while the hub's 0x11 sets them
            // from one byte each.
            family_ = static_cast<unsigned>(std::stoul(args[0], nullptr, 0));
            exam_ = static_cast<unsigned>(std::stoul(args[1], nullptr, 0));
            send_test_selection();
        } else if (verb == "status" && args.size() == 1) {
            send_status(byte_of(args[0]));
        } else if (verb == "dap" && args.size() == 1) {
            send_dap(args[0]);
        } else if (verb == "counter") {
            send_counter();
        } else if (verb == "state" && args.size() == 1) {
            return request_state(args[0]);
        } else {
            return std::nullopt;
        }
        return "ok";
    }

    // Commands that put display text or any frame on the bus, or change what the nodes owe the hub.
    std::optional<std::string> bus_command(const std::string &verb, const std::vector<std::string> &args,
                                           const std::string &rest)
    {
        if ((verb == "line0" || verb == "line1" || verb == "dline0" || verb == "dline1")) {
            // The verb picks the node (d for the display) and the line (last character 1); "dline1
            // HELLO WORLD" sends "HELLO WORLD" padded to 16 characters from the display node.
            send_line(verb[0] == 'd' ? CAN_NODE_DISPLAY : CAN_NODE_CPU, verb.back() == '1' ? 1 : 0, rest);
        } else if (verb == "clear") {
            // clear owes nothing, while dclear owes both line acknowledges, 0 and 1.
            schedule(frame(0x227, {1}));
        } else if (verb == "dclear") {
            schedule(frame(0x223, {1}));
            owe_ack(0);
            owe_ack(1);
        } else if (verb == "frame" && !args.empty()) {
            send_frame(args);
        } else if (verb == "replay" && args.size() == 1) {
            return replay(args[0]);
        } else if (verb == "owe" && args.size() == 1) {
            owe_ack(byte_of(args[0]));
        } else {
            return std::nullopt;
        }
        return "ok";
    }

    std::string request_state(const std::string &name)
    {
        // Each state is a number added to the CPU node's number to form the identifier of an empty
        // frame; any other name is refused before anything is queued.
        const std::uint32_t request = name == "op"        ? 8
                                      : name == "preop"   ? 16
                                      : name == "disable" ? 24
                                      : name == "init"    ? 32
                                                          : 0;
        if (request == 0)
            return "error: state op|preop|disable|init";
        schedule(frame(request + CAN_NODE_CPU, {}));
        return "ok";
    }

    // `frame ID [BYTE...]`, all in hex; bytes past the eighth are ignored.
    void send_frame(const std::vector<std::string> &args)
    {
        // "frame 21f 02" queues identifier 0x21f with the one byte 02 and length 1; "frame 21f"
        // alone gives length 0.
        CanFrame f = {};
        f.id = static_cast<std::uint32_t>(std::stoul(args[0], nullptr, 16));
        for (std::size_t i = 1; i < args.size() && i <= 8; i++)
            f.data[i - 1] = static_cast<std::uint8_t>(std::stoul(args[i], nullptr, 16));
        f.length = static_cast<std::uint8_t>(std::min<std::size_t>(8, args.size() - 1));
        schedule(f);
    }

    // Commands that change what the simulated devices read or how they fail.
    std::optional<std::string> device_command(const std::string &verb, const std::vector<std::string> &args)
    {
        if (verb == "temp" && args.size() == 1) {
            temperature_ = byte_of(args[0]);
            ramp_step_ = 0;
        } else if (verb == "ramp" && args.size() == 3) {
            temperature_ = std::stoi(args[0]);
            ramp_to_ = std::stoi(args[1]);
            ramp_step_ = std::stoi(args[2]);
        } else if (verb == "tempfail" && args.size() == 1) {
            temperature_fails_ = std::stoi(args[0]);
        } else if (verb == "macfail" && args.size() == 1) {
            mac_fails_ = std::stoi(args[0]);
        } else if (verb == "mac" && args.size() == 1) {
            return set_mac(args[0]);
        } else if (verb == "initstatus") {
            init_status_.clear();
            for (const auto &a : args)
                init_status_.push_back(std::stoi(a));
        } else {
            return std::nullopt;
        }
        return "ok";
    }

    // `aa:bb:cc:dd:ee:ff`; nothing changes unless all of it reads.
    std::string set_mac(const std::string &text)
    {
        unsigned long m[6];
        const char *p = text.c_str();
        // Each octet must be hex, at most ff, followed by ':' for the first five and by the end of
        // the text for the sixth, so "aa:bb:cc:dd:ee" or a trailing character is refused.
        for (int i = 0; i < 6; i++) {
            char *end = nullptr;
            m[i] = std::strtoul(p, &end, 16);
            const char expected = i < 5 ? ':' : '\0';
            if (end == p || *end != expected || m[i] > 0xFF)
                return "error: mac aa:bb:cc:dd:ee:ff";
            p = end + (i < 5 ? 1 : 0);
        }
        for (int i = 0; i < 6; i++)
            mac_[i] = static_cast<std::uint8_t>(m[5 - i]); // the device gives the last octet first
        return "ok";
    }

    // Questions the tests ask about what the simulator saw.
    std::optional<std::string> query(const std::string &verb) const
    {
        // owed gives the seven acknowledge counts then the status and version counts, e.g. "0 0 1
        // 0 0 0 0 status=0 version=1"; lines gives the GPIO lines and both port words in hex.
        if (verb == "faults")
            return std::to_string(faults_);
        if (verb == "owed") {
            std::string s;
            for (int i = 0; i < 7; i++)
                s += std::to_string(owed_[i]) + " ";
            return s + "status=" + std::to_string(status_owed_) + " version=" + std::to_string(version_owed_);
        }
        if (verb == "lines") {
            char text[64];
            std::snprintf(text, sizeof text, "%08x %08x %08x", lines_, port_[0], port_[1]);
            return std::string(text);
        }
        if (verb == "ping")
            return std::string("ok");
        return std::nullopt;
    }

    std::string dir_;
    FILE *events_ = nullptr;
    boardsim::CandumpWriter bus_log_;
    FILE *syslog_out_ = nullptr;
    // The zero of every event-log timestamp.
    Clock::time_point start_ = Clock::now();
    int can_listen_ = -1;
    int request_listen_ = -1;
    int control_listen_ = -1;
    // Stays -1 unless --syslog was given; syslog_command then refuses.
    int syslog_fd_ = -1;
    std::string syslog_path_;
    int syslog_stall_fd_ = -1; // while the collector stalls: the socket that filled its queue
    // Connected CAN device sockets; each frame sent goes to every one of them.
    std::vector<int> can_clients_;
    // Empty unless --can-interface was given.
    std::unique_ptr<boardsim::SocketCanLink> link_;
    // Frames waiting to go out in due order; only send_due takes them off.
    std::deque<Scheduled> queue_;
    int faults_ = 0;

    // What the hub owes the CPU node: acknowledge codes 0-6, status reports, hub versions.
    int owed_[7] = {};
    // Raised by send_test_mode and by replay, lowered by the hub's 0x00 report.
    int status_owed_ = 0;
    // Raised by boot() and by replay, lowered by the hub's 0x02 reply.
    int version_owed_ = 0;

    // The CPU node's selection.
    unsigned family_ = 2;
    unsigned exam_ = 3;
    std::uint8_t kv_ = 60;
    std::uint8_t ma_ = 6;
    std::uint8_t pat_type_ = 0;
    std::uint8_t pat_size_ = 1;
    std::uint8_t pat_dent_ = 0;
    unsigned kbd_lock_ = 0;
    std::uint32_t counter_ = 0x1000;
    std::uint8_t on_off_[4] = {0, 0, 0x12, 0x34};

    // The GPIO device.
    int temperature_ = 50; // half degrees
    int ramp_to_ = 50;
    // 0 holds the temperature; the temp command sets it back to 0.
    int ramp_step_ = 0;
    int temperature_fails_ = 0;
    int mac_fails_ = 0;
    // Kept last octet first, as set_mac stores it, and sent as it is.
    std::uint8_t mac_[6] = {0x66, 0x55, 0x44, 0x33, 0x22, 0x02};
    // Bits set and reset by requests 7 and 8.
    std::uint32_t lines_ = 0;
    std::uint32_t port_[2] = {0, 0x40000000};
    // Values for the CAN status requests, used first to last; once empty, each request gets 0.
    std::deque<std::int32_t> init_status_;
};

// Joins the words with single spaces into one command, sends it as one record and prints the
// reply, cut at 511 bytes. Returns 2 when the board cannot be reached or does not answer, 1 when
// the reply starts with "error", otherwise 0.
int control(const std::string &dir, int argc, char **argv)
{
    std::string line;
    for (int i = 0; i < argc; i++)
        line += (i != 0 ? " " : "") + std::string(argv[i]);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s/%s", dir.c_str(), boardsim::ControlSocketName);
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        std::perror(addr.sun_path);
        return 2;
    }
    char reply[512] = {};
    if (send(fd, line.data(), line.size(), 0) < 0 || recv(fd, reply, sizeof reply - 1, 0) <= 0) {
        std::perror("board-sim control");
        return 2;
    }
    std::printf("%s\n", reply);
    return std::strncmp(reply, "error", 5) == 0 ? 1 : 0;
}

const char Usage[] =
    "usage: board-sim [--dir DIR] [--syslog SOCKET [--syslog-out FILE]] [--events FILE] [--candump FILE]\n"
    "                 [--can-interface IFACE]\n"
    "       board-sim [--dir DIR] --ctl COMMAND [ARGS...]\n"
    "\n"
    "  -d, --dir DIR          folder of the board's sockets (default /run/board)\n"
    "  -s, --syslog SOCKET    serve this Unix datagram socket as the programs' /dev/log\n"
    "  -o, --syslog-out FILE  where the syslog records go (default DIR/syslog.log)\n"
    "  -e, --events FILE      the event log (default standard output)\n"
    "  -c, --candump FILE     also log the bus in the can-utils format (candump -L)\n"
    "  -i, --can-interface IFACE  the nodes on a real CAN interface instead of the device socket\n"
    "      --ctl COMMAND...   send one command to a running board and print its answer\n"
    "  -h, --help             this text\n";

} // namespace

int main(int argc, char **argv)
{
    std::string dir = boardsim::DefaultDir;
    std::string syslog_socket;
    std::string syslog_out;
    std::string events;
    std::string candump;
    std::string can_interface;
    // Above every character value, so it cannot clash with a short option.
    enum { OptCtl = 256 };
    static const option long_options[] = {
        {"dir", required_argument, nullptr, 'd'},
        {"syslog", required_argument, nullptr, 's'},
        {"syslog-out", required_argument, nullptr, 'o'},
        {"events", required_argument, nullptr, 'e'},
        {"candump", required_argument, nullptr, 'c'},
        {"can-interface", required_argument, nullptr, 'i'},
        {"ctl", no_argument, nullptr, OptCtl},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    // "+": stop at the first word that is not an option, so a control command's own words stay its own.
    for (int opt; (opt = getopt_long(argc, argv, "+d:s:o:e:c:i:h", long_options, nullptr)) != -1;) {
        switch (opt) {
        case 'd':
            dir = optarg;
            break;
        case 's':
            syslog_socket = optarg;
            break;
        case 'o':
            syslog_out = optarg;
            break;
        case 'e':
            events = optarg;
            break;
        case 'c':
            candump = optarg;
            break;
        case 'i':
            can_interface = optarg;
            break;
        // --ctl ends option parsing: all after it is the command, so --dir must come before --ctl
        // to take effect.
        case OptCtl:
            if (optind >= argc) {
                std::fprintf(stderr, "board-sim: --ctl needs a command\n%s", Usage);
                return 2;
            }
            return control(dir, argc - optind, argv + optind);
        case 'h':
            std::fputs(Usage, stdout);
            return 0;
        default: // getopt_long has said what is wrong
            std::fputs(Usage, stderr);
            return 2;
        }
    }
    // A serving board takes no plain words.
    if (optind < argc) {
        std::fprintf(stderr, "board-sim: unexpected argument: %s\n%s", argv[optind], Usage);
        return 2;
    }
    // With SIGPIPE ignored, a write to a peer that has gone fails with EPIPE instead of ending the
    // simulator.
    signal(SIGPIPE, SIG_IGN);
    // The sockets exist before the optional links are added, so a bad interface name exits after
    // the socket files are made.
    Board board(dir, events);
    if (!can_interface.empty()) {
        try {
            board.attach_can_interface(can_interface);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "board-sim: %s\n", e.what());
            return 2;
        }
    }
    // The syslog file defaults to syslog.log in the socket folder.
    if (!syslog_socket.empty())
        board.capture_syslog(syslog_socket, syslog_out.empty() ? dir + "/syslog.log" : syslog_out);
    if (!candump.empty())
        board.log_bus(candump);
    board.run();
}
