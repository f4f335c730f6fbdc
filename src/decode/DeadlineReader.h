// Reading the helper's reply without ever leaving the window deaf: a reply
// that trickles in, or a large one, still lets the window repaint and the
// user cancel.

#ifndef DEADLINEREADER_H
#define DEADLINEREADER_H

#include <chrono>
#include <cstddef>
#include <functional>

// Called again and again while the helper works; false stops it.
using KeepWaiting = std::function<bool()>;

// Reads exactly size bytes from fd, waiting no later than the deadline.
// Calls keepWaiting, when given, whenever a twentieth of a second has
// passed since it last did, whether bytes arrived meanwhile or not;
// keepWaiting returning false gives up at once.
class DeadlineReader
{
public:
    static constexpr std::chrono::milliseconds keepWaitingEvery{50};

    DeadlineReader(int fd, std::chrono::steady_clock::time_point deadline,
                   const KeepWaiting& keepWaiting);

    bool operator()(void* buffer, size_t size);

    bool timedOut = false;
    bool cancelled = false;
    bool closedEarly = false;
    int pollError = 0;

private:
    int m_fd;
    std::chrono::steady_clock::time_point m_deadline;
    const KeepWaiting& m_keepWaiting;
    std::chrono::steady_clock::time_point m_lastAsked;
};

#endif
