// CPU node and display node messages through the receive routing: frames queued, PC reports, machine
// facts, state requests and log lines, each case checked on both log settings.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "hub/app/app.h"
#include "hub/core/core.h"
#include "hub/lifecycle/cpu_sm.h"
#include "hub/lifecycle/machine_facts.h"
#include "hub/machine/machine.h"
#include "hub/pc/pc.h"
#include "hub/report/pc_link.h"
#include "hub/report/report.h"
#include "support/daemon_reset.h"
#include "support/fake_platform.h"
#include "support/golden_reports.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// One frame taken from the transmit ring: its identifier and only the first `length` data bytes,
// so unused slots of the data array are never compared.
struct Sent {
    std::uint32_t id;
    Bytes data; // length = size
};

using Field = GoldenField;

// One message the hub is expected to send to the PC: the event code, read as 16 bits little-endian
// at hubpc::Event, and fields compared each at its own offset; bytes outside the listed fields are
// not checked.
struct Report {
    std::uint16_t event;
    std::vector<Field> fields;
};

// One table row for run(): the frames are fed in order to canReciveMessage, then the queued
// frames, the PC messages, stdout, syslog and stderr are compared, and `check` runs last on the
// state all the frames left.
struct Case {
    const char *name;
    std::vector<CanFrame> frames;
    // Copied into Hub_Config.display after reset(), so false silences the display node's messages
    // for this case only.
    bool display = true;
    std::vector<Sent> sent = {};
    std::vector<Report> reports = {};
    std::string out = {};                 // verbose and syslog on
    std::vector<std::string> syslog = {}; // verbose and syslog on
    std::string quiet_out = {};           // verbose and syslog off
    std::function<void()> check = {};     // facts and records after the frames
    // Set by the golden cases so bytes a frame leaves untouched read as zero in the compared
    // fields, whatever earlier cases wrote into G_HubToPc.
    bool blank_image = false;             // the message image all zeros before the frames
};

// A cleared display line: sixteen spaces, the width of Line0 and Line1 in the reports below.
const Bytes Spaces16(16, ' ');

// The characters of a C string without its terminating zero, so text("xy") gives two bytes.
Bytes text(const char *s) { return Bytes(s, s + std::strlen(s)); }

// The hub writes to `hub_side_` as its client socket, and the test reads back on `pc_side_`
// whatever the hub sent to the PC.
class MachineCan : public ::testing::Test {
  protected:
    void SetUp() override
    {
        int sv[2];
        // An ASSERT in SetUp ends the test before any case runs if the socket pair cannot be made.
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        hub_side_ = sv[0];
        pc_side_ = sv[1];
        reset();
    }
    void TearDown() override
    {
        {
            // The global is cleared under TcpSem before the descriptors are closed, so it never
            // names a closed socket.
            SemLock lock(TcpSem);
            clientSocket = -1;
        }
        close(hub_side_);
        close(pc_side_);
        // The cases change verbose, syslog and display, so the defaults are restored for the next
        // test.
        Hub_Config = HubConfigDefaults;
    }

    // A fresh daemon with the PC connected, the display node's messages on and the CPU node running;
    // the request word at a value no frame stores, so a stored request shows.
    void reset()
    {
        // Runs first so the settings below are laid over the reset state rather than overwritten
        // by it.
        reset_daemon_globals();
        {
            SemLock lock(TcpSem);
            clientSocket = hub_side_;
        }
        Hub_Config.display = 1;
        // Output left by an earlier case would otherwise fail this case's stdout and syslog
        // comparisons.
        platform_.fake.clear_output();
        Cpu_data.state = CPU_OP;
        // Stored requests are identifier bits 3 to 5, so 0, 8, ... 56; 0xFF matches none of them.
        Cpu_data.request = 0xFF;
    }

    // Everything the hub sent to the PC since the last call, message by message.
    std::vector<Bytes> drain_pc()
    {
        Bytes all;
        std::uint8_t buf[4096];
        for (;;) {
            // MSG_DONTWAIT returns at once when nothing is pending, so the loop ends on an empty
            // socket instead of blocking.
            const ssize_t n = recv(pc_side_, buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0)
                break;
            all.insert(all.end(), buf, buf + n);
        }
        // The stream may split or join messages, so they are cut from the joined bytes; a partial
        // tail fails this check and is dropped by the loop below.
        EXPECT_EQ(all.size() % HubToPcSize, 0u);
        std::vector<Bytes> messages;
        for (std::size_t at = 0; at + HubToPcSize <= all.size(); at += HubToPcSize)
            messages.emplace_back(all.begin() + static_cast<long>(at),
                                  all.begin() + static_cast<long>(at + HubToPcSize));
        return messages;
    }

    // Frames queued in the ring since the last reset (no transmit thread runs here).
    static std::vector<Sent> queued()
    {
        std::vector<Sent> frames;
        // Walks from the transmit read index to the write index, wrapping at CanTxSlots; with no
        // transmit thread the read index stays put, so every frame queued since the reset is
        // listed and equal indexes mean none.
        for (std::uint32_t i = CanTxBufIdTx; i != CanTxBufId; i = (i + 1) % CanTxSlots) {
            const CanFrame &f = CanTxBuf[i];
            frames.push_back({f.id, Bytes(f.data, f.data + f.length)});
        }
        return frames;
    }

    // Runs one case under one log setting: reset, settings, optional blank image, frames, then the
    // comparisons in a fixed order with `check` last.
    void run(const Case &c, bool loud)
    {
        // Each case runs twice, so failures are labelled with its name and the log setting.
        SCOPED_TRACE(std::string(c.name) + (loud ? " (verbose, syslog)" : " (quiet)"));
        reset();
        Hub_Config.verbose = loud ? 1 : 0;
        Hub_Config.syslog = loud ? 1 : 0;
        // Applied after reset(), which always turns the display on.
        Hub_Config.display = c.display ? 1 : 0;
        if (c.blank_image) {
            // G_HubToPc is touched only under TcpSem, as in the checks below.
            SemLock lock(TcpSem);
            std::memset(G_HubToPc, 0, sizeof G_HubToPc);
        }
        for (const CanFrame &f : c.frames)
            canReciveMessage(&f);

        const std::vector<Sent> frames = queued();
        // An ASSERT here returns from run() alone, so run_both still goes on to the next run; it
        // also keeps c.sent[i] in range.
        ASSERT_EQ(frames.size(), c.sent.size());
        for (std::size_t i = 0; i < frames.size(); i++) {
            EXPECT_EQ(frames[i].id, c.sent[i].id) << "frame " << i;
            EXPECT_EQ(frames[i].data, c.sent[i].data) << "frame " << i;
        }

        const std::vector<Bytes> messages = drain_pc();
        // Same guard for c.reports before indexing it.
        ASSERT_EQ(messages.size(), c.reports.size());
        for (std::size_t i = 0; i < messages.size(); i++) {
            const Bytes &m = messages[i];
            EXPECT_EQ(load_le16(m.data() + hubpc::Event), c.reports[i].event) << "report " << i;
            for (const Field &field : c.reports[i].fields)
                EXPECT_EQ(Bytes(m.begin() + static_cast<long>(field.offset),
                                m.begin() + static_cast<long>(field.offset + field.bytes.size())),
                          field.bytes)
                    << "report " << i << " offset " << field.offset;
        }

        // Some messages print whatever verbose says; those cases give the same text in `out` and
        // `quiet_out`.
        EXPECT_EQ(platform_.fake.out(), loud ? c.out : c.quiet_out);
        // No case may reach syslog when syslog is off.
        EXPECT_EQ(platform_.fake.syslog(), loud ? c.syslog : std::vector<std::string>{});
        EXPECT_EQ(platform_.fake.err(), "");
        if (c.check)
            c.check();
    }

    void run_both(const std::vector<Case> &cases)
    {
        // Loud first, then quiet; each run starts with reset().
        for (const Case &c : cases) {
            run(c, true);
            run(c, false);
        }
    }

    ScopedFakePlatform platform_;
    int hub_side_ = -1;
    int pc_side_ = -1;
};

// The hub's acknowledge on 0x287: byte 0x16 then the code, e.g. ack(3) is {0x16, 0x03}.
const Sent ack(std::uint8_t code) { return {0x287, {0x16, code}}; }

// Identifiers split as node in bits 0 to 2 (7 is the CPU node), index in bits 3 to 6 and class
// above, e.g. 0x21F is class 0x200, index (0x21F >> 3) & 0xF = 3, node 7.
TEST_F(MachineCan, EveryCpuNodeMessageHasItsEffectAndAnswer)
{
    // The same text is expected in both settings, because this message prints even when verbose is
    // off.
    const std::string eth_out =
        "Ip: 0a010203; 10.1.2.3\nNetmask: ff000000; 255.0.0.0\nifconfig eth0 10.1.2.3\n";
    const std::string date_out = "Year: 2010\nMonth: 3\nDay: 15\nHour: 14\nMinute: 5\nSecond: 9\n";
    // Bytes 1 to 4 give the four revisions; bytes 5 and 6 print as 0x34 = 52 and 0x12 = 18; the
    // revision 0x1234 prints as 4660 and then in hex.
    const std::string version_lines[] = {"HW Major: 1\n",        "HW Minor: 2\n", "FW Major: 3\n",
                                         "FW Minor: 4\n",        "data 5: 52\n",  "data 6: 18\n",
                                         "Revision: 4660 1234\n"};
    std::string version_out;
    for (const std::string &l : version_lines)
        version_out += l;
    // Each printed line is its own syslog entry.
    const std::vector<std::string> version_syslog(std::begin(version_lines), std::end(version_lines));

    run_both({
        {.name = "test mode stores the mode and answers with the status report",
         .frames = {can_frame(0x107, {5})},
         .sent = {{0x287, {0x00, 0x02, 0x00, 0x00, 0x00, 0x00}}},
         .check =
             [] {
                 // The test mode is stored in the message image for the PC, not sent to it.
                 SemLock lock(TcpSem);
                 EXPECT_EQ(G_HubToPc[hubpc::TestMode], 5);
             }},
        {.name = "test mode of any index is answered",
         .frames = {can_frame(0x17F, {0})},
         .sent = {{0x287, {0x00, 0x02, 0x00, 0x00, 0x00, 0x00}}}},
        {.name = "display line: a complete first line goes to the PC and is acknowledged",
         .frames = {can_frame(0x20F, {0x10, 'A', 'B', 'C', 'D', 'E', 'F', 'G'}),
                    can_frame(0x20F, {0x20, 'H', 'I', 'J', 'K', 'L', 'M', 'N'}),
                    can_frame(0x20F, {0x30, 'O', 'P'})},
         .sent = {ack(0)},
         .reports = {{HUB_DISPLAY_LINE_0, {{hubpc::Line0, text("ABCDEFGHIJKLMNOP")}}}}},
        {.name = "display line 0xB0 is segment 3 of the second line",
         .frames = {can_frame(0x20F, {0xB0, 'x', 'y'})},
         .reports = {{HUB_DISPLAY_LINE_1, {{hubpc::Line1 + 14, text("xy")}}}}},
        {.name = "display line with no segment bits is ignored",
         .frames = {can_frame(0x20F, {0x80, 'x', 'y'})}},
        {.name = "a short length byte is not looked at",
         .frames = {[] {
             // The length is cut to 1, yet the expected report carries bytes 0, 1 and 4 to 6 at
             // CpuByte0 and bytes 2 and 3 swapped at Param, so the whole payload is read.
             CanFrame f = can_frame(0x217, {1, 2, 0x03, 0x04, 5, 6, 7});
             f.length = 1;
             return f;
         }()},
         .sent = {ack(2)},
         .reports = {{HUB_EXAM_PARAM, {{hubpc::Param, {0x04, 0x03}}, {hubpc::CpuByte0, {1, 2, 5, 6, 7}}}}}},
        {.name = "exam status: logged, reported unmapped, acknowledge 3",
         .frames = {can_frame(0x21F, {200})},
         .sent = {ack(3)},
         .reports = {{HUB_EXAM_STATUS, {{hubpc::ExamStatus, {200}}}}},
         .out = "QSD STATUS CODE: 200\n",
         .syslog = {"QSD STATUS CODE: 200\n"}},
        {.name = "clear display from the CPU node: two blank lines, no acknowledge",
         .frames = {can_frame(0x227, {1})},
         .reports = {{HUB_DISPLAY_LINE_0, {{hubpc::Line0, Spaces16}}},
                     {HUB_DISPLAY_LINE_1, {{hubpc::Line1, Spaces16}}}},
         .out = "Clear Display\n",
         .syslog = {"Clear Display\n"}},
        {.name = "clear display with another value does nothing",
         .frames = {can_frame(0x227, {0}), can_frame(0x227, {2})}},
        {.name = "CPU version: facts stored, revision little-endian, hub version answered",
         .frames = {can_frame(0x237, {0xEE, 1, 2, 3, 4, 0x34, 0x12})},
         .sent = {{0x287, {0x02, 0x00, 0x01, 0x00, 0x33}}},
         .out = version_out,
         .syslog = version_syslog,
         .check =
             [] {
                 EXPECT_EQ(CPU_hw_major_revision, 1);
                 EXPECT_EQ(CPU_hw_minor_revision, 2);
                 EXPECT_EQ(CPU_sw_major_revision, 3);
                 EXPECT_EQ(CPU_sw_minor_revision, 4);
                 EXPECT_EQ(CPU_sw_revision, 0x1234);
             }},
        {.name = "Ethernet configuration: address applied through the shell, prints whatever verbose says",
         .frames = {can_frame(0x247, {10, 1, 2, 3, 255, 0, 0, 0})},
         .out = eth_out,
         .quiet_out = eth_out,
         .check =
             [this] {
                 // Bytes 10, 1, 2, 3 give 0x0A010203; the mask 255, 0, 0, 0 gives 0xFF000000.
                 EXPECT_EQ(MyIp, 0x0A010203u);
                 EXPECT_EQ(MyNm, 0xFF000000u);
                 // One shell command per configuration frame, holding the dotted address.
                 EXPECT_EQ(platform_.fake.commands(), std::vector<std::string>{"ifconfig eth0 10.1.2.3\n"});
             }},
        {.name = "date and time: year big-endian, byte 0 ignored, prints whatever verbose says",
         .frames = {can_frame(0x267, {0x99, 0x07, 0xDA, 3, 15, 14, 5, 9})},
         .out = date_out,
         .quiet_out = date_out,
         .check =
             [] {
                 // Year bytes 0x07, 0xDA read big-endian: 7 * 256 + 218 = 2010, matching the
                 // printed text.
                 const DateTime t = Start_Time;
                 EXPECT_EQ(t.year, 7 * 256 + 218);
                 EXPECT_EQ(t.month, 3);
                 EXPECT_EQ(t.day, 15);
                 EXPECT_EQ(t.hour, 14);
                 EXPECT_EQ(t.minute, 5);
                 EXPECT_EQ(t.second, 9);
                 // Nothing in the frame fills the spare field.
                 EXPECT_EQ(t.spare, 0);
             }},
        {.name = "machine configuration: stored, printed whatever verbose says",
         .frames = {can_frame(0x277, {4, 7, 0xEE})},
         .out = "Pano Order: 7\n",
         .quiet_out = "Pano Order: 7\n",
         .check = [] { EXPECT_EQ(MachineCfg, 7); }},
        {.name = "debug text of seven characters is logged whole",
         .frames = {can_frame(0x277, {200, 'a', 'b', 'c', 'd', 'e', 'f', 'g'})},
         .out = "Debug: abcdefg\n",
         .syslog = {"Debug: abcdefg\n"}},
        {.name = "debug text stops at a zero byte",
         .frames = {can_frame(0x277, {200, 'a', 'b', 0, 'd', 'e', 'f', 'g'})},
         .out = "Debug: ab\n",
         .syslog = {"Debug: ab\n"}},
        {.name = "index 14 with another selector is ignored",
         .frames = {can_frame(0x277, {5, 7}), can_frame(0x277, {0, 7})}},
        {.name = "bits above bit 10 are not examined",
         .frames = {can_frame(0x800 | 0x21F, {3})},
         .sent = {ack(3)},
         .reports = {{HUB_EXAM_STATUS, {{hubpc::ExamStatus, {3}}}}},
         .out = "QSD STATUS CODE: 3\n",
         .syslog = {"QSD STATUS CODE: 3\n"}},
    });
}

// Each golden report becomes a one-frame case: a negative `ack` expects nothing queued, and a
// non-empty log line is expected once on stdout and once in syslog when loud, and nowhere when
// quiet.
TEST_F(MachineCan, ReportsOfOneFrameReachThePcThroughTheRouting)
{
    std::vector<Case> cases;
    for (const GoldenReport &g : golden_frame_reports()) {
        const std::string log = g.log;
        cases.push_back({.name = g.name,
                         .frames = {g.frame},
                         .sent = g.ack < 0 ? std::vector<Sent>{}
                                           : std::vector<Sent>{ack(static_cast<std::uint8_t>(g.ack))},
                         .reports = {{g.event, g.fields}},
                         .out = log,
                         .syslog = log.empty() ? std::vector<std::string>{} : std::vector<std::string>{log},
                         .blank_image = true});
    }
    run_both(cases);
}

TEST_F(MachineCan, FramesWithoutMessageChangeNothing)
{
    // Each value checked is the state after reset(), so any fact a misrouted frame stored would
    // show.
    const auto unchanged = [] {
        EXPECT_EQ(Cpu_data.request, 0xFF);
        EXPECT_EQ(MachineCfg, 0);
        EXPECT_EQ(MyIp, 0u);
        EXPECT_EQ(CPU_sw_revision, 0);
    };
    // Byte 0 is 4, the selector that stores MachineCfg on index 14, and bytes 1 to 4 would make a
    // full address, so a frame wrongly taken as either message changes a checked value.
    const std::uint8_t payload[] = {4, 1, 2, 3, 4, 5, 6, 7};
    const Bytes data(std::begin(payload), std::end(payload));
    run_both({
        {.name = "CPU node, class 0x200, indexes 0, 5, 9, 15",
         .frames = {can_frame(0x207, data), can_frame(0x22F, data), can_frame(0x24F, data),
                    can_frame(0x27F, data)},
         .check = unchanged},
        {.name = "CPU node, classes 0x080, 0x180, 0x280 and above",
         .frames = {can_frame(0x087, data), can_frame(0x187, data), can_frame(0x287, data),
                    can_frame(0x377, data), can_frame(0x777, data)},
         .check = unchanged},
        {.name = "other nodes",
         .frames = {can_frame(0x20D, data), can_frame(0x210, data), can_frame(0x00E, data)},
         .check = unchanged},
        {.name = "display node: classes other than 0x200 are never the CPU node's",
         .frames = {can_frame(0x10B, {5}), can_frame(0x00B, data), can_frame(0x01B, data)},
         .check = unchanged},
        {.name = "display node: indexes other than 1 and 4",
         .frames = {can_frame(0x213, data), can_frame(0x21B, {9}), can_frame(0x277 - 4, data)},
         .check = unchanged},
        {.name = "display node unheard while display is off",
         .frames = {can_frame(0x20B, {0x30, 'a', 'b'}), can_frame(0x223, {1})},
         .display = false},
    });
}

TEST_F(MachineCan, DisplayNodeLinesAndClear)
{
    run_both({
        {.name = "first segment of line 0 fills characters 1 to 7 and sends nothing",
         .frames = {can_frame(0x20B, {0x10, 'a', 'b', 'c', 'd', 'e', 'f', 'g'})},
         .check =
             [] {
                 // Segment 1 carries seven characters into positions 0 to 6; with no other segment
                 // nothing is reported or acknowledged.
                 SemLock lock(TcpSem);
                 EXPECT_EQ(Bytes(G_HubToPc + hubpc::Line0, G_HubToPc + hubpc::Line0 + 7), text("abcdefg"));
             }},
        {.name = "a complete second line is reported and acknowledged with code 1",
         .frames = {can_frame(0x20B, {0x90, 'a', 'b', 'c', 'd', 'e', 'f', 'g'}),
                    can_frame(0x20B, {0xA0, 'h', 'i', 'j', 'k', 'l', 'm', 'n'}),
                    can_frame(0x20B, {0xB0, 'o', 'p'})},
         .sent = {ack(1)},
         .reports = {{HUB_DISPLAY_LINE_1, {{hubpc::Line1, text("abcdefghijklmnop")}}}}},
        {.name = "clear from the display node: both lines blank and both acknowledged",
         .frames = {can_frame(0x223, {1})},
         .sent = {ack(0), ack(1)},
         .reports = {{HUB_DISPLAY_LINE_0, {{hubpc::Line0, Spaces16}}},
                     {HUB_DISPLAY_LINE_1, {{hubpc::Line1, Spaces16}}}},
         .out = "Clear Display\n",
         .syslog = {"Clear Display\n"}},
        {.name = "clear from the display node with another value does nothing",
         .frames = {can_frame(0x223, {0}), can_frame(0x223, {2})}},
        {.name = "segments of one line from both nodes count together",
         .frames = {can_frame(0x20B, {0x10, 'a', 'b', 'c', 'd', 'e', 'f', 'g'}),
                    can_frame(0x20B, {0x20, 'h', 'i', 'j', 'k', 'l', 'm', 'n'}),
                    can_frame(0x20F, {0x30, 'o', 'p'})},
         .sent = {ack(0)},
         .reports = {{HUB_DISPLAY_LINE_0, {{hubpc::Line0, text("abcdefghijklmnop")}}}}},
        {.name = "the CPU node's clear leaves a half-asked line as it was",
         .frames = {can_frame(0x20F, {0x10, 'a', 'b', 'c', 'd', 'e', 'f', 'g'}),
                    can_frame(0x20B, {0x20, 'h', 'i', 'j', 'k', 'l', 'm', 'n'}), can_frame(0x227, {1}),
                    can_frame(0x20B, {0x30, 'o', 'p'})},
         .sent = {ack(0)},
         .reports = {{HUB_DISPLAY_LINE_0, {{hubpc::Line0, Spaces16}}},
                     {HUB_DISPLAY_LINE_1, {{hubpc::Line1, Spaces16}}},
                     {HUB_DISPLAY_LINE_0,
                      {{hubpc::Line0,
                        [] {
                            Bytes b(14, ' ');
                            b.push_back('o');
                            b.push_back('p');
                            return b;
                        }()}}}},
         .out = "Clear Display\n",
         .syslog = {"Clear Display\n"}},
    });
}

// The stored request is identifier & 0x38, e.g. 0x04F & 0x38 = 8 and 0x07F & 0x38 = 56; such
// frames queue nothing, send nothing to the PC and print nothing.
TEST_F(MachineCan, StateRequestsAreStoredFromIdentifierBits3To5)
{
    struct Request {
        std::uint32_t id;
        std::uint8_t stored;
    };
    const Request requests[] = {{0x00F, 8}, {0x017, 16}, {0x01F, 24}, {0x027, 32},
                                {0x007, 0}, {0x04F, 8},  {0x03F, 56}, {0x07F, 56}};
    for (const Request &r : requests) {
        SCOPED_TRACE(r.id);
        reset();
        // Read before the frame so the count is compared with its own earlier value, not with
        // zero.
        const std::uint32_t wakes = CpuRequestCount.load();
        const CanFrame f = can_frame(r.id, {1, 2, 3});
        canReciveMessage(&f);
        EXPECT_EQ(Cpu_data.request, r.stored);
        EXPECT_GT(CpuRequestCount.load(), wakes) << "the main loop must be woken";
        EXPECT_TRUE(queued().empty());
        EXPECT_TRUE(drain_pc().empty());
        EXPECT_EQ(platform_.fake.out(), "");
    }
}

// Against the default status {0x00, 0x02, 0, 0, 0, 0}, CPU_DISABLE gives 0x03 in byte 1, kbdLock
// sets byte 3 and tempWarning sets byte 5; with `reserved` at 0x1200, bytes 2 and 4 still read
// zero.
TEST_F(MachineCan, StatusReportCarriesEachRecordField)
{
    Cpu_data.state = CPU_DISABLE;
    Cpu_data.kbdLock = 1;
    Cpu_data.reserved = 0x1200;
    Cpu_data.tempWarning = 1;
    const CanFrame f = can_frame(0x10F, {0});
    canReciveMessage(&f);
    const std::vector<Sent> frames = queued();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].id, 0x287u);
    EXPECT_EQ(frames[0].data, (Bytes{0x00, 0x03, 0x00, 0x01, 0x00, 0x01}));
    EXPECT_TRUE(drain_pc().empty()) << "the test mode is stored, not sent";
}

TEST_F(MachineCan, ReconfEthernetBeforeAnyAddressUsesZeros)
{
    // After reset() both the address and the mask are zero, so every field formats as zeros.
    reconf_ethernet();
    EXPECT_EQ(platform_.fake.out(),
              "Ip: 00000000; 0.0.0.0\nNetmask: 00000000; 0.0.0.0\nifconfig eth0 0.0.0.0\n");
    EXPECT_EQ(platform_.fake.commands(), std::vector<std::string>{"ifconfig eth0 0.0.0.0\n"});
    EXPECT_TRUE(platform_.fake.syslog().empty());
}

TEST_F(MachineCan, ReconfEthernetFormatsTheWidestAddressWhole)
{
    // All four octets have three digits, the longest dotted form.
    MyIp = 0xFFFFFFFF;
    MyNm = 0xFFFFFF00;
    reconf_ethernet();
    EXPECT_EQ(platform_.fake.commands(), std::vector<std::string>{"ifconfig eth0 255.255.255.255\n"});
}

} // namespace

namespace {

// The real threads on a fake CAN device: frames read by the receive thread are answered on the device
// by the transmit thread, while the TCP server side reads the facts being written.
TEST(MachineCanThreads, FramesReadFromTheDeviceAreAnsweredOnIt)
{
    ScopedFakePlatform platform;
    FakeCan can;
    platform.fake.add_device("/dev/can", &can);
    // Without the fixture, the defaults and routing are set here before any thread starts.
    Hub_Config = HubConfigDefaults;
    hub_route_can_nodes();
    // Equal read and write indexes: the ring starts empty.
    CanTxBufId = CanTxBufIdTx = 0;
    // Both threads run until these become ThreadStop at the end of the test.
    CanTxThStatus = ThreadRun;
    CanRxThStatus = ThreadRun;
    // PRE_OP gives 0x01 in byte 1 of the status reply expected last.
    Cpu_data.state = CPU_PRE_OP;
    Cpu_data.kbdLock = 0;
    Cpu_data.tempWarning = 0;
    // Both threads get a pointer to this local; it outlives them because both are joined before
    // the test returns.
    int fid = platform.fake.open("/dev/can", 0);
    pthread_t tx;
    pthread_t rx;
    ASSERT_EQ(pthread_create(&tx, nullptr, can_tx_thread, &fid), 0);
    ASSERT_EQ(pthread_create(&rx, nullptr, can_rx_thread, &fid), 0);

    std::atomic<bool> stop{false};
    // Reads the revision and start time while the receive thread writes them.
    std::thread pc_side([&] {
        while (!stop.load()) {
            tcp_server_send_CPU_revision();
            tcp_server_send_start_time();
        }
    });

    // The dates are written while the PC side reads them (a race there is the sanitizer stage's find).
    for (int i = 0; i < 200; i++)
        can.push_rx(can_frame(0x267, {0, 0x07, static_cast<std::uint8_t>(0xDA + i % 2), 1, 2, 3, 4, 5}));
    // Revision bytes 0x0A, 0x00 read little-endian give 10, checked at the end.
    can.push_rx(can_frame(0x237, {0, 1, 2, 3, 4, 0x0A, 0x00}));
    can.push_rx(can_frame(0x21F, {3}));
    can.push_rx(can_frame(0x20D, {1})); // another node: dropped
    // Class 0x100, index 1: a test mode frame, answered with the status report.
    can.push_rx(can_frame(0x10F, {0}));
    // The three answers are the version reply, ack 3 and the status report; the date frames and
    // the other node's frame add none.
    ASSERT_TRUE(can.wait_written(3));

    stop = true;
    pc_side.join();
    // The status changes under CanRxSem, and the frame pushed next wakes the thread's poll so it
    // sees ThreadStop and exits.
    CanRxSem.take();
    CanRxThStatus = ThreadStop;
    CanRxSem.give();
    can.push_rx(can_frame(0x20D, {})); // wakes the poll
    pthread_join(rx, nullptr);
    CanTxSem.take();
    CanTxThStatus = ThreadStop;
    CanTxSem.give();
    // The post wakes the transmit thread if it is waiting for work, so it sees ThreadStop.
    CanTxWake.post();
    pthread_join(tx, nullptr);

    // The written frames keep the order in which their requests were read.
    const std::vector<CanFrame> written = can.written();
    ASSERT_EQ(written.size(), 3u);
    const std::vector<Bytes> expected = {
        {0x02, 0x00, 0x01, 0x00, 0x33}, {0x16, 0x03}, {0x00, 0x01, 0, 0, 0, 0}};
    for (std::size_t i = 0; i < written.size(); i++) {
        EXPECT_EQ(written[i].id, 0x287u);
        EXPECT_EQ(Bytes(written[i].data, written[i].data + written[i].length), expected[i]) << i;
    }
    EXPECT_EQ(CPU_sw_revision, 10);
}

} // namespace
