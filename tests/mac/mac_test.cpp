// The MAC address tool: byte order of the address, the two channels, the commands with their sleeps,
// and the bounded wait for a failing device.
#include <gtest/gtest.h>

#include "mac/mac.h"
#include "support/fake_gpio.h"
#include "support/fake_platform.h"

namespace {

const std::string Banner = "\n" + std::string(69, '@') + "\n\n";

class MacTool : public ::testing::Test {
  protected:
    void SetUp() override { platform_.fake.add_device("/dev/gpio", &gpio_); }

    ScopedFakePlatform platform_;
    FakeGpio gpio_;
};

TEST_F(MacTool, AppliesTheAddressLastOctetFirstAsDelivered)
{
    gpio_.set_mac({0x66, 0x55, 0x44, 0x33, 0x22, 0x11});
    EXPECT_EQ(mac_run("/dev/gpio"), 0);

    const std::string address = "The Mac Address of this board is: 11:22:33:44:55:66\n";
    EXPECT_EQ(platform_.fake.out(), Banner + address + Banner);
    EXPECT_EQ(platform_.fake.syslog(), (std::vector<std::string>{Banner, address, Banner}));
    EXPECT_EQ(platform_.fake.log_ident(), "mac");
    EXPECT_EQ(platform_.fake.commands(),
              (std::vector<std::string>{"ifconfig eth0 down\n", "ifconfig eth0 hw ether 11:22:33:44:55:66\n",
                                        "ifconfig eth0 up\n"}));
    EXPECT_EQ(platform_.fake.sleeps(), (std::vector<unsigned>{1, 1, 1}));
    EXPECT_EQ(platform_.fake.err(), "");
}

TEST_F(MacTool, WritesEveryOctetAsTwoLowerCaseDigits)
{
    gpio_.set_mac({0x0f, 0xab, 0x00, 0x01, 0xfe, 0xa0});
    EXPECT_EQ(mac_run("/dev/gpio"), 0);
    EXPECT_EQ(platform_.fake.commands().at(1), "ifconfig eth0 hw ether a0:fe:01:00:ab:0f\n");
}

TEST_F(MacTool, RetriesAFailingDeviceOnceASecond)
{
    gpio_.set_mac({1, 2, 3, 4, 5, 6}, 3);
    EXPECT_EQ(mac_run("/dev/gpio"), 0);
    EXPECT_EQ(gpio_.mac_requests(), 4);
    const std::string errors = "MAC: ioctl Error\nMAC: ioctl Error\nMAC: ioctl Error\n";
    EXPECT_EQ(platform_.fake.out().substr(0, errors.size()), errors);
    const auto records = platform_.fake.syslog();
    ASSERT_EQ(records.size(), 6u);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(records[static_cast<std::size_t>(i)], "MAC: ioctl Error\n");
    // One second after each failure, then the three command sleeps.
    EXPECT_EQ(platform_.fake.sleeps(), std::vector<unsigned>(6, 1));
}

TEST_F(MacTool, GivesUpAfterTenFailedAttempts)
{
    gpio_.set_mac({1, 2, 3, 4, 5, 6}, 1000);
    EXPECT_EQ(mac_run("/dev/gpio"), 1);
    EXPECT_EQ(gpio_.mac_requests(), 10);
    EXPECT_EQ(lines_of(platform_.fake.out()), std::vector<std::string>(10, "MAC: ioctl Error"));
    EXPECT_EQ(platform_.fake.syslog().size(), 10u);
    EXPECT_EQ(platform_.fake.sleeps(), std::vector<unsigned>(9, 1));
    EXPECT_TRUE(platform_.fake.commands().empty());
}

TEST_F(MacTool, MissingDeviceIsRetriedLikeAFailingOne)
{
    EXPECT_EQ(mac_run("/dev/absent"), 1);
    EXPECT_EQ(lines_of(platform_.fake.out()).size(), 10u);
    EXPECT_TRUE(platform_.fake.commands().empty());
}

// Only a bare `mac` touches anything: help, the version and a refused command line open no device,
// write no system log and run no ifconfig (taking eth0 down drops the PC's link).
TEST_F(MacTool, CommandLinesOtherThanNoneTouchNothing)
{
    struct Case {
        std::vector<std::string> words;
        int status;
        const char *out;
        const char *err;
    } cases[] = {
        {{"--help"}, 0, "usage: mac [--help | --version]\n", ""},
        {{"-h"}, 0, "usage: mac [--help | --version]\n", ""},
        {{"--version"}, 0, "mac 5", ""},
        {{"--verbose"}, 2, "", "mac: unknown option: --verbose\nusage: mac [--help | --version]\n"},
        {{"-x"}, 2, "", "mac: unknown option: -x\nusage: mac [--help | --version]\n"},
        {{"eth1"}, 2, "", "mac: unexpected argument: eth1\nusage: mac [--help | --version]\n"},
        {{"--help", "eth1"}, 2, "", "mac: one option at a time: eth1\nusage: mac [--help | --version]\n"},
    };
    gpio_.set_mac({1, 2, 3, 4, 5, 6});
    for (const auto &c : cases) {
        SCOPED_TRACE(c.words.at(0));
        // Built in place: g++ 12 sees a null pointer in an insert at the front under the thread
        // sanitizer (-Wnull-dereference), where there is none.
        std::vector<std::string> words;
        words.reserve(c.words.size() + 1);
        words.emplace_back("mac");
        for (const std::string &w : c.words)
            words.push_back(w);
        std::vector<char *> argv;
        argv.reserve(words.size() + 1);
        for (auto &w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        ScopedFakePlatform platform;
        FakeGpio gpio;
        gpio.set_mac({1, 2, 3, 4, 5, 6});
        platform.fake.add_device("/dev/gpio", &gpio);
        EXPECT_EQ(mac_main(static_cast<int>(words.size()), argv.data(), "/dev/gpio"), c.status);
        // The help and the version begin as given; a refusal is exactly its two lines.
        EXPECT_EQ(platform.fake.out().substr(0, std::string(c.out).size()), c.out);
        EXPECT_EQ(c.status == 2 ? platform.fake.out() : "", "");
        EXPECT_EQ(platform.fake.err(), c.err);
        EXPECT_EQ(gpio.mac_requests(), 0);
        EXPECT_TRUE(platform.fake.commands().empty());
        EXPECT_TRUE(platform.fake.syslog().empty());
        EXPECT_TRUE(platform.fake.sleeps().empty());
    }
    // And no arguments at all is the tool.
    bind_platform(&platform_.fake);
    char name[] = "mac";
    char *argv[] = {name, nullptr};
    EXPECT_EQ(mac_main(1, argv, "/dev/gpio"), 0);
    EXPECT_EQ(platform_.fake.commands().size(), 3u);
}

} // namespace
