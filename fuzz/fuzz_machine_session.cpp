// A machine's life from one input: frames from the CPU and display nodes interleaved with whole PC
// commands and with the transmit thread taking frames off the ring, checked across the sequence.
//
// Invariants, after every step:
// - every message to the PC is whole, has a valid checksum, and carries both display lines as the
//   segments last received from either node left them (a model of the lines kept here);
// - an acknowledgement on the bus follows, in the same step, the message to the PC that it
//   acknowledges, and a display line is acknowledged exactly when its last segment completes a line
//   whose three segments asked for it since its last acknowledgement;
// - a frame that the hub queues in a PC step is a PC command, and in a CAN step an answer to the node:
//   no command reaches the bus but from a whole PC message;
// - the ring hands the transmit thread every frame it accepted, in order, unchanged.
//
// Input (FuzzedDataProvider): a scene byte (verbose, syslog, keyboard lock, CPU state), then steps,
// each a kind and its data. Node frames are mostly catalogue identifiers, so that whole display lines
// and reports are reached; a few are any identifier.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstring>

#include "harness.h"
#include "hub/core/core.h"
#include "hub/lifecycle/cpu_sm.h"
#include "hub/lifecycle/machine_facts.h"
#include "hub/machine/machine.h"
#include "hub/pc/pc.h"
#include "hub/report/pc_link.h"
#include "hub/report/report.h"
#include "hub/wire/can_catalogue.h"

namespace {

constexpr std::size_t LineChars = 16; // 7 + 7 + 2
constexpr std::size_t SegmentChars = 7;
constexpr std::size_t LastSegmentChars = 2;

constexpr std::array<std::uint32_t, 18> NodeIds = {
    CAN_ID_CPU_DISPLAY_LINE,
    CAN_ID_CPU_EXAM_PARAM,
    CAN_ID_CPU_EXAM_STATUS,
    CAN_ID_CPU_CLEAR_DISPLAY,
    CAN_ID_CPU_VERSION,
    CAN_ID_CPU_TEST_SEL,
    CAN_ID_CPU_ETH_CONF,
    CAN_ID_CPU_DAP,
    CAN_ID_CPU_EXAM_COUNTER,
    CAN_ID_CPU_DATE_TIME,
    CAN_ID_CPU_ON_OFF_TIME,
    CAN_ID_CPU_CFG_OR_DEBUG,
    CAN_ID_DISPLAY_LINE,
    CAN_ID_DISPLAY_CLEAR,
    CAN_ID_DISPLAY_LINE,
    CAN_ID_CPU_DISPLAY_LINE,
    can_id(CAN_CLASS_TEST_MODE, 0, CAN_NODE_CPU),
    can_id(CAN_CLASS_STATE_REQUEST, 1, CAN_NODE_CPU),
};

// What the PC should see of the display, and which segments asked for acknowledgement since each
// line was last acknowledged.
struct DisplayModel {
    std::array<std::array<std::uint8_t, LineChars>, 2> text = {};
    std::array<std::uint8_t, 2> asked = {};
    // Lines whose acknowledgement this step must queue, in order.
    std::array<int, 2> acks = {};
    std::size_t ack_count = 0;

    void segment(std::uint8_t line, std::uint8_t segment, const std::uint8_t *chars, bool ask)
    {
        auto &t = text[line];
        const auto copy = [&](std::size_t at, std::size_t width) {
            std::size_t i = 0;
            for (; i < width && chars[i] != 0; i++)
                t[at + i] = chars[i];
            for (; i < width; i++)
                t[at + i] = 0;
        };
        switch (segment) {
        case CAN_SEGMENT_1:
            copy(0, SegmentChars);
            asked[line] |= ask ? 1 : 0;
            break;
        case CAN_SEGMENT_2:
            copy(SegmentChars, SegmentChars);
            asked[line] |= ask ? 2 : 0;
            break;
        case CAN_SEGMENT_3:
            copy(2 * SegmentChars, LastSegmentChars);
            if (ask && asked[line] == 3) {
                acks[ack_count++] = line;
                asked[line] = 0;
            }
            break;
        default:
            break;
        }
    }

    void clear(bool ask)
    {
        static const std::uint8_t blanks[SegmentChars + 1] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', 0};
        for (std::uint8_t line = 0; line <= 1; line++)
            for (const std::uint8_t s : {CAN_SEGMENT_1, CAN_SEGMENT_2, CAN_SEGMENT_3})
                segment(line, s, blanks, ask);
    }
};

// Frames the ring accepted and the transmit thread has not taken yet, oldest first. Never more than
// the ring holds; a fixed array, so an input allocates nothing of its own.
class AcceptedFrames {
  public:
    void clear() { first_ = count_ = 0; }
    bool empty() const { return count_ == 0; }
    std::size_t size() const { return count_; }
    const CanFrame &front() const { return frames_[first_]; }
    void pop_front()
    {
        first_ = (first_ + 1) % frames_.size();
        count_--;
    }
    void push_back(const CanFrame &f)
    {
        fuzz_check(count_ < frames_.size(), "the ring accepted more frames than it holds");
        frames_[(first_ + count_++) % frames_.size()] = f;
    }

  private:
    std::array<CanFrame, CanTxSlots> frames_{};
    std::size_t first_ = 0;
    std::size_t count_ = 0;
};

DisplayModel Display;
AcceptedFrames Accepted;

bool same_frame(const CanFrame &a, const CanFrame &b)
{
    return a.id == b.id && a.length == b.length &&
           std::memcmp(a.data, b.data, a.length <= 8 ? a.length : 8) == 0;
}

// The model's side of a node frame: what it does to the display lines.
void model_node_frame(const CanFrame &f)
{
    Display.ack_count = 0;
    const std::uint32_t node = can_node(f.id);
    const bool from_cpu = node == CAN_NODE_CPU;
    const bool from_display = node == CAN_NODE_DISPLAY && Hub_Config.display != 0;
    if ((!from_cpu && !from_display) || can_class(f.id) != CAN_CLASS_NODE_DATA)
        return;
    if (can_index(f.id) == CAN_IDX_DISPLAY_LINE)
        Display.segment(can_line_of(f), can_segment_of(f), f.data + CanLineTextByte, true);
    else if (can_index(f.id) == CAN_IDX_CLEAR_DISPLAY && f.data[CanClearByte] == CanClearValue)
        Display.clear(from_display); // the CPU node's clear asks for no acknowledgement
}

std::uint16_t acknowledged_event(std::uint8_t code)
{
    switch (code) {
    case CAN_ACK_DISPLAY_LINE_0:
        return HUB_DISPLAY_LINE_0;
    case CAN_ACK_DISPLAY_LINE_1:
        return HUB_DISPLAY_LINE_1;
    case CAN_ACK_EXAM_PARAM:
        return HUB_EXAM_PARAM;
    case CAN_ACK_EXAM_STATUS:
        return HUB_EXAM_STATUS;
    case CAN_ACK_TEST_SEL:
        return HUB_TEST_SEL;
    case CAN_ACK_EXAM_DAP:
        return HUB_EXAM_DAP;
    case CAN_ACK_EXAM_COUNTER:
        return HUB_EXAM_COUNTER;
    default:
        fuzz_fail("an acknowledgement of nothing the hub reports");
    }
}

bool is_pc_command(std::uint8_t command)
{
    switch (command) {
    case CAN_CMD_CHANGE_EXAM:
    case CAN_CMD_CHANGE_KV_MA:
    case CAN_CMD_CHANGE_PAT_TYPE:
    case CAN_CMD_CHANGE_PAT_SIZE:
    case CAN_CMD_CHANGE_PAT_DENT:
    case CAN_CMD_KBD_LOCK:
    case CAN_CMD_SET_ON_OFF_TIME:
    case CAN_CMD_REQ_ON_OFF_TIME:
        return true;
    default:
        return false;
    }
}

// Checks what one step sent and queued. `start` is the ring's write index before the step, `room`
// whether the ring could take every frame the step might queue.
void check_step(bool pc_step, std::uint32_t start, bool room)
{
    const std::span<const HubMessage> sent = fuzz_take_sent();
    const std::span<const std::uint32_t> sent_at = fuzz_sent_ring_positions();
    // A display clear sends line 0 before it writes line 1: a display line message is held to its own
    // line, every other message to both.
    for (const HubMessage &m : sent) {
        const std::uint16_t event = load_le16(m.data() + hubpc::Event);
        for (std::size_t line = 0; line < 2; line++) {
            const bool other_line =
                (event == HUB_DISPLAY_LINE_0 && line == 1) || (event == HUB_DISPLAY_LINE_1 && line == 0);
            fuzz_check(other_line || std::memcmp(m.data() + (line == 0 ? hubpc::Line0 : hubpc::Line1),
                                                 Display.text[line].data(), LineChars) == 0,
                       "a message to the PC carries display text the nodes did not send");
        }
    }

    const std::uint32_t end = fuzz_ring_write_index();
    const std::uint32_t queued = (end - start) & (CanTxSlots - 1);
    std::size_t display_acks = 0;
    for (std::uint32_t k = 0; k < queued; k++) {
        const CanFrame &f = CanTxBuf[(start + k) & (CanTxSlots - 1)];
        fuzz_check(f.id == CAN_ID_HUB_COMMAND, "a queued frame not addressed to the CPU node");
        const std::uint8_t command = f.data[0];
        fuzz_check(is_pc_command(command) == pc_step, pc_step ? "a PC command queued a frame of the hub's own"
                                                              : "a node frame queued a PC command");
        if (command == CAN_CMD_ACKNOWLEDGE) {
            const std::uint16_t event = acknowledged_event(f.data[1]);
            bool reported = false;
            for (std::size_t i = 0; i < sent.size() && !reported; i++)
                reported = load_le16(sent[i].data() + hubpc::Event) == event &&
                           ((sent_at[i] - start) & (CanTxSlots - 1)) <= k;
            fuzz_check(reported, "an acknowledgement before, or without, its report to the PC");
            if (f.data[1] == CAN_ACK_DISPLAY_LINE_0 || f.data[1] == CAN_ACK_DISPLAY_LINE_1) {
                fuzz_check(display_acks < Display.ack_count && Display.acks[display_acks] == f.data[1],
                           "a display line acknowledged that was not complete");
                display_acks++;
            }
        }
        Accepted.push_back(f);
    }
    if (room && !pc_step)
        fuzz_check(display_acks == Display.ack_count, "a completed display line was not acknowledged");
    Display.ack_count = 0;
}

// The transmit thread's side: takes up to n frames and checks them against what the ring accepted.
void transmit(std::size_t n)
{
    std::array<CanFrame, CanTxSlots> taken{};
    const std::size_t got = fuzz_transmit(taken.data(), n < taken.size() ? n : taken.size());
    fuzz_check(got == (n < Accepted.size() ? n : Accepted.size()), "the ring holds other than it accepted");
    for (std::size_t i = 0; i < got; i++) {
        fuzz_check(same_frame(taken[i], Accepted.front()), "the ring lost, changed or reordered a frame");
        Accepted.pop_front();
    }
}

CanFrame node_frame(FuzzedDataProvider &in)
{
    CanFrame f = {};
    if (in.ConsumeIntegralInRange<int>(0, 7) != 0)
        f.id = NodeIds[in.ConsumeIntegralInRange<std::size_t>(0, NodeIds.size() - 1)];
    else
        f.id = in.ConsumeIntegral<std::uint32_t>();
    f.length = in.ConsumeIntegralInRange<std::uint8_t>(0, 8);
    for (std::uint8_t &b : f.data)
        b = in.ConsumeIntegral<std::uint8_t>();
    return f;
}

std::array<std::uint8_t, PcToHubSize> pc_message(FuzzedDataProvider &in)
{
    std::array<std::uint8_t, PcToHubSize> m{};
    for (std::uint8_t &b : m)
        b = in.ConsumeIntegral<std::uint8_t>();
    store_le16(m.data() + pchub::Event,
               PcEvents[in.ConsumeIntegralInRange<std::size_t>(0, std::size(PcEvents) - 1)].code);
    return m;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    const std::uint8_t scene = in.ConsumeIntegral<std::uint8_t>();
    fuzz_reset_daemon(true);
    Hub_Config.display = 1;
    Hub_Config.verbose = (scene & 1) != 0 ? 1 : 0;
    Hub_Config.syslog = (scene & 2) != 0 ? 1 : 0;
    Cpu_data.kbdLock.store((scene & 4) != 0 ? 1 : 0);
    Cpu_data.state.store(static_cast<std::uint16_t>((scene >> 4) & 3));
    Display = DisplayModel{};
    Accepted.clear();

    while (in.remaining_bytes() > 0) {
        const std::uint32_t waiting = fuzz_ring_count();
        // A step queues at most two frames; with less room the ring may refuse some, and whether a
        // line was acknowledged can no longer be told from the ring.
        const bool room = waiting + 2 <= CanTxSlots - 1;
        const std::uint32_t start = fuzz_ring_write_index();
        switch (in.ConsumeIntegralInRange<int>(0, 7)) {
        case 0:
        case 1: {
            const auto m = pc_message(in);
            const int result = tcp_server_recive_message(m.data());
            fuzz_check(result == 0 || (result == -1 && load_le16(m.data()) == PC_CLOSE_SOCKET),
                       "the link closes on anything but the close request");
            fuzz_attach_pc(); // a closed link is a new connection for the next step
            check_step(true, start, room);
            break;
        }
        case 2:
            transmit(in.ConsumeIntegralInRange<std::size_t>(1, CanTxSlots));
            break;
        default: {
            const CanFrame f = node_frame(in);
            model_node_frame(f);
            canReciveMessage(&f);
            check_step(false, start, room);
            break;
        }
        }
        fuzz_check(fuzz_platform().commands().size() <= 1, "more than one shell command from one frame");
        fuzz_platform().clear_output();
    }
    transmit(CanTxSlots);
    fuzz_check(Accepted.empty(), "frames the ring accepted were never handed on");
    return 0;
}
