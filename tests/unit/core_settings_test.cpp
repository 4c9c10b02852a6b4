// Settings file: defaults, partial parses, the two-channel dump and its three differences.
#include <gtest/gtest.h>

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
        {"bogus = 1\nverbose = true\nserverPort = 1\n", 0, 60000},
        {"verbose = true\nbogus = 1\nserverPort = 1\n", 1, 60000},
        {"verbose = true\nserverPort = notanumber\n", 1, 60000},
        {"serverPort = 7\nverbose = maybe\n", 0, 7},
        {"verbose = true\nserverPort = 7\nverbose = false\n", 0, 7},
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

} // namespace
