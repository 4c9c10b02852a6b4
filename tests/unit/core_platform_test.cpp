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
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "hub/can/can.h"
#include "hub/core/core.h"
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

} // namespace
