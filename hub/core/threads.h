// Threads of the daemon and the tool: a small stack each, and a name for its job.
#pragma once

#include <pthread.h>

#include <chrono>
#include <cstddef>
#include <mutex>

// The stack of every thread the programs start. The default (8 MB, from the stack limit) is reserved
// per thread and counts in full where the board runs with strict overcommit; the deepest thread uses a
// few KiB (small frames, no recursion; buffers are static or on the heap). The sanitizers' redzones and
// their runtime's own frames take several times that, so their builds get more.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t ThreadStackBytes = std::size_t{1024} * 1024;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr std::size_t ThreadStackBytes = std::size_t{1024} * 1024;
#else
constexpr std::size_t ThreadStackBytes = std::size_t{128} * 1024;
#endif
#else
constexpr std::size_t ThreadStackBytes = std::size_t{128} * 1024;
#endif

// pthread_create with a stack of ThreadStackBytes: 0 or the error number.
int start_small_thread(pthread_t *thread, void *(*entry)(void *), void *arg);

// Names the calling thread for `top -H`, `ps -T` and the kernel's messages (15 characters at most).
void name_this_thread(const char *name);

// A condition variable whose timed waits run on CLOCK_MONOTONIC with every C library. Before glibc 2.30
// libstdc++ turns a wait until a steady-clock time into a wait on the wall clock, so a clock stepped
// back during the wait (the CPU node's time being set, say) stretches it by the step.
class MonotonicCondition {
  public:
    MonotonicCondition();
    ~MonotonicCondition();
    MonotonicCondition(const MonotonicCondition &) = delete;
    MonotonicCondition &operator=(const MonotonicCondition &) = delete;

    void notify_all();
    // With `lock` held, waits until `done()` or `deadline` (a steady-clock time, which is
    // CLOCK_MONOTONIC's); returns done().
    template <typename Done>
    bool wait_until(std::unique_lock<std::mutex> &lock, std::chrono::steady_clock::time_point deadline,
                    Done done)
    {
        while (!done()) {
            if (!wait_once(lock, deadline))
                return done();
        }
        return true;
    }

  private:
    // One wait; false once the deadline has passed.
    bool wait_once(std::unique_lock<std::mutex> &lock, std::chrono::steady_clock::time_point deadline);

    pthread_cond_t cond_;
};
