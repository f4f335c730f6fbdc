// Puts the calling thread at the lowest priority the system lets it have,
// for work that must never be felt by the commands beside it.

#ifndef LOWESTPRIORITY_H
#define LOWESTPRIORITY_H

enum class ThreadPriority
{
    Idle,   // SCHED_IDLE: runs only when no other thread wants the core
    Nice19, // SCHED_IDLE refused (a sandbox, a policy): the weakest nice
    Normal, // both refused: nothing could be done
};

// The calling thread only; threads it starts afterwards inherit it.
ThreadPriority ToLowestPriority();

#endif
