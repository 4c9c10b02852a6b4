// The real hub binary: what a collector on its standard output sees while it runs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

// Runs the daemon with the given settings in new mount, network and process namespaces: /mnt is a
// private tmpfs holding the settings file, and there is no network but a loopback that is down. The
// daemon's standard output is the returned pipe; ending the namespace's first process ends everything.
// The shell stays that first process: the kernel spares a namespace's first process the signals it
// has no handler for, SIGPIPE included, and the daemon is never that process on the board.
class SandboxedHub {
  public:
    explicit SandboxedHub(const std::string &settings)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        const std::string script = "set -e; mount --make-rprivate /; mount -t tmpfs none /mnt; "
                                   "mkdir -p /mnt/nand/conf; printf '%s' \"$1\" > /mnt/nand/conf/hub.conf; "
                                   "\"$2\"";
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], STDOUT_FILENO);
            close(fds[0]);
            close(fds[1]);
            execlp("unshare", "unshare", "--mount", "--net", "--pid", "--fork", "--kill-child", "sh", "-c",
                   script.c_str(), "sh", settings.c_str(), HUB_BINARY, static_cast<char *>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        out_ = fds[0];
    }
    ~SandboxedHub()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0)
            close(out_);
    }
    SandboxedHub(const SandboxedHub &) = delete;
    SandboxedHub &operator=(const SandboxedHub &) = delete;

    // Reads whole lines until `count` have come or the time is up.
    std::vector<std::string> lines(std::size_t count, std::chrono::milliseconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (done_.size() < count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            pollfd p = {out_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
                break;
            char buf[512];
            const ssize_t n = read(out_, buf, sizeof buf);
            if (n <= 0)
                break;
            partial_.append(buf, static_cast<std::size_t>(n));
            std::size_t end = 0;
            while ((end = partial_.find('\n')) != std::string::npos) {
                done_.push_back(partial_.substr(0, end));
                partial_.erase(0, end + 1);
            }
        }
        return done_;
    }

    // The collector goes away.
    void close_output()
    {
        close(out_);
        out_ = -1;
    }
    bool running() { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string partial_;
    std::vector<std::string> done_;
};

TEST(HubProcess, DiagnosticsReachAPipeAsTheyAreWritten)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make namespaces";
    // No devices are configured, so the daemon waits for the controller for ever and never starts a
    // thread: it only talks. A fully buffered pipe would hold all of it back.
    SandboxedHub hub("verbose = true\n");
    const std::vector<std::string> lines = hub.lines(22, std::chrono::seconds(5));
    ASSERT_GE(lines.size(), 22u);
    EXPECT_EQ(lines[0], "Configuration:");
    EXPECT_EQ(lines[6], "canDevice: (null)");
    EXPECT_EQ(lines[18], "Can fid = -1");
    EXPECT_EQ(lines[19], "gpio fid = -1");
    EXPECT_EQ(lines[20], "Init SJA1000 = 1");
    EXPECT_EQ(lines[21], "Init SJA1000 = 1");
}

TEST(HubProcess, SilentWithDefaultSettings)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make namespaces";
    SandboxedHub hub("");
    EXPECT_TRUE(hub.lines(1, std::chrono::milliseconds(2500)).empty());
}

TEST(HubProcess, ACollectorThatGoesAwayDoesNotEndTheDaemon)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make namespaces";
    // The daemon logs "Init SJA1000 = 1" once a second for ever (no devices): each line after the
    // collector has gone is a write into a pipe nobody can read.
    SandboxedHub hub("verbose = true\n");
    ASSERT_GE(hub.lines(21, std::chrono::seconds(5)).size(), 21u);
    hub.close_output();
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_TRUE(hub.running());
}

} // namespace
