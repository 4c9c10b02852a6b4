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
// private tmpfs holding the settings file, /dev/shm (the lock's place) a fresh one, and there is no
// network but a loopback that is down. The daemon's standard output is the returned pipe; ending the
// namespace's first process ends everything. `run` is the shell's last step, "$2" the daemon's binary.
// The shell stays that first process: the kernel spares a namespace's first process the signals it
// has no handler for, SIGPIPE included, and the daemon is never that process on the board.
class SandboxedHub {
  public:
    explicit SandboxedHub(const std::string &settings, const std::string &run = "\"$2\"")
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        const std::string script = "set -e; mount --make-rprivate /; mount -t tmpfs none /mnt; "
                                   "mount -t tmpfs none /dev/shm; mkdir -p /mnt/nand/conf; "
                                   "printf '%s' \"$1\" > /mnt/nand/conf/hub.conf; set +e; " +
                                   run;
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
    const std::vector<std::string> lines = hub.lines(23, std::chrono::seconds(5));
    ASSERT_GE(lines.size(), 23u);
    EXPECT_EQ(lines[0], "Configuration:");
    EXPECT_EQ(lines[6], "canDevice: (null)");
    EXPECT_EQ(lines[18].rfind("hub 51+", 0), 0u) << lines[18];
    EXPECT_EQ(lines[19], "Can fid = -1");
    EXPECT_EQ(lines[20], "gpio fid = -1");
    EXPECT_EQ(lines[21], "Init SJA1000 = 1");
    EXPECT_EQ(lines[22], "Init SJA1000 = 1");
}

TEST(HubProcess, OnlyItsVersionWithDefaultSettings)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make namespaces";
    SandboxedHub hub("");
    const std::vector<std::string> lines = hub.lines(2, std::chrono::milliseconds(2500));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("hub 51+", 0), 0u) << lines[0];
}

// What the command line asks for is done at once and nothing else: no settings read, no device
// opened, no lock taken. A daemon started instead would print its settings and wait for ever.
TEST(HubProcess, HelpVersionAndRefusalsStartNoDaemon)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make namespaces";
    SandboxedHub hub("verbose = true\n", "for words in --help --version '--bogus' 'start now'; do "
                                         "  timeout 5 \"$2\" $words 2>&1; echo \"status $?\"; "
                                         "  [ -e /dev/shm/hub.pid ] && echo \"locked by $words\"; "
                                         "done; echo end");
    const std::vector<std::string> lines = hub.lines(100, std::chrono::seconds(30));
    ASSERT_FALSE(lines.empty());
    ASSERT_EQ(lines.back(), "end");
    std::vector<std::string> got;
    for (const std::string &l : lines)
        if (l.rfind("usage: ", 0) == 0 || l.rfind("status ", 0) == 0 || l.rfind("hub: ", 0) == 0 ||
            l.rfind("hub 51+", 0) == 0 || l.rfind("locked", 0) == 0 || l.rfind("Configuration", 0) == 0)
            got.push_back(l.rfind("hub 51+", 0) == 0 ? "hub 51+" : l);
    const std::string usage = "usage: hub [--help | --version | --check-settings [FILE]]";
    EXPECT_EQ(got, (std::vector<std::string>{usage, "status 0", "hub 51+", "status 0",
                                             "hub: unknown option: --bogus", usage, "status 2",
                                             "hub: unexpected argument: start", usage, "status 2"}));
}

// One daemon per board: a second one, whatever it would do next, ends at once naming the first.
TEST(HubProcess, ASecondDaemonRefusesAtOnceNamingTheFirst)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make namespaces";
    SandboxedHub hub("",
                     "\"$2\" >/dev/null & first=$!; "
                     "i=0; while [ ! -s /dev/shm/hub.pid ] && [ $i -lt 50 ]; do sleep 0.1; i=$((i+1)); done; "
                     // The sandbox's /proc is not its pid namespace's: a sanitizer build's leak
                     // check at the refused daemon's exit could not list its threads.
                     "echo \"first $first\"; "
                     "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" timeout 5 \"$2\" 2>&1; "
                     "echo \"status $?\"; "
                     "kill -0 $first && echo \"first running\"");
    const std::vector<std::string> lines = hub.lines(4, std::chrono::seconds(15));
    ASSERT_EQ(lines.size(), 4u);
    ASSERT_EQ(lines[0].rfind("first ", 0), 0u);
    const std::string pid = lines[0].substr(6);
    EXPECT_EQ(lines[1], "hub: already running (pid " + pid + ", /dev/shm/hub.pid): not started");
    EXPECT_EQ(lines[2], "status 1");
    EXPECT_EQ(lines[3], "first running");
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
