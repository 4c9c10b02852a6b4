// The simulated bus in the can-utils log format: every frame written as `candump -L` would log it, and a
// log (from candump -l on a real unit, or from this simulator) read back for replay as the CPU node.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "hub/wire/devices.h"

namespace boardsim {

// Appends one line per frame, stamped with the time of day as candump does. Not copyable: owns the file.
class CandumpWriter {
  public:
    CandumpWriter() = default;
    CandumpWriter(const CandumpWriter &) = delete;
    CandumpWriter &operator=(const CandumpWriter &) = delete;
    ~CandumpWriter();

    // Returns 0 or -errno.
    int open(const std::string &path, const std::string &interface);
    void write(const CanFrame &frame);

  private:
    std::FILE *file_ = nullptr;
    std::string interface_;
};

struct ReplayFrame {
    double offset; // seconds after the log's first frame
    CanFrame frame;
};

struct Replay {
    std::vector<ReplayFrame> frames;
    std::vector<std::string> problems; // "line N: what is wrong", one per skipped line
    unsigned hub_frames = 0;           // the hub's own frames in the log, left out
};

// Reads a whole log. The hub's own frames are left out: on a recorded bus they are what the hub said,
// and the daemon under test says them again. Returns false (and sets error) only when the file cannot
// be read; bad lines are skipped and listed.
bool read_replay(const std::string &path, Replay &replay, std::string &error);

// What the hub owes the CPU node for a frame it receives, so a replayed log keeps the simulator's
// account of acknowledgements as the scripted frames do.
struct Owed {
    int ack = -1; // acknowledge code, or -1
    bool status_report = false;
    bool hub_version = false;
};
Owed owed_for(const CanFrame &frame);

} // namespace boardsim
