// The real platform edge at the end of the process: the TCP server thread ends the daemon with exit()
// while the other threads keep logging and taking their semaphores.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "hub/can/can.h"
#include "hub/core/core.h"
#include "hub/core/threads.h"
#include "support/fake_platform.h"
#include "support/fresh_child.h"
#include "support/temp_dir.h"

namespace {

std::atomic<bool> Started{false};

void *keep_logging(void *)
{
    for (;;) {
        sys().write_stdout("x");
        CanTxSem.take();
        CanTxSem.give();
        Started = true;
    }
}

TEST(RealPlatform, ExitWhileAnotherThreadLogsEndsWithTheGivenStatus)
{
    // Static destructors run inside exit() while the workers still call into the platform and the
    // semaphores: neither may be torn down under them. Repeated, as the window is narrow.
    for (int round = 0; round < 5; round++) {
        const pid_t child = fresh_fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            bind_platform(nullptr);
            pthread_t worker;
            pthread_create(&worker, nullptr, keep_logging, nullptr);
            while (!Started)
                sched_yield();
            std::exit(1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "round " << round << ": ended by signal " << WTERMSIG(status);
        ASSERT_EQ(WEXITSTATUS(status), 1) << "round " << round;
    }
}

// What the daemon runs through the shell (ifconfig, the module commands, the MAC tool) inherits none of
// the daemon's descriptors (the CAN device has a single opener; a closed PC link must not live on in a
// child) and gets the default SIGPIPE back although the daemon ignores it.
TEST(RealPlatform, CommandsInheritNoDescriptorAndTheDefaultSigpipe)
{
    bind_platform(nullptr);
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    TempDir dir;
    const std::string file = dir.file("file");

    std::vector<int> fds;
    fds.push_back(sys().open("/dev/null", O_RDWR));
    fds.push_back(sys().open_file(file.c_str(), O_RDWR | O_CREAT, 0600));
    fds.push_back(sys().socket(AF_INET, SOCK_DGRAM, 0));
    const int listener = sys().socket(AF_INET, SOCK_STREAM, 0);
    fds.push_back(listener);
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(sys().bind(listener, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(sys().listen(listener, 1), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<struct sockaddr *>(&addr), &len), 0);
    const int peer = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(peer, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr), 0);
    fds.push_back(sys().accept(listener, nullptr, nullptr));

    // Looked at without opening anything in the child, so no descriptor of its own takes a number.
    std::string probe = "for n in";
    for (const int fd : fds) {
        ASSERT_GE(fd, 0);
        probe += " " + std::to_string(fd);
    }
    probe += "; do [ -e /proc/$$/fd/$n ] && echo \"inherited $n\"; done > " + dir.file("fds") +
             "; grep SigIgn /proc/self/status > " + dir.file("signals");
    EXPECT_EQ(sys().shell(probe.c_str()), 0);
    EXPECT_EQ(TempDir::read(dir.file("fds")), "");
    const std::string ignored = TempDir::read(dir.file("signals"));
    ASSERT_EQ(ignored.rfind("SigIgn:", 0), 0u) << ignored;
    const unsigned long long mask = std::strtoull(ignored.c_str() + 7, nullptr, 16);
    EXPECT_EQ(mask & (1ULL << (SIGPIPE - 1)), 0u) << ignored;

    for (const int fd : fds)
        ::close(fd);
    ::close(peer);
    std::signal(SIGPIPE, previous);
}

// Descriptors are made close-on-exec in two steps where the kernel has no atomic flag (socket, then the
// flag; accept, then the flag): a command started by another thread in between must not inherit one.
TEST(RealPlatform, ACommandStartedWhileSocketsAreMadeInheritsNone)
{
    bind_platform(nullptr);
    TempDir dir;
    const std::string seen = dir.file("seen");
    // Sockets this process already holds without the flag would be seen by every command.
    for (int fd = 3; fd < 1024; fd++) {
        const int flags = ::fcntl(fd, F_GETFD);
        struct stat st = {};
        if (flags >= 0 && (flags & FD_CLOEXEC) == 0 && ::fstat(fd, &st) == 0) {
            ASSERT_FALSE(S_ISSOCK(st.st_mode)) << "the test process holds socket " << fd;
        }
    }

    const int listener = sys().socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(sys().bind(listener, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(sys().listen(listener, 8), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<struct sockaddr *>(&addr), &len), 0);

    std::atomic<bool> stop{false};
    std::thread datagrams([&] {
        while (!stop)
            ::close(sys().socket(AF_INET, SOCK_DGRAM, 0));
    });
    std::thread connections([&] {
        while (!stop) {
            const int client = sys().socket(AF_INET, SOCK_STREAM, 0);
            if (::connect(client, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) == 0)
                ::close(sys().accept(listener, nullptr, nullptr));
            ::close(client);
        }
    });
    const std::string probe = "for f in /proc/$$/fd/*; do case $(readlink \"$f\") in socket:*) echo \"$f\";; "
                              "esac; done >> " +
                              seen;
    for (int i = 0; i < 100; i++)
        EXPECT_EQ(sys().shell(probe.c_str()), 0);
    stop = true;
    datagrams.join();
    connections.join();
    ::close(listener);
    EXPECT_EQ(TempDir::read(seen), "") << "commands inherited sockets";
}

// A command's own output follows everything logged before it, on standard error as on standard output:
// the collector reads slowly, and the command waits until the channels have written what they had.
TEST(RealPlatform, ACommandRunsAfterWhatEveryChannelHadBeforeIt)
{
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    (void)::fcntl(out[1], F_SETPIPE_SZ, 4096); // the smallest pipe: the writers soon wait for the reader
    const pid_t pid = fresh_fork({&out[0], &out[1]});
    ASSERT_NE(pid, -1);
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(out[1], STDERR_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        bind_platform(nullptr);
        for (int i = 0; i < 400; i++)
            sys().write_stderr(strprintf("error line %04d of the ones before the command\n", i));
        sys().write_stdout("output line before the command\n");
        sys().shell("echo command");
        sys().write_stdout("end\n");
        sys().flush_logs();
        _exit(0);
    }
    ::close(out[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::string got;
    for (;;) {
        struct pollfd p = {out[0], POLLIN, 0};
        if (poll(&p, 1, 20000) != 1)
            break;
        char buf[1024];
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n <= 0)
            break;
        got.append(buf, static_cast<std::size_t>(n));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::close(out[0]);
    waitpid(pid, nullptr, 0);
    const std::vector<std::string> lines = lines_of(got);
    ASSERT_EQ(lines.size(), 403u) << got;
    EXPECT_EQ(lines[401], "command");
    EXPECT_EQ(lines[402], "end");
}

// The recovery reads eth0's address before the driver's reload takes it; the loopback's is known.
TEST(RealPlatform, InterfaceAddressReadsAddressAndNetmask)
{
    bind_platform(nullptr);
    std::uint32_t address = 0;
    std::uint32_t netmask = 0;
    const int result = sys().interface_address("lo", &address, &netmask);
    if (result != 0 && errno == EADDRNOTAVAIL)
        GTEST_SKIP() << "the loopback has no address here (a network namespace of its own)";
    ASSERT_EQ(result, 0) << std::strerror(errno);
    EXPECT_EQ(address, 0x7F000001u);
    EXPECT_EQ(netmask, 0xFF000000u);
    EXPECT_EQ(sys().interface_address("no-such-if", &address, &netmask), -1);
}

// Every thread gets the small stack, and the log writers go by their jobs in `ps -T`.
TEST(RealPlatform, ThreadsHaveTheSmallStackAndTheirNames)
{
    bind_platform(nullptr);
    sys().write_stdout("");
    // The writers name themselves as they start.
    for (const char *writer : {"log-stdout", "log-stderr", "log-syslog"}) {
        bool seen = false;
        for (int attempt = 0; attempt < 200 && !seen; attempt++) {
            for (const auto &task : std::filesystem::directory_iterator("/proc/self/task"))
                seen = seen || TempDir::read(task.path() / "comm") == std::string(writer) + "\n";
            if (!seen)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(seen) << writer;
    }

    pthread_t thread;
    ASSERT_EQ(sys().create_thread(
                  &thread,
                  [](void *) -> void * {
                      name_this_thread("probe");
                      pthread_attr_t attributes;
                      static std::size_t size = 0;
                      if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
                          (void)pthread_attr_getstacksize(&attributes, &size);
                          pthread_attr_destroy(&attributes);
                      }
                      return &size;
                  },
                  nullptr),
              0);
    void *result = nullptr;
    ASSERT_EQ(pthread_join(thread, &result), 0);
    EXPECT_EQ(*static_cast<std::size_t *>(result), ThreadStackBytes);
}

// A pipe nobody reads, full: a write to it blocks until a reader takes something.
int full_pipe(int ends[2])
{
    if (pipe(ends) != 0)
        return -1;
    (void)::fcntl(ends[1], F_SETPIPE_SZ, 4096);
    (void)::fcntl(ends[1], F_SETFL, O_NONBLOCK);
    const std::string block(4096, 'f');
    while (::write(ends[1], block.data(), block.size()) > 0) {
    }
    (void)::fcntl(ends[1], F_SETFL, 0);
    return ends[1];
}

// Runs `body` in a child process whose standard output and error are `out` and `err` (-1: /dev/null)
// and which reports on `report`; reads the report until the child closes it or `limit` is up. The child
// is the test binary started afresh (fresh_fork): the log channels' writers do not survive a fork from a
// process in which an earlier test logged, and what the child logs is what these tests look at.
template <typename Body>
std::string run_child(int out, int err, std::chrono::milliseconds limit, Body body)
{
    int report[2];
    if (pipe(report) != 0)
        return "no pipe";
    const pid_t pid = fresh_fork({&out, &err, &report[1]});
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        dup2(out >= 0 ? out : null, STDOUT_FILENO);
        dup2(err >= 0 ? err : null, STDERR_FILENO);
        bind_platform(nullptr);
        const std::string said = body();
        (void)!::write(report[1], said.data(), said.size());
        _exit(0);
    }
    ::close(report[1]);
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        struct pollfd p = {report[0], POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) != 1)
            break;
        char buf[256];
        const ssize_t n = ::read(report[0], buf, sizeof buf);
        if (n <= 0)
            break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    ::close(report[0]);
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    return got;
}

long long ms_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
        .count();
}

// A console that stopped taking text (XOFF, a supervisor's pipe nobody drains) must not stall the thread
// that runs a command which complains: the command's output goes through the daemon's own channels.
TEST(RealPlatform, ACommandPrintingWhileStandardErrorIsStalledDoesNotBlock)
{
    int stalled[2];
    ASSERT_GE(full_pipe(stalled), 0);
    const std::string said = run_child(-1, stalled[1], std::chrono::seconds(10), [] {
        const int status = sys().shell("echo 'rmmod: module not found' >&2; echo done");
        return "returned " + std::to_string(status);
    });
    EXPECT_EQ(said, "returned 0");
    ::close(stalled[0]);
    ::close(stalled[1]);
}

// A command that never ends is ended at its limit, with whatever it started, and that is reported; one
// that ignores SIGTERM gets SIGKILL.
// Each case a test of its own: the child that runs it is the test binary started again for that test.
void expect_ended_at_its_limit(const char *command, const char *report)
{
    int err[2];
    ASSERT_EQ(pipe(err), 0);
    const std::string said = run_child(-1, err[1], std::chrono::seconds(10), [&] {
        TempDir dir;
        const std::string pid_file = dir.file("pid");
        CommandLimit = std::chrono::milliseconds(300);
        const std::string line = "set -- " + pid_file + "; " + command;
        const auto start = std::chrono::steady_clock::now();
        const int status = sys().shell(line.c_str());
        const long long took = ms_since(start);
        sys().flush_logs();
        // The pid of what the command started, for the parent to look for.
        return std::string(WIFSIGNALED(status) ? "signalled" : "not signalled") + " in " +
               (took < 3000 ? "time" : std::to_string(took) + " ms") + "\n" + TempDir::read(pid_file);
    });
    ::close(err[1]);
    std::string logged;
    char buf[512];
    for (ssize_t n = 0; (n = ::read(err[0], buf, sizeof buf)) > 0;)
        logged.append(buf, static_cast<std::size_t>(n));
    ::close(err[0]);
    const std::size_t end = said.find('\n');
    EXPECT_EQ(said.substr(0, end), "signalled in time") << command;
    EXPECT_NE(logged.find(report), std::string::npos) << command << ": " << logged;
    // What the command started went with it (gone, or waiting for its parent to reap it).
    const auto started =
        static_cast<pid_t>(std::strtol(end == std::string::npos ? "" : said.c_str() + end + 1, nullptr, 10));
    ASSERT_GT(started, 0) << command;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string stat = TempDir::read("/proc/" + std::to_string(started) + "/stat");
    const std::size_t state = stat.rfind(')');
    EXPECT_TRUE(stat.empty() || stat.compare(state, 3, ") Z") == 0) << command << ": " << stat;
}

TEST(RealPlatform, ACommandThatNeverEndsIsEndedAtItsLimit)
{
    expect_ended_at_its_limit("sleep 30 & echo $! > \"$1\"; wait", "ended after its limit of 300 ms");
}

TEST(RealPlatform, ACommandThatIgnoresTermIsKilledAtItsLimit)
{
    expect_ended_at_its_limit("trap '' TERM; sleep 30 & echo $! > \"$1\"; wait; wait",
                              "killed after its limit of 300 ms");
}

// A channel nobody reads costs the first command its second of waiting, not every command after it.
TEST(RealPlatform, AStalledChannelIsWaitedForOnceUntilItMoves)
{
    int stalled[2];
    ASSERT_GE(full_pipe(stalled), 0);
    const std::string said = run_child(stalled[1], -1, std::chrono::seconds(20), [] {
        sys().write_stdout("a line the console will not take\n");
        std::string took;
        for (int i = 0; i < 3; i++) {
            const auto start = std::chrono::steady_clock::now();
            (void)sys().shell("true");
            took += ms_since(start) >= 900 ? "waited " : "went ";
        }
        return took;
    });
    EXPECT_EQ(said, "waited went went ");
    ::close(stalled[0]);
    ::close(stalled[1]);
}

} // namespace
