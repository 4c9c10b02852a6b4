// Measures what it costs to relay the CPU node's frames to the PC through a program on the simulated
// board: plays the board's devices itself (the CAN bus as the CPU node, the GPIO device, /dev/log),
// starts the program with the device library preloaded, and connects as the PC.
//
//   relay_driver --dir DIR --label NAME [--idle SECONDS] [--frames N] [--rates R1,R2,...] [--program-cpu N]
//                -- COMMAND...
//
// Run inside the board sandbox. Prints one "key=value ..." line per measurement:
//   idle: CPU and context switches per second with a silent bus and no PC;
//   rate: frames sent at one rate, frames the PC received, frames lost (the CAN side refused them, or
//         they never reached the PC), CPU time per relayed frame, latency p50/p99 from the frame entering
//         the CAN device to its message arriving at the PC;
//   memory: the program's resident set, now and at its peak.
// The idle and rate lines also count the program's threads that ended between the two readings of
// CPU: their time is missing from the figure.
// Every frame is an exam parameters message (0x217) carrying a sequence number and the time it was
// sent, which the relayed message brings back in its bytes 6-7 and 13-17.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hub/wire/bytes.h"
#include "hub/wire/devices.h"
#include "hub/wire/pc_frame.h"
#include "sim/board_link.h"
#include "sim/sim_protocol.h"

namespace {

std::uint64_t now_us()
{
    timespec ts = {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
}

int listen_board(const std::string &path, int type)
{
    return boardsim::listen_unix(path, type, "relay_driver");
}

// CPU time and context switches of the whole process, per thread: the scheduler's own nanosecond
// account of each thread's run time (first field of schedstat), not the clock ticks of stat, whose 10 ms
// steps are coarser than the cost of a hundred frames. The account of a running thread lags by up to a
// tick; every reading is taken while the program waits for work, when it is exact.
struct Usage {
    std::map<long, std::uint64_t> run_ns; // by thread id
    long switches = 0;
};

Usage usage_of(pid_t pid)
{
    Usage u;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    if (DIR *d = opendir(tasks.c_str())) {
        while (dirent *e = readdir(d)) {
            if (e->d_name[0] == '.')
                continue;
            const std::string task = tasks + "/" + e->d_name;
            std::ifstream schedstat(task + "/schedstat");
            std::uint64_t ns = 0;
            if (schedstat >> ns)
                u.run_ns[std::strtol(e->d_name, nullptr, 10)] = ns;
            std::ifstream status(task + "/status");
            for (std::string line; std::getline(status, line);)
                if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
                    line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                    u.switches += std::stol(line.substr(line.find(':') + 1));
        }
        closedir(d);
    }
    return u;
}

// The CPU seconds between two readings. A thread that ended in between took its account with it: the
// figure would be short, so the number of such threads is printed next to it.
struct CpuSpent {
    double seconds = 0;
    long threads_ended = 0;
};

CpuSpent cpu_between(const Usage &a, const Usage &b)
{
    CpuSpent spent;
    std::uint64_t ns = 0;
    for (const auto &[tid, now] : b.run_ns) {
        const auto before = a.run_ns.find(tid);
        ns += before == a.run_ns.end() ? now : now - before->second;
    }
    for (const auto &[tid, before] : a.run_ns)
        if (b.run_ns.count(tid) == 0)
            spent.threads_ended++;
    spent.seconds = static_cast<double>(ns) / 1e9;
    return spent;
}

std::string status_field(pid_t pid, const std::string &name)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(name + ":", 0) == 0) {
            std::istringstream in(line.substr(name.size() + 1));
            std::string value;
            in >> value;
            return value;
        }
    return "?";
}

bool listening(int port)
{
    char hex[8];
    std::snprintf(hex, sizeof hex, ":%04X", port);
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    std::getline(tcp, line);
    while (std::getline(tcp, line)) {
        std::istringstream in(line);
        std::string sl, local, remote, state;
        in >> sl >> local >> remote >> state;
        if (state == "0A" && local.size() > 5 && local.substr(local.size() - 5) == hex)
            return true;
    }
    return false;
}

// The board's devices as the program sees them: the CAN bus (frames from the program are drained and
// counted), the device requests, and /dev/log.
class Board {
  public:
    explicit Board(const std::string &dir)
    {
        can_listen_ = listen_board(dir + "/" + boardsim::CanSocketName, SOCK_SEQPACKET);
        request_listen_ = listen_board(dir + "/" + boardsim::RequestSocketName, SOCK_SEQPACKET);
        log_ = listen_board("/dev/log", SOCK_DGRAM);
        thread_ = std::thread([this] { serve(); });
    }
    ~Board()
    {
        stop_ = true;
        thread_.join();
    }
    Board(const Board &) = delete;
    Board &operator=(const Board &) = delete;

    int can() const { return can_.load(); }
    long frames_from_program() const { return from_program_.load(); }

  private:
    void serve()
    {
        while (!stop_) {
            const int c = can_.load();
            pollfd fds[4] = {
                {can_listen_, POLLIN, 0}, {request_listen_, POLLIN, 0}, {log_, POLLIN, 0}, {c, POLLIN, 0}};
            if (poll(fds, c >= 0 ? 4 : 3, 100) <= 0)
                continue;
            if ((fds[0].revents & POLLIN) != 0)
                can_ = accept4(can_listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if ((fds[1].revents & POLLIN) != 0)
                answer();
            if ((fds[2].revents & POLLIN) != 0) {
                char buf[2048];
                (void)recv(log_, buf, sizeof buf, MSG_DONTWAIT);
            }
            if (c >= 0 && (fds[3].revents & POLLIN) != 0) {
                // Everything waiting: a program whose writes to the bus block stops reading it too.
                CanFrame f = {};
                while (recv(c, &f, sizeof f, MSG_DONTWAIT) == static_cast<ssize_t>(sizeof f))
                    from_program_++;
            }
        }
    }

    // Every request succeeds: the controller is initialised, the board is at 25 degrees.
    void answer()
    {
        const int c = accept4(request_listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            return;
        boardsim::Request req = {};
        boardsim::Reply reply = {};
        if (recv(c, &req, sizeof req, 0) == static_cast<ssize_t>(sizeof req)) {
            std::memcpy(reply.data, req.data, sizeof reply.data);
            if (req.device == boardsim::DeviceCan)
                std::memset(reply.data, 0, 4);
            else if (req.request == 3)
                reply.data[0] = 50;
            (void)send(c, &reply, sizeof reply, MSG_NOSIGNAL);
        }
        close(c);
    }

    int can_listen_ = -1, request_listen_ = -1, log_ = -1;
    std::atomic<int> can_{-1};
    std::atomic<long> from_program_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The service PC: reads every message, times the exam parameters, keeps the link alive.
class Pc {
  public:
    Pc()
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(60000);
        inet_pton(AF_INET, "192.168.2.1", &addr.sin_addr);
        if (connect(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
            std::perror("connect");
            std::exit(2);
        }
        const int on = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        latencies_.reserve(1 << 20);
        thread_ = std::thread([this] { run(); });
    }
    ~Pc()
    {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    Pc(const Pc &) = delete;
    Pc &operator=(const Pc &) = delete;

    long received() const { return received_.load(); }
    std::vector<double> take_latencies()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<double> out;
        out.swap(latencies_);
        latencies_.reserve(1 << 20);
        received_ = 0;
        return out;
    }

  private:
    void run()
    {
        std::vector<std::uint8_t> rx;
        std::uint64_t next_keepalive = 0;
        while (!stop_) {
            if (now_us() >= next_keepalive) {
                std::uint8_t wd[PcToHubSize] = {};
                (void)send(fd_, wd, sizeof wd, MSG_NOSIGNAL);
                next_keepalive = now_us() + 1000000;
            }
            pollfd p = {fd_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            std::uint8_t buf[65536];
            const ssize_t n = recv(fd_, buf, sizeof buf, 0);
            if (n <= 0)
                return;
            const std::uint64_t t = now_us();
            rx.insert(rx.end(), buf, buf + n);
            std::size_t off = 0;
            for (; rx.size() - off >= HubToPcSize; off += HubToPcSize) {
                const std::uint8_t *m = rx.data() + off;
                if (load_le16(m + hubpc::Event) != HUB_EXAM_PARAM)
                    continue;
                // Frame bytes 2-6 are the send time in microseconds, modulo 2^40.
                const std::uint16_t param = load_le16(m + hubpc::Param);
                const std::uint64_t sent = (static_cast<std::uint64_t>(param >> 8) << 32) |
                                           (static_cast<std::uint64_t>(param & 0xFF) << 24) |
                                           (static_cast<std::uint64_t>(m[hubpc::ExamExtra]) << 16) |
                                           (static_cast<std::uint64_t>(m[hubpc::ExamExtra + 1]) << 8) |
                                           m[hubpc::ExamExtra + 2];
                const std::uint64_t elapsed = (t - sent) & ((std::uint64_t{1} << 40) - 1);
                std::lock_guard<std::mutex> lock(mutex_);
                latencies_.push_back(static_cast<double>(elapsed));
                received_++;
            }
            rx.erase(rx.begin(), rx.begin() + static_cast<long>(off));
        }
    }

    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<long> received_{0};
    std::mutex mutex_;
    std::vector<double> latencies_;
    std::thread thread_;
};

void send_frame(int can, std::uint32_t id, std::initializer_list<std::uint8_t> bytes)
{
    const CanFrame f = boardsim::frame(id, bytes);
    (void)send(can, &f, sizeof f, MSG_NOSIGNAL);
}

double percentile(std::vector<double> &v, double p)
{
    if (v.empty())
        return 0;
    const auto k = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1));
    std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
    return v[k];
}

// A whole positive number, or the program stops with a message.
double number_of(const std::string &option, const char *text)
{
    char *end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text || *end != '\0' || !(v > 0)) {
        std::fprintf(stderr, "relay_driver: %s: not a positive number: %s\n", option.c_str(), text);
        std::exit(2);
    }
    return v;
}

struct Options {
    std::string dir = boardsim::DefaultDir, label = "program";
    double idle = 10;
    long frames = 4000;
    std::vector<long> rates = {500, 1000, 2000, 4000, 8000};
    int program_cpu = -1; // the core the program runs on; -1: wherever the scheduler puts it
    int command = 0;      // index in argv of the program to measure
};

// The options before `--`; false (after saying why) when they are wrong or no command follows.
bool parse_options(int argc, char **argv, Options &o)
{
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; i++) {
        const std::string a = argv[i];
        if (i + 1 >= argc) {
            std::fprintf(stderr, "relay_driver: %s needs a value\n", a.c_str());
            return false;
        }
        const char *v = argv[++i];
        if (a == "--dir") {
            o.dir = v;
        } else if (a == "--label") {
            o.label = v;
        } else if (a == "--idle") {
            o.idle = number_of(a, v);
        } else if (a == "--frames") {
            o.frames = static_cast<long>(number_of(a, v));
        } else if (a == "--program-cpu") {
            char *end = nullptr;
            const long cpu = std::strtol(v, &end, 10);
            if (end == v || *end != '\0' || cpu < 0 || cpu >= CPU_SETSIZE) {
                std::fprintf(stderr, "relay_driver: %s: not a core: %s\n", a.c_str(), v);
                return false;
            }
            o.program_cpu = static_cast<int>(cpu);
        } else if (a == "--rates") {
            o.rates.clear();
            std::istringstream in(v);
            for (std::string r; std::getline(in, r, ',');)
                o.rates.push_back(static_cast<long>(number_of(a, r.c_str())));
        } else {
            std::fprintf(stderr, "relay_driver: unknown option %s\n", a.c_str());
            return false;
        }
    }
    if (i + 1 >= argc) {
        std::fprintf(stderr, "usage: relay_driver [--dir DIR] [--label NAME] [--idle S] [--frames N] "
                             "[--rates R,...] [--program-cpu N] -- COMMAND...\n");
        return false;
    }
    o.command = i + 1;
    return true;
}

// The program under measurement on the simulated devices, its output discarded.
pid_t start_program(char **command, int cpu)
{
    const pid_t pid = fork();
    if (pid == 0) {
        // Its own core, away from the driver's: the driver's pacing and the PC's reading then do not
        // take turns with the program being measured.
        if (cpu >= 0) {
            cpu_set_t set;
            CPU_ZERO(&set);
            CPU_SET(static_cast<std::size_t>(cpu), &set);
            if (sched_setaffinity(0, sizeof set, &set) != 0)
                _exit(126);
        }
        const char *devices = std::getenv("BOARD_DEVICES");
        if (devices != nullptr)
            setenv("LD_PRELOAD", devices, 1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execvp(command[0], command);
        _exit(127);
    }
    return pid;
}

// Until the program listens for the PC and has the CAN device open (30 s at most); false, with the
// program killed, when it does not come up.
bool wait_until_up(pid_t pid, Board &board, const std::string &label)
{
    for (int waited = 0; !(listening(60000) && board.can() >= 0); waited++) {
        if (waited > 300 || waitpid(pid, nullptr, WNOHANG) != 0) {
            std::fprintf(stderr, "relay_driver: %s did not come up\n", label.c_str());
            kill(pid, SIGKILL);
            return false;
        }
        usleep(100000);
    }
    return true;
}

// Idle: a silent bus and no PC.
void measure_idle(pid_t pid, double idle, const std::string &label)
{
    const Usage a = usage_of(pid);
    const std::uint64_t t0 = now_us();
    usleep(static_cast<useconds_t>(idle * 1e6));
    const Usage b = usage_of(pid);
    const double s = static_cast<double>(now_us() - t0) / 1e6;
    const CpuSpent cpu = cpu_between(a, b);
    std::printf("%s idle seconds=%.1f cpu_ms_per_s=%.4f wakeups_per_s=%.2f threads_ended=%ld\n",
                label.c_str(), s, 1000 * cpu.seconds / s, static_cast<double>(b.switches - a.switches) / s,
                cpu.threads_ended);
    std::fflush(stdout);
}

// `frames` exam-parameter frames at `rate` per second, each stamped with its sequence number and send
// time; the number the bus refused.
long send_paced(int can, long rate, long frames, std::uint16_t &seq)
{
    long refused = 0;
    timespec next = {};
    clock_gettime(CLOCK_MONOTONIC, &next);
    const long step = 1000000000L / rate;
    for (long n = 0; n < frames; n++) {
        next.tv_nsec += step;
        while (next.tv_nsec >= 1000000000L) {
            next.tv_nsec -= 1000000000L;
            next.tv_sec++;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        const std::uint64_t t = now_us();
        CanFrame f = {};
        f.id = 0x217;
        f.length = 7;
        f.data[0] = static_cast<std::uint8_t>(seq >> 8);
        f.data[1] = static_cast<std::uint8_t>(seq);
        for (int b = 0; b < 5; b++)
            f.data[2 + b] = static_cast<std::uint8_t>(t >> (8 * (4 - b)));
        seq++;
        // A controller whose receive buffer is full drops the frame: so does this bus.
        if (send(can, &f, sizeof f, MSG_NOSIGNAL | MSG_DONTWAIT) != static_cast<ssize_t>(sizeof f))
            refused++;
    }
    return refused;
}

// One rate: the frames sent, the PC's messages awaited until a second passes without one, the result
// printed.
void measure_rate(pid_t pid, int can, Pc &pc, long rate, const Options &o, std::uint16_t &seq)
{
    const Usage a = usage_of(pid);
    const long frames = o.frames;
    const long refused = send_paced(can, rate, frames, seq);
    long last = -1;
    for (int quiet = 0; quiet < 10 && pc.received() < frames - refused;) {
        usleep(100000);
        const long got = pc.received();
        quiet = got == last ? quiet + 1 : 0;
        last = got;
    }
    const Usage b = usage_of(pid);
    auto lat = pc.take_latencies();
    const long received = static_cast<long>(lat.size());
    const CpuSpent cpu = cpu_between(a, b);
    std::printf("%s rate=%ld sent=%ld received=%ld lost=%ld cpu_us_per_frame=%.3f p50_us=%.0f p99_us=%.0f "
                "threads_ended=%ld\n",
                o.label.c_str(), rate, frames, received, frames - received,
                received > 0 ? 1e6 * cpu.seconds / static_cast<double>(received) : 0.0, percentile(lat, 0.50),
                percentile(lat, 0.99), cpu.threads_ended);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    Options o;
    if (!parse_options(argc, argv, o))
        return 2;
    signal(SIGPIPE, SIG_IGN);
    Board board(o.dir);

    const pid_t pid = start_program(argv + o.command, o.program_cpu);
    if (!wait_until_up(pid, board, o.label))
        return 1;
    sleep(2); // past start-up
    measure_idle(pid, o.idle, o.label);

    Pc pc;
    const int can = board.can();
    send_frame(can, 0x017, {}); // PRE_OP, then OP, as the CPU node's power-on asks
    send_frame(can, 0x00F, {});
    usleep(500000);
    (void)pc.take_latencies();

    std::uint16_t seq = 0;
    for (long rate : o.rates) {
        measure_rate(pid, can, pc, rate, o, seq);
        usleep(300000);
    }
    std::printf("%s memory rss_kb=%s peak_kb=%s\n", o.label.c_str(), status_field(pid, "VmRSS").c_str(),
                status_field(pid, "VmHWM").c_str());
    kill(pid, SIGTERM);
    usleep(200000);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return 0;
}
