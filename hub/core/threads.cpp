// Threads with a small stack, named for their job.
#include "hub/core/threads.h"

#include <sys/prctl.h>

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
