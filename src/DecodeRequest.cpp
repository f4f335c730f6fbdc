/*
 * Carries one decoding request over a socket as a single message: a kind byte, the name's bytes
 * without length or terminator, and the picture's open descriptor as SCM_RIGHTS data. Send builds
 * that layout and Receive takes it apart, so a change to one needs the other. Receive fills the
 * request only after every check has passed, and leaves it untouched on false.
 */
#include "DecodeRequest.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace DecodeRequest
{
bool Send(int socket, Kind kind, const std::string& name, int picture)
{
    if (name.size() > maxNameBytes)
    {
        errno = ENAMETOOLONG;
        return false;
    }
    std::string body(1, char(kind));
    body += name;
    iovec data = {&body[0], body.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message = {};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* passed = CMSG_FIRSTHDR(&message);
    passed->cmsg_level = SOL_SOCKET;
    passed->cmsg_type = SCM_RIGHTS;
    passed->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(passed), &picture, sizeof(int));
    for (;;)
    {
        const ssize_t sent = ::sendmsg(socket, &message, MSG_NOSIGNAL);
        if (sent == ssize_t(body.size()))
            return true;
        if (sent < 0 && errno == EINTR)
            continue;
        // A short count sets no errno, so the caller is given a cause here.
        if (sent >= 0)
            errno = EMSGSIZE;
        return false;
    }
}

bool Receive(int socket, Request& request)
{
    // One byte beyond the kind and the longest name, so a name one byte too long arrives whole and
    // fails the length check below.
    std::vector<char> body(maxNameBytes + 2);
    iovec data = {body.data(), body.size()};
    // Room for more than one descriptor, so that a second one is seen (and
    // closed) rather than cut off.
    alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))];
    msghdr message = {};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t got;
    do
        got = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
    while (got < 0 && errno == EINTR);
    if (got <= 0)
        return false;

    std::vector<int> passed;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS)
        {
            // cmsg_len counts the header too: with four-byte ints, two descriptors leave 8 bytes,
            // so 2.
            const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; ++i)
            {
                int fd;
                std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                passed.push_back(fd);
            }
        }
    const Kind kind = Kind(body[0]);
    const bool whole = !(message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) && passed.size() == 1 &&
                       size_t(got) - 1 <= maxNameBytes &&
                       (kind == Kind::Decode || kind == Kind::ReportConfinement);
    if (!whole)
    {
        // The kernel has already opened these in this process; refusing the message without
        // closing them would leak them.
        for (int fd : passed)
            ::close(fd);
        return false;
    }
    request.kind = kind;
    request.name.assign(body.data() + 1, size_t(got) - 1);
    // From here the descriptor is the caller's to close.
    request.picture = passed[0];
    return true;
}
} // namespace DecodeRequest
