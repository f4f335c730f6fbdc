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
// Canvas pixels times frames of an animation the preview pane plays; past
// it the pane shows the still first frame. The decoder keeps every frame (a
// byte a pixel), and each composed frame crosses the pipe and stays in the
// window at 4 bytes a pixel: 128 MiB at most in each process. 50 frames of
// 800 x 800 are decoded, composed and sent in about a second here. Web
// animations stay far below it.
constexpr unsigned long long animationBudget = 1ULL << 25;
// The most frames the pane plays: each costs the window a little beside its
// pixels, which a budget of pixels alone would let a canvas of one pixel
// multiply 2^25 times. Longer animations show their still first frame.
constexpr unsigned maxAnimationFrames = 4096;
// The shortest and longest time the pane shows one frame: the longest a GIF
// can ask for (655.35 s); the shortest keeps a timer's repaints within what
// the window can do.
constexpr int minFrameDelayMs = 10;
constexpr int maxFrameDelayMs = 655350;
} // namespace DecoderLimits

#endif
