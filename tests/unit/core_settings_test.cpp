// Settings file: defaults, partial parses, the two-channel dump and its three differences.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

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

// Without a file nothing can be read, not even `syslog`: the line goes to both channels regardless.
TEST_F(Settings, MissingFileKeepsDefaultsAndSaysSoOnBothChannels)
{
    read_missing();
    EXPECT_EQ(Hub_Config.serverPort, 60000);
    EXPECT_EQ(Hub_Config.canDevice, nullptr);
    EXPECT_EQ(platform_.fake.out(), "");
    const std::string line =
        "Settings file " + content_path_ + ": No such file or directory: every setting at its default\n";
    EXPECT_EQ(platform_.fake.err(), line);
    const std::vector<std::string> records = platform_.fake.syslog();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.front(), line);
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

// A bad line costs that line alone: its key keeps what it had, the good line after it is read, and the
// line is reported with its number on standard error and (with `syslog`) the system log. The line
// before each case sets serverPort, which the bad line must not undo either.
TEST_F(Settings, BadLineCostsThatLineAloneAndIsReportedWithItsNumber)
{
    struct Case {
        const char *bad;
        const char *why;
    };
    const Case cases[] = {
        {.bad = "bogus = 1", .why = "no such option 'bogus'"},
        {.bad = "t_fan_in = 08", .why = "invalid integer value for option 't_fan_in'"},
        {.bad = "serverPort = notanumber", .why = "invalid integer value for option 'serverPort'"},
        {.bad = "serverPort = 1 x", .why = "no such option 'x'"},
        {.bad = "display = maybe", .why = "invalid boolean value for option 'display'"},
        {.bad = "gpioDevice = \"/dev/gpio", .why = "closing quote missing"},
        {.bad = "gpioDevice = '/dev/gpio", .why = "closing quote missing"},
        {.bad = "gpioDevice = /dev/gpio\"", .why = "closing quote missing"},
        {.bad = "t_fan_in 40", .why = "missing equal sign after option 't_fan_in'"},
        {.bad = "t_fan_in = {", .why = "unexpected token '{'"},
        {.bad = "t_fan_in =", .why = "premature end of file"},
        {.bad = "t_fan_in += 3", .why = "attempt to append to non-list option 't_fan_in'"},
        {.bad = "/* never closed", .why = "comment not closed"},
    };
    for (const Case &c : cases) {
        // Twice in the file: the scanner must come out of the first one ready for the rest.
        const std::string content = std::string("syslog = true\nserverPort = 7\n") + c.bad +
                                    "\ncanDevice = \"/dev/can\"\n" + c.bad + "\npollTime = 9\n";
        SCOPED_TRACE(content);
        Hub_Config = HubConfigDefaults;
        platform_.fake.clear_output();
        read(content);
        EXPECT_EQ(Hub_Config.serverPort, 7);
        EXPECT_EQ(Hub_Config.t_fan_in, 32);
        EXPECT_EQ(Hub_Config.display, 0);
        EXPECT_EQ(Hub_Config.gpioDevice, nullptr);
        // A comment never closed swallows the rest of the file, as it would in any reader.
        const bool swallows = std::string(c.bad).starts_with("/*");
        if (swallows) {
            EXPECT_EQ(Hub_Config.canDevice, nullptr);
        } else {
            EXPECT_STREQ(Hub_Config.canDevice, "/dev/can");
        }
        EXPECT_EQ(Hub_Config.pollTime, swallows ? 2 : 9);
        const std::string line3 = std::string("Setting line 3 ignored: ") + c.why + "\n";
        const std::string line5 = std::string("Setting line 5 ignored: ") + c.why + "\n";
        const std::string expected = swallows ? line3 : line3 + line5;
        EXPECT_EQ(platform_.fake.err(), expected);
        const std::vector<std::string> records = platform_.fake.syslog();
        ASSERT_GE(records.size(), 2U);
        EXPECT_EQ(records[0], line3);
        if (!swallows) {
            EXPECT_EQ(records[1], line5);
        }
    }
}

// The statements that run over lines or share one stay whole, and comments of every kind are skipped.
TEST_F(Settings, StatementsOverSeveralLinesAndCommentsReadWhole)
{
    read("pcAddresses = \"192.168.2.10\n  192.168.2.11\"\n"
         "/* t_fan_in = 40\n   t_fan_out = 10 */\n"
         "# t_fan_out = 11\n// t_fan_out = 12\n"
         "pollTime = 3 pollTime_calibration = 4 # and a comment\n"
         "canDevice = \"/dev/c\\\"an\"\n");
    EXPECT_STREQ(Hub_Config.pcAddresses, "192.168.2.10\n  192.168.2.11");
    EXPECT_EQ(Hub_Config.t_fan_in, 32);
    EXPECT_EQ(Hub_Config.t_fan_out, 30);
    EXPECT_EQ(Hub_Config.pollTime, 3);
    EXPECT_EQ(Hub_Config.pollTime_calibration, 4);
    EXPECT_STREQ(Hub_Config.canDevice, "/dev/c\"an");
    EXPECT_EQ(platform_.fake.err(), "");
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
        // A floor of 10 ms: shorter keep-alives busy the board's one core and drop a PC in moments.
        {.key = "pollButtonTime_usec",
         .field = &HubConfig::pollButtonTime_usec,
         .min = 10000,
         .max = 999999,
         .default_value = 200000},
        {.key = "pollTime", .field = &HubConfig::pollTime, .min = 1, .max = 86400, .default_value = 2},
        {.key = "pollTime_calibration",
         .field = &HubConfig::pollTime_calibration,
         .min = 1,
         .max = 86400,
         .default_value = 10},
        // The watchdog counts missed intervals in 16 bits: a larger timeOut would never drop a PC.
        {.key = "timeOut", .field = &HubConfig::timeOut, .min = 0, .max = 65534, .default_value = 4},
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

// A number too wide for a long (32 bits on the board, 64 here) is outside its range like any other:
// the default with its line, and the parse goes on, so the keys after it are read. The same file gives
// the same settings and the same line on every target.
TEST_F(Settings, NumberTooWideForALongFallsBackToItsDefaultAndTheParseGoesOn)
{
    struct Case {
        const char *assigned;
        const char *quoted; // in the line
    };
    const Case cases[] = {
        {.assigned = "4294967296", .quoted = "4294967296"},
        {.assigned = "4295027296", .quoted = "4295027296"},
        {.assigned = "-2147483649", .quoted = "-2147483649"},
        {.assigned = "99999999999999999999999", .quoted = "99999999999999999999999"},
        {.assigned = "\"\n -99999999999999999999999\"", .quoted = "-99999999999999999999999"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.assigned);
        const char *const value = c.quoted;
        Hub_Config = HubConfigDefaults;
        platform_.fake.clear_output();
        read(std::string("syslog = true\nserverPort = ") + c.assigned + "\ncanDevice = \"/dev/can\"\n");
        EXPECT_EQ(Hub_Config.serverPort, 60000);
        EXPECT_STREQ(Hub_Config.canDevice, "/dev/can");
        const std::string line =
            std::string("Setting serverPort = ") + value + " is outside 1..65535: using its default 60000\n";
        EXPECT_EQ(platform_.fake.err(), line);
        const std::vector<std::string> records = platform_.fake.syslog();
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(records.front(), line);
    }
}

// The example file shows every key at its default (a string, which has none, as a comment): read as it
// is, it gives exactly the defaults without a word; read with one more line, that line is read too, so
// the parse went through the whole file.
TEST_F(Settings, ExampleFileReadsBackToExactlyTheDefaults)
{
    const std::string example = TempDir::read(HUB_EXAMPLE_SETTINGS);
    ASSERT_FALSE(example.empty());
    for (const Setting &s : hub_settings()) {
        const std::string shown =
            (s.kind == SettingKind::Text || s.kind == SettingKind::Addresses ? "\n#" : "\n") +
            std::string(s.key) + " = ";
        EXPECT_NE(example.find(shown), std::string::npos) << s.key << " is not in the example";
    }

    read(example);
    for (const Setting &s : hub_settings()) {
        if (s.number != nullptr)
            EXPECT_EQ(Hub_Config.*s.number, HubConfigDefaults.*s.number) << s.key;
        else
            EXPECT_EQ(Hub_Config.*s.text, nullptr) << s.key;
    }
    EXPECT_EQ(platform_.fake.err(), "");
    EXPECT_EQ(platform_.fake.out(), "");
    EXPECT_TRUE(platform_.fake.syslog().empty());

    read(example + "syslog = true\n");
    EXPECT_EQ(Hub_Config.syslog, 1);
}

std::uint32_t ipv4(const char *dotted)
{
    struct in_addr a = {};
    EXPECT_EQ(inet_pton(AF_INET, dotted, &a), 1) << dotted;
    return a.s_addr;
}

// The PC addresses: words separated by white space or commas; unset or without a word, any host; a word
// that is no address is named in a line and matches nobody, so a list of typos lets no PC in. Set, it
// has its line in the dump; unset, the dump is the board's own.
TEST_F(Settings, PcAddressesNameTheHostsThatMayBeThePc)
{
    struct Case {
        const char *assignment;
        std::vector<const char *> allowed;
        std::vector<const char *> refused;
        const char *lines;
    };
    const Case cases[] = {
        {.assignment = "", .allowed = {"192.168.2.10", "10.1.2.3"}, .refused = {}, .lines = ""},
        {.assignment = "pcAddresses = \"\"", .allowed = {"10.1.2.3"}, .refused = {}, .lines = ""},
        {.assignment = "pcAddresses = \" , \"", .allowed = {"10.1.2.3"}, .refused = {}, .lines = ""},
        {.assignment = "pcAddresses = \"192.168.2.10\"",
         .allowed = {"192.168.2.10"},
         .refused = {"192.168.2.11", "10.168.2.192", "0.0.0.0"},
         .lines = ""},
        {.assignment = "pcAddresses = \"192.168.2.10,10.0.0.7\t 127.0.0.2\n10.0.0.8\"",
         .allowed = {"192.168.2.10", "10.0.0.7", "127.0.0.2", "10.0.0.8"},
         .refused = {"127.0.0.1"},
         .lines = ""},
        {.assignment = "pcAddresses = \"192.168.2.300 pc.local 192.168.2.10 10.1\"",
         .allowed = {"192.168.2.10"},
         .refused = {"192.168.2.44", "10.0.0.1"},
         .lines = "Setting pcAddresses: 192.168.2.300 is not an IPv4 address: left out\n"
                  "Setting pcAddresses: pc.local is not an IPv4 address: left out\n"
                  "Setting pcAddresses: 10.1 is not an IPv4 address: left out\n"},
        {.assignment = "pcAddresses = \"192.168.2.300\"",
         .allowed = {},
         .refused = {"192.168.2.44", "192.168.2.30"},
         .lines = "Setting pcAddresses: 192.168.2.300 is not an IPv4 address: left out\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.assignment);
        Hub_Config = HubConfigDefaults;
        platform_.fake.clear_output();
        read(std::string("verbose = true\n") + c.assignment + "\n");
        for (const char *a : c.allowed)
            EXPECT_TRUE(pc_address_allowed(ipv4(a))) << a;
        for (const char *a : c.refused)
            EXPECT_FALSE(pc_address_allowed(ipv4(a))) << a;
        EXPECT_EQ(platform_.fake.err(), c.lines);
        const std::string out = platform_.fake.out();
        const std::size_t line = out.find("pcAddresses: ");
        if (Hub_Config.pcAddresses == nullptr) {
            EXPECT_EQ(line, std::string::npos);
        } else {
            EXPECT_EQ(out.substr(line), "pcAddresses: " + std::string(Hub_Config.pcAddresses) + "\n")
                << "the last line of the dump";
        }
    }
}

} // namespace
