// The bus log in the can-utils format and its replay.
#include "sim/bus_files.h"

#include <sys/time.h>

#include <cerrno>
#include <fstream>

#include "hub/wire/can_catalogue.h"
#include "sim/candump_log.h"

namespace boardsim {

// The file is closed only if open succeeded. A writer that was never opened, or whose open failed,
// holds nullptr here.
CandumpWriter::~CandumpWriter()
{
    if (file_ != nullptr)
        std::fclose(file_);
}

int CandumpWriter::open(const std::string &path, const std::string &interface)
{
    // Append mode adds each run's frames to the end of an existing log rather than truncating it.
    file_ = std::fopen(path.c_str(), "a");
    // A failure returns the negated errno, for example -ENOENT. file_ stays nullptr, so later
    // write calls do nothing.
    if (file_ == nullptr)
        return -errno;
    // With line buffering, each fprintf ending in "\n" reaches the file at once, so a reader
    // tailing the log sees whole lines.
    std::setvbuf(file_, nullptr, _IOLBF, 0);
    interface_ = interface;
    return 0;
}

void CandumpWriter::write(const CanFrame &frame)
{
    if (file_ == nullptr)
        return;
    timeval now = {};
    gettimeofday(&now, nullptr);
    // The seconds and microseconds are joined into one double, and format_line splits them back
    // into whole seconds and six micro digits.
    const double seconds = static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_usec) / 1e6;
    std::fprintf(file_, "%s\n", candump::format_line(seconds, interface_, frame).c_str());
}

bool read_replay(const std::string &path, Replay &replay, std::string &error)
{
    std::ifstream in(path);
    if (!in) {
        error = path + ": cannot be read";
        return false;
    }
    std::string line;
    // Every line is counted, skipped ones included, so a problem's number is the file's own
    // 1-based line number.
    unsigned number = 0;
    bool first = true;
    double start = 0;
    while (std::getline(in, line)) {
        number++;
        candump::Entry entry;
        std::string why;
        switch (candump::parse_line(line, entry, why)) {
        case candump::Parsed::Skip:
            continue;
        case candump::Parsed::Invalid:
            replay.problems.push_back("line " + std::to_string(number) + ": " + why);
            continue;
        case candump::Parsed::Frame:
            break;
        }
        // The first Frame line fixes zero for every offset, even a hub frame that is then left
        // out.
        if (first) {
            start = entry.seconds;
            first = false;
        }
        if (entry.frame.id == CAN_ID_HUB_COMMAND) {
            replay.hub_frames++;
            continue;
        }
        // A log is in time order; a step back (a clock set on the unit) plays at once, not early.
        const double offset = entry.seconds - start;
        const double last = replay.frames.empty() ? 0 : replay.frames.back().offset;
        replay.frames.push_back({offset < last ? last : offset, entry.frame});
    }
    // The result is true even if every line was invalid; the caller must look at replay.problems.
    return true;
}

Owed owed_for(const CanFrame &f)
{
    Owed owed;
    const std::uint32_t node = can_node(f.id);
    // A test-mode frame from the CPU node owes only a status report, with no acknowledge code.
    if (node == CAN_NODE_CPU && can_class(f.id) == CAN_CLASS_TEST_MODE) {
        owed.status_report = true;
        return owed;
    }
    // Any other class, or any other node, owes nothing: ack stays -1.
    if (can_class(f.id) != CAN_CLASS_NODE_DATA || (node != CAN_NODE_CPU && node != CAN_NODE_DISPLAY))
        return owed;
    switch (can_index(f.id)) {
    case CAN_IDX_DISPLAY_LINE:
        // A line is acknowledged when its last segment arrives (a replay of a whole line).
        if ((f.data[0] & 0x30) == 0x30)
            owed.ack = (f.data[0] & 0x80) != 0 ? 1 : 0;
        break;
    case CAN_IDX_EXAM_PARAM:
        // This index and those below owe an acknowledge code only when the CPU node sent the
        // frame; from the display node they leave ack at -1.
        owed.ack = node == CAN_NODE_CPU ? 2 : -1;
        break;
    case CAN_IDX_EXAM_STATUS:
        owed.ack = node == CAN_NODE_CPU ? 3 : -1;
        break;
    case CAN_IDX_CPU_VERSION:
        owed.hub_version = node == CAN_NODE_CPU;
        break;
    case CAN_IDX_TEST_SEL:
        owed.ack = node == CAN_NODE_CPU ? 4 : -1;
        break;
    case CAN_IDX_DAP:
        owed.ack = node == CAN_NODE_CPU ? 5 : -1;
        break;
    case CAN_IDX_EXAM_COUNTER:
        owed.ack = node == CAN_NODE_CPU ? 6 : -1;
        break;
    default:
        break;
    }
    return owed;
}

} // namespace boardsim
