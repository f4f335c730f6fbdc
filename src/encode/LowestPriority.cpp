#include "encode/LowestPriority.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

ThreadPriority ToLowestPriority()
{
    sched_param param{};
    if (pthread_setschedparam(pthread_self(), SCHED_IDLE, &param) == 0)
        return ThreadPriority::Idle;
    // On Linux a nice value belongs to the thread named by its id, not to
    // the whole process.
    if (setpriority(PRIO_PROCESS, id_t(gettid()), 19) == 0)
        return ThreadPriority::Nice19;
    return ThreadPriority::Normal;
}
