// The console's live screen, drawn with ncurses: the PC's view of the hub, the latest messages and the
// command line. Redrawn whole on every change and on a terminal resize; a narrow terminal gets the
// fields one under another instead of beside the display.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "console/line_editor.h"
#include "console/pc_view.h"

namespace pcview {

class Panel {
  public:
    Panel();  // takes the terminal (ncurses), raw keys: Ctrl-C comes as a key, not a signal
    ~Panel(); // gives it back as it was
    Panel(const Panel &) = delete;
    Panel &operator=(const Panel &) = delete;

    // Every key waiting, as LineEditor keys; Ctrl-C and Ctrl-D as KeyQuit. Never blocks.
    std::vector<int> keys();

    void draw(const View &view, const std::string &link, const std::deque<std::string> &messages,
              const LineEditor &editor);

    static constexpr int KeyQuit = -2;
};

} // namespace pcview
