// Shuts the decoding helper off from everything but its job before it reads
// the first byte of a picture: a decoder that an attacker's file takes over
// can then read its descriptors, reply, use memory and a few dozen threads,
// and leave, and nothing else (no file opened, no socket, no program
// started, no signal to another process). Any other call ends the helper.

#ifndef CONFINEMENT_H
#define CONFINEMENT_H

#include <string>

namespace Confinement
{
// The most threads a sealed helper may run, its first one included: 32, or
// on a machine of more than twelve cores twice its cores and eight more
// (the colour conversion uses two threads; the AV1 decoder under HEIF, one
// a core).
int MaxThreads();

// Whether this helper was started in namespaces of its own (the window
// makes them all in one clone, so a helper that is process 1 of its own PID
// namespace is in its own user, mount, network and IPC namespaces too).
bool InOwnNamespaces();

// Done once the helper has loaded what it needs, before it waits for its
// job: a session of its own, and every capability dropped. In namespaces of
// its own, besides: an empty read-only root (a tmpfs it pivots into, so no
// path names anything of the machine), an unprivileged user where one is
// mapped, and at most MaxThreads() threads, counted in its own user
// namespace. False, with the reason in why, when a step fails.
bool Seal(std::string& why);

// Makes the process undumpable, sets no-new-privileges and loads the
// seccomp filter, for this thread and every thread started after. False,
// with the reason in why, when any step fails: the caller must then read
// nothing.
bool Enter(std::string& why);

// From inside a confined helper: what it may still do (a thread starts, a
// signal to itself), how many of a thousand threads started, the
// descriptors held and the environment, one "what: result" a line. picture
// is the descriptor the job came with.
std::string Report(int picture);

// For the tests of the filter: attempts the forbidden call named what
// ("open", "fork", "merge pages", "thread in a new user namespace", ...:
// the list is in Confinement.cpp) and tells its result as "allowed" or the
// error's name, "unknown" for no such name. Refused by the filter, the call
// ends the helper instead (SIGSYS); in a sanitizer build, it fails with
// EPERM.
std::string Probe(const std::string& what, int picture);
} // namespace Confinement

#endif
