/*
 * Takes over as the active log target while it lives, so nested captures must end in reverse
 * order.
 */
#include "log_capture.h"

LogCapture::LogCapture() : m_previous(wxLog::SetActiveTarget(this)) {}

LogCapture::~LogCapture()
{
    wxLog::SetActiveTarget(m_previous);
}

void LogCapture::DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&)
{
    m_records.emplace_back(level, msg);
}

wxString LogCapture::Problems() const
{
    wxString all;
    // Lower levels are graver, so this keeps warnings and errors.
    for (const auto& r : m_records)
        if (r.first <= wxLOG_Warning)
            all << r.second << "\n";
    return all;
}
