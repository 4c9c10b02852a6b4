// The settings check: every problem of the file on standard error, the settings in force on standard
// output, exit status 1 on any problem, and nothing of the daemon started.
#include <gtest/gtest.h>

#include <string>

#include "hub/app/app.h"
#include "hub/core/core.h"
#include "support/fake_platform.h"
#include "support/temp_dir.h"

namespace {

// Builds the expected standard output: every setting at its default except the server port, CAN
// device, t_fan_in and PC addresses, which the cases vary; "(null)" is what is printed for a
// setting that was never set.
std::string in_force(const char *server_port, const char *can_device, const char *t_fan_in,
                     const char *pc_addresses = "(null)")
{
    return std::string("Settings in force:\n"
                       "verbose: false\nsyslog: true\nsimulator: false\ntemperature: false\n"
                       "display: false\ncanDevice: ") +
           can_device + "\ngpioDevice: (null)\nserverPort: " + server_port +
           "\nudpPort: 60001\npollButtonTime_usec: 200000\npollTime: 2\npollTime_calibration: 10\n"
           "timeOut: 4\nt_fan_in: " +
           t_fan_in + "\nt_fan_out: 30\nt_warning_in: 35\nt_warning_out: 33\npcAddresses: " + pc_addresses +
           "\n";
}

TEST(CheckSettings, PrintsEachProblemAndTheSettingsInForceAndFailsOnAnyProblem)
{
    struct Case {
        const char *name;
        const char *settings;
        int status;
        const char *problems;
        std::string out;
    };
    // Each case writes a whole settings file. In the second case both lines are refused and
    // reported, so t_fan_in stays at 32 and serverPort falls back to 60000, and the status is 1.
    // In the third, the printed pcAddresses keeps the word that was left out.
    const Case cases[] = {
        {"a clean file", "syslog = true\ncanDevice = \"/dev/can\"\nserverPort = 7\nt_fan_in = 40\n", 0, "",
         in_force("7", "/dev/can", "40")},
        {"a bad line and a number out of range",
         "syslog = true\nt_fan_in = 08\ncanDevice = \"/dev/can\"\nserverPort = 0\n", 1,
         "Setting line 2 ignored: invalid integer value for option 't_fan_in'\n"
         "Setting serverPort = 0 is outside 1..65535: using its default 60000\n",
         in_force("60000", "/dev/can", "32")},
        {"a word that is no address", "syslog = true\npcAddresses = \"10.0.0.1 pc7\"\n", 1,
         "Setting pcAddresses: pc7 is not an IPv4 address: left out\n",
         in_force("60000", "(null)", "32", "10.0.0.1 pc7")},
    };
    TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fake for each case, so the captured output, system log and call counts start
        // empty; the same file is overwritten each time.
        ScopedFakePlatform platform;
        const std::string path = dir.write("hub.conf", c.settings);
        EXPECT_EQ(hub_check_settings(path.c_str()), c.status);
        EXPECT_EQ(platform.fake.err(), c.problems);
        EXPECT_EQ(platform.fake.out(), c.out);
        // Not the daemon: no system log (even with `syslog`), no thread, no command.
        EXPECT_TRUE(platform.fake.syslog().empty());
        EXPECT_EQ(platform.fake.log_ident(), "");
        // The settings check must not start threads, so the count of thread creations stays at
        // zero.
        EXPECT_EQ(platform.fake.calls(Call::CreateThread), 0U);
        EXPECT_TRUE(platform.fake.commands().empty());
    }
    // The check loads the file into the global Hub_Config; resetting it keeps these values from
    // leaking into later tests.
    Hub_Config = HubConfigDefaults;
}

TEST(CheckSettings, AFileThatCannotBeReadIsAProblem)
{
    ScopedFakePlatform platform;
    TempDir dir;
    const std::string path = dir.file("absent.conf");
    EXPECT_EQ(hub_check_settings(path.c_str()), 1);
    // A missing file still counts as a problem: the error text comes from the system, and the
    // check goes on to print the defaults.
    EXPECT_EQ(platform.fake.err(),
              "Settings file " + path + ": No such file or directory: every setting at its default\n");
    EXPECT_TRUE(platform.fake.out().starts_with("Settings in force:\nverbose: false\n"));
    EXPECT_TRUE(platform.fake.syslog().empty());
    Hub_Config = HubConfigDefaults;
}

// Without a path it reads the board's settings file, the one the daemon reads.
TEST(CheckSettings, WithoutAPathReadsTheBoardsSettingsFile)
{
    ScopedFakePlatform platform;
    TempDir dir;
    const std::string path = dir.write("board.conf", "serverPort = 9\n");
    const char *const before = Paths.config_file;
    // The default path is swapped for the test file and put back right after the call.
    Paths.config_file = path.c_str();
    EXPECT_EQ(hub_check_settings(nullptr), 0);
    Paths.config_file = before;
    EXPECT_NE(platform.fake.out().find("serverPort: 9\n"), std::string::npos);
    Hub_Config = HubConfigDefaults;
}

} // namespace
