// Collects what the toolkit's log would have shown the user, for as long as
// it lives; the previous log target comes back afterwards.

#ifndef LOG_CAPTURE_H
#define LOG_CAPTURE_H

#include <wx/log.h>

#include <utility>
#include <vector>

class LogCapture : public wxLog
{
public:
    LogCapture();
    ~LogCapture() override;

    // Every warning and error, one a line.
    wxString Problems() const;
    bool Mentions(const wxString& text) const { return Problems().Contains(text); }
    bool Empty() const { return Problems().empty(); }
    void Clear() { m_records.clear(); }

protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info) override;

private:
    std::vector<std::pair<wxLogLevel, wxString>> m_records;
    wxLog* m_previous;
};

#endif
