// The console's command line: typing, editing keys, history through libedit, name completion.
#include "console/line_editor.h"

#include <gtest/gtest.h>

namespace {

using pcview::LineEditor;

// Feeds each character of s to key() as its own key and drops the result, so a '\n' or '\t' in s
// would act as Enter or Tab.
void type(LineEditor &e, const std::string &s)
{
    for (char c : s)
        e.key(c);
}

TEST(LineEditor, EditsWhereTheCursorIs)
{
    // Each case types its text, presses the extra keys, then checks text and cursor. For example,
    // "kvma 7 8" leaves the cursor at 8, two Lefts move it to 6, and '0' goes in before the space,
    // giving "kvma 70 8" with the cursor at 7. The last two cases show that Left at the start and
    // Right at the end go no further, and that Backspace and Delete there change nothing.
    struct Case {
        const char *typed;
        std::vector<int> keys;
        const char *text;
        std::size_t cursor;
    } cases[] = {
        {.typed = "kvma 70 8", .keys = {}, .text = "kvma 70 8", .cursor = 9},
        {.typed = "kvma 70 8", .keys = {pcview::KeyBackspace}, .text = "kvma 70 ", .cursor = 8},
        {.typed = "kvma 7 8",
         .keys = {pcview::KeyLeft, pcview::KeyLeft, '0'},
         .text = "kvma 70 8",
         .cursor = 7},
        {.typed = "vma", .keys = {pcview::KeyHome, 'k'}, .text = "kvma", .cursor = 1},
        {.typed = "kvma",
         .keys = {pcview::KeyCtrlA, pcview::KeyDelete, pcview::KeyCtrlE},
         .text = "vma",
         .cursor = 3},
        {.typed = "kvma 70 8", .keys = {pcview::KeyCtrlW}, .text = "kvma 70 ", .cursor = 8},
        {.typed = "kvma 70 8", .keys = {pcview::KeyLeft, pcview::KeyCtrlU}, .text = "8", .cursor = 0},
        {.typed = "ab",
         .keys = {pcview::KeyLeft, pcview::KeyLeft, pcview::KeyLeft, pcview::KeyBackspace},
         .text = "ab",
         .cursor = 0},
        {.typed = "ab", .keys = {pcview::KeyRight, pcview::KeyDelete}, .text = "ab", .cursor = 2},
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
    // The first Up saves "re" as the draft before showing the newest entry, which is "lock"
    // because the blank Enter added nothing.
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
    // Enter after a recall submits the recalled line and resets the walk, so a later Up starts
    // again from the newest entry.
    e.key(pcview::KeyUp);
    EXPECT_TRUE(e.key(pcview::KeyEnter));
    EXPECT_EQ(e.submitted(), "lock");
}

TEST(LineEditor, TabCompletesTheCommandWord)
{
    const std::vector<std::string> names = {"kvma", "lock", "PC_LOCK_KEYBORD", "PC_CHANGE_KV_MA",
                                            "PC_CHANGE_EXAM"};
    // Matching ignores case, but completion writes the name in its own case. "pc_ch" matches both
    // PC_CHANGE_ names and becomes their common start "PC_CHANGE_". "PC_" matches three names
    // whose common start is no longer than what was typed, so the text stays the same and all
    // three remain as candidates. A single match gets a trailing space.
    struct Case {
        const char *typed;
        const char *text;
        std::size_t candidates;
    } cases[] = {
        {.typed = "kv", .text = "kvma ", .candidates = 0},
        {.typed = "LO", .text = "lock ", .candidates = 0},
        {.typed = "pc_ch", .text = "PC_CHANGE_", .candidates = 2},
        {.typed = "PC_", .text = "PC_", .candidates = 3},
        {.typed = "x", .text = "x", .candidates = 0},
        {.typed = "kvma 7", .text = "kvma 7", .candidates = 0}, // only the first word completes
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
