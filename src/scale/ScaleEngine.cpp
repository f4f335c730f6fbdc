#include "scale/ScaleEngine.h"

#include "scale/PixelMemory.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace
{
// ----------------------------------------------------------------------------
// The threads: started once, on the first rescale, and joined at exit
// ----------------------------------------------------------------------------

class WorkerPool
{
public:
    static WorkerPool& Get()
    {
        static WorkerPool pool;
        return pool;
    }

    int Size() const { return int(workers.size()) + 1; }

    // Calls task(0) ... task(count - 1), spread over the workers and the
    // calling thread, and returns when every call has returned.
    void Run(int count, const std::function<void(int)>& task)
    {
        std::lock_guard<std::mutex> oneJobAtATime(callLock);
        if (workers.empty() || count <= 1)
        {
            for (int i = 0; i < count; ++i)
                task(i);
            return;
        }
        {
            std::lock_guard<std::mutex> hold(lock);
            job = &task;
            jobCount = count;
            nextIndex = 0;
            busyWorkers = int(workers.size());
            failure = nullptr;
            ++generation;
        }
        wake.notify_all();
        Drain(task, count);

        std::unique_lock<std::mutex> hold(lock);
        finished.wait(hold, [this] { return busyWorkers == 0; });
        job = nullptr;
        if (failure)
        {
            std::exception_ptr f = failure;
            failure = nullptr;
            hold.unlock();
            std::rethrow_exception(f);
        }
    }

    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    ~WorkerPool()
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            stopping = true;
        }
        wake.notify_all();
        for (std::thread& t : workers)
            t.join();
    }

private:
    WorkerPool()
    {
        // Beyond a few threads the rows run into the memory bus, not the cores.
        const unsigned cores = std::max(1u, std::min(std::thread::hardware_concurrency(), 16u));
        try
        {
            for (unsigned i = 1; i < cores; ++i)
                workers.emplace_back([this] { Work(); });
        }
        catch (...)
        {
            // No thread, or no memory to list it: fewer threads only make it
            // slower.
        }
    }

    void Work()
    {
        unsigned long seen = 0;
        std::unique_lock<std::mutex> hold(lock);
        for (;;)
        {
            wake.wait(hold, [&] { return stopping || generation != seen; });
            if (stopping)
                return;
            seen = generation;
            const std::function<void(int)>* task = job;
            const int count = jobCount;
            hold.unlock();
            Drain(*task, count);
            hold.lock();
            if (--busyWorkers == 0)
                finished.notify_one();
        }
    }

    void Drain(const std::function<void(int)>& task, int count)
    {
        for (int i; (i = nextIndex.fetch_add(1)) < count;)
        {
            try
            {
                task(i);
            }
            catch (...)
            {
                std::lock_guard<std::mutex> hold(lock);
                if (!failure)
                    failure = std::current_exception();
            }
        }
    }

    std::mutex callLock;
    std::mutex lock;
    std::condition_variable wake, finished;
    std::vector<std::thread> workers;
    const std::function<void(int)>* job = nullptr;
    int jobCount = 0;
    std::atomic<int> nextIndex{0};
    int busyWorkers = 0;
    unsigned long generation = 0;
    bool stopping = false;
    std::exception_ptr failure;
};

// Splits rows [0, rows) into bands, a few per thread so that a slow band
// does not leave the other threads waiting.
void ForEachBand(int rows, const std::function<void(int, int)>& band)
{
    WorkerPool& pool = WorkerPool::Get();
    const int bands = std::max(1, std::min(rows, pool.Size() * 4));
    pool.Run(
        bands, [&](int i)
        { band(int(std::int64_t(rows) * i / bands), int(std::int64_t(rows) * (i + 1) / bands)); });
}

struct Pixels
{
    const unsigned char* rgb;
    const unsigned char* alpha; // null without an alpha channel
    int width, height;
};

struct Output
{
    unsigned char* rgb;
    unsigned char* alpha;
    int width, height;
};

// ----------------------------------------------------------------------------
// Box averaging, when both sides shrink
// ----------------------------------------------------------------------------

// The source pixels [first, last] that one new pixel averages, as the toolkit
// maps them: a new pixel covers old/new old pixels, and an old pixel cut
// exactly in half by the box's far edge is left out.
struct Span
{
    int first, last;
};

std::vector<Span> BoxSpans(int newDim, int oldDim)
{
    std::vector<Span> spans(newDim);
    std::int64_t v = 0;
    for (Span& s : spans)
    {
        s.first = int(v / newDim);
        v += oldDim;
        s.last = int(v % newDim != 0 ? v / newDim : v / newDim - 1);
    }
    return spans;
}

// floor(sum / count) for whole numbers, as the toolkit's double division
// truncates it, without a division: half a unit added keeps the exact product
// at least 0.5 / count from a whole number, far more than its rounding error
// for any count below 2^40.
inline unsigned char Quotient(double sum, double reciprocal)
{
    return (unsigned char)int((sum + 0.5) * reciprocal);
}

// Source columns summed at a time: the row sums take the same memory
// whatever the source's width (a one-row picture may be 2^28 pixels wide).
constexpr int boxChunk = 8192;

// Columns first: each output row adds up its source rows, a chunk of columns
// at a time, in passes the compiler vectorises, then adds each chunk's part
// of every box. Sums are exact integers, so the averages are the toolkit's
// to the bit.
template <typename Sum>
void BoxRows(const Pixels& src, const Output& dst, const std::vector<Span>& rows,
             const std::vector<Span>& cols, int y0, int y1)
{
    const size_t srcRowLen = size_t(src.width) * 3;
    const int chunk = std::min(src.width, boxChunk);
    std::vector<Sum> colour(size_t(chunk) * 3), alpha(src.alpha ? chunk : 0);
    std::vector<unsigned char> alphaPerChannel(src.alpha ? size_t(chunk) * 3 + 1 : 0);
    const size_t outLen = size_t(dst.width) * 3;
    std::vector<Sum> boxSums(outLen), boxAlpha(src.alpha ? dst.width : 0);
    std::vector<double> reciprocals(size_t(dst.width) * 3);
    using Signed = typename std::make_signed<Sum>::type;
    int reciprocalsFor = -1;

    for (int y = y0; y < y1; ++y)
    {
        const Span& r = rows[y];
        const int height = r.last - r.first + 1;
        std::fill(boxSums.begin(), boxSums.end(), Sum(0));
        std::fill(boxAlpha.begin(), boxAlpha.end(), Sum(0));
        int pending = 0; // the first new column not wholly added up yet
        for (int c0 = 0; c0 < src.width; c0 += chunk)
        {
            const int c1 = std::min(src.width, c0 + chunk);
            const size_t width = size_t(c1 - c0);
            const size_t rowLen = width * 3;
            Sum* __restrict sum = colour.data();
            std::fill(colour.begin(), colour.begin() + rowLen, Sum(0));
            std::fill(alpha.begin(), alpha.begin() + (src.alpha ? width : 0), Sum(0));
            const unsigned char* first = src.rgb + size_t(r.first) * srcRowLen + size_t(c0) * 3;
            int j = r.first;
            if (!src.alpha)
            {
                // Four rows at a time in 16 bits, to touch the sums a quarter as often.
                for (; j + 3 <= r.last; j += 4)
                {
                    const unsigned char* __restrict p0 = first + size_t(j - r.first) * srcRowLen;
                    const unsigned char* __restrict p1 = p0 + srcRowLen;
                    const unsigned char* __restrict p2 = p1 + srcRowLen;
                    const unsigned char* __restrict p3 = p2 + srcRowLen;
                    for (size_t i = 0; i < rowLen; ++i)
                        sum[i] += std::uint16_t(p0[i] + p1[i] + p2[i] + p3[i]);
                }
                for (; j <= r.last; ++j)
                {
                    const unsigned char* __restrict in = first + size_t(j - r.first) * srcRowLen;
                    for (size_t i = 0; i < rowLen; ++i)
                        sum[i] += in[i];
                }
            }
            else
            {
                // Colours count as much as they are opaque.
                unsigned char* __restrict a3 = alphaPerChannel.data();
                Sum* __restrict sumAlpha = alpha.data();
                for (; j <= r.last; ++j)
                {
                    const unsigned char* __restrict in = first + size_t(j - r.first) * srcRowLen;
                    const unsigned char* __restrict a =
                        src.alpha + size_t(j) * size_t(src.width) + size_t(c0);
                    // One four-byte store per pixel, its last byte overwritten
                    // by the next pixel (the buffer has a byte to spare).
                    for (size_t i = 0; i < width; ++i)
                    {
                        const std::uint32_t spread = a[i] * 0x010101u;
                        std::memcpy(a3 + 3 * i, &spread, 4);
                    }
                    for (size_t i = 0; i < rowLen; ++i)
                        sum[i] += std::uint16_t(in[i] * a3[i]);
                    for (size_t i = 0; i < width; ++i)
                        sumAlpha[i] += a[i];
                }
            }

            // This chunk's part of every box that reaches into it.
            Sum* __restrict box = boxSums.data();
            for (int x = pending; x < dst.width && cols[x].first < c1; ++x)
            {
                const int from = std::max(cols[x].first, c0) - c0;
                const int to = std::min(cols[x].last, c1 - 1) - c0;
                Sum s0 = 0, s1 = 0, s2 = 0;
                for (int i = from; i <= to; ++i)
                {
                    s0 += sum[3 * size_t(i)];
                    s1 += sum[3 * size_t(i) + 1];
                    s2 += sum[3 * size_t(i) + 2];
                }
                box[3 * x] += s0;
                box[3 * x + 1] += s1;
                box[3 * x + 2] += s2;
                if (src.alpha)
                {
                    Sum sa = 0;
                    for (int i = from; i <= to; ++i)
                        sa += alpha[i];
                    boxAlpha[x] += sa;
                }
            }
            while (pending < dst.width && cols[pending].last < c1)
                ++pending;
        }

        // Box heights take at most two values: the reciprocals of the box
        // sizes change as rarely.
        if (reciprocalsFor != height)
        {
            for (int x = 0; x < dst.width; ++x)
                reciprocals[3 * x] = reciprocals[3 * x + 1] = reciprocals[3 * x + 2] =
                    1.0 / (double(height) * (cols[x].last - cols[x].first + 1));
            reciprocalsFor = height;
        }
        const Sum* __restrict box = boxSums.data();
        unsigned char* __restrict out = dst.rgb + size_t(y) * dst.width * 3;
        const double* __restrict rec = reciprocals.data();
        if (!src.alpha)
        {
            for (size_t i = 0; i < outLen; ++i)
                out[i] = Quotient(double(Signed(box[i])), rec[i]);
            continue;
        }
        unsigned char* outAlpha = dst.alpha + size_t(y) * dst.width;
        for (int x = 0; x < dst.width; ++x)
        {
            const Sum sa = boxAlpha[x];
            outAlpha[x] = Quotient(double(Signed(sa)), rec[3 * x]);
            if (sa == 0)
            {
                out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = 0;
                continue;
            }
            const double byAlpha = 1.0 / double(Signed(sa));
            for (int k = 0; k < 3; ++k)
                out[3 * x + k] = Quotient(double(Signed(box[3 * x + k])), byAlpha);
        }
    }
}

void ScaleBox(const Pixels& src, const Output& dst)
{
    const std::vector<Span> rows = BoxSpans(dst.height, src.height);
    const std::vector<Span> cols = BoxSpans(dst.width, src.width);
    std::uint64_t tallest = 0, widest = 0;
    for (const Span& r : rows)
        tallest = std::max<std::uint64_t>(tallest, r.last - r.first + 1);
    for (const Span& c : cols)
        widest = std::max<std::uint64_t>(widest, c.last - c.first + 1);
    // 31-bit sums hold a whole box of opaque white up to 33,000 pixels with
    // alpha, 8 million without.
    const std::uint64_t largest = tallest * widest * (src.alpha ? 255 * 255 : 255);
    const bool narrow = largest <= std::uint64_t(std::numeric_limits<std::int32_t>::max());
    ForEachBand(dst.height,
                [&](int y0, int y1)
                {
                    if (narrow)
                        BoxRows<std::uint32_t>(src, dst, rows, cols, y0, y1);
                    else
                        BoxRows<std::uint64_t>(src, dst, rows, cols, y0, y1);
                });
}

// ----------------------------------------------------------------------------
// The toolkit's B-spline, in two passes
// ----------------------------------------------------------------------------

double SplineCube(double value)
{
    return value <= 0.0 ? 0.0 : value * value * value;
}

double SplineWeight(double value)
{
    return (SplineCube(value + 2) - 4 * SplineCube(value + 1) + 6 * SplineCube(value) -
            4 * SplineCube(value - 1)) /
           6;
}

// The four source pixels behind one new pixel along one side, and their
// weights, in the toolkit's double precision: its edges repeat the border
// pixel, and its first and last new pixels sit on the first and last old ones.
struct Taps
{
    int offset[4];
    double weight[4];
};

std::vector<Taps> BicubicTaps(int newDim, int oldDim)
{
    std::vector<Taps> taps(newDim);
    const double scale = newDim > 1 ? double(oldDim - 1) / double(newDim - 1) : 0.0;
    for (int d = 0; d < newDim; ++d)
    {
        // A single new pixel takes the middle of the old side.
        const double at = newDim > 1 ? double(d) * scale : double(oldDim - 1) / 2.0;
        const double fraction = at - int(at);
        for (int k = -1; k <= 2; ++k)
        {
            taps[d].offset[k + 1] = at + k < 0.0 ? 0 : at + k >= oldDim ? oldDim - 1 : int(at + k);
            taps[d].weight[k + 1] = SplineWeight(k - fraction);
        }
    }
    return taps;
}

struct FloatTaps
{
    int offset[4];
    float weight[4];
    // Bit k: the toolkit's weight k is not zero, however small. Rounding
    // leaves some around -1e-15 where the spline is zero.
    int live;
};

std::vector<FloatTaps> InFloat(const std::vector<Taps>& taps)
{
    std::vector<FloatTaps> f(taps.size(), FloatTaps{{0, 0, 0, 0}, {0, 0, 0, 0}, 0});
    for (size_t i = 0; i < taps.size(); ++i)
        for (int k = 0; k < 4; ++k)
        {
            f[i].offset[k] = taps[i].offset[k];
            f[i].weight[k] = float(taps[i].weight[k]);
            f[i].live |= taps[i].weight[k] != 0 ? 1 << k : 0;
        }
    return f;
}

// Below this summed alpha the float passes lose the ratio of colour to alpha
// that the toolkit still divides out in double: such pixels, next to or inside
// fully transparent areas, are computed again its way.
constexpr float faintAlpha = 1e-20f;

// A value as the byte it truncates to, clamped to 0 and 255 (NaN gives 0).
inline unsigned char ToByte(double value)
{
    return value >= 255.0 ? 255 : value > 0.0 ? (unsigned char)value : 0;
}

void ExactPixel(const Pixels& src, const Taps& v, const Taps& h, unsigned char* rgb,
                unsigned char* alpha)
{
    double sum[4] = {0, 0, 0, 0};
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < 4; ++i)
        {
            const size_t at = size_t(v.offset[k]) * src.width + h.offset[i];
            const double w = v.weight[k] * h.weight[i];
            const unsigned char a = src.alpha[at];
            for (int c = 0; c < 3; ++c)
                sum[c] += src.rgb[3 * at + c] * w * a;
            sum[3] += a * w;
        }
    // Mixed-sign weights over a faint alpha can put the ratio far outside a
    // byte, and the alpha below zero: both are clamped, not wrapped.
    for (int c = 0; c < 3; ++c)
        rgb[c] = sum[3] != 0 ? ToByte(sum[c] / sum[3] + 0.5) : 0;
    *alpha = ToByte(sum[3]);
}

// One source row across: each new column's four taps, every channel at once
// (premultiplied by alpha where there is one). lanes is 3 or 4. With scratch
// (room for four floats per source pixel), the row is converted once, then
// weighed; without, each tap is converted where it is read, which is also
// less work once the source is several times wider than the result.
void HorizontalPass(const Pixels& src, int row, const std::vector<FloatTaps>& cols, int lanes,
                    float* scratch, float* out, unsigned char* reached)
{
    const unsigned char* in = src.rgb + size_t(row) * src.width * 3;
    const unsigned char* a = src.alpha ? src.alpha + size_t(row) * src.width : nullptr;
    const int width = int(cols.size());
    if (a)
    {
        // Whether any pixel with a weight is not fully transparent: only
        // then does the toolkit give a colour.
        for (int x = 0; x < width; ++x)
        {
            const FloatTaps& t = cols[x];
            bool any = false;
            for (int k = 0; k < 4; ++k)
                any |= (t.live >> k & 1) && a[t.offset[k]] != 0;
            reached[x] = any;
        }
    }
    if (!scratch)
    {
        for (int x = 0; x < width; ++x)
        {
            const FloatTaps& t = cols[x];
            float p[4][4];
            for (int k = 0; k < 4; ++k)
            {
                const int i = t.offset[k];
                const float ai = a ? float(a[i]) : 1.0f;
                for (int c = 0; c < 3; ++c)
                    p[k][c] = a ? float(in[3 * i + c]) * ai : float(in[3 * i + c]);
                p[k][3] = a ? ai : 0.0f;
            }
            for (int c = 0; c < lanes; ++c)
                out[x * lanes + c] = t.weight[0] * p[0][c] + t.weight[1] * p[1][c] +
                                     t.weight[2] * p[2][c] + t.weight[3] * p[3][c];
        }
        return;
    }
    if (a)
    {
        for (int i = 0; i < src.width; ++i)
        {
            const float ai = a[i];
            scratch[4 * i + 0] = float(in[3 * i + 0]) * ai;
            scratch[4 * i + 1] = float(in[3 * i + 1]) * ai;
            scratch[4 * i + 2] = float(in[3 * i + 2]) * ai;
            scratch[4 * i + 3] = ai;
        }
    }
    else
    {
        for (int i = 0; i < src.width; ++i)
        {
            scratch[4 * i + 0] = in[3 * i + 0];
            scratch[4 * i + 1] = in[3 * i + 1];
            scratch[4 * i + 2] = in[3 * i + 2];
            scratch[4 * i + 3] = 0.0f;
        }
    }
    for (int x = 0; x < width; ++x)
    {
        const FloatTaps& t = cols[x];
        const float* p0 = scratch + 4 * t.offset[0];
        const float* p1 = scratch + 4 * t.offset[1];
        const float* p2 = scratch + 4 * t.offset[2];
        const float* p3 = scratch + 4 * t.offset[3];
        float sum[4];
        for (int c = 0; c < 4; ++c)
            sum[c] = t.weight[0] * p0[c] + t.weight[1] * p1[c] + t.weight[2] * p2[c] +
                     t.weight[3] * p3[c];
        for (int c = 0; c < lanes; ++c)
            out[x * lanes + c] = sum[c];
    }
}

// Output rows [y0, y1): each needs four horizontally filtered source rows
// within five consecutive ones (the toolkit's rounding can skip one, and the
// edges repeat one), so five buffers indexed by row modulo five keep every
// row that the next output row can still use.
void BicubicRows(const Pixels& src, const Output& dst, const std::vector<Taps>& rowTaps,
                 const std::vector<Taps>& colTaps, const std::vector<FloatTaps>& rows,
                 const std::vector<FloatTaps>& cols, int y0, int y1)
{
    const int lanes = src.alpha ? 4 : 3;
    const size_t len = size_t(dst.width) * lanes;
    constexpr int slots = 5;
    std::vector<float> buffers(slots * len + (src.alpha ? len : 0));
    // A whole converted source row only while it is no more than a few
    // result rows: the working memory follows the result's width.
    const bool wholeRow = src.width <= 4 * dst.width;
    std::vector<float> scratch(wholeRow ? size_t(src.width) * 4 : 0);
    std::vector<unsigned char> reachedRows(src.alpha ? slots * size_t(dst.width) : 0);
    int held[slots] = {-1, -1, -1, -1, -1};
    float* const sums = buffers.data() + slots * len;

    for (int y = y0; y < y1; ++y)
    {
        const FloatTaps& t = rows[y];
        const float* in[4];
        const unsigned char* reached[4];
        for (int k = 0; k < 4; ++k)
        {
            const int r = t.offset[k];
            const int slot = r % slots;
            float* buffer = buffers.data() + size_t(slot) * len;
            unsigned char* reachedRow =
                src.alpha ? reachedRows.data() + size_t(slot) * dst.width : nullptr;
            if (held[slot] != r)
            {
                HorizontalPass(src, r, cols, lanes, wholeRow ? scratch.data() : nullptr, buffer,
                               reachedRow);
                held[slot] = r;
            }
            in[k] = buffer;
            reached[k] = reachedRow;
        }
        const float w0 = t.weight[0], w1 = t.weight[1], w2 = t.weight[2], w3 = t.weight[3];
        const float* __restrict a = in[0];
        const float* __restrict b = in[1];
        const float* __restrict c = in[2];
        const float* __restrict d = in[3];
        unsigned char* __restrict out = dst.rgb + size_t(y) * dst.width * 3;

        if (!src.alpha)
        {
            for (size_t i = 0; i < len; ++i)
            {
                const float v = w0 * a[i] + w1 * b[i] + w2 * c[i] + w3 * d[i] + 0.5f;
                out[i] = (unsigned char)int(std::min(std::max(v, 0.0f), 255.0f));
            }
            continue;
        }

        float* __restrict s = sums;
        for (size_t i = 0; i < len; ++i)
            s[i] = w0 * a[i] + w1 * b[i] + w2 * c[i] + w3 * d[i];
        unsigned char* outAlpha = dst.alpha + size_t(y) * dst.width;
        for (int x = 0; x < dst.width; ++x)
        {
            const float* p = s + 4 * x;
            if (p[3] < faintAlpha)
            {
                bool any = false;
                for (int k = 0; k < 4; ++k)
                    any |= (t.live >> k & 1) && reached[k][x];
                if (any)
                    ExactPixel(src, rowTaps[y], colTaps[x], out + 3 * x, outAlpha + x);
                else
                    out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = outAlpha[x] = 0;
                continue;
            }
            for (int k = 0; k < 3; ++k)
            {
                const float v = p[k] / p[3] + 0.5f;
                out[3 * x + k] = (unsigned char)int(std::min(std::max(v, 0.0f), 255.0f));
            }
            outAlpha[x] = (unsigned char)int(std::min(p[3], 255.0f));
        }
    }
}

void ScaleBicubic(const Pixels& src, const Output& dst)
{
    const std::vector<Taps> rowTaps = BicubicTaps(dst.height, src.height);
    const std::vector<Taps> colTaps = BicubicTaps(dst.width, src.width);
    const std::vector<FloatTaps> rows = InFloat(rowTaps), cols = InFloat(colTaps);
    ForEachBand(dst.height, [&](int y0, int y1)
                { BicubicRows(src, dst, rowTaps, colTaps, rows, cols, y0, y1); });
}
} // namespace

// ----------------------------------------------------------------------------
// The entry point
// ----------------------------------------------------------------------------

wxImage ScaleEngine::Scale(const wxImage& source, int width, int height)
{
    wxCHECK_MSG(source.IsOk(), wxImage(), "invalid image");
    wxCHECK_MSG(width > 0 && height > 0, wxImage(), "invalid new image size");
    const int oldWidth = source.GetWidth(), oldHeight = source.GetHeight();
    if (oldWidth == width && oldHeight == height)
        return source;

    const Pixels src{source.GetData(), source.HasAlpha() ? source.GetAlpha() : nullptr, oldWidth,
                     oldHeight};
    const size_t count = size_t(width) * size_t(height);
    wxImage result;
    unsigned char* rgb = AllocatePixels(count * 3);
    if (!rgb)
        return wxImage();
    result.Create(width, height, rgb);
    if (src.alpha)
    {
        unsigned char* alpha = AllocatePixels(count);
        if (!alpha)
            return wxImage();
        result.SetAlpha(alpha);
    }
    const Output dst{result.GetData(), src.alpha ? result.GetAlpha() : nullptr, width, height};

    if (width < oldWidth && height < oldHeight)
        ScaleBox(src, dst);
    else
        ScaleBicubic(src, dst);

    // The mask keeps its colour, even where averaging blended it away.
    if (source.HasMask())
        result.SetMaskColour(source.GetMaskRed(), source.GetMaskGreen(), source.GetMaskBlue());
    return result;
}

int ScaleEngine::Threads()
{
    return WorkerPool::Get().Size();
}
