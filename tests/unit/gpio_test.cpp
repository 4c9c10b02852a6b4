// Board I/O: the line operations, the temperature cadence and log, fan and warning hysteresis, and the
// GPIO thread's start and passes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>

#include "hub/can/can.h"
#include "hub/core/core.h"
#include "hub/gpio/gpio.h"
#include "hub/lifecycle/cpu_sm.h"
#include "hub/pc/pc.h"
#include "hub/report/pc_link.h"
#include "support/fake_gpio.h"
#include "support/fake_platform.h"
#include "support/temp_dir.h"

namespace {

using Line = FakeGpio::LineRequest;

// Whole content of a file; empty when it cannot be read.
std::string file_text(const std::string &path)
{
    // Read in binary chunks; a file that cannot be opened gives an empty string, just like an
    // empty file.
    std::string text;
    if (std::FILE *f = std::fopen(path.c_str(), "rb")) {
        char buf[4096];
        std::size_t n = 0;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            text.append(buf, n);
        std::fclose(f);
    }
    return text;
}

// Points the daemon's globals at a fake GPIO device and temporary log paths, with a fixed clock,
// so each step can be driven by hand.
class Gpio : public ::testing::Test {
  protected:
    void SetUp() override
    {
        Hub_Config = HubConfigDefaults;
        // Both channels on, so every message shows in out() and in syslog().
        Hub_Config.verbose = 1;
        Hub_Config.syslog = 1;
        // Fan, warning and the cadence counter start from zero, so the first reading comes at the
        // eleventh call.
        TFan = 0;
        temperature_read = 0;
        Cpu_data.tempWarning = 0;
        // Equal read and write indexes mean an empty transmit queue.
        CanTxBufId = 0;
        CanTxBufIdTx = 0;
        log_path_ = dir_.file("temperature.log");
        old_path_ = dir_.file("temperature.log.1");
        Paths.temperature_log = log_path_.c_str();
        Paths.temperature_old = old_path_.c_str();
        // Opening through the fake gives a descriptor wired to gpio_; FidGpio keeps the address of
        // fd_, which lives as long as the fixture.
        platform_.fake.add_device("/dev/gpio", &gpio_);
        fd_ = platform_.fake.open("/dev/gpio", 0);
        FidGpio = &fd_;
        // 1700000000 s and 250000 µs; the log's lines show only the seconds.
        platform_.fake.set_time({1700000000, 250000});
    }
    void TearDown() override
    {
        Paths.temperature_log = "/dev/shm/temperature.log";
        Paths.temperature_old = "/dev/shm/temperature.log.1";
        FidGpio = nullptr;
        Hub_Config = HubConfigDefaults;
        // The thread tests leave it at ThreadStop; the next test must start with the thread
        // allowed to run.
        GpioThStatus = ThreadRun;
    }

    // One whole cycle of the temperature step: ten passes without a reading, then the reading.
    void cycle(std::uint8_t half_degrees, int result = 0)
    {
        // result is what the device returns for the reading; -1 makes it fail.
        gpio_.set_temperature(half_degrees, result);
        for (int i = 0; i < 11; i++)
            readTemperature(&fd_);
    }
    std::vector<CanFrame> queued() const
    {
        std::vector<CanFrame> frames;
        // From the read index to the write index, wrapping at CanTxSlots: with CanTxBufIdTx at
        // CanTxSlots - 1 and CanTxBufId at 1 it yields two frames.
        for (std::uint32_t i = CanTxBufIdTx; i != CanTxBufId; i = (i + 1) % CanTxSlots)
            frames.push_back(CanTxBuf[i]);
        return frames;
    }
    std::string log_text() const { return file_text(log_path_); }

    ScopedFakePlatform platform_;
    FakeGpio gpio_;
    TempDir dir_;
    std::string log_path_;
    std::string old_path_;
    int fd_ = -1;
};

TEST_F(Gpio, LineOperationsLogAndDriveTheirMasks)
{
    struct Case {
        int (*op)(int);
        int state;
        const char *text;
        Line request;
    };
    const Case cases[] = {
        {.op = fanEnableIo, .state = 1, .text = "fanEnableIo SET\n", .request = {GPIO_SET_BITS, 0x00200000}},
        {.op = fanEnableIo,
         .state = 0,
         .text = "fanEnableIo RESET\n",
         .request = {GPIO_RESET_BITS, 0x00200000}},
        {.op = fanEnableIo,
         .state = 2,
         .text = "fanEnableIo RESET\n",
         .request = {GPIO_RESET_BITS, 0x00200000}},
        {.op = sensorReadyPanIo,
         .state = 1,
         .text = "sensorReadyPanIo SET\n",
         .request = {GPIO_SET_BITS, 0x00000040}},
        {.op = sensorReadyPanIo,
         .state = 0,
         .text = "sensorReadyPanIo RESET\n",
         .request = {GPIO_RESET_BITS, 0x00000040}},
    };
    for (const Case &c : cases) {
        // A fresh device per case, so line_requests holds only this case's call.
        FakeGpio device;
        platform_.fake.add_device("/dev/gpio", &device);
        int fd = platform_.fake.open("/dev/gpio", 0);
        // Points at the loop's local descriptor; it is used only inside this iteration, and
        // TearDown clears FidGpio.
        FidGpio = &fd;
        platform_.fake.clear_output();
        EXPECT_EQ(c.op(c.state), 0);
        EXPECT_EQ(platform_.fake.out(), c.text);
        EXPECT_EQ(platform_.fake.syslog(), std::vector<std::string>{c.text});
        EXPECT_EQ(device.line_requests(), std::vector<Line>{c.request}) << c.text;
    }
}

TEST_F(Gpio, LineOperationsStayQuietWithBothChannelsOff)
{
    Hub_Config.verbose = 0;
    Hub_Config.syslog = 0;
    // With both channels off the line is still driven; only the message is left out.
    fanEnableIo(1);
    EXPECT_EQ(platform_.fake.out(), "");
    EXPECT_TRUE(platform_.fake.syslog().empty());
    EXPECT_EQ(gpio_.line_requests().size(), 1u);
}

TEST_F(Gpio, SensorPowerWritesOnlyWhenTheLinesAreWrong)
{
    struct Case {
        std::uint32_t before; // word 1 as read
        bool written;
        std::uint32_t after; // word 1 as written back
    };
    // Bit 31 is the line that must be up and bit 30 the one that must be down; the other bits go
    // back as read. 0xBFFFFFFF already has 31 up and 30 down, so nothing is written.
    const Case cases[] = {
        // off: switched on, the other line cleared
        {.before = 0x00000000, .written = true, .after = 0x80000000},
        // off with bit 30 up: both corrected, other bits kept
        {.before = 0x40000005, .written = true, .after = 0x80000005},
        // on, bit 30 up: only bit 30 cleared
        {.before = 0xC0000005, .written = true, .after = 0x80000005},
        // already right: nothing written
        {.before = 0x80000005, .written = false, .after = 0},
        {.before = 0xBFFFFFFF, .written = false, .after = 0},
    };
    for (const Case &c : cases) {
        FakeGpio device;
        // The first word is a marker that must come back unchanged in any write.
        device.set_port({0x12345678, c.before});
        platform_.fake.add_device("/dev/gpio2", &device);
        int fd = platform_.fake.open("/dev/gpio2", 0);
        sensorPower(&fd, 0);
        const auto writes = device.port_writes();
        if (c.written) {
            ASSERT_EQ(writes.size(), 1u) << std::hex << c.before;
            EXPECT_EQ(writes[0][0], 0x12345678u) << "the first word goes back as read";
            EXPECT_EQ(writes[0][1], c.after) << std::hex << c.before;
        } else {
            EXPECT_TRUE(writes.empty()) << std::hex << c.before;
        }
    }
    EXPECT_EQ(platform_.fake.out(), "");
}

// The device's port record is "at least two" words: a driver that copies four must neither overrun the
// daemon's record on a read nor be sent anything but its own words back on the write.
TEST_F(Gpio, SensorPowerTakesAWiderPortRecordAndSendsBackOnlyWhatWasRead)
{
    gpio_.set_wide_port({0x12345678, 0x00000005, 0xA5A5A5A5, 0x5A5A5A5A});
    EXPECT_EQ(sensorPower(&fd_, 0), 0);
    // All four words go back: the second with bit 31 set and 30 clear, the other three as read.
    const auto writes = gpio_.wide_port_writes();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0], (std::array<std::uint32_t, 4>{0x12345678, 0x80000005, 0xA5A5A5A5, 0x5A5A5A5A}));
}

TEST_F(Gpio, SensorPowerWritesNothingBackWhenTheReadFails)
{
    // The read returns -1, so sensorPower reports failure after exactly one read and writes
    // nothing.
    gpio_.set_port({0, 0}, -1);
    EXPECT_NE(sensorPower(&fd_, 0), 0);
    EXPECT_EQ(gpio_.port_reads(), 1);
    EXPECT_TRUE(gpio_.port_writes().empty());
}

TEST_F(Gpio, TemperatureIsReadAtTheEleventhCallAndEveryEleventhAfter)
{
    gpio_.set_temperature(50);
    std::vector<int> reading_calls;
    // 33 calls make three whole cycles, so three readings and three log lines.
    for (int call = 1; call <= 33; call++) {
        const int before = gpio_.temperature_requests();
        readTemperature(&fd_);
        if (gpio_.temperature_requests() != before)
            reading_calls.push_back(call);
    }
    EXPECT_EQ(reading_calls, (std::vector<int>{11, 22, 33}));
    EXPECT_EQ(lines_of(log_text()).size(), 3u);
}

TEST_F(Gpio, ReadingIsLoggedInHalfDegreesAndReportedInWholeDegrees)
{
    struct Case {
        std::uint8_t half_degrees;
        std::uint8_t whole;
        const char *line;
    };
    // The device gives half degrees: the log shows an odd count with ",5", the CAN frame and the
    // PC buffer get the count halved, e.g. 65 gives 32,5 and 32.
    const Case cases[] = {
        {.half_degrees = 0, .whole = 0, .line = "1700000000; TEMPERATURE: 0"},
        {.half_degrees = 1, .whole = 0, .line = "1700000000; TEMPERATURE: 0,5"},
        {.half_degrees = 64, .whole = 32, .line = "1700000000; TEMPERATURE: 32"},
        {.half_degrees = 65, .whole = 32, .line = "1700000000; TEMPERATURE: 32,5"},
        {.half_degrees = 255, .whole = 127, .line = "1700000000; TEMPERATURE: 127,5"},
    };
    for (const Case &c : cases) {
        // Each case starts with no log file and an empty queue, so exactly its own line and frame
        // are seen.
        std::filesystem::remove(log_path_);
        CanTxBufId = CanTxBufIdTx = 0;
        cycle(c.half_degrees);
        EXPECT_EQ(log_text(), std::string(c.line) + "\n");
        const auto frames = queued();
        ASSERT_EQ(frames.size(), 1u);
        // Identifier 0x287, two bytes, a fixed first byte 0x18 and the whole degrees in the
        // second.
        EXPECT_EQ(frames[0].id, 0x287u);
        EXPECT_EQ(frames[0].length, 2);
        EXPECT_EQ(frames[0].data[0], 0x18);
        EXPECT_EQ(frames[0].data[1], c.whole);
        EXPECT_EQ(G_HubToPc[hubpc::Bytes58], c.whole);
    }
}

TEST_F(Gpio, FailedReadingLeavesNoTraceButItsMessage)
{
    // With both thresholds at 0 a reading that got through would switch fan and warning on; that
    // they stay off shows the controls never ran.
    Hub_Config.t_fan_in = 0;
    Hub_Config.t_warning_in = 0;
    // A value no reading writes, to show the PC buffer was left alone.
    G_HubToPc[hubpc::Bytes58] = 0xEE;
    cycle(80, -1);
    EXPECT_EQ(platform_.fake.out(), "TEMPERATURE: ioctl Error\n");
    EXPECT_EQ(platform_.fake.syslog(), std::vector<std::string>{"TEMPERATURE: ioctl Error\n"});
    EXPECT_EQ(log_text(), "");
    EXPECT_TRUE(queued().empty());
    EXPECT_EQ(G_HubToPc[hubpc::Bytes58], 0xEE);
    EXPECT_EQ(TFan, 0);
    EXPECT_EQ(Cpu_data.tempWarning, 0);
    EXPECT_TRUE(gpio_.line_requests().empty());

    // The next attempt comes a full cycle later, not at the next call.
    gpio_.set_temperature(80);
    // Ten more calls make no request; the eleventh reads again.
    for (int i = 0; i < 10; i++)
        readTemperature(&fd_);
    EXPECT_EQ(gpio_.temperature_requests(), 1);
    readTemperature(&fd_);
    EXPECT_EQ(gpio_.temperature_requests(), 2);
    EXPECT_EQ(lines_of(log_text()).size(), 1u);
}

TEST_F(Gpio, FanFollowsItsThresholdsWithHysteresis)
{
    // Defaults: on at 32, off at 30. Each step: whole degrees, fan state after, request issued.
    struct Step {
        int t;
        std::uint8_t fan;
        const char *text;
    };
    // On at 32, off at 30: 31 stays off on the way up and stays on on the way down, and -5 keeps
    // it off.
    const Step steps[] = {
        {.t = 31, .fan = 0, .text = ""},
        {.t = 32, .fan = 1, .text = "Temperature: T_FAN_ON\nfanEnableIo SET\n"},
        {.t = 40, .fan = 1, .text = ""},
        {.t = 31, .fan = 1, .text = ""},
        {.t = 30, .fan = 0, .text = "Temperature: T_FAN_OFF\nfanEnableIo RESET\n"},
        {.t = -5, .fan = 0, .text = ""},
    };
    for (const Step &s : steps) {
        platform_.fake.clear_output();
        temperatureFanAlgoritmo(s.t);
        EXPECT_EQ(TFan, s.fan) << s.t;
        EXPECT_EQ(platform_.fake.out(), s.text) << s.t;
    }
    // One set and one reset: steps that change nothing drive no line.
    EXPECT_EQ(gpio_.line_requests(),
              (std::vector<Line>{{GPIO_SET_BITS, FAN_ENABLE_MASK}, {GPIO_RESET_BITS, FAN_ENABLE_MASK}}));
}

TEST_F(Gpio, WarningFollowsItsThresholdsAndDrivesNoLine)
{
    struct Step {
        int t;
        std::uint8_t warning;
        const char *text;
    };
    // On at 35, off at 33: 34 keeps the state it finds.
    const Step steps[] = {
        {.t = 34, .warning = 0, .text = ""},
        {.t = 35, .warning = 1, .text = "Temperature: T_WARNING_ON\n"},
        {.t = 34, .warning = 1, .text = ""},
        {.t = 33, .warning = 0, .text = "Temperature: T_WARNING_OFF\n"},
    };
    for (const Step &s : steps) {
        platform_.fake.clear_output();
        temperatureWarningAlgoritmo(s.t);
        EXPECT_EQ(Cpu_data.tempWarning, s.warning) << s.t;
        EXPECT_EQ(platform_.fake.out(), s.text) << s.t;
    }
    EXPECT_TRUE(gpio_.line_requests().empty());
}

TEST_F(Gpio, CrossedThresholdsSwitchAtEveryReading)
{
    Hub_Config.t_fan_in = 30;
    Hub_Config.t_fan_out = 32;
    Hub_Config.t_warning_in = 30;
    Hub_Config.t_warning_out = 32;
    std::vector<int> fan;
    std::vector<int> warning;
    // Because both conditions hold, each reading flips the state it finds, off to on and on to
    // off, so four readings give four line requests.
    for (int i = 0; i < 4; i++) {
        cycle(62); // 31 degrees satisfies both conditions of each control
        fan.push_back(TFan);
        warning.push_back(Cpu_data.tempWarning);
    }
    EXPECT_EQ(fan, (std::vector<int>{1, 0, 1, 0}));
    EXPECT_EQ(warning, (std::vector<int>{1, 0, 1, 0}));
    EXPECT_EQ(gpio_.line_requests().size(), 4u);
}

TEST_F(Gpio, ReadingRunsReportAndControlsInOrder)
{
    cycle(73); // 36.5 degrees: the PC gets 36, fan and warning both come on
    const char *order[] = {"Send Temperature to PC\n", "Temperature: T_FAN_ON\n", "fanEnableIo SET\n",
                           "Temperature: T_WARNING_ON\n"};
    EXPECT_EQ(platform_.fake.out(), std::string(order[0]) + order[1] + order[2] + order[3]);
    EXPECT_EQ(platform_.fake.syslog(), std::vector<std::string>(std::begin(order), std::end(order)));
    // TcpSem is held while the PC buffer is read back.
    SemLock lock(TcpSem);
    EXPECT_EQ(load_le16(G_HubToPc + hubpc::Event), HUB_TEMPERATURE);
    EXPECT_EQ(G_HubToPc[hubpc::Bytes58], 36);
}

TEST_F(Gpio, ReadingIsInTheLogBeforeTheFanMoves)
{
    std::string log_at_fan;
    // The hook runs at the moment the fan line is driven and takes the log as it is then; 64 half
    // degrees is 32, the default switch-on point.
    gpio_.on_line_request([&](Line) { log_at_fan = log_text(); });
    cycle(64);
    EXPECT_EQ(log_at_fan, "1700000000; TEMPERATURE: 32\n");
}

TEST_F(Gpio, FullLogIsMovedAsideAndStartedAgainWithItsHeader)
{
    // A log of exactly 1 << 20 bytes is moved aside, replacing the older one, and a new one starts
    // with its header.
    const std::string full(1 << 20, 'x');
    dir_.write("temperature.log", full);
    dir_.write("temperature.log.1", "an older log\n");
    cycle(64);
    EXPECT_EQ(file_text(old_path_), full);
    EXPECT_EQ(log_text(), "Temperature Log File\n1700000000; TEMPERATURE: 32\n");
}

TEST_F(Gpio, LogBelowTheLimitKeepsGrowing)
{
    // One byte under 1 << 20 is not moved, so the reading is appended.
    const std::string almost((1 << 20) - 1, 'x');
    dir_.write("temperature.log", almost);
    cycle(64);
    EXPECT_EQ(log_text(), almost + "1700000000; TEMPERATURE: 32\n");
    EXPECT_FALSE(std::filesystem::exists(old_path_));
}

TEST_F(Gpio, UnopenableLogIsReportedAtEveryCallWhileReadingsGoOn)
{
    // The directory does not exist, so the log can never be opened.
    const std::string nowhere = dir_.file("missing/temperature.log");
    Paths.temperature_log = nowhere.c_str();
    cycle(70);
    const auto out = lines_of(platform_.fake.out());
    // Every call tries to open the log, not just the reading one: eleven calls, eleven messages.
    EXPECT_EQ(std::count(out.begin(), out.end(), "Error to open temperature log file!!!"), 11);
    EXPECT_EQ(queued().size(), 1u);
    // 70 half degrees is 35, above the default switch-on point of 32, so the fan still comes on.
    EXPECT_EQ(TFan, 1);
}

// /dev/shm is everyone's, and the board's kernel lets any user link to any file: a name planted at the
// log's place is never written through, neither by the thread's fresh log nor by a reading, which goes
// on without its line. The victim stands for a root-owned file on the same file system (the MAC tool,
// which the next recovery runs).
TEST_F(Gpio, PlantedLogIsNeverWrittenThrough)
{
    const std::string victim_text = "#!/bin/sh\nexit 0\n";
    struct Case {
        const char *what;
        bool needs_root; // only root can give a file to another user
        std::function<std::string(const std::string &log, const std::string &victim)> plant; // what to watch
    };
    const Case cases[] = {
        {.what = "symbolic link",
         .needs_root = false,
         .plant =
             [](const std::string &log, const std::string &victim) {
                 // The log's name leads to the victim, which must keep its text.
                 EXPECT_EQ(::symlink(victim.c_str(), log.c_str()), 0);
                 return victim;
             }},
        {.what = "hard link",
         .needs_root = false,
         .plant =
             [](const std::string &log, const std::string &victim) {
                 // The victim gains a second name at the log's place.
                 EXPECT_EQ(::link(victim.c_str(), log.c_str()), 0);
                 return victim;
             }},
        {.what = "another user's file",
         .needs_root = true,
         .plant =
             [this, &victim_text](const std::string &log, const std::string &) {
                 // Here the log file itself is the planted one: written with the victim's text and
                 // given to uid 65534.
                 dir_.write("temperature.log", victim_text);
                 EXPECT_EQ(::chown(log.c_str(), 65534, 65534), 0);
                 return log;
             }},
        {.what = "fifo",
         .needs_root = false,
         .plant =
             [](const std::string &log, const std::string &victim) {
                 // Opening a fifo with no reader for writing would block, so this case also ends
                 // only if the fifo is not written through.
                 EXPECT_EQ(::mkfifo(log.c_str(), 0666), 0);
                 return victim;
             }},
    };
    for (const Case &c : cases) {
        // Root-only cases are skipped rather than failed.
        if (c.needs_root && ::geteuid() != 0)
            continue;
        SCOPED_TRACE(c.what);
        ::unlink(log_path_.c_str());
        const std::string victim = dir_.write("victim", victim_text);
        const std::string watched = c.plant(log_path_, victim);
        platform_.fake.clear_output();
        CanTxBufId = 0;
        CanTxBufIdTx = 0;

        // The fresh log the thread opens at start is refused just like the one a reading opens.
        EXPECT_EQ(open_temperature_log(true), nullptr);
        cycle(64);
        // Unchanged after a whole cycle, the fresh-log call included.
        EXPECT_EQ(file_text(watched), victim_text);
        const auto out = lines_of(platform_.fake.out());
        EXPECT_EQ(std::count(out.begin(), out.end(), "Error to open temperature log file!!!"), 11);
        EXPECT_EQ(queued().size(), 1u) << "the reading still goes out";
    }
}

// A full log is moved aside and a new one made: a link put at the free name in that moment is refused
// like one planted before.
TEST_F(Gpio, LinkPlantedRightAfterTheLogIsMovedAsideIsNotWrittenThrough)
{
    const std::string full(1 << 20, 'x');
    dir_.write("temperature.log", full);
    const std::string victim = dir_.write("victim", "#!/bin/sh\n");
    // Runs when the full log is renamed, putting a hard link to the victim at the name just freed,
    // before the new log is created.
    platform_.fake.on_rename([&] { EXPECT_EQ(::link(victim.c_str(), log_path_.c_str()), 0); });
    cycle(64);
    EXPECT_EQ(file_text(victim), "#!/bin/sh\n");
    EXPECT_EQ(file_text(old_path_), full);
    EXPECT_NE(platform_.fake.out().find("Error to open temperature log file!!!\n"), std::string::npos);
    EXPECT_EQ(queued().size(), 1u);
}

// Runs the thread until the given pass has checked its run status, then joins it.
void run_gpio_thread(FakeGpio &gpio, int *handle, int passes)
{
    // The callback gets the running count of port reads; at the given pass it asks the thread to
    // stop, under GpioSem.
    gpio.on_port_read([passes](int reads) {
        if (reads == passes) {
            SemLock lock(GpioSem);
            GpioThStatus = ThreadStop;
        }
    });
    // The thread runs on its own and is joined; it must reach the stop request by itself.
    std::thread t(gpio_thread, handle);
    t.join();
}

TEST_F(Gpio, ThreadStartsAFreshLogRaisesSensorReadyAndPassesOnceASecond)
{
    // Old content that the thread's fresh log must replace.
    dir_.write("temperature.log", "yesterday's readings\n");
    // 61 half degrees: 30,5 in the log.
    gpio_.set_temperature(61);
    // Bit 30 up and bit 31 down: the first pass corrects both, the one port write.
    gpio_.set_port({0, 0x40000000});
    run_gpio_thread(gpio_, &fd_, 12);

    const std::string fid_line = "Thread \"gpio_thread\" fid = " + std::to_string(fd_) + "\n";
    EXPECT_EQ(platform_.fake.out(), fid_line + "sensorReadyPanIo SET\nSend Temperature to PC\n");
    EXPECT_EQ(platform_.fake.syslog()[0], fid_line);
    EXPECT_EQ(gpio_.line_requests(), (std::vector<Line>{{GPIO_SET_BITS, SENSOR_READY_PAN_MASK}}));
    // Eleven sleeps of one second: the thread ends at the twelfth pass's status check.
    EXPECT_EQ(platform_.fake.sleeps(), std::vector<unsigned>(11, 1));
    EXPECT_EQ(gpio_.temperature_requests(), 1);
    // The reading at pass eleven comes after ten one-second sleeps, ten seconds after the
    // fixture's 1700000000.
    EXPECT_EQ(log_text(), "Temperature Log File\n1700000010; TEMPERATURE: 30,5\n");
    // One port read per pass, twelve passes.
    EXPECT_EQ(gpio_.port_reads(), 12);
    // Only the first pass writes: the later reads find the lines already right.
    EXPECT_EQ(gpio_.port_writes().size(), 1u);
}

TEST_F(Gpio, ThreadPutsBackASensorLineChangedBehindItsBack)
{
    // Already right at start; at the third read the line is turned off behind the thread's back,
    // and at the fifth the thread is stopped.
    gpio_.set_port({0, 0x80000000});
    gpio_.on_port_read([this](int reads) {
        if (reads == 3)
            gpio_.set_port({0, 0x00000000});
        if (reads == 5) {
            SemLock lock(GpioSem);
            GpioThStatus = ThreadStop;
        }
    });
    std::thread t(gpio_thread, &fd_);
    t.join();
    const auto writes = gpio_.port_writes();
    ASSERT_EQ(writes.size(), 1u);
    // The one write puts bit 31 back up.
    EXPECT_EQ(writes[0][1], 0x80000000u);
    // Five passes are too few for a reading, so the log holds only its header.
    EXPECT_EQ(log_text(), "Temperature Log File\n");
}

} // namespace
