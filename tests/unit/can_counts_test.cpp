// The CAN module's counts file as the receive thread looks at it: a line per count that grew, none for
// counts that stayed, a missing file, the first look or a look too soon.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "hub/can/can.h"
#include "hub/core/core.h"
#include "support/fake_platform.h"
#include "support/temp_dir.h"

namespace {

std::string counts_text(unsigned overrun, unsigned queue, unsigned extended, unsigned remote,
                        unsigned bus_off)
{
    return "rx_overrun " + std::to_string(overrun) + "\nrx_queue_full " + std::to_string(queue) +
           "\nextended_dropped " + std::to_string(extended) + "\nremote_dropped " + std::to_string(remote) +
           "\nbus_off " + std::to_string(bus_off) + "\n";
}

class CanCounts : public ::testing::Test {
  protected:
    void SetUp() override
    {
        saved_ = Paths;
        Hub_Config = HubConfigDefaults;
        Hub_Config.syslog = true;
        path_ = dir_.file("sjacan");
        Paths.can_counts = path_.c_str();
    }
    void TearDown() override
    {
        Paths = saved_;
        Hub_Config = HubConfigDefaults;
    }

    // Writes the file, lets `seconds` pass, looks, and gives what standard error got from that look.
    std::string look(const std::string &text, unsigned seconds)
    {
        if (!text.empty())
            dir_.write("sjacan", text);
        platform_.fake.sleep_seconds(seconds);
        platform_.fake.clear_output();
        watch_.check();
        return platform_.fake.err();
    }

    ScopedFakePlatform platform_;
    TempDir dir_;
    std::string path_;
    BoardPaths saved_{};
    CanCountsWatch watch_;
};

TEST_F(CanCounts, EachCountThatGrewGetsOneLineOnStandardErrorAndTheSystemLog)
{
    // What the module counted before the daemon looked is the kernel log's.
    EXPECT_EQ(look(counts_text(3, 1, 0, 0, 2), 0), "");
    EXPECT_EQ(look(counts_text(10, 1, 0, 0, 2), 5), "CAN: 7 frames lost by the controller (total 10)\n");
    EXPECT_EQ(platform_.fake.syslog(),
              std::vector<std::string>{"CAN: 7 frames lost by the controller (total 10)\n"});

    EXPECT_EQ(look(counts_text(10, 4, 1, 2, 3), 5), "CAN: 3 frames lost in the driver's queue (total 4)\n"
                                                    "CAN: 1 extended frames dropped (total 1)\n"
                                                    "CAN: 2 remote frames dropped (total 2)\n"
                                                    "CAN: 1 bus-off events (total 3)\n");
    // The module loaded again: its counts start from 0.
    EXPECT_EQ(look(counts_text(2, 4, 1, 2, 3), 5), "CAN: 2 frames lost by the controller (total 2)\n");
    // ... and when it lost nothing since, there is nothing to say.
    EXPECT_EQ(look(counts_text(0, 0, 0, 0, 0), 5), "");
}

TEST_F(CanCounts, NothingGrownMissingOrTooSoonSaysNothing)
{
    const struct {
        const char *what;
        std::string text; // "" keeps the file as it is
        unsigned seconds;
        bool remove;
    } cases[] = {
        {"unchanged", counts_text(3, 1, 0, 0, 2), 5, false},
        {"grown, but within the period", counts_text(9, 9, 9, 9, 9), 4, false},
        {"missing file", "", 60, true},
        {"back with the same counts", counts_text(3, 1, 0, 0, 2), 5, false},
        {"not counts at all", "garbage\n\nrx_overrun\n", 5, false},
        {"still the same counts", counts_text(3, 1, 0, 0, 2), 5, false},
    };
    EXPECT_EQ(look(counts_text(3, 1, 0, 0, 2), 0), "");
    for (const auto &c : cases) {
        if (c.remove)
            std::remove(path_.c_str());
        EXPECT_EQ(look(c.text, c.seconds), "") << c.what;
        EXPECT_TRUE(platform_.fake.syslog().empty()) << c.what;
    }
    // What grew within the period is said at the next look past it.
    EXPECT_EQ(look(counts_text(3, 2, 0, 0, 2), 1), "");
    EXPECT_EQ(look("", 4), "CAN: 1 frames lost in the driver's queue (total 2)\n");
}

} // namespace
