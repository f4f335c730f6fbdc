// Shuts the decoding helper off from everything but its job before it reads
// the first byte of a picture: a decoder that an attacker's file takes over
// can then read its descriptors, reply, use memory and threads, and leave,
// and nothing else (no file opened, no socket, no program started, no
// signal to another process).

#ifndef CONFINEMENT_H
#define CONFINEMENT_H

#include <string>

namespace Confinement
{
// Makes the process undumpable, sets no-new-privileges and loads the
// seccomp filter, for this thread and every thread started after. False,
// with the reason in why, when any step fails: the caller must then read
// nothing.
bool Enter(std::string& why);

// From inside a confined helper: what each forbidden call gave, whether a
// thread still starts, the descriptors held and the environment, one
// "what: result" a line. picture is the descriptor the job came with.
std::string Report(int picture);
} // namespace Confinement

#endif
