// The console's command line: editing, libedit history, name completion.
#include "console/line_editor.h"

#include <histedit.h>

#include <algorithm>
#include <cctype>

namespace pcview {

namespace {

std::string lower(std::string s)
{
    for (char &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

} // namespace

LineEditor::LineEditor(std::vector<std::string> names) : names_(std::move(names)), history_(history_init())
{
    HistEvent ev;
    history(history_, &ev, H_SETSIZE, 200);
    history(history_, &ev, H_SETUNIQUE, 1); // the same command twice in a row is one entry
}

LineEditor::~LineEditor() { history_end(history_); }

void LineEditor::set_text(const std::string &t)
{
    text_ = t;
    cursor_ = text_.size();
}

bool LineEditor::key(int k)
{
    if (k != KeyTab)
        candidates_.clear();
    switch (k) {
    case KeyEnter:
    case '\r': {
        submitted_ = text_;
        if (submitted_.find_first_not_of(" \t") != std::string::npos) {
            HistEvent ev;
            history(history_, &ev, H_ENTER, submitted_.c_str());
        }
        set_text("");
        history_pos_ = 0;
        return true;
    }
    case KeyTab:
        complete();
        break;
    case KeyBackspace:
    case 0x08:
        if (cursor_ > 0)
            text_.erase(--cursor_, 1);
        break;
    case KeyDelete:
        if (cursor_ < text_.size())
            text_.erase(cursor_, 1);
        break;
    case KeyLeft:
        cursor_ = cursor_ > 0 ? cursor_ - 1 : 0;
        break;
    case KeyRight:
        cursor_ = std::min(text_.size(), cursor_ + 1);
        break;
    case KeyHome:
    case KeyCtrlA:
        cursor_ = 0;
        break;
    case KeyEnd:
    case KeyCtrlE:
        cursor_ = text_.size();
        break;
    case KeyCtrlU:
        text_.erase(0, cursor_);
        cursor_ = 0;
        break;
    case KeyCtrlW: {
        std::size_t start = cursor_;
        while (start > 0 && text_[start - 1] == ' ')
            start--;
        while (start > 0 && text_[start - 1] != ' ')
            start--;
        text_.erase(start, cursor_ - start);
        cursor_ = start;
        break;
    }
    case KeyUp:
        recall(1);
        break;
    case KeyDown:
        recall(-1);
        break;
    default:
        if (k >= 0x20 && k < 0x7f)
            text_.insert(cursor_++, 1, static_cast<char>(k));
        break;
    }
    return false;
}

// Walks the history: libedit keeps it newest first, so the n-th most recent line is n-1 steps from
// the first entry.
void LineEditor::recall(int step)
{
    const int target = history_pos_ + step;
    if (target < 0)
        return;
    if (target == 0) {
        history_pos_ = 0;
        set_text(draft_);
        return;
    }
    HistEvent ev;
    if (history(history_, &ev, H_FIRST) < 0)
        return;
    for (int i = 1; i < target; i++)
        if (history(history_, &ev, H_NEXT) < 0)
            return; // past the oldest line: stay where we are
    if (history_pos_ == 0)
        draft_ = text_;
    history_pos_ = target;
    std::string line = ev.str;
    if (!line.empty() && line.back() == '\n')
        line.pop_back();
    set_text(line);
}

// Completes the first word: to the one name that starts with it, or to the longest common start of
// several (which then stand in candidates()). Case does not matter, as for the commands themselves.
void LineEditor::complete()
{
    candidates_.clear();
    if (text_.find(' ') < cursor_ || cursor_ != text_.size())
        return; // only the command word, typed at the end of the line
    const std::string typed = lower(text_);
    for (const auto &n : names_)
        if (lower(n).rfind(typed, 0) == 0)
            candidates_.push_back(n);
    if (candidates_.empty())
        return;
    if (candidates_.size() == 1) {
        set_text(candidates_.front() + " ");
        candidates_.clear();
        return;
    }
    std::string common = candidates_.front();
    for (const auto &c : candidates_) {
        std::size_t i = 0;
        while (i < common.size() && i < c.size() &&
               std::tolower(static_cast<unsigned char>(common[i])) ==
                   std::tolower(static_cast<unsigned char>(c[i])))
            i++;
        common.resize(i);
    }
    if (common.size() > text_.size())
        set_text(common);
}

} // namespace pcview
