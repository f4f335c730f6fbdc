#include "encode/PreviewJpeg.h"

#include <wx/stream.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <new>
#include <pthread.h>
#include <string>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
// What the encoder has written so far, shared with the decoder.
struct Shared
{
    std::mutex lock;
    std::condition_variable changed;
    std::vector<unsigned char> bytes;
    size_t wanted = SIZE_MAX; // the decoder sleeps until there are this many bytes
    bool encoderDone = false; // no more bytes will come
    bool fileDone = false;    // the encoder's thread is through with this job
    bool written = false;
    int error = 0;
    int waits = 0; // how often the decoder slept for more bytes
};

class EncoderOutput : public wxOutputStream
{
public:
    explicit EncoderOutput(Shared& shared) : m_shared(shared) {}

protected:
    size_t OnSysWrite(const void* buffer, size_t size) override
    {
        const unsigned char* from = static_cast<const unsigned char*>(buffer);
        bool enough = false;
        try
        {
            std::lock_guard<std::mutex> hold(m_shared.lock);
            m_shared.bytes.insert(m_shared.bytes.end(), from, from + size);
            enough = m_shared.bytes.size() >= m_shared.wanted;
        }
        catch (...)
        {
            // Called from inside the C library: no exception may pass.
            m_lasterror = wxSTREAM_WRITE_ERROR;
            return 0;
        }
        if (enough)
            m_shared.changed.notify_all();
        return size;
    }

private:
    Shared& m_shared;
};

constexpr size_t batch = 64 * 1024;

// Reads the encoder's bytes as they come, waiting for more while it works.
class DecoderInput : public wxInputStream
{
public:
    explicit DecoderInput(Shared& shared) : m_shared(shared) {}

protected:
    size_t OnSysRead(void* buffer, size_t size) override
    {
        try
        {
            std::unique_lock<std::mutex> hold(m_shared.lock);
            if (m_shared.bytes.size() <= m_read)
            {
                // Woken for a batch, not for every few kilobytes: a thread's
                // wake-up costs more than decoding them, and a small JPEG is
                // decoded in one go once it is whole.
                m_shared.wanted = m_read + batch;
                ++m_shared.waits;
                m_shared.changed.wait(hold, [this] { return Arrived(); });
                m_shared.wanted = SIZE_MAX; // awake: no more calls needed
            }
            const size_t count = std::min(size, m_shared.bytes.size() - m_read);
            if (count == 0)
            {
                m_lasterror = wxSTREAM_EOF;
                return 0;
            }
            std::memcpy(buffer, m_shared.bytes.data() + m_read, count);
            m_read += count;
            return count;
        }
        catch (...)
        {
            // As in OnSysWrite: the decoder is C code.
            m_lasterror = wxSTREAM_READ_ERROR;
            return 0;
        }
    }

private:
    bool Arrived() const
    {
        return m_shared.encoderDone || m_shared.bytes.size() >= m_shared.wanted;
    }

    Shared& m_shared;
    size_t m_read = 0;
};

// The JPEG in shared, decoded while the encoder still writes it.
wxImage DecodeAsItComes(Shared& shared)
{
    wxImage shown;
    DecoderInput in(shared);
    wxImageHandler* jpeg = wxImage::FindHandler(wxBITMAP_TYPE_JPEG);
    if (!jpeg || !jpeg->LoadFile(&shown, in, false))
        return wxImage();
    return shown;
}

// Writes bytes to a new file beside path and renames it over path once
// whole, so that a failed write leaves the last preview as it was. 0, or
// the errno of what failed.
int WriteFile(const std::string& path, const std::vector<unsigned char>& bytes)
{
    std::string part = path + ".XXXXXX";
    const int fd = ::mkostemp(&part[0], O_CLOEXEC); // mode 0600
    if (fd < 0)
        return errno;
    int error = 0;
    for (size_t done = 0; done < bytes.size() && !error;)
    {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0)
            done += size_t(n);
        else if (n == 0)
            error = EIO;
        else if (errno != EINTR)
            error = errno;
    }
    if (::close(fd) != 0 && !error)
        error = errno;
    if (!error && ::rename(part.c_str(), path.c_str()) != 0)
        error = errno;
    if (error)
        ::unlink(part.c_str());
    return error;
}

// Encodes view into shared and then writes the bytes to path. Whatever
// happens, it says when it is done: the caller waits for that.
void Encode(wxImage view, const std::string& path, const std::shared_ptr<Shared>& shared)
{
    bool encoded = false;
    try
    {
        wxImageHandler* jpeg = wxImage::FindHandler(wxBITMAP_TYPE_JPEG);
        EncoderOutput out(*shared);
        encoded = jpeg && jpeg->SaveFile(&view, out, false) && out.IsOk();
    }
    catch (...)
    {
    }
    {
        std::lock_guard<std::mutex> hold(shared->lock);
        shared->encoderDone = true;
    }
    shared->changed.notify_all();
    // The bytes change no more: the decoder reads them while they are written.
    // Nothing may leave this thread's job: an exception here would end the
    // program, and the caller would wait for ever.
    int error = ENOMEM;
    if (encoded)
    {
        try
        {
            error = WriteFile(path, shared->bytes);
        }
        catch (...)
        {
            // No memory for the part file's name: not written.
        }
    }
    {
        std::lock_guard<std::mutex> hold(shared->lock);
        shared->written = error == 0;
        shared->error = error;
        shared->fileDone = true;
    }
    shared->changed.notify_all();
}

// Waits until the encoder's thread is done with a job, however the caller
// leaves: the job reads the caller's pixels.
class JobDone
{
public:
    explicit JobDone(Shared& shared) : m_shared(shared) {}
    JobDone(const JobDone&) = delete;
    JobDone& operator=(const JobDone&) = delete;
    ~JobDone()
    {
        std::unique_lock<std::mutex> hold(m_shared.lock);
        m_shared.changed.wait(hold, [this] { return m_shared.fileDone; });
    }

private:
    Shared& m_shared;
};

// One thread for the encoder, started on the first preview and joined at
// exit: starting a thread per rescale costs more than a small rescale.
class EncoderThread
{
public:
    static EncoderThread& Get()
    {
        static EncoderThread thread;
        return thread;
    }

    // Runs job on the thread, taking it; false, and job left as it was,
    // when there is no thread or no memory to queue it.
    bool Post(std::function<void()>& job)
    {
        if (!m_thread.joinable())
            return false;
        try
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_jobs.push_back(std::move(job));
        }
        catch (const std::bad_alloc&)
        {
            return false;
        }
        m_wake.notify_one();
        return true;
    }

    EncoderThread(const EncoderThread&) = delete;
    EncoderThread& operator=(const EncoderThread&) = delete;

    ~EncoderThread()
    {
        if (!m_thread.joinable())
            return;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_stopping = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }

private:
    EncoderThread()
    {
        try
        {
            m_thread = std::thread([this] { Work(); });
        }
        catch (const std::system_error&)
        {
            // No thread: the caller encodes first and decodes after.
        }
    }

    void Work()
    {
        ::pthread_setname_np(::pthread_self(), "preview-jpeg"); // for a profiler's eyes
        std::unique_lock<std::mutex> hold(m_lock);
        for (;;)
        {
            m_wake.wait(hold, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_jobs.empty())
                return;
            std::function<void()> job = std::move(m_jobs.front());
            m_jobs.pop_front();
            hold.unlock();
            job();
            job = nullptr; // what it holds goes on this thread, before the next wait
            hold.lock();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    std::thread m_thread;
};

// Starts encoding picture, on the encoder's thread when there is one; null,
// and nothing started, when there is no memory to.
std::shared_ptr<Shared> StartEncoder(const wxImage& picture, const wxString& path)
{
    try
    {
        auto shared = std::make_shared<Shared>();
        std::function<void()> job;
        {
            // The encoder's own image over the same pixels, which stay
            // unchanged until the caller is done. The toolkit counts an
            // image's references without atomics, so the job holds the only
            // one before it is posted.
            wxImage view(picture.GetWidth(), picture.GetHeight(), picture.GetData(), true);
            // The options the toolkit's JPEG writer reads.
            for (const wxString& option :
                 {wxIMAGE_OPTION_QUALITY, wxIMAGE_OPTION_RESOLUTION, wxIMAGE_OPTION_RESOLUTIONX,
                  wxIMAGE_OPTION_RESOLUTIONY, wxIMAGE_OPTION_RESOLUTIONUNIT})
                if (picture.HasOption(option))
                    view.SetOption(option, picture.GetOption(option));
            const std::string file(path.fn_str());
            job = [view, file, shared] { Encode(view, file, shared); };
        }
        if (!EncoderThread::Get().Post(job))
            job(); // encoded first, then decoded
        return shared;
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
}
} // namespace

StoredPreview StorePreviewJpeg(const wxImage& picture, const wxString& path,
                               const std::function<void()>& meanwhile)
{
    StoredPreview result;
    const std::shared_ptr<Shared> shared = picture.IsOk() ? StartEncoder(picture, path) : nullptr;
    if (!shared)
    {
        if (meanwhile)
            meanwhile();
        result.error = picture.IsOk() ? ENOMEM : EINVAL;
        return result;
    }
    wxImage shown;
    {
        const JobDone done(*shared); // and the file written, however this block is left
        if (meanwhile)
            meanwhile();
        shown = DecodeAsItComes(*shared);
    }
    std::lock_guard<std::mutex> hold(shared->lock);
    result.written = shared->written;
    result.error = shared->error;
    if (result.written)
        result.shown = shown;
    return result;
}

SteppedFeed DecodeFedInSteps(const std::string& jpeg, const std::vector<size_t>& steps)
{
    Shared shared;
    bool stalled = false;
    std::atomic<bool> decoded{false}; // the decoder may end without sleeping again
    std::thread feeder(
        [&]
        {
            EncoderOutput out(shared);
            size_t at = 0;
            for (size_t i = 0; i < steps.size() && at < jpeg.size() && !stalled; ++i)
            {
                const size_t step = std::min(steps[i], jpeg.size() - at);
                out.Write(jpeg.data() + at, step);
                at += step;
                // On once the decoder has read everything and sleeps again
                // (it tells nobody when it goes to sleep: polled).
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                for (stalled = true; stalled && std::chrono::steady_clock::now() < until;)
                {
                    {
                        std::lock_guard<std::mutex> hold(shared.lock);
                        stalled = !decoded && !(shared.wanted != SIZE_MAX &&
                                                shared.wanted > shared.bytes.size());
                    }
                    if (stalled)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
            if (at < jpeg.size() && !stalled)
                out.Write(jpeg.data() + at, jpeg.size() - at);
            {
                std::lock_guard<std::mutex> hold(shared.lock);
                shared.encoderDone = true;
            }
            shared.changed.notify_all();
        });
    SteppedFeed result;
    result.shown = DecodeAsItComes(shared);
    decoded = true;
    feeder.join();
    result.waits = shared.waits;
    result.stalled = stalled;
    return result;
}

size_t PreviewDecoderBatch()
{
    return batch;
}
