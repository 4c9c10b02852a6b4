// The never-blocking log channel: backlog, writer thread and drop note.
#include "hub/core/log_channel.h"

#include <system_error>
#include <utility>

LogChannel::LogChannel(Sink sink, DropNote note, std::size_t backlog_limit, Framing /*framing*/,
                       StartWriter start)
    : sink_(std::move(sink)), note_(std::move(note)), limit_(backlog_limit), start_(std::move(start))
{
}

LogChannel::~LogChannel()
{
    {
        std::lock_guard lock(mu_);
        stop_ = true;
    }
    wake_.notify_all();
    if (writer_.joinable())
        writer_.join();
}

void LogChannel::note_drops(std::size_t reserve)
{
    if (unreported_ == 0)
        return;
    std::string note = note_(unreported_, mid_line_);
    // Room for the text that follows too: a note that fits alone while its text is dropped would be
    // followed by another note, and the backlog would fill with notes.
    if (bytes_ + note.size() + reserve > limit_)
        return;
    bytes_ += note.size();
    mid_line_ = !note.empty() && note.back() != '\n';
    backlog_.push_back(std::move(note));
    unreported_ = 0;
}

void LogChannel::put(std::string_view text)
{
    {
        std::lock_guard lock(mu_);
        if (!started_) {
            started_ = true;
            try {
                writer_ = start_([this] { run(); });
            } catch (const std::system_error &) {
                // No writer: texts wait in the backlog, are dropped past it, and drain() says so.
            }
        }
        note_drops(text.size());
        if (unreported_ > 0 || bytes_ + text.size() > limit_) {
            unreported_++;
            dropped_++;
            return;
        }
        bytes_ += text.size();
        if (!text.empty())
            mid_line_ = text.back() != '\n';
        backlog_.emplace_back(text);
    }
    wake_.notify_one();
}

void LogChannel::run()
{
    std::unique_lock lock(mu_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || !backlog_.empty() || unreported_ > 0; });
        if (backlog_.empty() && unreported_ > 0)
            note_drops(0);
        if (backlog_.empty()) {
            if (stop_)
                return;
            continue;
        }
        std::string text = std::move(backlog_.front());
        backlog_.pop_front();
        writing_ = true;
        lock.unlock();
        sink_(text);
        lock.lock();
        writing_ = false;
        bytes_ -= text.size();
        written_.notify_all();
    }
}

bool LogChannel::drain(std::chrono::milliseconds limit)
{
    std::unique_lock lock(mu_);
    return written_.wait_for(lock, limit, [this] { return backlog_.empty() && !writing_; });
}

std::uint64_t LogChannel::dropped()
{
    std::lock_guard lock(mu_);
    return dropped_;
}
