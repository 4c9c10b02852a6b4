// POSIX unnamed semaphores used as mutexes, as the daemon's shared records are guarded.
#pragma once

#include <semaphore.h>

#include <cerrno>

// A process-private semaphore with initial value 1, ready from static initialisation on, so it exists
// before any thread that takes it. Not copyable: threads share it by reference.
class Semaphore {
  public:
    Semaphore() { sem_init(&sem_, 0, 1); }
    Semaphore(const Semaphore &) = delete;
    Semaphore &operator=(const Semaphore &) = delete;
    ~Semaphore() { sem_destroy(&sem_); }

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
    ~WakeSignal() { sem_destroy(&sem_); }

    void post() { sem_post(&sem_); }
    void wait()
    {
        while (sem_wait(&sem_) != 0 && errno == EINTR) {
        }
    }

  private:
    sem_t sem_;
};
