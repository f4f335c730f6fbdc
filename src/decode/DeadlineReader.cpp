/*
 * Fills a caller's buffer from a descriptor, polling in short slices so that the callback and the
 * deadline are looked at even when no bytes come. A false return leaves its cause in one of the
 * public fields. The deadline and the time of the last asking belong to the object, so successive
 * reads share them.
 */
#include "decode/DeadlineReader.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <unistd.h>

// The callback is held by reference and must outlive the reader.
DeadlineReader::DeadlineReader(int fd, std::chrono::steady_clock::time_point deadline,
                               const KeepWaiting& keepWaiting)
    : m_fd(fd), m_deadline(deadline), m_keepWaiting(keepWaiting),
      m_lastAsked(std::chrono::steady_clock::now())
{
}

bool DeadlineReader::operator()(void* buffer, size_t size)
{
    using namespace std::chrono;
    char* p = static_cast<char*>(buffer);
    while (size > 0)
    {
        const auto now = steady_clock::now();
        if (m_keepWaiting && now - m_lastAsked >= keepWaitingEvery)
        {
            m_lastAsked = now;
            if (!m_keepWaiting())
            {
                cancelled = true;
                return false;
            }
        }
        // Less than a whole millisecond left truncates to 0 and counts as timed out.
        const auto left = duration_cast<milliseconds>(m_deadline - steady_clock::now());
        if (left.count() <= 0)
        {
            timedOut = true;
            return false;
        }
        const auto untilAsked =
            m_keepWaiting ? duration_cast<milliseconds>(keepWaitingEvery - (now - m_lastAsked))
                          : milliseconds(1000);
        pollfd wait = {m_fd, POLLIN, 0};
        // At least 1 ms: a remainder of 0.4 ms truncates to 0, and poll would then return at once,
        // again and again.
        const auto slice =
            std::max<long long>(1, std::min<long long>(left.count(), untilAsked.count()));
        const int ready = ::poll(&wait, 1, int(slice));
        if (ready < 0 && errno != EINTR)
        {
            pollError = errno;
            return false;
        }
        if (ready <= 0)
            continue; // the checks above decide
        const ssize_t n = ::read(m_fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            closedEarly = true; // the writer ended, or closed its end
            return false;
        }
        p += n;
        size -= size_t(n);
    }
    return true;
}
