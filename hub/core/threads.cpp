// Threads with a small stack, named for their job.
#include "hub/core/threads.h"

#include <sys/prctl.h>

#include <cerrno>
#include <ctime>

int start_small_thread(pthread_t *thread, void *(*entry)(void *), void *arg)
{
    pthread_attr_t attributes;
    int failed = pthread_attr_init(&attributes);
    if (failed != 0)
        return failed;
    failed = pthread_attr_setstacksize(&attributes, ThreadStackBytes);
    if (failed == 0)
        failed = pthread_create(thread, &attributes, entry, arg);
    (void)pthread_attr_destroy(&attributes);
    return failed;
}

void name_this_thread(const char *name)
{
    // PR_SET_NAME is as old as the board's kernel; pthread_setname_np is younger than its C library.
    (void)prctl(PR_SET_NAME, name, 0, 0, 0);
}

MonotonicCondition::MonotonicCondition()
{
    pthread_condattr_t attributes;
    (void)pthread_condattr_init(&attributes);
    (void)pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    (void)pthread_cond_init(&cond_, &attributes);
    (void)pthread_condattr_destroy(&attributes);
}

MonotonicCondition::~MonotonicCondition() { (void)pthread_cond_destroy(&cond_); }

void MonotonicCondition::notify_all() { (void)pthread_cond_broadcast(&cond_); }

bool MonotonicCondition::wait_once(std::unique_lock<std::mutex> &lock,
                                   std::chrono::steady_clock::time_point deadline)
{
    static_assert(std::chrono::steady_clock::is_steady);
    const auto since = deadline.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    struct timespec until = {};
    until.tv_sec = static_cast<time_t>(seconds.count());
    until.tv_nsec =
        static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count());
    // std::mutex is a pthread mutex underneath; the lock is held, as the wait requires.
    return pthread_cond_timedwait(&cond_, lock.mutex()->native_handle(), &until) != ETIMEDOUT;
}
