// The never-blocking log channel: backlog, writer thread, lost-line count and drop note.
#include "hub/core/log_channel.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <utility>

namespace {

std::uint64_t line_ends(std::string_view text)
{
    return static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
}

} // namespace

LogChannel::LogChannel(Sink sink, DropNote note, std::size_t backlog_limit, Framing framing,
                       const StartWriter &start, const char *writer_name)
    : sink_(std::move(sink)), note_(std::move(note)), limit_(backlog_limit), framing_(framing),
      ring_(std::make_unique_for_overwrite<char[]>(backlog_limit)), writer_name_(writer_name)
{
    // Now, not with the first text: the first text may be the report of the very shortage that stops a
    // thread from starting.
    try {
        writer_ = start(writer_entry, this);
        has_writer_ = true;
    } catch (const std::system_error &) {
        // No writer: put() writes directly.
    }
}

LogChannel::~LogChannel()
{
    {
        std::lock_guard lock(mu_);
        stop_ = true;
    }
    wake_.notify_all();
    if (has_writer_)
        (void)pthread_join(writer_, nullptr);
}

void LogChannel::copy_in(std::size_t at, const char *from, std::size_t n)
{
    if (n == 0)
        return; // `from` may be null then
    const std::size_t first = std::min(n, limit_ - at);
    std::memcpy(ring_.get() + at, from, first);
    std::memcpy(ring_.get(), from + first, n - first);
}

void LogChannel::copy_out(std::size_t at, char *to, std::size_t n) const
{
    if (n == 0)
        return;
    const std::size_t first = std::min(n, limit_ - at);
    std::memcpy(to, ring_.get() + at, first);
    std::memcpy(to + first, ring_.get(), n - first);
}

void LogChannel::push(const Header &header, std::string_view text)
{
    const std::size_t tail = (head_ + used_) % limit_;
    char bytes[sizeof header];
    std::memcpy(bytes, &header, sizeof header);
    copy_in(tail, bytes, sizeof header);
    copy_in((tail + sizeof header) % limit_, text.data(), text.size());
    used_ += sizeof header + text.size();
    queued_++;
}

void LogChannel::Loss::lose(std::string_view text)
{
    const std::uint64_t ends = line_ends(text);
    if (framing_ == Framing::Records) {
        // A record is a line at least, and one more for each line end inside it.
        const bool ended = !text.empty() && text.back() == '\n';
        ends_ += 1 + ends - (ended ? 1 : 0);
        return;
    }
    if (text.empty())
        return;
    if (ends == 0) {
        open_ = open_ || !noted_;
        return;
    }
    // The first line end finishes the line in progress, which an earlier note may have counted.
    ends_ += ends - (noted_ ? 1 : 0);
    noted_ = false;
    open_ = text.back() != '\n';
}

void LogChannel::Loss::kept(std::string_view text)
{
    if (framing_ == Framing::Records || text.find('\n') == std::string_view::npos)
        return;
    if (open_)
        ends_++;
    open_ = false;
    noted_ = false;
}

void LogChannel::Loss::restore(std::uint64_t lines) { ends_ += lines; }

std::uint64_t LogChannel::Loss::take()
{
    const std::uint64_t counted = lines();
    ends_ = 0;
    noted_ = noted_ || open_;
    open_ = false;
    return counted;
}

void LogChannel::note_losses(std::size_t reserve)
{
    const std::uint64_t lines = unreported();
    // Room for the text that follows too: a note that fits alone while its text is dropped would be
    // followed by another note, and the backlog would fill with notes.
    if (lines == 0 || !fits(PerTextBytes + reserve))
        return;
    push(Header{lines, 0}, {});
    noted_ += dropped_run_.take() + write_loss_.take();
}

void LogChannel::put(std::string_view text)
{
    {
        std::lock_guard lock(mu_);
        const std::size_t cost = PerTextBytes + text.size();
        note_losses(cost);
        if (unreported() > 0 || !fits(cost)) {
            dropped_run_.lose(text);
            return;
        }
        push(Header{0, text.size()}, text);
        dropped_run_.kept(text);
    }
    if (has_writer_)
        wake_.notify_one();
    else
        write_directly();
}

void LogChannel::write_oldest(std::unique_lock<std::mutex> &lock)
{
    Header header{};
    char bytes[sizeof header];
    copy_out(head_, bytes, sizeof header);
    std::memcpy(&header, bytes, sizeof header);
    const bool note = header.note_lines > 0;
    // Never more than the backlog holds, whatever the width of size_t.
    const auto size = static_cast<std::size_t>(header.size);
    writing_.resize(size);
    copy_out((head_ + sizeof header) % limit_, writing_.data(), size);
    lock.unlock();

    if (note)
        writing_ = note_(header.note_lines, framing_ == Framing::Stream && out_mid_line_);
    const std::size_t taken = std::min(sink_(writing_), writing_.size());
    const std::string_view written(writing_.data(), taken);
    if (!written.empty())
        out_mid_line_ = written.back() != '\n';

    lock.lock();
    sink_took_all_ = taken == writing_.size();
    if (note && !sink_took_all_) {
        // The lines the note was to report are unreported again; the note's own text is no loss.
        noted_ -= header.note_lines;
        write_loss_.restore(header.note_lines);
    } else if (!note) {
        write_loss_.kept(written);
        if (!sink_took_all_)
            write_loss_.lose(std::string_view(writing_).substr(taken));
    }
    head_ = (head_ + sizeof header + size) % limit_;
    used_ -= sizeof header + size;
    written_count_++;
    written_.notify_all();
}

pthread_t LogChannel::start_thread(void *(*entry)(void *), void *arg)
{
    pthread_t thread{};
    const int failed = start_small_thread(&thread, entry, arg);
    if (failed != 0)
        throw std::system_error(failed, std::generic_category(), "log writer");
    return thread;
}

void *LogChannel::writer_entry(void *channel)
{
    auto *self = static_cast<LogChannel *>(channel);
    name_this_thread(self->writer_name_);
    self->run();
    return nullptr;
}

void LogChannel::run()
{
    std::unique_lock lock(mu_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || used_ > 0 || note_due(); });
        // After a loss the note waits for the next text: a sink that refuses everything would otherwise
        // be handed one note after another.
        if (used_ == 0 && note_due())
            note_losses(0);
        if (used_ > 0)
            write_oldest(lock);
        else if (stop_)
            return;
    }
}

void LogChannel::write_directly()
{
    std::lock_guard one_writer(direct_mu_);
    std::unique_lock lock(mu_);
    while (used_ > 0)
        write_oldest(lock);
}

std::uint64_t LogChannel::mark()
{
    std::uint64_t mark = 0;
    {
        std::lock_guard lock(mu_);
        // The note is owed for what was lost before the mark; without a writer it comes with the next
        // text, as nothing else would write it.
        if (has_writer_)
            note_losses(0);
        mark = queued_;
    }
    wake_.notify_one();
    return mark;
}

bool LogChannel::wait_written(std::uint64_t mark, std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock lock(mu_);
    return written_.wait_until(lock, deadline, [&] { return written_count_ >= mark; });
}

std::uint64_t LogChannel::written()
{
    std::lock_guard lock(mu_);
    return written_count_;
}

bool LogChannel::drain(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    return wait_written(mark(), deadline);
}

std::uint64_t LogChannel::dropped()
{
    std::lock_guard lock(mu_);
    return noted_ + unreported();
}
