// The real platform edge at the end of the process: the TCP server thread ends the daemon with exit()
// while the other threads keep logging and taking their semaphores.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "hub/can/can.h"
#include "hub/core/core.h"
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
        const pid_t child = fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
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

} // namespace
