// A log channel that never blocks the thread that logs: a bounded backlog written out by a writer of
// its own.
#pragma once

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "hub/core/threads.h"

// Standard output nobody reads or a system log daemon that stopped reading would otherwise block
// whoever logs, and the daemon logs while holding TcpSem: the CAN receive, GPIO and TCP server threads
// would all queue behind it and the bus would stop. Here put() only copies the text into a backlog; a
// writer thread hands the texts to the sink in the order they were put. A text that does not fit in the
// backlog is dropped, and so is what the sink does not take of a text; the lines lost are counted and,
// once the channel takes texts again, one line says how many, about where they would have been.
//
// The writer starts with the channel, so it exists before anything is logged. A channel whose writer
// could not start writes each text at once on the thread that puts it (blocking as the sink blocks)
// rather than going silent.
//
// Memory: the backlog is one buffer of `backlog_limit` bytes, taken when the channel is made; each text
// costs its own bytes and PerTextBytes of header there, and stays in it until the sink has returned.
// The writer also holds a copy of the one text it is writing.
//
// Thread safety: put(), mark(), wait_written(), drain() and dropped() may be called from any thread at
// once. The sink and the note run on one thread at a time. Destroying the channel waits for the writer
// to write out what it holds.
class LogChannel {
  public:
    // Writes as much of one text as the channel takes (it may block as long as the channel blocks) and
    // returns how many bytes that was.
    using Sink = std::function<std::size_t(std::string_view)>;
    // The line that reports `lines` lost; `mid_line` when what the sink took last did not end its line
    // (never on a record log, where every text is a record of its own).
    using DropNote = std::function<std::string(std::uint64_t lines, bool mid_line)>;
    // Starts the writer thread, as pthread_create would start `entry` with `arg`; throws
    // std::system_error when it cannot.
    using StartWriter = std::function<pthread_t(void *(*entry)(void *), void *arg)>;
    // How texts make lines: on a stream each text goes on where the last one stopped (standard output
    // and error); a record log takes each text as a record of its own (the system log), as many lines
    // as it holds.
    enum class Framing { Stream, Records };

    // What each text costs in the backlog beyond its own bytes.
    static constexpr std::size_t PerTextBytes = 16;

    // A thread with the programs' small stack.
    static pthread_t start_thread(void *(*entry)(void *), void *arg);

    // The writer names itself `writer_name` (a string that lives as long as the channel).
    LogChannel(Sink sink, DropNote note, std::size_t backlog_limit, Framing framing = Framing::Stream,
               const StartWriter &start = start_thread, const char *writer_name = "log");
    ~LogChannel();
    LogChannel(const LogChannel &) = delete;
    LogChannel &operator=(const LogChannel &) = delete;

    // Queues `text` for the writer, or drops it when the backlog is full. Never waits for the sink
    // unless the channel has no writer.
    void put(std::string_view text);

    // A mark of everything put so far, with the note owed for what was lost before it.
    std::uint64_t mark();
    // Waits until everything up to `mark` has been through the sink, at most until `deadline`; true if
    // it has. Several channels given one deadline are waited for together.
    bool wait_written(std::uint64_t mark, std::chrono::steady_clock::time_point deadline);
    // mark() and wait_written(), at most `limit`.
    bool drain(std::chrono::milliseconds limit);

    // How many texts and notes have been through the sink: it stands still while the sink is stalled.
    std::uint64_t written();

    // Lines dropped or lost since the channel was made.
    std::uint64_t dropped();

  private:
    // Lines lost since the last note, followed in the order of the stream: each line that lost a byte
    // is counted once, even when its loss spans two notes. On a record log each record lost is its
    // lines.
    class Loss {
      public:
        explicit Loss(Framing framing) : framing_(framing) {}
        void lose(std::string_view text);
        // Text that got through at the same place in the stream: a line end in it finishes the line.
        void kept(std::string_view text);
        std::uint64_t lines() const { return ends_ + (open_ ? 1 : 0); }
        // The lines for a note; from here on they count as reported.
        std::uint64_t take();
        // Lines a note was to report and could not.
        void restore(std::uint64_t lines);

      private:
        Framing framing_;
        std::uint64_t ends_ = 0; // lines lost up to their end
        bool open_ = false;      // the line in progress lost bytes, not counted yet
        bool noted_ = false;     // the line in progress lost bytes, counted by an earlier note
    };
    // A text in the backlog; a note carries the lines it reports and no text (it is made when written).
    struct Header {
        std::uint64_t note_lines;
        std::uint64_t size;
    };
    static_assert(sizeof(Header) == PerTextBytes);

    void run();
    static void *writer_entry(void *channel);
    // Writes out the backlog on the calling thread (a channel without a writer).
    void write_directly();
    // Caller holds `lock` on mu_, and the backlog is not empty. Writes its oldest text, releasing the
    // lock while the sink runs.
    void write_oldest(std::unique_lock<std::mutex> &lock);

    // Caller holds mu_ for all below.
    std::uint64_t unreported() const { return dropped_run_.lines() + write_loss_.lines(); }
    bool fits(std::size_t bytes) const { return used_ + bytes <= limit_; }
    bool note_due() const { return unreported() > 0 && sink_took_all_ && fits(PerTextBytes); }
    // Queues the note for what was lost if it fits with `reserve` bytes to spare for what comes with it.
    void note_losses(std::size_t reserve);
    void push(const Header &header, std::string_view text);
    void copy_in(std::size_t at, const char *from, std::size_t n);
    void copy_out(std::size_t at, char *to, std::size_t n) const;

    Sink sink_;
    DropNote note_;
    const std::size_t limit_;
    const Framing framing_;

    std::mutex mu_; // guards everything down to writer_
    std::condition_variable wake_;
    MonotonicCondition written_;
    std::unique_ptr<char[]> ring_; // the backlog: headers and texts, oldest at head_, wrapping round
    std::size_t head_ = 0;
    std::size_t used_ = 0;
    std::uint64_t queued_ = 0;        // texts and notes ever put in the backlog
    std::uint64_t written_count_ = 0; // of those, how many have been through the sink
    Loss dropped_run_{framing_};      // texts the backlog had no room for, where they were put
    Loss write_loss_{framing_};       // what the sink did not take, where it was written
    std::uint64_t noted_ = 0;         // lines reported by the notes queued so far
    bool sink_took_all_ = true;       // the last text written went whole: a note now may get through
    bool stop_ = false;

    // Only the thread that writes (the writer, or one putting thread at a time without it) uses these.
    std::mutex direct_mu_;      // a channel without a writer: one putting thread writes at a time
    std::string writing_;       // the text being written
    bool out_mid_line_ = false; // what the sink took last did not end its line

    const char *writer_name_;
    pthread_t writer_{};
    bool has_writer_ = false; // set once, while the channel is made
};
