// The console's command line at the terminal: editing keys, a history kept by libedit's history
// library, and completion of command and event names. No terminal I/O: the panel feeds it keys and
// draws its text, so tests can type into it.
#pragma once

#include <string>
#include <vector>

struct history; // libedit

namespace pcview {

// Keys beyond plain characters, as the panel translates them from the terminal.
enum Key : int {
    KeyEnter = '\n',
    KeyTab = '\t',
    KeyBackspace = 0x7f,
    KeyCtrlA = 0x01,
    KeyCtrlE = 0x05,
    KeyCtrlU = 0x15,
    KeyCtrlW = 0x17,
    KeyLeft = 0x1000,
    KeyRight,
    KeyUp,
    KeyDown,
    KeyHome,
    KeyEnd,
    KeyDelete,
};

class LineEditor {
  public:
    // names: what Tab completes the first word to (commands, aliases, event names).
    explicit LineEditor(std::vector<std::string> names);
    ~LineEditor();
    LineEditor(const LineEditor &) = delete;
    LineEditor &operator=(const LineEditor &) = delete;

    // Feeds one key. Returns true when Enter completes a line, which submitted() then holds; a
    // non-blank line goes into the history.
    bool key(int k);
    const std::string &submitted() const { return submitted_; }

    const std::string &text() const { return text_; }
    std::size_t cursor() const { return cursor_; }
    // After a Tab that matched several names: the candidates, for the panel to show.
    const std::vector<std::string> &candidates() const { return candidates_; }

  private:
    void complete();
    void recall(int step);
    void set_text(const std::string &t);

    std::vector<std::string> names_;
    history *history_;
    std::string text_;
    std::size_t cursor_ = 0;
    std::string submitted_;
    std::string draft_;   // what was typed before walking into the history
    int history_pos_ = 0; // 0: the line being typed; n: the n-th most recent line
    std::vector<std::string> candidates_;
};

} // namespace pcview
