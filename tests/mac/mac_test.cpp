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

} // namespace
