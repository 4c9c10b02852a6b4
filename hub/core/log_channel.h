// A log channel that never blocks the thread that logs: a bounded backlog written out by a writer of
// its own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

// Standard output nobody reads or a system log daemon that stopped reading would otherwise block
// whoever logs, and the daemon logs while holding TcpSem: the CAN receive, GPIO and TCP server threads
// would all queue behind it and the bus would stop. Here put() only copies the text into a backlog; a
// writer thread hands the texts to the sink in the order they were put. A text that does not fit in the
// backlog is dropped and counted; once the channel takes texts again, one line says how many were
// dropped, where they would have been.
//
// Thread safety: put(), drain() and dropped() may be called from any thread at once. The sink runs on
// the writer thread only. Destroying the channel waits for a sink call in progress.
class LogChannel {
  public:
    // Writes one text whole (it may block as long as the channel blocks); the result is not looked at.
    using Sink = std::function<void(std::string_view)>;
    // The line that reports `count` dropped texts; `mid_line` when the last text taken had no line end.
    using DropNote = std::function<std::string(std::uint64_t count, bool mid_line)>;
    // Starts the writer thread on the given body; throws std::system_error when it cannot.
    using StartWriter = std::function<std::thread(std::function<void()>)>;
    // How texts make lines: on a stream each text goes on where the last one stopped (standard output
    // and error); a record log takes each text as a record of its own (the system log).
    enum class Framing { Stream, Records };

    // What each text costs in the backlog beyond its own bytes.
    static constexpr std::size_t PerTextBytes = 0;

    static std::thread start_thread(std::function<void()> body) { return std::thread(std::move(body)); }

    LogChannel(Sink sink, DropNote note, std::size_t backlog_limit, Framing framing = Framing::Stream,
               StartWriter start = start_thread);
    ~LogChannel();
    LogChannel(const LogChannel &) = delete;
    LogChannel &operator=(const LogChannel &) = delete;

    // Queues `text` for the writer, or drops it when the backlog is full. Never waits for the sink.
    void put(std::string_view text);

    // Waits until everything put so far has gone to the sink, at most `limit`; true if it has.
    bool drain(std::chrono::milliseconds limit);

    // Texts dropped since the channel was made.
    std::uint64_t dropped();

  private:
    void run();
    // Caller holds mu_. Queues the drop note if texts were dropped and it fits now with `reserve` bytes
    // to spare for the text that comes with it.
    void note_drops(std::size_t reserve);

    Sink sink_;
    DropNote note_;
    const std::size_t limit_;
    StartWriter start_;

    std::mutex mu_; // guards everything below
    std::condition_variable wake_;
    std::condition_variable written_;
    std::deque<std::string> backlog_;
    std::size_t bytes_ = 0;        // of backlog_
    bool writing_ = false;         // the writer holds a text taken from backlog_
    std::uint64_t unreported_ = 0; // dropped since the last note
    std::uint64_t dropped_ = 0;
    bool mid_line_ = false; // the last text taken did not end its line
    bool stop_ = false;
    bool started_ = false;
    std::thread writer_; // started with the first text
};
