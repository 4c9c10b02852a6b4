// POSIX unnamed semaphores used as mutexes, as the daemon's shared records are guarded.
#pragma once

#include <semaphore.h>

#include <cerrno>
#include <type_traits>

// Neither kind is ever destroyed: the daemon's semaphores are globals, and exit() (the TCP server
// thread's way of ending the daemon) runs static destructors while other threads may be blocked on
// them, where destroying a semaphore is undefined. Like every resource of the daemon, they last until
// the process ends.

// A process-private semaphore with initial value 1, ready from static initialisation on, so it exists
// before any thread that takes it. Not copyable: threads share it by reference.
class Semaphore {
  public:
    Semaphore() { sem_init(&sem_, 0, 1); }
    Semaphore(const Semaphore &) = delete;
    Semaphore &operator=(const Semaphore &) = delete;
    ~Semaphore() = default;

    void take()
    {
        while (sem_wait(&sem_) != 0 && errno == EINTR) {
        }
    }
    void give() { sem_post(&sem_); }

  private:
    sem_t sem_;
};

// Holds a semaphore for a scope.
class SemLock {
  public:
    explicit SemLock(Semaphore &sem) : sem_(sem) { sem_.take(); }
    SemLock(const SemLock &) = delete;
    SemLock &operator=(const SemLock &) = delete;
    ~SemLock() { sem_.give(); }

  private:
    Semaphore &sem_;
};

// A counting semaphore that starts at 0: one thread sleeps in wait() until another posts.
class WakeSignal {
  public:
    WakeSignal() { sem_init(&sem_, 0, 0); }
    WakeSignal(const WakeSignal &) = delete;
    WakeSignal &operator=(const WakeSignal &) = delete;
    ~WakeSignal() = default;

    void post() { sem_post(&sem_); }
    void wait()
    {
        while (sem_wait(&sem_) != 0 && errno == EINTR) {
        }
    }

  private:
    sem_t sem_;
};

static_assert(std::is_trivially_destructible_v<Semaphore> && std::is_trivially_destructible_v<WakeSignal>);
