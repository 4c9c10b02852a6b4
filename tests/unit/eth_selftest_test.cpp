// Ethernet self-test and recovery: the datagram, the counter comparison, the socket failures and the
// order of the recovery's commands and sleeps. The datagram goes to a loopback receiver; the shell only
// records.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include "hub/core/core.h"
#include "hub/lifecycle/machine_facts.h"
#include "hub/machine/machine.h"
#include "hub/pc/pc.h"
#include "support/fake_platform.h"
#include "support/temp_dir.h"

namespace {

// The fake platform with the sleeps and commands recorded in one sequence, and a hook at every sleep:
// the counter file changes "while" the self-test sleeps.
class SequencedPlatform final : public Platform {
  public:
    // Keeps only a reference to the wrapped fake, so the fake must outlive this object; the
    // fixture declares fake_ before platform_ for exactly that reason.
    explicit SequencedPlatform(FakePlatform &inner) : inner_(inner) {}

    // Runs inside sleep_seconds before the fake sleeps, so a test can rewrite the counter file
    // between the self-test's reading before the sleep and its reading after it.
    std::function<void()> on_sleep;
    // Sleeps as "sleep N" and shell commands verbatim, in the order the daemon made them; tests
    // clear it between runs that share one platform.
    std::vector<std::string> events;

    int open(const char *path, int flags) override { return inner_.open(path, flags); }
    int close(int fd) override { return inner_.close(fd); }
    int ioctl(int fd, unsigned long request, void *arg) override { return inner_.ioctl(fd, request, arg); }
    ssize_t read(int fd, void *buf, size_t count) override { return inner_.read(fd, buf, count); }
    ssize_t write(int fd, const void *buf, size_t count) override { return inner_.write(fd, buf, count); }
    int poll(struct pollfd *fds, nfds_t nfds, int timeout_ms) override
    {
        return inner_.poll(fds, nfds, timeout_ms);
    }
    // Records first, then runs the hook, then forwards, so the fake still keeps its own account of
    // the sleep.
    void sleep_seconds(unsigned int seconds) override
    {
        events.push_back("sleep " + std::to_string(seconds));
        if (on_sleep)
            on_sleep();
        inner_.sleep_seconds(seconds);
    }
    struct timeval time_of_day() override { return inner_.time_of_day(); }
    int interface_address(const char *name, std::uint32_t *address, std::uint32_t *netmask) override
    {
        return inner_.interface_address(name, address, netmask);
    }
    // The test's files and socket go through the fake, where a call can be made to fail.
    int open_file(const char *path, int flags, mode_t mode) override
    {
        return inner_.open_file(path, flags, mode);
    }
    ssize_t read_file(int fd, void *buf, size_t count) override { return inner_.read_file(fd, buf, count); }
    int socket(int domain, int type, int protocol) override { return inner_.socket(domain, type, protocol); }
    int setsockopt(int fd, int level, int name, const void *value, socklen_t length) override
    {
        return inner_.setsockopt(fd, level, name, value, length);
    }
    ssize_t sendto(int fd, const void *buf, size_t count, int flags, const struct sockaddr *to,
                   socklen_t length) override
    {
        return inner_.sendto(fd, buf, count, flags, to, length);
    }
    int shell(const char *command) override
    {
        // The command is recorded here and then forwarded, so the fake's commands() sees it as
        // well; the recovery test searches those for 0.0.0.0.
        events.emplace_back(command);
        return inner_.shell(command);
    }
    void open_log(const char *ident, int option, int facility) override
    {
        inner_.open_log(ident, option, facility);
    }
    void write_stdout(std::string_view text) override { inner_.write_stdout(text); }
    void write_stderr(std::string_view text) override { inner_.write_stderr(text); }
    void write_syslog(std::string_view text) override { inner_.write_syslog(text); }

  private:
    FakePlatform &inner_;
};

// Points the daemon's global paths at a temporary directory and a loopback receiver, so every
// self-test runs on files and a socket the test controls.
class EthSelfTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // Fresh configuration each test, so verbose or syslog settings changed by an earlier test
        // do not leak in.
        Hub_Config = HubConfigDefaults;
        // From here the daemon's platform calls go through platform_; TearDown unbinds before the
        // fixture's members are destroyed.
        bind_platform(&platform_);

        // A real UDP socket on loopback bound to port 0: the kernel picks a free port, getsockname
        // reads it back and Paths sends the self-test's datagram there.
        receiver_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(receiver_, 0);
        struct sockaddr_in local = {};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(receiver_, reinterpret_cast<struct sockaddr *>(&local), sizeof local), 0);
        socklen_t len = sizeof local;
        ASSERT_EQ(::getsockname(receiver_, reinterpret_cast<struct sockaddr *>(&local), &len), 0);
        Paths.eth_test_address = "127.0.0.1";
        Paths.eth_test_port = ntohs(local.sin_port);

        // Only a path: the file does not exist until set_counter writes it, which the missing-file
        // test depends on.
        counter_path_ = dir_.file("tx_packets");
        Paths.tx_packets = counter_path_.c_str();
        // The tool the recovery runs must be a regular file that only root can change.
        mac_path_ = dir_.write("mac", "#!/bin/sh\n");
        ::chmod(mac_path_.c_str(), 0755);
        // Paths keeps the pointer, so mac_path_ must stay alive and unchanged while the daemon may
        // use it.
        Paths.mac_tool = mac_path_.c_str();
    }
    void TearDown() override
    {
        // Paths and MyIp are globals that the next test reads; Paths still points into this
        // fixture's strings, which die with it, so each is set back to its fixed value.
        bind_platform(nullptr);
        if (receiver_ >= 0)
            ::close(receiver_);
        Paths.eth_test_address = "192.168.2.0";
        Paths.eth_test_port = 9930;
        Paths.tx_packets = "/sys/class/net/eth0/statistics/tx_packets";
        Paths.mac_tool = "/dev/shm/mac";
        MyIp = 0;
    }

    // Replaces the whole file each time, so the next read sees only this text.
    void set_counter(const std::string &text) { dir_.write("tx_packets", text); }

    // The datagram the test sent, if one arrived.
    std::vector<std::uint8_t> received()
    {
        // Nonblocking, so a call with nothing waiting returns at once; n of -1 gives an empty
        // vector. Each call takes one datagram off the queue.
        std::vector<std::uint8_t> buf(2048);
        const ssize_t n = ::recv(receiver_, buf.data(), buf.size(), MSG_DONTWAIT);
        buf.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return buf;
    }

    // fake_ is declared before platform_, which takes a reference to it in its initializer.
    FakePlatform fake_;
    SequencedPlatform platform_{fake_};
    TempDir dir_;
    std::string counter_path_;
    std::string mac_path_;
    int receiver_ = -1;
};

TEST_F(EthSelfTest, CounterThatMovesMeansAWorkingLink)
{
    // 1000 before the single one-second sleep and 1003 after it: the counter moved, so the result
    // is 100, no recovery command runs and the 512-byte datagram is all zero.
    set_counter("1000\n");
    platform_.on_sleep = [this] { set_counter("1003\n"); };
    EXPECT_EQ(eth_tx_test(), 100);
    EXPECT_EQ(platform_.events, std::vector<std::string>{"sleep 1"});
    EXPECT_EQ(fake_.out(), "");
    EXPECT_EQ(fake_.err(), "");
    EXPECT_EQ(received(), std::vector<std::uint8_t>(512, 0));
}

// The recovery's fixed steps, in order (the MAC tool when it may run); the address command of
// reconf_ethernet follows them.
std::vector<std::string> recovery_start(const char *mac_tool)
{
    // The interface goes down, the driver is unloaded and loaded again, each step followed by a
    // one-second sleep.
    std::vector<std::string> steps = {"sleep 1", "ifconfig eth0 down",
                                      "sleep 1", "rmmod gianfar_driver",
                                      "sleep 1", "insmod /mnt/nand/lib/gianfar_driver.ko",
                                      "sleep 1"};
    // nullptr stands for a tool that was refused: only the sleep after its place remains.
    if (mac_tool != nullptr)
        steps.emplace_back(mac_tool);
    steps.emplace_back("sleep 1");
    return steps;
}

// The default argument reads Paths.mac_tool at each call, so it follows a path set in the test.
void expect_recovery(const std::vector<std::string> &events, const char *mac_tool = Paths.mac_tool)
{
    const std::vector<std::string> RecoveryStart = recovery_start(mac_tool);
    // At least one event beyond the fixed steps: the final three-second sleep.
    ASSERT_GE(events.size(), RecoveryStart.size() + 1);
    EXPECT_EQ(
        std::vector<std::string>(events.begin(), events.begin() + static_cast<long>(RecoveryStart.size())),
        RecoveryStart);
    // Between the tool and the final settling time only the address is applied again.
    for (std::size_t i = RecoveryStart.size(); i + 1 < events.size(); i++)
        EXPECT_EQ(events[i], "ifconfig eth0 10.1.2.3\n");
    EXPECT_EQ(events.back(), "sleep 3");
}

TEST_F(EthSelfTest, FrozenCounterResetsTheInterfaceInOrder)
{
    MyIp = 0x0A010203;
    set_counter("1000\n");
    // The counter stays at 1000 over the sleep, so the link is taken as blocked and eth_tx_test
    // returns -5 after the recovery.
    EXPECT_EQ(eth_tx_test(), -5);
    expect_recovery(platform_.events);
    const std::string expected =
        "\n***   eth Error. Device is blocked!!!   ***\n\nRun the Mac Address Procedure\n";
    EXPECT_EQ(fake_.out().substr(0, expected.size()), expected);
    // The blocked-device message goes to standard output only; nothing reaches syslog.
    EXPECT_TRUE(fake_.syslog().empty());
    // The datagram is sent before the counter is compared, so it arrives even on the failing path.
    EXPECT_EQ(received().size(), 512u);
}

// Without an address from the CPU node (after every restart of the daemon) the recovery puts back what
// eth0 had before the driver's reload took it, never 0.0.0.0, and says which it applied.
TEST_F(EthSelfTest, RecoveryWithoutAnAddressFromTheCpuNodePutsBackEthsOwn)
{
    struct Case {
        const char *name;
        std::uint32_t cpu_ip;
        bool eth0_had_one;
        const char *command; // the address command after the MAC tool, or nullptr for none
        const char *logged;
    };
    const Case cases[] = {
        {"the CPU node's address", 0x0A010203, true, "ifconfig eth0 10.1.2.3\n",
         "Ethernet recovery: eth0 gets the address from the CPU node\n"},
        {"eth0's own address", 0, true, "ifconfig eth0 192.168.1.20 netmask 255.255.255.0\n",
         "Ethernet recovery: no address from the CPU node, eth0 gets its own back: 192.168.1.20 netmask "
         "255.255.255.0\n"},
        {"none at all", 0, false, nullptr,
         "Ethernet recovery: no address from the CPU node and none on eth0 before: eth0 has none\n"},
    };
    // Written once: every case sees the same frozen counter.
    set_counter("1000\n");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fake and platform of its own per case, so interface address, output and events start
        // empty each time.
        FakePlatform fake;
        SequencedPlatform platform(fake);
        bind_platform(&platform);
        MyIp = c.cpu_ip;
        if (c.eth0_had_one)
            fake.set_interface_address(0xC0A80114, 0xFFFFFF00);
        EXPECT_EQ(eth_tx_test(), -5);
        // Rebinds the fixture's platform before the local fake and platform go out of scope at the
        // end of the iteration.
        bind_platform(&platform_);
        std::vector<std::string> expected = recovery_start(Paths.mac_tool);
        if (c.command != nullptr)
            expected.emplace_back(c.command);
        expected.emplace_back("sleep 3");
        EXPECT_EQ(platform.events, expected);
        EXPECT_NE(fake.out().find(c.logged), std::string::npos) << fake.out();
        for (const std::string &command : fake.commands())
            EXPECT_EQ(command.find("0.0.0.0"), std::string::npos) << command;
    }
}

TEST_F(EthSelfTest, MissingCounterFileCountsAsFrozen)
{
    // counter_path_ is never written in this test, so the file does not exist.
    MyIp = 0x0A010203;
    // A file that cannot be read gives -1, and the same -1 after the sleep makes the counter look
    // frozen.
    EXPECT_EQ(read_tx_packet(), -1);
    EXPECT_EQ(eth_tx_test(), -5);
    expect_recovery(platform_.events);
    // A second run repeats the whole recovery in the same order.
    platform_.events.clear();
    EXPECT_EQ(eth_tx_test(), -5);
    expect_recovery(platform_.events);
}

// /dev/shm is writable by everyone: a tool anybody could have planted or changed is not run as root.
TEST_F(EthSelfTest, MacToolThatAnyoneCouldChangeIsSkipped)
{
    // Giving a file to another user with chown needs root, and the good tool must belong to root
    // to pass.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to own the tool as root and give it away";
    struct Case {
        const char *name;
        std::function<std::string(const TempDir &, const std::string &good)> make;
        const char *why;
    };
    const Case cases[] = {
        {.name = "missing",
         .make = [](const TempDir &d, const std::string &) { return d.file("none"); },
         .why = "is missing"},
        {.name = "symbolic link to a good tool",
         .make =
             [](const TempDir &d, const std::string &good) {
                 std::string link = d.file("link");
                 // The target is the fixture's good tool, so only the link itself can be what is
                 // refused.
                 EXPECT_EQ(::symlink(good.c_str(), link.c_str()), 0);
                 return link;
             },
         .why = "is not a regular file"},
        {.name = "second name of a root-owned program",
         .make =
             [](const TempDir &d, const std::string &good) {
                 std::string second = d.file("second");
                 // Both names now share one inode with a link count of 2, so this name is refused
                 // though the file is root-owned and not writable by others.
                 EXPECT_EQ(::link(good.c_str(), second.c_str()), 0);
                 return second;
             },
         .why = "has more than one link"},
        {.name = "folder",
         .make =
             [](const TempDir &d, const std::string &) {
                 std::string folder = d.file("folder");
                 EXPECT_EQ(::mkdir(folder.c_str(), 0755), 0);
                 return folder;
             },
         .why = "is not a regular file"},
        {.name = "owned by another user",
         .make =
             [](const TempDir &d, const std::string &) {
                 std::string tool = d.write("theirs", "#!/bin/sh\n");
                 EXPECT_EQ(::chmod(tool.c_str(), 0755), 0);
                 // uid and gid 1: any owner other than root.
                 EXPECT_EQ(::chown(tool.c_str(), 1, 1), 0);
                 return tool;
             },
         .why = "is not owned by root"},
        {.name = "group-writable",
         .make =
             [](const TempDir &d, const std::string &) {
                 std::string tool = d.write("group", "#!/bin/sh\n");
                 // 0775 adds only the group write bit to the good tool's 0755.
                 EXPECT_EQ(::chmod(tool.c_str(), 0775), 0);
                 return tool;
             },
         .why = "is writable by group or others"},
        {.name = "world-writable",
         .make =
             [](const TempDir &d, const std::string &) {
                 std::string tool = d.write("world", "#!/bin/sh\n");
                 // 0757 adds only the others' write bit.
                 EXPECT_EQ(::chmod(tool.c_str(), 0757), 0);
                 return tool;
             },
         .why = "is writable by group or others"},
    };
    MyIp = 0x0A010203;
    set_counter("1000\n");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // tool lives until the end of the iteration and Paths.mac_tool points into it for exactly
        // that span.
        const std::string tool = c.make(dir_, mac_path_);
        Paths.mac_tool = tool.c_str();
        platform_.events.clear();
        fake_.clear_output();
        EXPECT_EQ(eth_tx_test(), -5);
        // The refused tool leaves no command in the sequence; the rest of the recovery still runs.
        expect_recovery(platform_.events, nullptr);
        // The refusal follows directly on the announcement and names the path and the reason.
        EXPECT_NE(fake_.out().find("Run the Mac Address Procedure\nMac Address Procedure skipped: " + tool +
                                   " " + c.why + "\n"),
                  std::string::npos)
            << fake_.out();
    }
}

TEST_F(EthSelfTest, CounterFileIsReadAsItsFirstWord)
{
    struct Case {
        const char *text;
        int value;
    };
    // Only the first word counts and text that is no number gives 0. The value wraps to 32 bits:
    // 4294967297 is 2^32 + 1 and gives 1; 3000000000 - 4294967296 gives -1294967296.
    const Case cases[] = {
        {"1000\n", 1000}, {"  42 17\n", 42},   {"junk\n", 0},
        {"", 0},          {"4294967297\n", 1}, {"3000000000\n", -1294967296},
    };
    for (const Case &c : cases) {
        set_counter(c.text);
        EXPECT_EQ(read_tx_packet(), c.value) << c.text;
    }
}

// Descriptors this process has open now.
int open_descriptors()
{
    // The count includes the directory's own descriptor and the "." and ".." entries, but that
    // offset is the same on each call, so comparing two counts still works.
    DIR *dir = ::opendir("/proc/self/fd");
    if (dir == nullptr)
        return -1;
    int n = 0;
    while (::readdir(dir) != nullptr)
        n++;
    ::closedir(dir);
    return n;
}

// Every way out of the test, each taken many times over: with no PC the test runs about every 4 s, so a
// socket left open on any one of them runs the daemon out of descriptors within days.
TEST_F(EthSelfTest, EveryResultIsReportedAndLeavesNoDescriptorBehind)
{
    struct Row {
        const char *name;
        // Runs after every reset of the run, so any change it makes lasts for that run only.
        std::function<void()> arrange; // runs before each test, on a fresh counter of 1000
        int result;
        std::string err;
        bool recovers;
    };
    const Row rows[] = {
        {.name = "socket refused",
         .arrange = [this] { fake_.inject(Call::Socket, {.error = EMFILE}); },
         .result = -1,
         .err = "socket: Too many open files\n",
         .recovers = false},
        {.name = "broadcast refused",
         .arrange = [this] { fake_.inject(Call::Setsockopt, {.error = EACCES}); },
         .result = -2,
         .err = "setsockopt (SO_BROADCAST): Permission denied\n",
         .recovers = false},
        {.name = "unconvertible destination",
         .arrange = [] { Paths.eth_test_address = "not an address"; },
         .result = -3,
         .err = "inet_aton() failed\n",
         .recovers = false},
        // Port 0 cannot be sent to: the system refuses at once and nothing leaves the machine.
        {.name = "send refused",
         .arrange = [] { Paths.eth_test_port = 0; },
         .result = -4,
         .err = "sendto(): Invalid argument\n",
         .recovers = false},
        {.name = "frozen counter", .arrange = [] {}, .result = -5, .err = "", .recovers = true},
        {.name = "interrupted send, then a moving counter",
         .arrange =
             [this] {
                 // The send is interrupted, yet with the counter moving over the sleep the result
                 // is 100, not -4.
                 fake_.inject(Call::Sendto, {.error = EINTR});
                 platform_.on_sleep = [this] { set_counter("1003\n"); };
             },
         .result = 100,
         .err = "",
         .recovers = false},
    };
    MyIp = 0x0A010203;
    // Two rows change the destination; the saved values are put back at the start of every run.
    const char *const address = Paths.eth_test_address;
    const unsigned short port = Paths.eth_test_port;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // ASSERT_GT catches the -1 returned when /proc/self/fd cannot be opened.
        const int before = open_descriptors();
        ASSERT_GT(before, 0);
        // A hundred runs, so one descriptor lost per run shows as a difference of 100.
        for (int run = 0; run < 100; run++) {
            Paths.eth_test_address = address;
            Paths.eth_test_port = port;
            platform_.on_sleep = nullptr;
            platform_.events.clear();
            fake_.clear_output();
            // Faults injected in the previous run must not reach this one.
            fake_.clear_faults();
            set_counter("1000\n");
            row.arrange();
            ASSERT_EQ(eth_tx_test(), row.result) << "run " << run;
            ASSERT_EQ(fake_.err(), row.err) << "run " << run;
            if (row.recovers) {
                expect_recovery(platform_.events);
            } else {
                ASSERT_EQ(fake_.out(), "") << "run " << run;
                // The moving-counter row sleeps once, so only the other failing rows must have
                // made no sleep or command at all.
                if (row.result != 100) {
                    ASSERT_TRUE(platform_.events.empty()) << "run " << run;
                }
            }
            (void)received();
        }
        // Same count after a hundred runs: this way out closed every descriptor it opened.
        EXPECT_EQ(open_descriptors(), before);
    }
}

} // namespace
