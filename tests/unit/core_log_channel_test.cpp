// Log channels that never block the daemon: a channel that stops taking text costs the threads that log
// nothing but the texts beyond the backlog, which are counted and reported once it takes text again.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "hub/core/core.h"
#include "hub/core/log_channel.h"
#include "support/fake_platform.h"
#include "support/fresh_child.h"
#include "support/temp_dir.h"

namespace {

// A sink that takes nothing until opened, as a collector that stopped reading.
class GatedSink {
  public:
    std::size_t operator()(std::string_view text)
    {
        std::unique_lock lock(mu_);
        entered_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
        got_.emplace_back(text);
        return text.size();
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
        constexpr std::size_t PerText = LogChannel::PerTextBytes;
        LogChannel channel([&](std::string_view t) { return sink(t); }, note,
                           (6 + PerText) + 3 * (9 + PerText) + 4);
        channel.put("first\n"); // taken by the writer, which then stalls in the sink
        sink.wait_entered();
        want.emplace_back("first\n");
        // 9 bytes each: the backlog ("first\n" still counted in it) takes three more.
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
            LogChannel channel([&](std::string_view t) { return sink(t); }, note,
                               64 + 2 * LogChannel::PerTextBytes);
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

// The note counts lines: a stream's line may be made of several texts (a frame's log line is up to nine)
// and a text may hold several lines; on the system log each record is one line or more, and a note
// there never starts by ending a line.
TEST(LogChannel, DropNotesCountTheLinesLost)
{
    struct Case {
        LogChannel::Framing framing;
        const char *last_taken;
        std::vector<std::string> dropped;
        std::string note;
    };
    const Case cases[] = {
        // The half-written frame line, "\n", "line\n" and "S:1\n" end four lines; "S:2" starts a fifth.
        // (Each dropped text is led by blanks that make it too long for the backlog.)
        {LogChannel::Framing::Stream,
         "Writing. Id: 291, length: 2, data: ",
         {"01 ", "02 ", "\n", "line\n", "S:1\nS:2"},
         "|dropped 4"},
        // The same run of texts ending with a line end: the fifth line is not started.
        {LogChannel::Framing::Stream, "line\n", {"S:1\nS:2", "\n"}, "dropped 2"},
        // Records: one line each, or as many as they hold (the watchdog dump is five).
        {LogChannel::Framing::Records,
         "Select return: 0!!!",
         {"a", "b\n", "S:1\nS:2\nS:3\nS:4\nS:5"},
         "dropped 7"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.note);
        GatedSink sink;
        const std::string last = c.last_taken;
        {
            // Room for what is taken and 40 bytes: for a note, not for a dropped text.
            LogChannel channel([&](std::string_view t) { return sink(t); }, note,
                               1 + last.size() + 2 * LogChannel::PerTextBytes + 40, c.framing);
            channel.put("x");
            sink.wait_entered();
            channel.put(last);
            for (const std::string &text : c.dropped)
                channel.put(std::string(40, ' ') + text); // each beyond the backlog on its own
            sink.open();
            ASSERT_TRUE(channel.drain(std::chrono::seconds(10)));
        }
        EXPECT_EQ(sink.got(), (std::vector<std::string>{"x", last, c.note}));
    }
}

// A sink that takes only part of some texts (a non-blocking or broken output): the rest is lost, and
// counted like a dropped run. The first text stalls until every text is queued, so the order is fixed.
TEST(LogChannel, WhatAShortWriteLosesIsCounted)
{
    GatedSink gate;
    std::mutex mu;
    std::vector<std::string> got;
    std::map<std::string, std::size_t> takes = {{"two\nthree\n", 2}, {"five", 0}};
    {
        LogChannel channel(
            [&](std::string_view t) {
                if (t == "one\n")
                    gate(t);
                const auto partial = takes.find(std::string(t));
                const std::size_t taken = partial == takes.end() ? t.size() : partial->second;
                std::lock_guard lock(mu);
                got.emplace_back(t.substr(0, taken));
                return taken;
            },
            note, 4096);
        channel.put("one\n");
        gate.wait_entered();
        for (const char *text : {"two\nthree\n", "four\n", "five", "six\n"})
            channel.put(text);
        gate.open();
        ASSERT_TRUE(channel.drain(std::chrono::seconds(10)));
        // "o\nthree\n" lost two lines; "five" the start of the line "six\n" ends.
        EXPECT_EQ(channel.dropped(), 3u);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"one\n", "tw", "four\n", "", "six\n", "dropped 3"}));
}

// The writer starts with the channel, before anything is logged; a channel whose writer could not start
// writes each text at once on the thread that logs it, whole and in order, and drops nothing.
TEST(LogChannel, AWriterThatCannotStartLeavesTheChannelWritingDirectly)
{
    int starts = 0;
    std::vector<std::string> got; // written by the logging threads, one at a time
    LogChannel channel(
        [&](std::string_view t) {
            got.emplace_back(t);
            return t.size();
        },
        note, 64, LogChannel::Framing::Stream,
        [&](void *(*)(void *), void *) -> pthread_t {
            starts++;
            throw std::system_error(EAGAIN, std::generic_category());
        });
    EXPECT_EQ(starts, 1) << "the writer is started with the channel";
    for (int i = 0; i < 20; i++) { // 200 bytes: more than the backlog holds
        char text[16];
        std::snprintf(text, sizeof text, "text %03d\n", i);
        channel.put(text);
        ASSERT_EQ(got.size(), static_cast<std::size_t>(i) + 1) << "not written when put";
        EXPECT_EQ(got.back(), text);
    }
    EXPECT_TRUE(channel.drain(std::chrono::milliseconds(0)));

    // Two threads at once: each text whole, each thread's texts in order.
    got.clear();
    const auto chatter = [&](char who) {
        for (int i = 0; i < 500; i++)
            channel.put(std::string(1, who) + std::to_string(i));
    };
    std::thread a(chatter, 'a');
    std::thread b(chatter, 'b');
    a.join();
    b.join();
    ASSERT_EQ(got.size(), 1000u);
    int next[2] = {0, 0};
    for (const std::string &text : got) {
        int &expected = next[text[0] == 'a' ? 0 : 1];
        EXPECT_EQ(text.substr(1), std::to_string(expected));
        expected++;
    }
    EXPECT_EQ(channel.dropped(), 0u);
}

// A drain waits for the texts put before it started, not for an empty backlog: others that keep logging
// do not keep it waiting until its limit.
TEST(LogChannel, ADrainWaitsOnlyForWhatWasPutBeforeIt)
{
    std::mutex mu;
    std::vector<std::string> got;
    std::atomic<bool> stop{false};
    LogChannel channel(
        [&](std::string_view t) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            std::lock_guard lock(mu);
            got.emplace_back(t);
            return t.size();
        },
        note, 1 << 20);
    for (int i = 0; i < 5; i++)
        channel.put("before " + std::to_string(i));
    // One text a millisecond against two milliseconds a text: the backlog never empties meanwhile.
    std::thread chatter([&] {
        while (!stop) {
            channel.put("chatter");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const auto start = std::chrono::steady_clock::now();
    const bool drained = channel.drain(std::chrono::seconds(5));
    const auto took = std::chrono::steady_clock::now() - start;
    std::vector<std::string> first;
    {
        std::lock_guard lock(mu);
        for (std::size_t i = 0; i < got.size() && i < 5; i++)
            first.push_back(got[i]);
    }
    stop = true;
    chatter.join();
    EXPECT_TRUE(drained);
    EXPECT_LT(took, std::chrono::seconds(2));
    EXPECT_EQ(first, (std::vector<std::string>{"before 0", "before 1", "before 2", "before 3", "before 4"}));
}

// The bound is on the backlog's memory, not only on its text: a flood of 5-byte texts into a stalled
// channel costs the process about the bound, not several times it.
TEST(LogChannel, TheBacklogBoundsItsRealMemory)
{
    constexpr std::size_t Limit = std::size_t{64} * 1024;
    const auto heap = [] {
        const struct mallinfo2 m = mallinfo2();
        return m.uordblks + m.hblkhd;
    };
    GatedSink sink;
    const std::size_t before = heap();
    {
        LogChannel channel([&](std::string_view t) { return sink(t); }, note, Limit);
        channel.put("x");
        sink.wait_entered();
        for (int i = 0; i < 100000; i++)
            channel.put("12345");
        const std::size_t during = heap();
        EXPECT_GT(channel.dropped(), 0u);
        // Under a sanitizer the C library's counters do not see the allocations (nothing to check).
        EXPECT_LE(during - std::min(during, before), Limit + std::size_t{8} * 1024);
        sink.open();
        ASSERT_TRUE(channel.drain(std::chrono::seconds(10)));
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
    // `out_flags`: file status flags the child's standard output gets (O_NONBLOCK); `pipe_size`: its
    // capacity when not the default.
    template <typename Logging, typename After>
    StalledChild(Logging logging, After after, int out_flags = 0, int pipe_size = 0)
    {
        int out[2], done[2], go[2];
        if (pipe(out) != 0 || pipe(done) != 0 || pipe(go) != 0)
            return;
        if (out_flags != 0)
            fcntl(out[1], F_SETFL, fcntl(out[1], F_GETFL) | out_flags);
        if (pipe_size != 0)
            fcntl(out[1], F_SETPIPE_SZ, pipe_size);
        pid_ = fresh_fork({&out[0], &out[1], &done[0], &done[1], &go[0], &go[1]});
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

// The count of a drop note ("LOG: <n> lines dropped"), or -1 for any other line.
int note_count(const std::string &line)
{
    if (line.rfind("LOG: ", 0) != 0)
        return -1;
    char *end = nullptr;
    const unsigned long count = std::strtoul(line.c_str() + 5, &end, 10);
    EXPECT_STREQ(end, " lines dropped") << line;
    return static_cast<int>(count);
}

// The number of a whole line ("line NNNNN"), or -1 for any other line.
int line_number(const std::string &line)
{
    if (line.size() != 10 || line.rfind("line ", 0) != 0)
        return -1;
    char *end = nullptr;
    const unsigned long number = std::strtoul(line.c_str() + 5, &end, 10);
    return *end == '\0' ? static_cast<int>(number) : -1;
}

// Checks a channel's lines: "line NNNNN" in rising order, every gap filled by drop notes that count
// exactly the lines missing there, every line either kept or counted, then "after".
void expect_lines_and_notes(const std::vector<std::string> &lines, int total)
{
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.back(), "after");
    int next = 0;
    int counted = 0; // dropped lines announced by the notes since the last whole line
    std::size_t notes = 0;
    for (std::size_t i = 0; i + 1 < lines.size(); i++) {
        if (const int dropped = note_count(lines[i]); dropped >= 0) {
            ASSERT_EQ(counted, 0) << "two notes for one gap at " << i;
            counted += dropped;
            notes++;
            continue;
        }
        const int number = line_number(lines[i]);
        ASSERT_GE(number, next) << "at " << i << ": " << lines[i];
        EXPECT_EQ(counted, number - next) << "a gap without its note, or a note for no gap";
        next = number + 1;
        counted = 0;
    }
    EXPECT_EQ(counted, total - next) << "a gap without its note, or a note for no gap";
    EXPECT_GE(notes, 1u);
}

constexpr int Lines = 20000; // about 240 kB: past a pipe and the backlog

// A stalled child's last step once the test reads again: what it logged out, then the line the test
// waits for.
void flush_then_after()
{
    sys().flush_logs();
    log_puts("after");
    sys().flush_logs();
}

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
        flush_then_after);
    ASSERT_TRUE(child.logged()) << "a log call blocked on the stalled pipe";
    expect_lines_and_notes(lines_of(child.go_and_read("after\n")), Lines);
}

// Lines logged in pieces, as the frame log writes them (the start, the number, the line end), and now
// and then two lines in one text: no log call blocks, and a note follows what was kept.
TEST(RealLogChannels, LinesLoggedInPiecesNeitherBlockNorGoUnannounced)
{
    StalledChild child(
        [] {
            Hub_Config = HubConfigDefaults;
            Hub_Config.verbose = 1;
            for (int i = 0; i < Lines; i++) {
                if (i % 7 == 3 && i + 1 < Lines) {
                    log_printf("line %05d\nline %05d\n", i, i + 1);
                    i++;
                    continue;
                }
                log_printf("line ");
                log_printf("%05d", i);
                log_printf("\n");
            }
        },
        flush_then_after);
    ASSERT_TRUE(child.logged()) << "a log call blocked on the stalled pipe";
    // How a drop that cuts a line is counted is pinned by the channel's own table (DropNotesCount...);
    // here, on a real pipe: the whole lines kept stay in order, and a note says that some were lost.
    const std::vector<std::string> lines = lines_of(child.go_and_read("after\n"));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.back(), "after");
    int last = -1;
    std::size_t notes = 0;
    for (const std::string &line : lines) {
        if (note_count(line) >= 0) {
            notes++;
        } else if (const int number = line_number(line); number >= 0) {
            EXPECT_GT(number, last) << line;
            last = number;
        }
    }
    EXPECT_GE(notes, 1u);
}

// A standard output left non-blocking by whoever started the process refuses writes while the pipe is
// full: nothing it refuses may go uncounted. (The smallest pipe, so the backlog can never fit in it.)
TEST(RealLogChannels, ANonBlockingStandardOutputLosesNothingUncounted)
{
    StalledChild child(
        [] {
            Hub_Config = HubConfigDefaults;
            Hub_Config.verbose = 1;
            for (int i = 0; i < Lines; i++)
                log_printf("line %05d\n", i);
            // The writer meets the full pipe before the test reads it.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        },
        flush_then_after, O_NONBLOCK, 4096);
    ASSERT_TRUE(child.logged()) << "a log call blocked on the stalled pipe";
    expect_lines_and_notes(lines_of(child.go_and_read("after\n")), Lines);
}

// A socket of the test's own at /dev/log for one child process, in a private mount namespace: the
// machine's own /dev is left alone. The test reads it only when it wants to.
class PrivateSystemLog {
  public:
    PrivateSystemLog()
    {
        // A fresh child puts the parent's socket in place, not one of its own.
        if (const char *parents = std::getenv(PathVariable); parents != nullptr && in_fresh_child()) {
            path_ = parents;
            return;
        }
        dir_.emplace();
        path_ = dir_->file("log");
        const std::string &path = path_;
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
        if (fd_ >= 0)
            ::setenv(PathVariable, path_.c_str(), 1);
    }
    ~PrivateSystemLog()
    {
        if (fd_ >= 0) {
            ::close(fd_);
            ::unsetenv(PathVariable);
        }
    }
    PrivateSystemLog(const PrivateSystemLog &) = delete;
    PrivateSystemLog &operator=(const PrivateSystemLog &) = delete;

    bool ready() const { return fd_ >= 0 || in_fresh_child(); }

    // In the child: puts the socket at /dev/log and opens the system log as the daemon does.
    void enter() const
    {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("none", "/dev", "tmpfs", 0, nullptr) != 0)
            _exit(3);
        std::fclose(std::fopen("/dev/log", "w"));
        if (mount(path_.c_str(), "/dev/log", nullptr, MS_BIND, nullptr) != 0)
            _exit(4);
        sys().open_log("hub", LOG_PID, LOG_USER);
    }

    // The records' texts, without the record's own line ends at the end, up to "after".
    std::vector<std::string> texts_until_after() const
    {
        std::vector<std::string> texts;
        while (texts.empty() || texts.back() != "after") {
            struct pollfd p = {fd_, POLLIN, 0};
            if (poll(&p, 1, 20000) != 1) {
                ADD_FAILURE() << "no record after " << texts.size();
                break;
            }
            char record[512];
            const ssize_t n = ::recv(fd_, record, sizeof record - 1, 0);
            if (n <= 0)
                break;
            // "<14>Mmm dd hh:mm:ss hub[pid]: text": the text follows the first "]: ".
            const std::string r(record, static_cast<std::size_t>(n));
            const std::size_t at = r.find("]: ");
            if (at == std::string::npos) {
                ADD_FAILURE() << r;
                break;
            }
            std::string text = r.substr(at + 3);
            while (!text.empty() && text.back() == '\n')
                text.pop_back();
            texts.push_back(text);
        }
        return texts;
    }

  private:
    static constexpr const char *PathVariable = "HUB_TEST_DEV_LOG";
    std::optional<TempDir> dir_; // the parent's only
    std::string path_;
    int fd_ = -1;
};

// The same with a system log daemon that stops reading: the records wait in the socket until it is full,
// then in the backlog; the threads that log never wait for it.
TEST(RealLogChannels, SystemLogThatStopsReading)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to put a socket of its own at /dev/log in a private mount namespace";
    PrivateSystemLog log;
    ASSERT_TRUE(log.ready());
    StalledChild child(
        [&] {
            log.enter();
            Hub_Config = HubConfigDefaults;
            Hub_Config.syslog = 1;
            for (int i = 0; i < Lines; i++)
                log_printf("line %05d\n", i);
        },
        flush_then_after);
    ASSERT_TRUE(child.logged()) << "a log call blocked on the stalled system log";
    child.go();
    expect_lines_and_notes(log.texts_until_after(), Lines);
}

// Records without a line end of their own, and now and then one of two lines (as the watchdog dump is
// five): the notes count the lines, and a note is a record that starts with its text, not a line end.
TEST(RealLogChannels, SystemLogRecordsAreCountedByTheirLines)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to put a socket of its own at /dev/log in a private mount namespace";
    PrivateSystemLog log;
    ASSERT_TRUE(log.ready());
    StalledChild child(
        [&] {
            log.enter();
            Hub_Config = HubConfigDefaults;
            Hub_Config.syslog = 1;
            for (int i = 0; i < Lines; i++) {
                if (i % 7 == 3 && i + 1 < Lines) {
                    log_syslog("line %05d\nline %05d", i, i + 1);
                    i++;
                } else {
                    log_syslog("line %05d", i);
                }
            }
        },
        [] {
            sys().flush_logs();
            log_syslog("after");
            sys().flush_logs();
        });
    ASSERT_TRUE(child.logged()) << "a log call blocked on the stalled system log";
    child.go();
    std::vector<std::string> lines;
    for (const std::string &text : log.texts_until_after()) {
        EXPECT_NE(text.rfind('\n', 0), 0u) << "a record that starts with a line end";
        for (const std::string &line : lines_of(text + "\n"))
            lines.push_back(line);
    }
    expect_lines_and_notes(lines, Lines);
}

// Before the process ends, every channel gets the same second: two stalled channels cost one second,
// not two.
TEST(RealLogChannels, AnEndingProcessGivesAllItsChannelsOneSecondTogether)
{
    int out[2], err[2], report[2];
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(pipe(err), 0);
    ASSERT_EQ(pipe(report), 0);
    // The smallest pipes: the backlogs never fit in them, so both writers are left waiting.
    (void)fcntl(out[1], F_SETPIPE_SZ, 4096);
    (void)fcntl(err[1], F_SETPIPE_SZ, 4096);
    const pid_t pid = fresh_fork({&out[0], &out[1], &err[0], &err[1], &report[0], &report[1]});
    ASSERT_NE(pid, -1);
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        bind_platform(nullptr);
        Hub_Config = HubConfigDefaults;
        Hub_Config.verbose = 1;
        for (int i = 0; i < Lines; i++) {
            log_printf("line %05d\n", i);
            err_printf("line %05d\n", i);
        }
        const auto start = std::chrono::steady_clock::now();
        sys().flush_logs();
        const long long ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                .count();
        (void)!write(report[1], &ms, sizeof ms);
        _exit(0);
    }
    close(out[1]);
    close(err[1]);
    close(report[1]);
    long long ms = -1;
    struct pollfd p = {report[0], POLLIN, 0};
    if (poll(&p, 1, 20000) == 1)
        (void)!read(report[0], &ms, sizeof ms);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    for (const int fd : {out[0], err[0], report[0]})
        close(fd);
    EXPECT_GE(ms, 900) << "the stalled channels were not waited for";
    EXPECT_LT(ms, 1500);
}

} // namespace
