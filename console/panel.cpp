// The console's live screen on ncurses.
#include "console/panel.h"

#include <curses.h>

#include <string>

namespace pcview {

Panel::Panel()
{
    initscr();
    // raw() rather than cbreak(): Ctrl-C (0x03) and Ctrl-D (0x04) reach getch() as plain bytes,
    // which keys() turns into KeyQuit instead of the process taking a signal.
    raw();
    noecho();
    // With newline translation off, Enter can arrive as '\r', so keys() maps '\r' to KeyEnter
    // along with KEY_ENTER.
    nonl();
    // Makes arrows, Home, End and Delete arrive as single KEY_* codes that keys() can switch on,
    // rather than as escape sequences.
    keypad(stdscr, TRUE);
    // getch() returns ERR at once when no key is waiting, which is what ends the loop in keys()
    // and keeps it from blocking.
    nodelay(stdscr, TRUE);
    // A lone Esc is otherwise held for the curses default wait while ncurses looks for the rest of
    // an escape sequence; 25 ms keeps it short.
    set_escdelay(25);
}

Panel::~Panel() { endwin(); }

// Drains the whole input queue in one call, so the result may be empty or hold several keys;
// arrival order is kept.
std::vector<int> Panel::keys()
{
    std::vector<int> out;
    for (int ch; (ch = getch()) != ERR;) {
        switch (ch) {
        case KEY_RESIZE:
            break; // the next draw lays the screen out anew for the new size
        case KEY_LEFT:
            out.push_back(KeyLeft);
            break;
        case KEY_RIGHT:
            out.push_back(KeyRight);
            break;
        case KEY_UP:
            out.push_back(KeyUp);
            break;
        case KEY_DOWN:
            out.push_back(KeyDown);
            break;
        case KEY_HOME:
            out.push_back(KeyHome);
            break;
        case KEY_END:
            out.push_back(KeyEnd);
            break;
        case KEY_DC:
            out.push_back(KeyDelete);
            break;
        case KEY_BACKSPACE:
        // 0x08 is Ctrl-H, which some terminals send for Backspace instead of KEY_BACKSPACE.
        case 0x08:
            out.push_back(KeyBackspace);
            break;
        case KEY_ENTER:
        case '\r':
            out.push_back(KeyEnter);
            break;
        case 0x03:
        case 0x04:
            out.push_back(KeyQuit);
            break;
        default:
            // Only byte values pass through unchanged; KEY_* codes not listed above, such as
            // function keys, are dropped.
            if (ch >= 0 && ch < 0x100)
                out.push_back(ch);
        }
    }
    return out;
}

namespace {

// The bottom of the screen: the completion candidates, if any, above the command line with its cursor.
void draw_command_line(const LineEditor &editor, int rows, int cols)
{
    if (!editor.candidates().empty()) {
        std::string list;
        for (const auto &c : editor.candidates())
            list += c + "  ";
        mvaddnstr(rows - 2, 0, list.c_str(), cols);
    }
    // The command line scrolls sideways to keep the cursor on screen.
    const std::string prompt = "pc> ";
    // One column is kept free so the cursor can sit after the last character; e.g. cols 40 with
    // the 4-character prompt gives width 35.
    const int width = cols - static_cast<int>(prompt.size()) - 1;
    const std::size_t cursor = editor.cursor();
    // Scrolls only when the cursor passes the width: with width 35 and cursor 50, first is 15, the
    // text is drawn from character 15 and the cursor lands at column 4 + 50 - 15 = 39, the last
    // column. A width of zero or less never scrolls.
    const std::size_t first =
        width > 0 && cursor > static_cast<std::size_t>(width) ? cursor - static_cast<std::size_t>(width) : 0;
    mvaddnstr(rows - 1, 0, (prompt + editor.text().substr(first)).c_str(), cols);
    // The cursor is placed last so the terminal shows it at the edit point; this is why draw()
    // calls draw_command_line() after everything else.
    move(rows - 1, static_cast<int>(prompt.size() + cursor - first));
}

} // namespace

void Panel::draw(const View &v, const std::string &link, const std::deque<std::string> &messages,
                 const LineEditor &editor)
{
    // The screen is cleared and rebuilt on every call, which is also how a resize is handled:
    // LINES and COLS are read afresh below.
    erase();
    const int rows = LINES;
    const int cols = COLS;
    int row = 0;
    // put() skips the last row, which belongs to the command line, but still advances row, so on a
    // short terminal row can pass rows and the message area then gets no room.
    auto put = [&](const std::string &text) {
        if (row < rows - 1)
            mvaddnstr(row, 0, text.c_str(), cols);
        row++;
    };
    // Until a HUB_TEMPERATURE report is decoded the optional is empty and "--" is shown.
    const std::string temperature = v.temperature ? std::to_string(*v.temperature) + " C" : "--";
    const std::string keyboard = v.kbd_lock != 0 ? "LOCKED" : "free";
    // Below 100 columns the fields go under the display box instead of beside it.
    if (cols >= 100) {
        put(format("X-ray hub PC console   link: %s", link.c_str()));
        put(format("+------------------+   family %-5u exam %-5u   kV %-4u mA %-4u  param %u", v.family,
                   v.exam, v.kv, v.ma, v.param));
        put(format("| %s |   exam status %-4u test mode %-4u keyboard %s", v.line0.c_str(), v.exam_status,
                   v.test_mode, keyboard.c_str()));
        put(format("| %s |   temperature %s   DAP %s   counter %s", v.line1.c_str(), temperature.c_str(),
                   v.dap.c_str(), v.counter.c_str()));
        put(format("+------------------+   hub rev %s   CPU %s   machine cfg %s", v.hub_revision.c_str(),
                   v.cpu_revision.c_str(), v.machine_cfg.c_str()));
        put(format("time %s   on/off %s   messages %lu   bad checksums %lu", v.start_time.c_str(),
                   v.on_off_time.c_str(), v.messages, v.bad_checksums));
    } else {
        // Narrow: the display as the operator sees it, then one group of fields a line.
        put("X-ray hub PC console");
        put("link: " + link);
        put("+------------------+");
        put("| " + v.line0 + " |");
        put("| " + v.line1 + " |");
        put("+------------------+");
        put(format("family %u exam %u  kV %u mA %u", v.family, v.exam, v.kv, v.ma));
        put(format("exam status %u test mode %u", v.exam_status, v.test_mode));
        put("keyboard " + keyboard + "  temperature " + temperature);
        put("DAP " + v.dap + "  counter " + v.counter);
        put("hub rev " + v.hub_revision + "  CPU " + v.cpu_revision);
        put(format("messages %lu  bad checksums %lu", v.messages, v.bad_checksums));
    }
    // "-- commands " is 12 characters, so the dashes fill the rule to the full width: at 80
    // columns, 68 dashes.
    put("-- commands " + std::string(static_cast<std::size_t>(cols > 12 ? cols - 12 : 0), '-'));
    const std::string help = command_help();
    // Each help line gets its own row. The loop stops on the piece that has no newline after it,
    // so the last line is shown even without a trailing '\n'.
    for (std::size_t pos = 0; pos <= help.size();) {
        const auto nl = help.find('\n', pos);
        put(help.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
        if (nl == std::string::npos)
            break;
        pos = nl + 1;
    }
    put("-- messages (newest last) " + std::string(static_cast<std::size_t>(cols > 26 ? cols - 26 : 0), '-'));
    // The newest messages fill what is left above the command line (and the completion line, if any).
    const int bottom = rows - 1 - (editor.candidates().empty() ? 0 : 1);
    const int room = bottom - row;
    if (room > 0) {
        // Only the newest messages that fit are shown: with 30 rows, row 20 after the header and
        // no candidates, room is 9, and 15 messages show indices 6 to 14.
        const std::size_t shown = std::min<std::size_t>(messages.size(), static_cast<std::size_t>(room));
        for (std::size_t i = messages.size() - shown; i < messages.size(); i++)
            put(messages[i]);
    }
    draw_command_line(editor, rows, cols);
    refresh();
}

} // namespace pcview
