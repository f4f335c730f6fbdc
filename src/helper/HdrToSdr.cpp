#include "helper/HdrToSdr.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace HdrToSdr
{
namespace
{
// SMPTE ST 2084 (BT.2100's PQ).
constexpr double m1 = 2610.0 / 16384, m2 = 2523.0 / 4096 * 128;
constexpr double c1 = 3424.0 / 4096, c2 = 2413.0 / 4096 * 32, c3 = 2392.0 / 4096 * 32;
// BT.2100's HLG.
constexpr double hlgA = 0.17883277, hlgB = 1 - 4 * hlgA;
const double hlgC = 0.5 - hlgA * std::log(4 * hlgA);
// BT.2020's (and BT.2100's) luminance weights, which HLG's OOTF uses.
constexpr double kr = 0.2627, kg = 0.6780, kb = 0.0593;
// The knee of the roll-off into sRGB's range, as a share of diffuse
// white's light: white comes out within a few levels of sRGB white.
constexpr double kneeShare = 0.93;

const double bt2020[8] = {0.708, 0.292, 0.170, 0.797, 0.131, 0.046, 0.3127, 0.3290};
const double srgb[8] = {0.640, 0.330, 0.300, 0.600, 0.150, 0.060, 0.3127, 0.3290};

void Multiply(const double a[9], const double b[9], double out[9])
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out[r * 3 + c] = a[r * 3] * b[c] + a[r * 3 + 1] * b[3 + c] + a[r * 3 + 2] * b[6 + c];
}

bool Invert(const double m[9], double out[9])
{
    const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                       m[2] * (m[3] * m[7] - m[4] * m[6]);
    if (!std::isfinite(det) || std::fabs(det) < 1e-12)
        return false;
    out[0] = (m[4] * m[8] - m[5] * m[7]) / det;
    out[1] = (m[2] * m[7] - m[1] * m[8]) / det;
    out[2] = (m[1] * m[5] - m[2] * m[4]) / det;
    out[3] = (m[5] * m[6] - m[3] * m[8]) / det;
    out[4] = (m[0] * m[8] - m[2] * m[6]) / det;
    out[5] = (m[2] * m[3] - m[0] * m[5]) / det;
    out[6] = (m[3] * m[7] - m[4] * m[6]) / det;
    out[7] = (m[1] * m[6] - m[0] * m[7]) / det;
    out[8] = (m[0] * m[4] - m[1] * m[3]) / det;
    return true;
}

// XYZ of a white of chromaticity x, y and luminance 1.
void WhiteXyz(double x, double y, double xyz[3])
{
    xyz[0] = x / y;
    xyz[1] = 1;
    xyz[2] = (1 - x - y) / y;
}

} // namespace

bool ToXyz(const double p[8], double m[9])
{
    for (double v : {p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]})
        if (!std::isfinite(v) || v <= 0 || v >= 1)
            return false;
    const double columns[9] = {p[0] / p[1],
                               p[2] / p[3],
                               p[4] / p[5],
                               1,
                               1,
                               1,
                               (1 - p[0] - p[1]) / p[1],
                               (1 - p[2] - p[3]) / p[3],
                               (1 - p[4] - p[5]) / p[5]};
    double inverse[9], white[3];
    if (!Invert(columns, inverse))
        return false;
    WhiteXyz(p[6], p[7], white);
    for (int c = 0; c < 3; ++c)
    {
        const double s = inverse[c * 3] * white[0] + inverse[c * 3 + 1] * white[1] +
                         inverse[c * 3 + 2] * white[2];
        for (int r = 0; r < 3; ++r)
            m[r * 3 + c] = columns[r * 3 + c] * s;
    }
    return true;
}

namespace
{
// Bradford's chromatic adaptation from one white to another, in XYZ.
bool Bradford(double fromX, double fromY, double toX, double toY, double m[9])
{
    static const double cone[9] = {0.8951, 0.2664, -0.1614, -0.7502, 1.7135,
                                   0.0367, 0.0389, -0.0685, 1.0296};
    double from[3], to[3], coneInverse[9];
    WhiteXyz(fromX, fromY, from);
    WhiteXyz(toX, toY, to);
    if (!Invert(cone, coneInverse))
        return false;
    double scale[9] = {};
    for (int i = 0; i < 3; ++i)
    {
        const double f =
            cone[i * 3] * from[0] + cone[i * 3 + 1] * from[1] + cone[i * 3 + 2] * from[2];
        const double t = cone[i * 3] * to[0] + cone[i * 3 + 1] * to[1] + cone[i * 3 + 2] * to[2];
        if (!(std::fabs(f) > 1e-12))
            return false;
        scale[i * 4] = t / f;
    }
    double step[9];
    Multiply(scale, cone, step);
    Multiply(coneInverse, step, m);
    return true;
}
} // namespace

double PqToNits(double signal)
{
    const double e = std::pow(std::clamp(signal, 0.0, 1.0), 1 / m2);
    return 10000 * std::pow(std::max(e - c1, 0.0) / (c2 - c3 * e), 1 / m1);
}

double NitsToPq(double nits)
{
    const double y = std::pow(std::clamp(nits / 10000, 0.0, 1.0), m1);
    return std::pow((c1 + c2 * y) / (1 + c3 * y), m2);
}

double HlgToScene(double signal)
{
    const double e = std::clamp(signal, 0.0, 1.0);
    return e <= 0.5 ? e * e / 3 : (std::exp((e - hlgC) / hlgA) + hlgB) / 12;
}

void HlgToDisplay(double rgb[3], double peak)
{
    // The system gamma for the display's peak, 1.2 at 1000 cd/m2.
    const double gamma = 1.2 + 0.42 * std::log10(peak / 1000);
    const double ys = kr * rgb[0] + kg * rgb[1] + kb * rgb[2];
    const double gain = ys > 0 ? peak * std::pow(ys, gamma - 1) : 0;
    for (int c = 0; c < 3; ++c)
        rgb[c] *= gain;
}

double RollOff(double pq, double sourcePeak, double targetPeak)
{
    // ITU-R BT.2408's EETF (its Annex 5, after BT.2390), with black at 0 on
    // both sides: on the PQ signal normalised to the source's peak, the
    // identity below the knee KS = 1.5 * maxLum - 0.5, above it a Hermite
    // spline that meets the target's peak with a slope of 0.
    if (!(sourcePeak > targetPeak) || targetPeak <= 0)
        return std::min(pq, std::max(sourcePeak, targetPeak));
    const double e1 = std::clamp(pq / sourcePeak, 0.0, 1.0);
    const double maxLum = targetPeak / sourcePeak;
    const double ks = std::max(1.5 * maxLum - 0.5, 0.0);
    if (e1 < ks)
        return e1 * sourcePeak;
    const double t = (e1 - ks) / (1 - ks), t2 = t * t, t3 = t2 * t;
    const double e2 =
        (2 * t3 - 3 * t2 + 1) * ks + (t3 - 2 * t2 + t) * (1 - ks) + (-2 * t3 + 3 * t2) * maxLum;
    return e2 * sourcePeak;
}

double Shoulder(double pq, double knee, double sourcePeak, double white)
{
    if (pq <= knee || !(sourcePeak > white) || !(white > knee))
        return pq;
    const double room = white - knee;
    const double t = std::min(pq - knee, sourcePeak - knee) / room,
                 top = (sourcePeak - knee) / room;
    return knee + room * t * (1 + t / (top * top)) / (1 + t);
}

double SrgbEncode(double linear)
{
    const double v = std::clamp(linear, 0.0, 1.0);
    return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
}

bool ToSrgbPrimaries(const double primaries[8], double matrix[9])
{
    double toXyz[9], srgbToXyz[9], fromXyz[9], adapt[9], adapted[9];
    if (!ToXyz(primaries, toXyz) || !ToXyz(srgb, srgbToXyz) || !Invert(srgbToXyz, fromXyz) ||
        !Bradford(primaries[6], primaries[7], srgb[6], srgb[7], adapt))
        return false;
    Multiply(adapt, toXyz, adapted);
    Multiply(fromXyz, adapted, matrix);
    return true;
}

bool ToSrgb(const std::uint16_t* rgb, size_t pixels, Transfer transfer, const double primaries[8],
            unsigned char* out, const unsigned char* alpha, double contentPeak)
{
    double matrix[9], toXyz[9];
    const bool own = ToSrgbPrimaries(primaries, matrix) && ToXyz(primaries, toXyz);
    if (!own)
    {
        ToSrgbPrimaries(bt2020, matrix);
        ToXyz(bt2020, toXyz);
    }
    // Diffuse white becomes 1, sRGB's white.
    for (double& m : matrix)
        m /= diffuseWhite;
    // HLG's OOTF weighs the channels by their share of luminance in the
    // picture's own primaries.
    const double weight[3] = {toXyz[3], toXyz[4], toXyz[5]};

    // Each 16-bit signal's light: in cd/m2 for PQ, scene light for HLG.
    std::vector<float> light(65536);
    for (size_t i = 0; i < light.size(); ++i)
        light[i] =
            float(transfer == Transfer::Pq ? PqToNits(i / 65535.0) : HlgToScene(i / 65535.0));
    const double gamma = 1.2 + 0.42 * std::log10(hlgDisplayPeak / 1000);
    // A pixel's display light, in cd/m2, in its own primaries, and the PQ
    // signal (in 16 bits) of its brightest channel.
    const auto lightOf = [&](const std::uint16_t* p, double l[3]) -> size_t
    {
        for (int c = 0; c < 3; ++c)
            l[c] = light[p[c]];
        if (transfer == Transfer::Pq)
            return std::max({p[0], p[1], p[2]});
        const double ys = weight[0] * l[0] + weight[1] * l[1] + weight[2] * l[2];
        const double gain = ys > 0 ? hlgDisplayPeak * std::pow(ys, gamma - 1) : 0;
        for (int c = 0; c < 3; ++c)
            l[c] *= gain;
        return size_t(std::lround(NitsToPq(std::max({l[0], l[1], l[2]})) * 65535));
    };

    // The source's peak for the roll-off: the brightest channel of all but
    // the brightest thousandth of the pixels that show, so that a few
    // specular glints do not dim the whole picture.
    std::vector<std::uint32_t> histogram(65536, 0);
    size_t counted = 0;
    for (size_t i = 0; i < pixels; ++i)
        if (!alpha || alpha[i] != 0)
        {
            double l[3];
            ++histogram[lightOf(rgb + i * 3, l)];
            ++counted;
        }
    size_t top = 0;
    for (size_t seen = 0, wanted = counted - counted / 1000; counted > 0 && top < 65535; ++top)
    {
        seen += histogram[top];
        if (seen >= wanted && seen > 0)
            break;
    }
    double peak = std::min(PqToNits(top / 65535.0), peakCap);
    if (contentPeak > 0)
        peak = std::min(peak, contentPeak);

    // How much a pixel whose brightest channel has this PQ signal is dimmed:
    // each channel alike, so that hues stay. White keeps its place but for
    // the last few levels, which the highlights are compressed into.
    const double white = NitsToPq(diffuseWhite), knee = NitsToPq(diffuseWhite * kneeShare);
    const bool rollOff = peak > diffuseWhite;
    std::vector<float> dimming(rollOff ? 65536 : 0, 1.0f);
    for (size_t i = 0; i < dimming.size(); ++i)
    {
        const double pq = i / 65535.0, before = PqToNits(pq);
        if (before > 0)
            dimming[i] = float(PqToNits(Shoulder(pq, knee, NitsToPq(peak), white)) / before);
    }
    // sRGB's encoding of linear light in steps of 1/65535.
    std::vector<unsigned char> encode(65536);
    for (size_t i = 0; i < encode.size(); ++i)
        encode[i] = (unsigned char)std::lround(SrgbEncode(i / 65535.0) * 255);

    for (size_t i = 0; i < pixels; ++i, rgb += 3, out += 3)
    {
        double l[3];
        const size_t brightest = lightOf(rgb, l);
        if (rollOff)
            for (double& v : l)
                v *= dimming[brightest];
        for (int c = 0; c < 3; ++c)
        {
            const double v =
                matrix[c * 3] * l[0] + matrix[c * 3 + 1] * l[1] + matrix[c * 3 + 2] * l[2];
            out[c] = encode[size_t(std::lround(std::clamp(v, 0.0, 1.0) * 65535))];
        }
    }
    return own;
}
} // namespace HdrToSdr
