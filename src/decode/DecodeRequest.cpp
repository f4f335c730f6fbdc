/*
 * Carries one decoding request over a socket: a fixed head, the name, and the picture's open
 * descriptor as ancillary data. Send refuses values out of range before anything leaves, and
 * Receive checks them again, along with the length, flags and kind. Receive fills the caller's
 * request only when everything holds, and otherwise closes each descriptor that came along.
 */
#include "decode/DecodeRequest.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace DecodeRequest
{
namespace
{
// The kind, the reduction's two numbers (four bytes each, least significant
// first) and its flags, then the name.
constexpr size_t fixedBytes = 1 + 4 + 4 + 1;
constexpr int maxPercent = 1000;

enum Flags : unsigned char
{
    noFrames = 1,
    noWhole = 2,
};

void Put(std::string& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(char((v >> (8 * i)) & 0xFF));
}

std::uint32_t Get(const char* in)
{
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= std::uint32_t(static_cast<unsigned char>(in[i])) << (8 * i);
    return v;
}
} // namespace

// True when both sides are the full ones divided by the same 1, 2, 4 or 8, rounded up: 1001 x 667
// by 4 gives 251 x 167. The long long divisor keeps the sum from overflowing near the largest int.
bool IsReductionOf(int width, int height, int fullWidth, int fullHeight)
{
    if (width <= 0 || height <= 0 || fullWidth <= 0 || fullHeight <= 0)
        return false;
    for (const long long d : {1, 2, 4, 8})
        if (width == (fullWidth + d - 1) / d && height == (fullHeight + d - 1) / d)
            return true;
    return false;
}

bool Send(int socket, Kind kind, const std::string& name, int picture, const Reduction& reduction)
{
    if (name.size() > maxNameBytes)
    {
        errno = ENAMETOOLONG;
        return false;
    }
    if (reduction.minWidth < 0 || reduction.minPercent < 0 || reduction.minPercent > maxPercent)
    {
        errno = EINVAL;
        return false;
    }
    std::string body(1, char(kind));
    Put(body, std::uint32_t(reduction.minWidth));
    Put(body, std::uint32_t(reduction.minPercent));
    // The bits say what is not wanted: frames off and whole allowed gives 1, both off gives 3.
    body.push_back(char((reduction.frames ? 0 : noFrames) | (reduction.whole ? 0 : noWhole)));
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
        // Without MSG_NOSIGNAL a peer that has gone would raise SIGPIPE and could end the process,
        // instead of failing with EPIPE.
        const ssize_t sent = ::sendmsg(socket, &message, MSG_NOSIGNAL);
        if (sent == ssize_t(body.size()))
            return true;
        if (sent < 0 && errno == EINTR)
            continue;
        // A short send is no system error and leaves errno stale, so one is set for the caller.
        if (sent >= 0)
            errno = EMSGSIZE;
        return false;
    }
}

bool Receive(int socket, Request& request)
{
    std::vector<char> body(fixedBytes + maxNameBytes + 1);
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

    // Gathered before any check, because received descriptors are already open in this process and
    // a refused request must close them all.
    std::vector<int> passed;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS)
        {
            const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; ++i)
            {
                int fd;
                std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                passed.push_back(fd);
            }
        }
    const Kind kind = Kind(body[0]);
    Reduction reduction;
    // Guards the fixed offsets read below: a message of 8 bytes has no flags byte at 9.
    const bool sized = size_t(got) >= fixedBytes && size_t(got) - fixedBytes <= maxNameBytes;
    if (sized)
    {
        reduction.minWidth = int(std::min<std::uint32_t>(Get(&body[1]), INT32_MAX));
        // Capped one past the limit, so 5000 becomes 1001: it fits an int and still fails the
        // range check. The width is capped at a valid value, so its check reads the raw bytes
        // again.
        reduction.minPercent = int(std::min<std::uint32_t>(Get(&body[5]), maxPercent + 1));
        reduction.frames = !(body[9] & noFrames);
        reduction.whole = !(body[9] & noWhole);
    }
    const bool whole = !(message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) && passed.size() == 1 &&
                       sized && Get(&body[1]) <= INT32_MAX && reduction.minPercent <= maxPercent &&
                       (static_cast<unsigned char>(body[9]) & ~(noFrames | noWhole)) == 0 &&
                       (kind == Kind::Decode || kind == Kind::ReportConfinement);
    if (!whole)
    {
        for (int fd : passed)
            ::close(fd);
        return false;
    }
    request.kind = kind;
    request.reduction = reduction;
    request.name.assign(body.data() + fixedBytes, size_t(got) - fixedBytes);
    // From here the caller owns the descriptor and has to close it.
    request.picture = passed[0];
    return true;
}
} // namespace DecodeRequest
