// Settings file: defaults, partial parses, the two-channel dump and its three differences.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hub/core/core.h"
#include "support/fake_platform.h"
#include "support/temp_dir.h"

namespace {

class Settings : public ::testing::Test {
  protected:
    void SetUp() override { Hub_Config = HubConfigDefaults; }
    void TearDown() override
    {
        Hub_Config = HubConfigDefaults;
        Paths.config_file = "/mnt/nand/conf/hub.conf";
    }
    void read(const std::string &content)
    {
        content_path_ = dir_.write("hub.conf", content);
        Paths.config_file = content_path_.c_str();
        hub_read_configuration();
    }
    void read_missing()
    {
        content_path_ = dir_.file("absent.conf");
        Paths.config_file = content_path_.c_str();
        hub_read_configuration();
    }

    ScopedFakePlatform platform_;
    TempDir dir_;
    std::string content_path_;
};

TEST_F(Settings, EmptyFileKeepsEveryDefaultAndSaysNothing)
{
    read("");
    const HubConfig &c = Hub_Config;
    EXPECT_EQ(c.verbose, 0);
    EXPECT_EQ(c.syslog, 0);
    EXPECT_EQ(c.simulator, 0);
    EXPECT_EQ(c.temperature, 0);
    EXPECT_EQ(c.display, 0);
    EXPECT_EQ(c.canDevice, nullptr);
    EXPECT_EQ(c.gpioDevice, nullptr);
    EXPECT_EQ(c.serverPort, 60000);
    EXPECT_EQ(c.udpPort, 60001);
    EXPECT_EQ(c.pollButtonTime_usec, 200000);
    EXPECT_EQ(c.pollTime, 2);
    EXPECT_EQ(c.pollTime_calibration, 10);
    EXPECT_EQ(c.timeOut, 4);
    EXPECT_EQ(c.t_fan_in, 32);
    EXPECT_EQ(c.t_fan_out, 30);
    EXPECT_EQ(c.t_warning_in, 35);
    EXPECT_EQ(c.t_warning_out, 33);
    EXPECT_EQ(platform_.fake.out(), "");
    EXPECT_TRUE(platform_.fake.syslog().empty());
}

TEST_F(Settings, MissingFileKeepsDefaultsSilently)
{
    read_missing();
    EXPECT_EQ(Hub_Config.serverPort, 60000);
    EXPECT_EQ(Hub_Config.canDevice, nullptr);
    EXPECT_EQ(platform_.fake.out(), "");
}

TEST_F(Settings, EveryKeyIsRead)
{
    read("verbose = false\nsyslog = false\nsimulator = true\ntemperature = true\ndisplay = true\n"
         "canDevice = \"/dev/can\"\ngpioDevice = \"/dev/gpio\"\nserverPort = 50000\nudpPort = 50001\n"
         "pollButtonTime_usec = 100000\npollTime = 3\npollTime_calibration = 9\ntimeOut = 1\n"
         "t_fan_in = 40\nt_fan_out = 20\nt_warning_in = 45\nt_warning_out = -5\n");
    const HubConfig &c = Hub_Config;
    EXPECT_EQ(c.simulator, 1);
    EXPECT_EQ(c.temperature, 1);
    EXPECT_EQ(c.display, 1);
    EXPECT_STREQ(c.canDevice, "/dev/can");
    EXPECT_STREQ(c.gpioDevice, "/dev/gpio");
    EXPECT_EQ(c.serverPort, 50000);
    EXPECT_EQ(c.udpPort, 50001);
    EXPECT_EQ(c.pollButtonTime_usec, 100000);
    EXPECT_EQ(c.pollTime, 3);
    EXPECT_EQ(c.pollTime_calibration, 9);
    EXPECT_EQ(c.timeOut, 1);
    EXPECT_EQ(c.t_fan_in, 40);
    EXPECT_EQ(c.t_fan_out, 20);
    EXPECT_EQ(c.t_warning_in, 45);
    EXPECT_EQ(c.t_warning_out, -5);
}

TEST_F(Settings, ParseStopsAtTheFirstFaultKeepingEarlierAssignments)
{
    struct Case {
        const char *content;
        std::int32_t verbose;
        std::int32_t server_port;
    };
    const Case cases[] = {
        {.content = "bogus = 1\nverbose = true\nserverPort = 1\n", .verbose = 0, .server_port = 60000},
        {.content = "verbose = true\nbogus = 1\nserverPort = 1\n", .verbose = 1, .server_port = 60000},
        {.content = "verbose = true\nserverPort = notanumber\n", .verbose = 1, .server_port = 60000},
        {.content = "serverPort = 7\nverbose = maybe\n", .verbose = 0, .server_port = 7},
        {.content = "verbose = true\nserverPort = 7\nverbose = false\n", .verbose = 0, .server_port = 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.content);
        Hub_Config = HubConfigDefaults;
        platform_.fake.clear_output();
        read(c.content);
        EXPECT_EQ(Hub_Config.verbose, c.verbose);
        EXPECT_EQ(Hub_Config.serverPort, c.server_port);
        EXPECT_EQ(Hub_Config.pollTime, 2);
    }
}

TEST_F(Settings, RepeatedStringKeyKeepsTheLastValue)
{
    read("canDevice = \"/dev/a\"\ncanDevice = \"/dev/b\"\n");
    EXPECT_STREQ(Hub_Config.canDevice, "/dev/b");
}

TEST_F(Settings, DumpOnStandardOutputHasItsOwnSpellings)
{
    read("verbose = true\nt_fan_in = 40\n");
    EXPECT_EQ(platform_.fake.out(), "Configuration:\n"
                                    "verbose: true\n"
                                    "syslog: false\n"
                                    "simulator: false\n"
                                    "temperature: false\n"
                                    "display: false\n"
                                    "canDevice: (null)\n"
                                    "gpioDevice: (null)\n"
                                    "serverPort: 60000\n"
                                    "udpPort: 60001\n"
                                    "pollButtonTime_usec: 200000\n"
                                    "pollTime: 2\n"
                                    "pollTime_calibration: 10\n"
                                    "timeOut: 4\n"
                                    "t_fan_in40\n"
                                    "t_fan_out: 30\n"
                                    "t_warning_in : 35\n"
                                    "t_warning_out: 33\n");
    EXPECT_TRUE(platform_.fake.syslog().empty());
}

TEST_F(Settings, DumpOnSyslogIsOneRecordPerSetting)
{
    read("syslog = true\ncanDevice = \"/dev/can\"\nt_fan_in = 40\n");
    const std::vector<std::string> expected = {
        "Configuration:\n",
        "verbose: false\n",
        "syslog: true\n",
        "simulator: false\n",
        "temperature: false\n",
        "display: false\n",
        "canDevice: /dev/can\n",
        "gpioDevice: (null)\n",
        "serverPort: 60000\n",
        "udpPort: 60001\n",
        "pollButtonTime_usec: 200000\n",
        "pollTime: 2\n",
        "pollTime_calibration: 10\n",
        "timeOut: 4\n",
        "t_fan_in: 40\n",
        "t_fan_out: 30\n",
        "t_warning_in: 35\n",
        "t_warning_out: 33\n",
    };
    EXPECT_EQ(platform_.fake.syslog(), expected);
    EXPECT_EQ(platform_.fake.out(), "");
}

// Each number at its bounds: a bound itself is kept silently; one beyond it gives the default and one
// line, on standard error and (with `syslog`) on the system log before the dump, naming the key, the
// value read and the default. The dump shows the value in force.
TEST_F(Settings, NumbersOutsideTheirRangeFallBackToTheirDefault)
{
    struct Case {
        const char *key;
        std::int32_t HubConfig::*field;
        long min;
        long max;
        std::int32_t default_value;
    };
    const Case cases[] = {
        {.key = "serverPort",
         .field = &HubConfig::serverPort,
         .min = 1,
         .max = 65535,
         .default_value = 60000},
        {.key = "udpPort", .field = &HubConfig::udpPort, .min = 1, .max = 65535, .default_value = 60001},
        {.key = "pollButtonTime_usec",
         .field = &HubConfig::pollButtonTime_usec,
         .min = 1,
         .max = 999999,
         .default_value = 200000},
        {.key = "pollTime", .field = &HubConfig::pollTime, .min = 1, .max = 86400, .default_value = 2},
        {.key = "pollTime_calibration",
         .field = &HubConfig::pollTime_calibration,
         .min = 1,
         .max = 86400,
         .default_value = 10},
        {.key = "timeOut", .field = &HubConfig::timeOut, .min = 0, .max = 86400, .default_value = 4},
        {.key = "t_fan_in", .field = &HubConfig::t_fan_in, .min = -128, .max = 127, .default_value = 32},
        {.key = "t_fan_out", .field = &HubConfig::t_fan_out, .min = -128, .max = 127, .default_value = 30},
        {.key = "t_warning_in",
         .field = &HubConfig::t_warning_in,
         .min = -128,
         .max = 127,
         .default_value = 35},
        {.key = "t_warning_out",
         .field = &HubConfig::t_warning_out,
         .min = -128,
         .max = 127,
         .default_value = 33},
    };
    for (const Case &c : cases) {
        for (const long value : {c.min, c.max, c.min - 1, c.max + 1}) {
            const std::string assignment = std::string(c.key) + " = " + std::to_string(value);
            SCOPED_TRACE(assignment);
            Hub_Config = HubConfigDefaults;
            platform_.fake.clear_output();
            read("syslog = true\n" + assignment + "\n");
            const bool inside = value >= c.min && value <= c.max;
            const std::int32_t in_force = inside ? static_cast<std::int32_t>(value) : c.default_value;
            EXPECT_EQ(Hub_Config.*c.field, in_force);
            const std::string line = inside ? ""
                                            : assignment + " is outside " + std::to_string(c.min) + ".." +
                                                  std::to_string(c.max) + ": using its default " +
                                                  std::to_string(c.default_value) + "\n";
            EXPECT_EQ(platform_.fake.err(), line.empty() ? "" : "Setting " + line);
            const std::vector<std::string> records = platform_.fake.syslog();
            ASSERT_FALSE(records.empty());
            EXPECT_EQ(records.front(), inside ? "Configuration:\n" : "Setting " + line);
            EXPECT_NE(std::find(records.begin(), records.end(),
                                std::string(c.key) + ": " + std::to_string(in_force) + "\n"),
                      records.end());
        }
    }
}

// A number beyond 32 bits is out of every range: the default, never its low 32 bits (a 32-bit long
// cannot even hold it, so what the line quotes depends on the target).
TEST_F(Settings, NumberBeyond32BitsFallsBackToTheDefault)
{
    read("serverPort = 4295027296\n"); // 2^32 + 60000: its low 32 bits would look valid
    EXPECT_EQ(Hub_Config.serverPort, 60000);
}

} // namespace
