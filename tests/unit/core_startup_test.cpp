// Start-up against fake devices: the order and texts of its lines, the controller wait's cadence, and
// the first pass of the state machine.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "hub/app/app.h"
#include "hub/core/core.h"
#include "hub/core/version.h"
#include "hub/lifecycle/cpu_sm.h"
#include "hub/pc/pc.h"
#include "hub/report/pc_link.h"
#include "hub/report/report.h"
#include "hub/wire/bytes.h"
#include "hub/wire/pc_frame.h"
#include "support/fake_platform.h"
#include "support/free_port.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace {

// Start-up leaves its threads running for the rest of the process, so this binary binds one fake
// platform for good (no thread ever reaches the real system) and ends without running destructors.
FakePlatform *Fake = nullptr;
TempDir *Dir = nullptr;
FakeCan *Can = nullptr;
FakeDevice *Gpio = nullptr;

TEST(ControllerWait, AsksOnceASecondUntilTheStatusWordIsZero)
{
    struct Case {
        std::vector<std::int32_t> answers;
        std::string lines;
        bool waits; // says once, on standard error and the system log, that it waits
    };
    const Case cases[] = {
        {{0}, "Init SJA1000 = 0\n", false},
        // A normal start: the controller comes up within seconds, and nothing more is said.
        {{3, 1, 0}, "Init SJA1000 = 3\nInit SJA1000 = 1\nInit SJA1000 = 0\n", false},
        {{3, 1, 1, 1, 0},
         "Init SJA1000 = 3\nInit SJA1000 = 1\nInit SJA1000 = 1\nInit SJA1000 = 1\n"
         "Init SJA1000 = 0\n",
         false},
        // The fifth status that is not 0 says it, once however long the wait.
        {{3, 1, 1, 1, 1, 1, 1, 0},
         "Init SJA1000 = 3\nInit SJA1000 = 1\nInit SJA1000 = 1\nInit SJA1000 = 1\n"
         "Init SJA1000 = 1\nInit SJA1000 = 1\nInit SJA1000 = 1\nInit SJA1000 = 0\n",
         true},
    };
    for (const Case &c : cases) {
        FakePlatform fake;
        FakeCan can;
        bind_platform(&fake);
        fake.add_device("/dev/can", &can);
        Hub_Config = HubConfigDefaults;
        Hub_Config.verbose = 1;
        can.script_init_status(c.answers);
        wait_for_can_controller(fake.open("/dev/can", 0));
        bind_platform(Fake);
        EXPECT_EQ(fake.out(), c.lines);
        EXPECT_EQ(fake.sleeps(), std::vector<unsigned>(c.answers.size(), 1));
        EXPECT_EQ(can.init_requests(), static_cast<int>(c.answers.size()));
        const std::string waiting = c.waits ? "Waiting for the CAN controller\n" : "";
        EXPECT_EQ(fake.err(), waiting);
        const std::vector<std::string> records = fake.syslog();
        EXPECT_EQ(std::count(records.begin(), records.end(), "Waiting for the CAN controller\n"),
                  c.waits ? 1 : 0);
    }
    Hub_Config = HubConfigDefaults;
}

TEST(StartUp, LogsInOrderThenStartsThreadsAndLeavesInit)
{
    const int port = free_tcp_port();
    const std::string conf = "verbose = true\nsyslog = true\ncanDevice = \"/dev/can\"\n"
                             "gpioDevice = \"/dev/gpio\"\nserverPort = " +
                             std::to_string(port) + "\n";
    const std::string conf_path = Dir->write("hub.conf", conf);
    Paths.config_file = conf_path.c_str();
    Can->script_init_status({3, 1, 0});
    Hub_Config = HubConfigDefaults;

    hub_start();
    // The main thread's first pass.
    cpu_sm();

    EXPECT_EQ(Fake->log_ident(), "hub");
    const std::vector<std::string> lines = lines_of(Fake->out());
    // The settings as read, then the build's version, then the devices.
    const std::string version = std::string("hub ") + build_version();
    const std::vector<std::string> head = {
        version,           "Can fid = 100", "gpio fid = 101", "Init SJA1000 = 3", "Init SJA1000 = 1",
        "Init SJA1000 = 0"};
    ASSERT_GE(lines.size(), 18 + head.size());
    EXPECT_EQ(lines[0], "Configuration:");
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 18, lines.begin() + 18 + 6), head);
    const std::vector<unsigned> sleeps = Fake->sleeps();
    ASSERT_GE(sleeps.size(), 3u);
    EXPECT_EQ(std::vector<unsigned>(sleeps.begin(), sleeps.begin() + 3), std::vector<unsigned>(3, 1));

    // The CAN threads announce the descriptor they were given; the state machine then leaves INIT.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::vector<std::string> now;
    for (;;) {
        now = lines_of(Fake->out());
        const bool tx = std::find(now.begin(), now.end(), "Thread \"can_tx_thread\" fid = 100") != now.end();
        const bool rx = std::find(now.begin(), now.end(), "Thread \"can_rx_thread\" fid = 100") != now.end();
        if ((tx && rx) || std::chrono::steady_clock::now() > deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_NE(std::find(now.begin(), now.end(), "Thread \"can_tx_thread\" fid = 100"), now.end());
    EXPECT_NE(std::find(now.begin(), now.end(), "Thread \"can_rx_thread\" fid = 100"), now.end());
    const auto transition = std::find(now.begin(), now.end(), "CPU: INIT -> PRE_OP");
    ASSERT_NE(transition, now.end());
    EXPECT_GT(transition - now.begin(), 18 + 5);
    EXPECT_EQ(Cpu_data.state, CPU_PRE_OP);

    const std::vector<std::string> records = Fake->syslog();
    const auto init0 = std::find(records.begin(), records.end(), "Init SJA1000 = 0\n");
    ASSERT_NE(init0, records.end());
    EXPECT_EQ(*(init0 - 4), "Can fid = 100\n");
    EXPECT_EQ(*(init0 - 5), version + "\n");
    EXPECT_NE(std::find(records.begin(), records.end(), "CPU: INIT -> PRE_OP\n"), records.end());
}

// A daemon missing one of its threads would run on half deaf: a failed creation ends it, and its report
// carries the error, on the system log too when that is on.
TEST(StartUp, AFailedThreadCreationEndsTheDaemonWithItsReport)
{
    struct Case {
        unsigned skip; // threads created before the failing one
        bool syslog;
        const char *report;
    };
    const Case cases[] = {
        {0, false, "^pthread_create\\(tcp_server_thread\\): Resource temporarily unavailable\n$"},
        {1, false, "^pthread_create\\(can_tx_thread\\): Resource temporarily unavailable\n$"},
        {2, false, "^pthread_create\\(can_rx_thread\\): Resource temporarily unavailable\n$"},
        {3, false, "^pthread_create\\(gpio_thread\\): Resource temporarily unavailable\n$"},
        {0, true,
         "pthread_create\\(tcp_server_thread\\): Resource temporarily unavailable\n"
         "syslog: pthread_create\\(tcp_server_thread\\): Resource temporarily unavailable\n"},
        {3, true,
         "pthread_create\\(gpio_thread\\): Resource temporarily unavailable\n"
         "(.*\n)*syslog: pthread_create\\(gpio_thread\\): Resource temporarily unavailable\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.report);
        EXPECT_EXIT(
            {
                const std::string conf_path = Dir->write(
                    "hub.conf", std::string("canDevice = \"/dev/can\"\ngpioDevice = \"/dev/gpio\"\n") +
                                    (c.syslog ? "syslog = true\n" : "") +
                                    "serverPort = " + std::to_string(free_tcp_port()) + "\n");
                Paths.config_file = conf_path.c_str();
                Can->script_init_status({0});
                Fake->echo_stderr(true);
                Fake->echo_syslog(c.syslog);
                Fake->inject(Call::CreateThread, {.error = EAGAIN, .skip = c.skip});
                hub_start();
                std::this_thread::sleep_for(std::chrono::seconds(2));
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(1), c.report);
    }
}

// The PC-command guard (family 6) is in place before any thread runs, and a server thread that starts
// late (the CAN receive thread has handled a queued test selection by then) leaves the selection be.
TEST(StartUp, StartValuesAreWrittenBeforeAnyThreadAndALateServerKeepsASelection)
{
    EXPECT_EXIT(
        {
            const std::string conf_path =
                Dir->write("hub.conf", "canDevice = \"/dev/can\"\ngpioDevice = \"/dev/gpio\"\nserverPort = " +
                                           std::to_string(free_tcp_port()) + "\n");
            Paths.config_file = conf_path.c_str();
            Hub_Config = HubConfigDefaults;
            Can->script_init_status({0});
            // The server thread's creation reports success but runs nothing: it is started by hand.
            Fake->inject(Call::CreateThread, {.error = 0});
            hub_start();
            const std::uint16_t at_start = load_le16(G_HubToPc + hubpc::Family);
            const std::string name(reinterpret_cast<const char *>(G_HubToPc + hubpc::MachineName),
                                   hubpc::MachineNameLength);
            // Family 2, exam 5: a selection the CPU node queued while the daemon was down.
            const CanFrame selection = can_frame(0x181, {0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0x02});
            tcp_server_send_test_sel(&selection);
            const std::uint16_t selected = load_le16(G_HubToPc + hubpc::Family);
            std::thread([] { tcp_server_thread(nullptr); }).detach();
            // Its first act, before it wrote the start values there.
            (void)wait_until([] { return Fake->calls(Call::Socket) > 0; });
            const std::uint16_t after = load_le16(G_HubToPc + hubpc::Family);
            std::fprintf(stderr, "start %u name '%s' selected %u after late server %u\n", at_start,
                         name.c_str(), selected, after);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "^start 6 name '  MORVE8' selected 2 after late server 2\n$");
}

// A first start without settings, or without a CAN device, says so at once on standard error and the
// system log (settings that keep both quiet included), and that it waits, once, instead of waiting
// without a word; without a GPIO device it says thermal control is off.
TEST(FirstStart, SaysWhatIsMissingAtOnceAndThatItWaitsOnce)
{
    struct Case {
        const char *name;
        const char *settings; // null: no file
        const char *lines;
    };
    const Case cases[] = {
        {"no settings file", nullptr,
         "Settings file [^\n]*absent.conf: No such file or directory: every setting at its default\n"
         "Setting canDevice is not set: no CAN device, the CAN controller never answers\n"
         "Setting gpioDevice is not set: thermal control is off\n"
         "Waiting for the CAN controller\n"},
        {"no canDevice", "verbose = false\nsyslog = false\ngpioDevice = \"/dev/gpio\"\n",
         "Setting canDevice is not set: no CAN device, the CAN controller never answers\n"
         "Waiting for the CAN controller\n"},
        {"no gpioDevice", "canDevice = \"/dev/can\"\n",
         "Setting gpioDevice is not set: thermal control is off\n"
         "Waiting for the CAN controller\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both channels as one text: what standard error got, then every system log record.
        const std::string expected = std::string("^") + c.lines + "---\n" + c.lines + "$";
        EXPECT_EXIT(
            {
                const std::string conf_path =
                    c.settings != nullptr ? Dir->write("hub.conf", c.settings) : Dir->file("absent.conf");
                Paths.config_file = conf_path.c_str();
                Hub_Config = HubConfigDefaults;
                Can->script_init_status({3});
                Fake->clear_output();
                std::thread([] { hub_start(); }).detach();
                // Simulated seconds last a real millisecond: a few hundred rounds of the wait.
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                std::string seen = Fake->err() + "---\n";
                for (const std::string &record : Fake->syslog())
                    if (record.starts_with("Settings file") || record.starts_with("Setting ") ||
                        record.starts_with("Waiting"))
                        seen += record;
                std::fputs(seen.c_str(), stderr);
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(0), expected);
    }
}

} // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Fake = new FakePlatform;
    // Shared with the death tests' copies of this binary, which end without removing anything.
    Dir = new TempDir("HUB_TEST_STARTUP_DIR");
    Can = new FakeCan;
    Gpio = new FakeDevice;
    Fake->add_device("/dev/can", Can);
    Fake->add_device("/dev/gpio", Gpio);
    // Threads that sleep must not spin: a simulated second lasts a real millisecond.
    Fake->set_sleep_scale(0.001);
    // Nothing the daemon's threads do may leave this machine: self-test datagrams go to loopback and
    // every shell command is only recorded by the fake.
    static const std::string tx = Dir->write("tx_packets", "0\n");
    static const std::string log = Dir->file("temperature.log");
    static const std::string old_log = Dir->file("temperature.log.1");
    Paths.tx_packets = tx.c_str();
    Paths.temperature_log = log.c_str();
    Paths.temperature_old = old_log.c_str();
    Paths.eth_test_address = "127.0.0.1";
    Paths.eth_test_port = 9;
    Paths.mac_tool = "/nonexistent/mac";
    bind_platform(Fake);
    const int result = RUN_ALL_TESTS();
    std::fflush(stdout);
    // Threads of the last test may still run over the fake: the folder goes, the objects stay.
    std::error_code ignored;
    if (Dir->owner())
        std::filesystem::remove_all(std::filesystem::path(tx).parent_path(), ignored);
    _exit(result);
}
