// Log channels that never block the daemon: a channel that stops taking text costs the threads that log
// nothing but the texts beyond the backlog, which are counted and reported once it takes text again.
#include <gtest/gtest.h>

#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "hub/core/core.h"
#include "hub/core/log_channel.h"
#include "support/fake_platform.h"
#include "support/temp_dir.h"

namespace {

// A sink that takes nothing until opened, as a collector that stopped reading.
class GatedSink {
  public:
    void operator()(std::string_view text)
    {
        std::unique_lock lock(mu_);
        entered_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
        got_.emplace_back(text);
    }
    void wait_entered()
    {
        std::unique_lock lock(mu_);
        changed_.wait(lock, [this] { return entered_; });
    }
    void open()
    {
        std::lock_guard lock(mu_);
        open_ = true;
        changed_.notify_all();
    }
    std::vector<std::string> got()
    {
        std::lock_guard lock(mu_);
        return got_;
    }

  private:
    std::mutex mu_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool open_ = false;
    std::vector<std::string> got_;
};

std::string note(std::uint64_t count, bool mid_line)
{
    return std::string(mid_line ? "|" : "") + "dropped " + std::to_string(count);
}

TEST(LogChannel, AStalledSinkCostsOnlyTheTextsBeyondTheBacklogInOrder)
{
    GatedSink sink;
    std::vector<std::string> want;
    {
        LogChannel channel([&](std::string_view t) { sink(t); }, note, 40);
        channel.put("first\n"); // taken by the writer, which then stalls in the sink
        sink.wait_entered();
        want.emplace_back("first\n");
        // 10 bytes each: the backlog (40 bytes, "first\n" still counted in it) takes three more.
        for (int i = 0; i < 100; i++) {
            char text[16];
            std::snprintf(text, sizeof text, "text %03d\n", i);
            channel.put(text); // returns although nothing is written: the test would hang otherwise
            if (i < 3)
                want.emplace_back(text);
        }
        EXPECT_EQ(channel.dropped(), 97u);
        sink.open();
        ASSERT_TRUE(channel.drain(std::chrono::seconds(10)));
        channel.put("after\n");
        ASSERT_TRUE(channel.drain(std::chrono::seconds(10)));
        want.emplace_back("dropped 97");
        want.emplace_back("after\n");
    }
    EXPECT_EQ(sink.got(), want);
}

TEST(LogChannel, TheDropNoteKnowsWhetherItEndsAHalfWrittenLine)
{
    struct Case {
        const char *last_taken;
        std::string note;
    };
    const Case cases[] = {{"Writing. Id: 291, length: 1, data: ", "|dropped 1"}, {"line\n", "dropped 1"}};
    for (const Case &c : cases) {
        GatedSink sink;
        {
            LogChannel channel([&](std::string_view t) { sink(t); }, note, 64);
            channel.put("x");
            sink.wait_entered();
            channel.put(c.last_taken);
            channel.put(std::string(64, '@')); // beyond the backlog
            sink.open();
            ASSERT_TRUE(channel.drain(std::chrono::seconds(10)));
        }
        EXPECT_EQ(sink.got(), (std::vector<std::string>{"x", c.last_taken, c.note}));
    }
}

// Reads a descriptor until `until` has been seen, the writer has gone, or the time is up.
std::string read_until(int fd, const std::string &until, int timeout_ms = 20000)
{
    std::string got;
    while (got.find(until) == std::string::npos) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0)
            break;
        char buf[4096];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

// A child process whose standard output is a pipe that the test reads only when it wants to; the child
// runs `logging`, says so, waits for the test's go and runs `after`.
class StalledChild {
  public:
    template <typename Logging, typename After>
    StalledChild(Logging logging, After after)
    {
        int out[2], done[2], go[2];
        if (pipe(out) != 0 || pipe(done) != 0 || pipe(go) != 0)
            return;
        std::fflush(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            bind_platform(nullptr);
            logging();
            (void)!write(done[1], "d", 1); // reached only if no log call blocked
            char c = 0;
            (void)!read(go[0], &c, 1);
            after();
            _exit(0);
        }
        close(out[1]);
        close(done[1]);
        close(go[0]);
        out_ = out[0];
        done_ = done[0];
        go_ = go[1];
    }
    ~StalledChild()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(out_);
        close(done_);
        close(go_);
    }
    StalledChild(const StalledChild &) = delete;
    StalledChild &operator=(const StalledChild &) = delete;

    // True once the child has done its logging (with nothing read from its standard output).
    bool logged()
    {
        struct pollfd p = {done_, POLLIN, 0};
        return poll(&p, 1, 20000) == 1;
    }
    void go() { (void)!write(go_, "g", 1); }
    std::string go_and_read(const std::string &until)
    {
        go();
        return read_until(out_, until);
    }

  private:
    pid_t pid_ = -1;
    int out_ = -1, done_ = -1, go_ = -1;
};

// Checks a channel's texts: "line NNNNN" in rising order, every gap filled by a drop note that counts
// exactly the lines missing there, every line either kept or counted, then "after".
void expect_lines_and_notes(const std::vector<std::string> &lines, int total)
{
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.back(), "after");
    int next = 0;
    int pending = 0; // dropped lines announced by the last note and not yet skipped
    std::size_t notes = 0;
    for (std::size_t i = 0; i + 1 < lines.size(); i++) {
        const std::string &line = lines[i];
        char *end = nullptr;
        if (line.rfind("LOG: ", 0) == 0) {
            const unsigned long dropped = std::strtoul(line.c_str() + 5, &end, 10);
            ASSERT_STREQ(end, " lines dropped") << line;
            ASSERT_EQ(pending, 0) << "two notes for one gap at " << i;
            pending = static_cast<int>(dropped);
            notes++;
            continue;
        }
        ASSERT_EQ(line.rfind("line ", 0), 0u) << line;
        const unsigned long number = std::strtoul(line.c_str() + 5, &end, 10);
        ASSERT_STREQ(end, "") << line;
        ASSERT_EQ(static_cast<int>(number), next + pending) << "a gap without its note, or a note for no gap";
        next = static_cast<int>(number) + 1;
        pending = 0;
    }
    EXPECT_EQ(next + pending, total) << "every line is either written or counted";
    EXPECT_GE(notes, 1u);
}

constexpr int Lines = 20000; // about 240 kB: past a pipe and the backlog

// The daemon's lines while its standard output is a pipe nobody reads: every log call returns, the
// lines that fit are kept in order, and the count of the rest follows them when the pipe is read again.
TEST(RealLogChannels, StandardOutputThatStopsReading)
{
    StalledChild child(
        [] {
            Hub_Config = HubConfigDefaults;
            Hub_Config.verbose = 1;
            for (int i = 0; i < Lines; i++)
                log_printf("line %05d\n", i);
        },
        [] {
            sys().flush_logs();
            log_puts("after");
            sys().flush_logs();
        });
    ASSERT_TRUE(child.logged()) << "a log call blocked on the stalled pipe";
    expect_lines_and_notes(lines_of(child.go_and_read("after\n")), Lines);
}

// The same with a system log daemon that stops reading: the records wait in the socket until it is full,
// then in the backlog; the threads that log never wait for it.
TEST(RealLogChannels, SystemLogThatStopsReading)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to put a socket of its own at /dev/log in a private mount namespace";
    TempDir dir;
    const std::string path = dir.file("log");
    const int daemon = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(daemon, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(daemon, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr), 0);

    StalledChild child(
        [&] {
            // Only this child sees the socket at /dev/log; the machine's own /dev is left alone.
            if (unshare(CLONE_NEWNS) != 0 ||
                mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount("none", "/dev", "tmpfs", 0, nullptr) != 0)
                _exit(3);
            std::fclose(std::fopen("/dev/log", "w"));
            if (mount(path.c_str(), "/dev/log", nullptr, MS_BIND, nullptr) != 0)
                _exit(4);
            Hub_Config = HubConfigDefaults;
            Hub_Config.syslog = 1;
            sys().open_log("hub", LOG_PID, LOG_USER);
            for (int i = 0; i < Lines; i++)
                log_printf("line %05d\n", i);
        },
        [] {
            sys().flush_logs();
            log_puts("after");
            sys().flush_logs();
        });
    ASSERT_TRUE(child.logged()) << "a log call blocked on the stalled system log";
    child.go();
    std::vector<std::string> texts;
    while (texts.empty() || texts.back() != "after") {
        struct pollfd p = {daemon, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 20000), 1) << "no record after " << texts.size();
        char record[512];
        const ssize_t n = ::recv(daemon, record, sizeof record - 1, 0);
        ASSERT_GT(n, 0);
        // "<14>Mmm dd hh:mm:ss hub[pid]: text": the text follows the first ": ".
        const std::string r(record, static_cast<std::size_t>(n));
        const std::size_t at = r.find("]: ");
        ASSERT_NE(at, std::string::npos) << r;
        std::string text = r.substr(at + 3);
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        texts.push_back(text);
    }
    ::close(daemon);
    expect_lines_and_notes(texts, Lines);
}

} // namespace
