#include "batch/Batch.h"

#include <wx/log.h>
#include <wx/thread.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "decode/DecoderClient.h"
#include "text/Messages.h"
#include "batch/OutputNames.h"
#include "batch/ResizeOne.h"

namespace Batch
{
namespace
{
// What one worker's pictures tell the user, kept per picture: the errors,
// in the words the window's log would show. Warnings (a picture that reads
// with a note) are not failures and are not kept.
class PictureLog : public wxLog
{
public:
    wxString Errors() const { return m_errors; }
    void Clear() { m_errors.clear(); }

protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&) override
    {
        if (level > wxLOG_Error)
            return;
        if (!m_errors.empty())
            m_errors += "; ";
        m_errors += msg;
    }

private:
    wxString m_errors;
};

// Sets this thread's log for as long as it lives. The toolkit's main thread
// logs only to the program's log, whatever its thread's target.
class ThreadLog
{
public:
    explicit ThreadLog(wxLog* log)
        : m_main(wxThread::IsMain()),
          m_previous(m_main ? wxLog::SetActiveTarget(log) : wxLog::SetThreadActiveTarget(log))
    {
    }
    ~ThreadLog()
    {
        if (m_main)
            wxLog::SetActiveTarget(m_previous);
        else
            wxLog::SetThreadActiveTarget(m_previous);
    }
    ThreadLog(const ThreadLog&) = delete;
    ThreadLog& operator=(const ThreadLog&) = delete;

private:
    bool m_main;
    wxLog* m_previous;
};
} // namespace

Run::Run(const Settings& settings, std::vector<wxString> inputs)
    : m_settings(settings), m_inputs(std::move(inputs))
{
}

namespace
{
struct Shared
{
    Shared(std::vector<PlannedOutput> planned, const std::vector<wxString>& given)
        : planned(std::move(planned)), inputs(given)
    {
    }
    const std::vector<PlannedOutput> planned;
    const InputFiles inputs;
    std::mutex next, tell, wholeDecodes;
    size_t started = 0;
};
} // namespace

std::vector<Outcome> Run::Execute(Listener& listener)
{
    std::vector<Outcome> outcomes(m_inputs.size());
    for (size_t i = 0; i < m_inputs.size(); ++i)
    {
        outcomes[i].input = m_inputs[i];
        outcomes[i].cause = Messages::Say(Messages::BatchStopped);
    }
    if (!m_inputs.empty())
        Work(listener, outcomes);
    return outcomes;
}

void Run::Work(Listener& listener, std::vector<Outcome>& outcomes)
{
    Shared shared(PlanOutputs(m_settings.outputFolder, m_inputs, m_settings.format), m_inputs);
    for (size_t i = 0; i < outcomes.size(); ++i)
        outcomes[i].output = shared.planned[i].path;
    const KeepWaiting keepWaiting = [this] { return !m_cancelled; };

    // A helper process dies with the thread that started it, not with the
    // process: each worker starts and stops its own, and lives until the
    // last of its pictures is done.
    auto worker = [&]
    {
        PictureLog log;
        const ThreadLog logHere(&log);
        DecodingHelper decoder;
        decoder.PrepareSpare();
        for (;;)
        {
            size_t i;
            {
                std::lock_guard<std::mutex> hold(shared.next);
                if (m_cancelled || shared.started == m_inputs.size())
                    break;
                i = shared.started++;
            }
            {
                std::lock_guard<std::mutex> hold(shared.tell);
                listener.Started(i, m_inputs[i]);
            }
            Outcome& outcome = outcomes[i];
            log.Clear();
            if (shared.planned[i].earlier >= 0)
                outcome.cause = Messages::Say(Messages::SameOutputAs, outcome.output,
                                              m_inputs[size_t(shared.planned[i].earlier)]);
            else
            {
                try
                {
                    outcome.written = ResizeOne(decoder, m_inputs[i], outcome.output, m_settings,
                                                shared.inputs, keepWaiting, shared.wholeDecodes);
                }
                catch (const std::bad_alloc&)
                {
                    wxLogError("%s", Messages::Say(Messages::NoMemoryToOpen, m_inputs[i]));
                }
                outcome.cause = outcome.written        ? wxString()
                                : log.Errors().empty() ? Messages::Say(Messages::BatchStopped)
                                                       : log.Errors();
                // The next helper loads its libraries while this worker
                // waits for its next picture.
                if (!m_cancelled)
                    decoder.PrepareSpare();
            }
            {
                std::lock_guard<std::mutex> hold(shared.tell);
                listener.Finished(i, outcome);
            }
        }
        decoder.StopSpare();
    };

    const unsigned count =
        unsigned(std::max<size_t>(1, std::min<size_t>(m_settings.workers, m_inputs.size())));
    // Workers of their own even for the caller's thread: the window's main
    // thread has one log for everything.
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < count; ++t)
    {
        try
        {
            threads.emplace_back(worker);
        }
        catch (const std::system_error&)
        {
            break; // fewer workers: slower, no less done
        }
    }
    if (threads.empty())
        worker();
    for (std::thread& t : threads)
        t.join();
}
} // namespace Batch
