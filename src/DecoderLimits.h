// The bounds on the decoding helper, shared by the helper that applies them
// and the window that waits for it.

#ifndef DECODERLIMITS_H
#define DECODERLIMITS_H

namespace DecoderLimits
{
// A 36-megapixel JPEG decodes in about a quarter of a second here and a
// 200-megapixel PNG in a few seconds; twenty seconds of processor time, and
// a little more by the clock, is far past any honest picture and ends a
// decoder caught in a loop.
constexpr long cpuSeconds = 20;
constexpr int wallSeconds = 25;
// Address space for the helper: its libraries take a few hundred megabytes,
// a 36-megapixel photo about 150 MB more, and the largest picture the window
// accepts (2^28 pixels) about 1 GiB. Three gigabytes holds all of that and
// stops a file whose header asks for a gigantic canvas.
constexpr unsigned long long addressSpaceBytes = 3ULL << 30;
// Canvas pixels times frames of an animation the preview copy plays; past
// it the copy is the still first frame. The decoder keeps every frame (a
// byte a pixel), and each frame of the copy is composited, indexed and
// compressed again: 50 frames of 800 x 800 (2^25 pixels) take the helper
// about 2 s of processor time here, and twice that by the clock on a busy
// machine, well inside the bounds above; 2^26 took 5 s and 10 s. Web
// animations stay far below it.
constexpr unsigned long long animationBudget = 1ULL << 25;
} // namespace DecoderLimits

#endif
