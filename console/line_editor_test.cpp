// The console's command line: typing, editing keys, history through libedit, name completion.
#include "console/line_editor.h"

#include <gtest/gtest.h>

namespace {

using pcview::LineEditor;

void type(LineEditor &e, const std::string &s)
{
    for (char c : s)
        e.key(c);
}

TEST(LineEditor, EditsWhereTheCursorIs)
{
    struct Case {
        const char *typed;
        std::vector<int> keys;
        const char *text;
        std::size_t cursor;
    } cases[] = {
        {"kvma 70 8", {}, "kvma 70 8", 9},
        {"kvma 70 8", {pcview::KeyBackspace}, "kvma 70 ", 8},
        {"kvma 7 8", {pcview::KeyLeft, pcview::KeyLeft, '0'}, "kvma 70 8", 7},
        {"vma", {pcview::KeyHome, 'k'}, "kvma", 1},
        {"kvma", {pcview::KeyCtrlA, pcview::KeyDelete, pcview::KeyCtrlE}, "vma", 3},
        {"kvma 70 8", {pcview::KeyCtrlW}, "kvma 70 ", 8},
        {"kvma 70 8", {pcview::KeyLeft, pcview::KeyCtrlU}, "8", 0},
        {"ab", {pcview::KeyLeft, pcview::KeyLeft, pcview::KeyLeft, pcview::KeyBackspace}, "ab", 0},
        {"ab", {pcview::KeyRight, pcview::KeyDelete}, "ab", 2},
    };
    for (const auto &c : cases) {
        LineEditor e({});
        type(e, c.typed);
        for (int k : c.keys)
            e.key(k);
        EXPECT_EQ(e.text(), c.text) << c.typed;
        EXPECT_EQ(e.cursor(), c.cursor) << c.typed;
    }
}

TEST(LineEditor, EnterSubmitsAndHistoryRecallsNewestFirst)
{
    LineEditor e({});
    type(e, "kvma 70 8");
    EXPECT_TRUE(e.key(pcview::KeyEnter));
    EXPECT_EQ(e.submitted(), "kvma 70 8");
    EXPECT_EQ(e.text(), "");
    type(e, "lock");
    e.key(pcview::KeyEnter);
    e.key(pcview::KeyEnter); // a blank line is not remembered
    type(e, "re");
    e.key(pcview::KeyUp);
    EXPECT_EQ(e.text(), "lock");
    e.key(pcview::KeyUp);
    EXPECT_EQ(e.text(), "kvma 70 8");
    e.key(pcview::KeyUp); // nothing older: stays
    EXPECT_EQ(e.text(), "kvma 70 8");
    e.key(pcview::KeyDown);
    EXPECT_EQ(e.text(), "lock");
    e.key(pcview::KeyDown); // back to what was being typed
    EXPECT_EQ(e.text(), "re");
    e.key(pcview::KeyUp);
    EXPECT_TRUE(e.key(pcview::KeyEnter));
    EXPECT_EQ(e.submitted(), "lock");
}

TEST(LineEditor, TabCompletesTheCommandWord)
{
    const std::vector<std::string> names = {"kvma", "lock", "PC_LOCK_KEYBORD", "PC_CHANGE_KV_MA",
                                            "PC_CHANGE_EXAM"};
    struct Case {
        const char *typed;
        const char *text;
        std::size_t candidates;
    } cases[] = {
        {"kv", "kvma ", 0}, {"LO", "lock ", 0}, {"pc_ch", "PC_CHANGE_", 2},
        {"PC_", "PC_", 3},  {"x", "x", 0},      {"kvma 7", "kvma 7", 0}, // only the first word completes
    };
    for (const auto &c : cases) {
        LineEditor e(names);
        type(e, c.typed);
        e.key(pcview::KeyTab);
        EXPECT_EQ(e.text(), c.text) << c.typed;
        EXPECT_EQ(e.candidates().size(), c.candidates) << c.typed;
    }
}

} // namespace
