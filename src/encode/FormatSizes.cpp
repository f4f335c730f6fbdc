#include "encode/FormatSizes.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "encode/AvifWriter.h"
#include "encode/LowestPriority.h"
#include "text/Messages.h"
#include "encode/SafeSave.h"
#include "scale/ScaleMath.h"
#include "encode/WebpWriter.h"

namespace
{
std::atomic<bool> enabled{true};
std::atomic<int> encodersAlive{0};

// One encoder for the current picture, and one finishing an AVIF set aside
// (libaom cannot be interrupted): never more, however fast the user zooms.
constexpr int mostEncoders = 2;

// How long a picture waits, after the last Start, before its pixels are
// copied: the copy runs at normal priority, and beside the repaint that
// follows the command it made that repaint a third to a half slower. Zooming
// on also waits, so only the last of quick clicks is copied.
constexpr std::chrono::milliseconds quietPeriod{100};

// A picture to weigh: its pixels, which the GUI thread keeps alive through a
// handle of its own until the work has copied them.
struct Job
{
    unsigned long long id = 0;
    PixelView pixels;
    bool masked = false;
    unsigned char maskRed = 0, maskGreen = 0, maskBlue = 0;
};

// The work's own copy, with a mask made alpha as Save does for these formats.
struct Pixels
{
    int width = 0, height = 0;
    std::vector<unsigned char> rgb, alpha;

    PixelView View() const
    {
        return {width, height, rgb.data(), alpha.empty() ? nullptr : alpha.data()};
    }
};

Pixels CopyOf(const Job& job)
{
    const PixelView& from = job.pixels;
    const size_t count = size_t(from.width) * from.height;
    Pixels copy;
    copy.width = from.width;
    copy.height = from.height;
    copy.rgb.assign(from.rgb, from.rgb + count * 3);
    if (from.alpha)
        copy.alpha.assign(from.alpha, from.alpha + count);
    else if (job.masked)
        copy.alpha.assign(count, 255);
    if (job.masked)
        for (size_t i = 0; i < count; ++i)
        {
            const unsigned char* p = &copy.rgb[i * 3];
            if (p[0] == job.maskRed && p[1] == job.maskGreen && p[2] == job.maskBlue)
                copy.alpha[i] = 0;
        }
    return copy;
}

FormatSize SizeFrom(const EncodeOutcome& outcome, std::vector<unsigned char>&& bytes)
{
    FormatSize size;
    if (outcome.kind == EncodeOutcome::Done)
    {
        size.state = FormatSize::Known;
        size.bytes = std::make_shared<const std::vector<unsigned char>>(std::move(bytes));
    }
    else
        size.state =
            outcome.kind == EncodeOutcome::TooLarge ? FormatSize::TooLarge : FormatSize::Failed;
    return size;
}

// Runs encode on a thread of its own at the lowest priority, which the
// threads the encoder starts inherit (glibc's default), and waits for it.
// The caller keeps its own priority: the lock that the window also takes is
// only ever held by threads that the window's work does not starve, and a
// thread cannot take its priority back once it has given it up.
EncodeOutcome AtLowestPriority(const std::function<EncodeOutcome()>& encode)
{
    EncodeOutcome outcome;
    try
    {
        std::thread idle(
            [&]
            {
                ToLowestPriority();
                // Nothing may leave a thread's function: that ends the process.
                try
                {
                    outcome = encode();
                }
                catch (const std::bad_alloc&)
                {
                    outcome = {EncodeOutcome::Failed, "out of memory"};
                }
                catch (...)
                {
                    outcome = {EncodeOutcome::Failed, "encoder error"};
                }
            });
        idle.join();
    }
    catch (const std::system_error&)
    {
        outcome = {EncodeOutcome::Failed, "no thread"};
    }
    return outcome;
}
} // namespace

// What the window and the encoder threads share; it outlives the window for
// as long as a thread still runs.
struct FormatSizesWork
{
    std::mutex lock;
    std::condition_variable copied;
    std::condition_variable quiet;                   // wakes a thread waiting out quietFrom
    std::chrono::steady_clock::time_point quietFrom; // when the copy may begin
    // The job whose results count; any other is set aside.
    std::atomic<unsigned long long> current{0};
    std::optional<Job> waiting;
    int threads = 0;
    int copying = 0;              // threads copying a picture now: two may
    FormatSizes* owner = nullptr; // none once the window's part is gone

    bool Current(unsigned long long id) const { return current.load() == id; }

    // With the lock held: the owner's GUI thread runs call, unless the
    // owner is gone (its queued calls go with it).
    template <typename Call> void Tell(const Call& call)
    {
        if (owner)
            owner->CallAfter(call);
    }

    static void Run(std::shared_ptr<FormatSizesWork> work)
    {
        for (;;)
        {
            Job job;
            {
                std::unique_lock<std::mutex> hold(work->lock);
                while (work->waiting && std::chrono::steady_clock::now() < work->quietFrom)
                    work->quiet.wait_until(hold, work->quietFrom);
                if (!work->waiting)
                {
                    --work->threads;
                    --encodersAlive;
                    return;
                }
                job = *work->waiting;
                work->waiting.reset();
                ++work->copying;
            }
            // Nothing may leave a detached thread: that ends the process. A
            // round that throws (no memory for a result or for a call to the
            // window) ends as not found, or is dropped.
            bool webpTold = false;
            try
            {
                Weigh(*work, job, webpTold);
            }
            catch (...)
            {
                FormatSize failed;
                failed.state = FormatSize::Failed;
                try
                {
                    if (!webpTold)
                        work->Deliver(job.id, true, failed);
                    work->Deliver(job.id, false, failed);
                }
                catch (...)
                {
                }
            }
        }
    }

    // One picture's round: its pixels copied, then its WebP and AVIF
    // encoded, each told to the window unless a newer picture came.
    static void Weigh(FormatSizesWork& work, const Job& job, bool& webpTold)
    {
        std::optional<Pixels> pixels;
        try
        {
            pixels = CopyOf(job);
        }
        catch (...) // no memory, most likely: the count below drops anyway
        {
        }
        {
            std::lock_guard<std::mutex> hold(work.lock);
            --work.copying;
            work.copied.notify_all();
            FormatSizes* owner = work.owner;
            const unsigned long long id = job.id;
            work.Tell([owner, id] { owner->Release(id); });
        }
        if (!pixels)
        {
            FormatSize failed;
            failed.state = FormatSize::Failed;
            work.Deliver(job.id, true, failed);
            work.Deliver(job.id, false, failed);
            return;
        }
        const PixelView view = pixels->View();
        std::vector<unsigned char> bytes;
        // Called from the encoders' C code, which no exception may cross:
        // no memory for the file is a failed write.
        const ByteSink sink = [&bytes](const void* data, size_t size)
        {
            const auto* from = static_cast<const unsigned char*>(data);
            try
            {
                bytes.insert(bytes.end(), from, from + size);
            }
            catch (const std::bad_alloc&)
            {
                return false;
            }
            return true;
        };
        const auto current = [&] { return work.Current(job.id); };
        if (!current())
            return;
        EncodeOutcome outcome = AtLowestPriority([&] { return EncodeWebp(view, sink, current); });
        if (outcome.kind == EncodeOutcome::Stopped)
            return;
        work.Deliver(job.id, true, SizeFrom(outcome, std::move(bytes)));
        webpTold = true;
        if (!current())
            return;
        bytes.clear();
        outcome = AtLowestPriority([&] { return EncodeAvif(view, sink); });
        work.Deliver(job.id, false, SizeFrom(outcome, std::move(bytes)));
    }

    void Deliver(unsigned long long id, bool webp, const FormatSize& size)
    {
        std::lock_guard<std::mutex> hold(lock);
        if (!Current(id))
            return;
        FormatSizes* to = owner;
        Tell([to, id, webp, size] { to->Take(id, webp, size); });
    }
};

struct FormatSizes::Impl
{
    std::function<void()> changed;
    std::shared_ptr<FormatSizesWork> work = std::make_shared<FormatSizesWork>();
    unsigned long long job = 0; // the last Start's, or Cancel's
    bool started = false;
    FormatSize webp, avif;
    // Images whose pixels a job may still read, by job: only this thread
    // copies or destroys their handles.
    std::list<std::pair<unsigned long long, wxImage>> held;

    void Forget(unsigned long long id)
    {
        held.remove_if([id](const auto& one) { return one.first == id; });
    }

    // Sets aside all work and the job waiting for an encoder.
    void NewJob()
    {
        ++job;
        webp = avif = FormatSize();
        std::optional<Job> dropped;
        {
            std::lock_guard<std::mutex> hold(work->lock);
            work->current = job;
            dropped.swap(work->waiting);
        }
        // A thread waiting to copy it ends now.
        work->quiet.notify_all();
        if (dropped)
            Forget(dropped->id);
    }
};

FormatSizes::FormatSizes(std::function<void()> changed) : m_impl(new Impl)
{
    m_impl->changed = std::move(changed);
    m_impl->work->owner = this;
}

FormatSizes::~FormatSizes()
{
    FormatSizesWork& work = *m_impl->work;
    std::unique_lock<std::mutex> hold(work.lock);
    work.owner = nullptr;
    work.current = 0;
    work.waiting.reset();
    work.quiet.notify_all();
    // A copy reads pixels that the handles below keep alive; it is short.
    // An encode works on its own copy and is not waited for.
    work.copied.wait(hold, [&] { return work.copying == 0; });
}

void FormatSizes::Start(const wxImage& image)
{
    Impl& impl = *m_impl;
    impl.NewJob();
    impl.started = false;
    if (!enabled || !image.IsOk())
        return;
    impl.started = true;
    Job job;
    job.id = impl.job;
    job.pixels = {image.GetWidth(), image.GetHeight(), image.GetData(),
                  image.HasAlpha() ? image.GetAlpha() : nullptr};
    job.masked = image.HasMask();
    if (job.masked)
        image.GetOrFindMaskColour(&job.maskRed, &job.maskGreen, &job.maskBlue);
    impl.held.emplace_back(job.id, image);

    FormatSizesWork& work = *impl.work;
    std::lock_guard<std::mutex> hold(work.lock);
    work.waiting = job;
    work.quietFrom = std::chrono::steady_clock::now() + quietPeriod;
    if (work.threads >= mostEncoders)
        return; // the first encoder free takes it
    try
    {
        std::thread(&FormatSizesWork::Run, impl.work).detach();
        ++work.threads;
        ++encodersAlive;
    }
    catch (const std::system_error&)
    {
        if (work.threads > 0)
            return;
        // No thread for it: the sizes cannot be found.
        work.waiting.reset();
        impl.webp.state = impl.avif.state = FormatSize::Failed;
        impl.Forget(job.id);
    }
}

void FormatSizes::Cancel()
{
    m_impl->NewJob();
    m_impl->started = false;
}

void FormatSizes::Release(unsigned long long job)
{
    m_impl->Forget(job);
}

void FormatSizes::Take(unsigned long long job, bool webp, const FormatSize& size)
{
    if (job != m_impl->job || !m_impl->started)
        return;
    (webp ? m_impl->webp : m_impl->avif) = size;
    if (m_impl->changed)
        m_impl->changed();
}

const FormatSize& FormatSizes::Webp() const
{
    return m_impl->webp;
}

const FormatSize& FormatSizes::Avif() const
{
    return m_impl->avif;
}

wxString FormatSizes::Text() const
{
    if (!m_impl->started)
        return wxString();
    const FormatSize &webp = m_impl->webp, &avif = m_impl->avif;
    if (webp.state == FormatSize::Unknown || avif.state == FormatSize::Unknown)
        return Messages::Say(Messages::SizesBeingComputed);
    auto kb = [](const FormatSize& size)
    {
        return size.state == FormatSize::Known
                   ? ScaleMath::KbText(wxULongLong(static_cast<wxULongLong_t>(size.bytes->size())))
                   : wxString();
    };
    auto why = [](const FormatSize& size) {
        return size.state == FormatSize::TooLarge ? Messages::SizeTooLarge : Messages::SizeNotFound;
    };
    return Messages::SayFormatSizes(kb(webp), why(webp), kb(avif), why(avif));
}

std::shared_ptr<const std::vector<unsigned char>> FormatSizes::Encoded(wxBitmapType type) const
{
    const FormatSize& size = type == webpSaveType   ? m_impl->webp
                             : type == avifSaveType ? m_impl->avif
                                                    : FormatSize();
    return size.state == FormatSize::Known ? size.bytes : nullptr;
}

void FormatSizes::SetEnabled(bool on)
{
    enabled = on;
}

int FormatSizes::EncodersAlive()
{
    return encodersAlive;
}
