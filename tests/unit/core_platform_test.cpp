// The real platform edge at the end of the process: the TCP server thread ends the daemon with exit()
// while the other threads keep logging and taking their semaphores.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "hub/can/can.h"
#include "hub/core/core.h"

namespace {

std::atomic<bool> Started{false};

void *keep_logging(void *)
{
    for (;;) {
        sys().write_stdout("x");
        CanTxSem.take();
        CanTxSem.give();
        Started = true;
    }
}

TEST(RealPlatform, ExitWhileAnotherThreadLogsEndsWithTheGivenStatus)
{
    // Static destructors run inside exit() while the workers still call into the platform and the
    // semaphores: neither may be torn down under them. Repeated, as the window is narrow.
    for (int round = 0; round < 5; round++) {
        const pid_t child = fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            bind_platform(nullptr);
            pthread_t worker;
            pthread_create(&worker, nullptr, keep_logging, nullptr);
            while (!Started)
                sched_yield();
            std::exit(1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "round " << round << ": ended by signal " << WTERMSIG(status);
        ASSERT_EQ(WEXITSTATUS(status), 1) << "round " << round;
    }
}

} // namespace
