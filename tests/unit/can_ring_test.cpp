// CAN transmit ring and thread: capacity, order across the wrap, slot reuse, the frame log.
#include <gtest/gtest.h>

#include <pthread.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "hub/can/can.h"
#include "hub/core/core.h"
#include "support/daemon_reset.h"
#include "support/fake_platform.h"

namespace {

// Path under which SetUp registers the fake CAN device.
constexpr const char *CanPath = "/dev/can";
// Producer ids are globals because their addresses go to pthread_create and must outlive the
// threads; the values 1 and 2 index next[] in the concurrency test.
std::uint8_t First = 1;
std::uint8_t Second = 2;

class CanRing : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // Every test starts from the globals that reset_daemon_globals sets, so the ring indices
        // do not depend on earlier tests.
        reset_daemon_globals();
        platform_.fake.clear_output();
        platform_.fake.add_device(CanPath, &can_);
        // The descriptor the fake platform gives here is the one the thread reports in its first
        // log line ("fid = 100").
        fid_ = sys().open(CanPath, 0);
    }
    void TearDown() override
    {
        stop_thread();
        Hub_Config = HubConfigDefaults;
    }

    void start_thread()
    {
        // The thread gets a pointer to fid_, which stays valid because TearDown joins the thread
        // before the fixture goes away.
        ASSERT_EQ(pthread_create(&thread_, nullptr, can_tx_thread, &fid_), 0);
        running_ = true;
    }
    void stop_thread()
    {
        if (!running_)
            return;
        // Held writes are released first. A thread blocked in a held write would otherwise never
        // reach its status check, and the join would hang.
        can_.hold_writes(false);
        CanTxSem.take();
        // The stop status is set under CanTxSem, then CanTxWake wakes a thread that is waiting for
        // frames so that it sees the status.
        CanTxThStatus = ThreadStop;
        CanTxSem.give();
        CanTxWake.post();
        pthread_join(thread_, nullptr);
        running_ = false;
    }
    static CanFrame numbered(std::uint32_t n)
    {
        // Id 0x287 with n's low and high bytes, so n = 300 gives data {0x2C, 0x01}.
        return can_frame(0x287, {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8)});
    }

    ScopedFakePlatform platform_;
    FakeCan can_;
    int fid_ = -1;
    pthread_t thread_{};
    bool running_ = false;
};

TEST_F(CanRing, HoldsThirtyOneFramesAndDropsTheNextWithAnAt)
{
    // Writes are held before the thread starts, so nothing leaves the ring while it fills.
    can_.hold_writes(true);
    start_thread();
    for (std::uint32_t n = 0; n < 31; n++) {
        const CanFrame f = numbered(n);
        canSendMessage(&f);
    }
    EXPECT_EQ(platform_.fake.out(), "");
    const CanFrame extra = numbered(99);
    canSendMessage(&extra);
    // The 32nd frame finds the ring full: it is dropped and only an "@" on standard output marks
    // it.
    EXPECT_EQ(platform_.fake.out(), "@");

    can_.hold_writes(false);
    // Once writes flow again, exactly the 31 queued frames go out, in the order they were queued.
    ASSERT_TRUE(can_.wait_written(31));
    stop_thread();
    const std::vector<CanFrame> sent = can_.written();
    ASSERT_EQ(sent.size(), 31u);
    for (std::uint32_t n = 0; n < 31; n++)
        EXPECT_EQ(sent[n].data[0], n) << "frame " << n;
}

TEST_F(CanRing, ConcurrentProducersLoseNothingAcrossManyWraps)
{
    // Each round two producers queue 15 frames each at the same time while the device is held, so the
    // ring never overflows; ten rounds wrap the indices several times.
    constexpr int Rounds = 10;
    constexpr int PerProducer = 15;
    start_thread();
    auto produce = [](void *arg) -> void * {
        const std::uint8_t producer = *static_cast<const std::uint8_t *>(arg);
        for (int i = 0; i < PerProducer; i++) {
            const CanFrame f = can_frame(0x287, {producer, static_cast<std::uint8_t>(i)});
            canSendMessage(&f);
        }
        return nullptr;
    };
    // Each round queues 30 frames with writes held, fewer than the 31 the ring holds. After
    // release it waits for the running total, so round 2 waits for 90.
    for (int round = 0; round < Rounds; round++) {
        can_.hold_writes(true);
        pthread_t p1;
        pthread_t p2;
        ASSERT_EQ(pthread_create(&p1, nullptr, produce, &First), 0);
        ASSERT_EQ(pthread_create(&p2, nullptr, produce, &Second), 0);
        pthread_join(p1, nullptr);
        pthread_join(p2, nullptr);
        can_.hold_writes(false);
        ASSERT_TRUE(can_.wait_written(static_cast<std::size_t>((round + 1) * 2 * PerProducer)));
    }
    stop_thread();

    EXPECT_EQ(platform_.fake.out(), "");
    const std::vector<CanFrame> sent = can_.written();
    ASSERT_EQ(sent.size(), static_cast<std::size_t>(Rounds * 2 * PerProducer));
    // Indexed by producer id 1 or 2, with 0 unused. data[1] restarts at 0 each round, hence the
    // modulo: the 16th frame of producer 1 carries 0.
    int next[3] = {0, 0, 0};
    for (const CanFrame &f : sent) {
        ASSERT_TRUE(f.data[0] == 1 || f.data[0] == 2);
        EXPECT_EQ(f.data[1], next[f.data[0]] % PerProducer) << "producer " << int{f.data[0]};
        next[f.data[0]]++;
    }
    // Each producer's 150 frames all arrive, none lost or doubled.
    EXPECT_EQ(next[1], Rounds * PerProducer);
    EXPECT_EQ(next[2], Rounds * PerProducer);
}

TEST_F(CanRing, ASlotKeepsItsOlderBytesBeyondTheNewLength)
{
    // Fill every slot once with an 8-byte frame, then send a 3-byte frame into slot 0 again.
    start_thread();
    // Each write is awaited, so the ring never fills. CanTxSlots + 1 sends wrap the send index
    // back to slot 0 and leave it at 1.
    for (std::uint32_t n = 0; n < CanTxSlots; n++) {
        const CanFrame f = can_frame(0x287, {1, 2, 3, 4, 5, 6, 7, 8});
        canSendMessage(&f);
        ASSERT_TRUE(can_.wait_written(n + 1));
    }
    const CanFrame short_frame = can_frame(0x287, {0x16, 0x03, 0x09});
    canSendMessage(&short_frame);
    ASSERT_TRUE(can_.wait_written(CanTxSlots + 1));
    stop_thread();

    const CanFrame last = can_.written().back();
    EXPECT_EQ(CanTxBufIdTx, 1u);
    EXPECT_EQ(last.id, 0x287u);
    EXPECT_EQ(last.length, 3);
    // Bytes 4 to 8 are what the earlier 8-byte frame left in slot 0. The length of 3 tells the
    // device to use only the first three.
    const std::uint8_t expected[8] = {0x16, 0x03, 0x09, 4, 5, 6, 7, 8};
    EXPECT_EQ(std::memcmp(last.data, expected, 8), 0);
    EXPECT_EQ(last.spare[0] | last.spare[1] | last.spare[2], 0);
}

TEST_F(CanRing, FrameLogSkipsTheCommandIdentifiersAndHasNoLineEnd)
{
    // Verbose sends the frame log to standard output and syslog also sends it to the system log.
    Hub_Config.verbose = 1;
    Hub_Config.syslog = 1;
    start_thread();
    // The log skips 0x287 and 0x283 and prints ids in decimal: 0x123 is 291 and 0x124 is 292.
    const CanFrame frames[] = {can_frame(0x287, {1}), can_frame(0x283, {2}), can_frame(0x123, {0x0A, 0xFF}),
                               can_frame(0x124, {})};
    for (const CanFrame &f : frames)
        canSendMessage(&f);
    ASSERT_TRUE(can_.wait_written(4));
    stop_thread();

    EXPECT_EQ(platform_.fake.out(), "Thread \"can_tx_thread\" fid = 100\n"
                                    "Writing. Id: 291, length: 2, data: 0x0a 0xff "
                                    "Writing. Id: 292, length: 0, data: ");
    // On the system log each piece of a frame line is its own record: the start, then one record
    // per data byte.
    const std::vector<std::string> expected = {"Thread \"can_tx_thread\" fid = 100\n",
                                               "Writing. Id: 291, length: 2, data: ", "0x0a ", "0xff ",
                                               "Writing. Id: 292, length: 0, data: "};
    EXPECT_EQ(platform_.fake.syslog(), expected);
}

// A frame the device refuses is dropped, not logged as written, and reported once for each run of
// refusals, with the run's count once a write goes through again; a signal that cuts the write short
// loses nothing.
TEST_F(CanRing, RefusedWritesAreReportedOncePerRunAndCounted)
{
    Hub_Config.verbose = 1;
    // The failure count persists across tests, so only its growth from this value is checked.
    const std::uint32_t failures = CanTxWriteFailures.load();
    // One scripted result per write call. The EINTR write is retried and sends frame 1. The two
    // EIO writes drop frames 2 and 3, frame 4 goes through, and ENOBUFS drops frame 5. That makes
    // three failures: the interrupted write does not count.
    can_.script_writes({EINTR, 0, EIO, EIO, 0, ENOBUFS});
    start_thread();
    for (std::uint8_t n = 1; n <= 5; n++) {
        const CanFrame f = can_frame(0x120 + n, {n});
        canSendMessage(&f);
    }
    ASSERT_TRUE(can_.wait_written(2));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Frame 5 is dropped after the second write completes, so the test polls the failure count for
    // up to five seconds.
    while (CanTxWriteFailures.load() < failures + 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    stop_thread();

    EXPECT_EQ(CanTxWriteFailures.load(), failures + 3);
    std::vector<std::uint32_t> written;
    for (const CanFrame &f : can_.written())
        written.push_back(f.id);
    EXPECT_EQ(written, (std::vector<std::uint32_t>{0x121, 0x124}));
    // The first EIO is reported and the second is not. The write that succeeds reports the run of
    // 2, with the total since start. ENOBUFS then opens a new run and is reported.
    EXPECT_EQ(platform_.fake.err(), "CAN write, frame dropped: Input/output error\n"
                                    "CAN write: 2 frames dropped (" +
                                        std::to_string(failures + 2) +
                                        " since start)\n"
                                        "CAN write, frame dropped: No buffer space available\n");
    // Only the written frames are logged: 289 is 0x121 and 292 is 0x124.
    EXPECT_EQ(platform_.fake.out(), "Thread \"can_tx_thread\" fid = 100\n"
                                    "Writing. Id: 289, length: 1, data: 0x01 "
                                    "Writing. Id: 292, length: 1, data: 0x04 ");
}

} // namespace
