// HDR pictures (PQ and HLG, as phones and cameras now write them in HEIC
// and AVIF) brought to the standard range of an sRGB screen, as browsers
// show them: the signal turned into light, diffuse white (203 cd/m2, where
// both PQ and HLG put a page's white) at sRGB white, the highlights above it
// rolled off smoothly into the range below, the primaries made sRGB's and
// the result encoded with sRGB's curve. Numbers only: no window, no file.

#ifndef HDRTOSDR_H
#define HDRTOSDR_H

#include <cstddef>
#include <cstdint>

namespace HdrToSdr
{
// The light of diffuse white in an HDR picture, in cd/m2: a page's white,
// shown at sRGB white.
constexpr double diffuseWhite = 203.0;
// The display an HLG signal is meant for (HLG is relative): 1000 cd/m2.
constexpr double hlgDisplayPeak = 1000.0;

// PQ's EOTF: a signal from 0 to 1 to light in cd/m2 (0 to 10000).
double PqToNits(double signal);
// Its inverse: light in cd/m2 to a PQ signal.
double NitsToPq(double nits);
// HLG's inverse OETF: a signal from 0 to 1 to scene light from 0 to 1.
double HlgToScene(double signal);
// HLG's OOTF: scene light (red, green, blue from 0 to 1) to display
// light in cd/m2 on a display of peak cd/m2, in place.
void HlgToDisplay(double rgb[3], double peak = hlgDisplayPeak);
// The smooth roll-off: a PQ signal of a picture whose brightest is
// sourcePeak (a PQ signal) to a display whose brightest is targetPeak (a PQ
// signal, below sourcePeak); the signal kept below the knee.
double RollOff(double pq, double sourcePeak, double targetPeak);
// The roll-off into sRGB's range, which has no room above white: a PQ
// signal up to white's kept; above knee (a PQ signal just below white's),
// the rest up to sourcePeak compressed into what is left below white by
// Reinhard's extended curve (of slope 1 at the knee, so no edge shows, and
// reaching white at the peak).
double Shoulder(double pq, double knee, double sourcePeak, double white);
// sRGB's encoding: linear light from 0 to 1 to its signal from 0 to 1.
double SrgbEncode(double linear);

// The matrix from linear light of primaries (red, green, blue and white,
// each x then y) to XYZ, white of luminance 1; false when the primaries
// describe no colour space. Row by row: the second row holds each
// primary's share of luminance.
bool ToXyz(const double primaries[8], double matrix[9]);

// The matrix from linear light of primaries (red, green, blue and white,
// each x then y) to linear sRGB (BT.709 primaries, D65), the white adapted
// by Bradford's transform when it is not D65's; false when the primaries
// describe no colour space. Row by row.
bool ToSrgbPrimaries(const double primaries[8], double matrix[9]);

enum class Transfer
{
    Pq,
    Hlg,
};

// The brightest light the roll-off takes into account, in cd/m2: a
// picture's few brighter highlights go to white.
constexpr double peakCap = 1000.0;

// Pixels of 16-bit R'G'B' (three samples a pixel, full range, 0 to 65535)
// of the given transfer and primaries into 8-bit sRGB (three samples a
// pixel). The picture's bright light decides the roll-off: its content
// light level when the file tells one (contentPeak, cd/m2, 0 when not), or
// else the light of all but its brightest thousandth of pixels (those of
// alpha 0 not counted), held to peakCap. A picture with nothing brighter
// than diffuse white is shown unchanged, and white stays at (or within a
// few levels below) sRGB white. HLG's luminance takes the primaries' own
// weights. False when the primaries describe no colour space (then
// BT.2020's are taken).
bool ToSrgb(const std::uint16_t* rgb, size_t pixels, Transfer transfer, const double primaries[8],
            unsigned char* out, const unsigned char* alpha = nullptr, double contentPeak = 0);
} // namespace HdrToSdr

#endif
