// The helper's answer to one job, apart from its start and its
// confinement, so that the whole way from a picture's descriptor to the
// reply's bytes can also be driven from a fuzzer.

#ifndef HELPERJOB_H
#define HELPERJOB_H

#include <wx/image.h>
#include <wx/log.h>

#include "decode/DecodeReply.h"
#include "decode/DecodeRequest.h"

// The toolkit's log while the helper decodes: its warnings and errors,
// collected for the reply.
class CollectingLog : public wxLog
{
public:
    wxString text;

    // What the toolkit said since the last call, on one line.
    wxString Take()
    {
        wxLog::FlushActive();
        wxString said = text;
        said.Replace("\n", "; ");
        text.clear();
        return said;
    }

protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&) override
    {
        if (level <= wxLOG_Warning)
            text << (text.empty() ? "" : "\n") << msg;
    }
};

// Decodes the picture of request (a Decode request, from a confined helper)
// and writes the reply, pixels and frames included, to out. reply may hold
// a refusal already, which is then all that is sent. reply and image hold
// what was sent: when out is a pipe, it may still refer to their pages
// until read, so the caller leaves them untouched (the helper ends with
// _Exit). False when out would not take it all.
bool AnswerJob(const DecodeRequest::Request& request, CollectingLog& log, DecodeReply::Reply& reply,
               wxImage& image, int out);

#endif
