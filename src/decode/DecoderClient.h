// Decoding a picture the user chose in the helper process, so that a
// decoder failing on a malformed file cannot take the window with it.

#ifndef DECODERCLIENT_H
#define DECODERCLIENT_H

#include <wx/image.h>
#include <wx/string.h>

#include "decode/Animation.h"
#include "decode/DecodeReply.h"
#include "decode/DeadlineReader.h"
#include "decode/DecoderLimits.h"
#include "decode/DecodeRequest.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>

// Waits at most bound for the child pid to end. True, with its status, when
// it did (or is no child of ours); false when it is still there, and left
// for ReapLateChildren.
bool WaitBounded(pid_t pid, std::chrono::milliseconds bound, int& status);
// Reaps, without waiting, the children whose bounded wait ran out; returns
// how many are still there.
size_t ReapLateChildren();

// Where the helper is: beside the program in a build tree, in the
// program's libexec folder once installed.
wxString DecoderHelperPath();

// Decodes pictures in helper processes, one process a picture. A spare
// helper started ahead has loaded its libraries by the time it is needed,
// so an Open waits only for the decoding itself.
class DecodingHelper
{
public:
    DecodingHelper();
    ~DecodingHelper();
    DecodingHelper(const DecodingHelper&) = delete;
    DecodingHelper& operator=(const DecodingHelper&) = delete;

    // Starts the spare for the next picture, unless one waits already.
    void PrepareSpare();
    // Ends the spare now, and reaps it.
    void StopSpare() { Stop(m_spare); }
    // As DecodeInHelper below, with the spare when there is one.
    bool Decode(const wxString& picture, wxImage& image, Animation& animation,
                int timeout = DecoderLimits::wallSeconds,
                const KeepWaiting& keepWaiting = KeepWaiting(), wxString* note = nullptr);
    // For a caller that shrinks the picture anyway, as the batch does: as
    // Decode, but the helper may hand the picture back reduced by its
    // decoder's own scaling, as far as reduction allows, and without an
    // animation's frames when reduction wants none. fullSize gets the
    // picture's upright size before any reduction, which the target is
    // reckoned from. A picture that cannot be reduced, when reduction wants
    // none whole, is not decoded: SizeOnly, with fullSize the size its file
    // declares as stored (0 x 0 for none), and nothing logged. Wanting it
    // whole, the caller gets it as Decode would, with no reduction tried.
    enum class Got
    {
        Picture,
        SizeOnly,
        Nothing, // the cause is in the log, as for Decode
    };
    Got DecodeReduced(const wxString& picture, const DecodeRequest::Reduction& reduction,
                      wxImage& image, wxSize& fullSize, int timeout = DecoderLimits::wallSeconds,
                      const KeepWaiting& keepWaiting = KeepWaiting(), wxString* note = nullptr);
    // For the tests of the confinement: hands picture to a helper as Decode
    // does, which answers with what it is refused and holds once confined
    // (Confinement::Report) instead of decoding. False when no answer came.
    bool ReportConfinement(const wxString& picture, std::string& report);
    // For the same tests: hands picture to a helper with a request of kind
    // (any of the confinement's test requests) and words for its name (for
    // a probe, the call to attempt), and gets what it wrote and how it
    // ended (a wait status). False when it could not be asked.
    bool AskConfinement(DecodeRequest::Kind kind, const wxString& picture, const wxString& words,
                        std::string& answer, int& status);
    // For the same tests: as Decode, but the helper attempts the forbidden
    // call named (Confinement::Probe) instead of decoding, and the window
    // tells how it ended as it tells a decode's end.
    bool DecodeAttempting(const wxString& picture, const wxString& call, wxImage& image);

private:
    struct Process
    {
        pid_t pid = -1;
        int request = -1; // where the job goes: a socket of packets
        int reply = -1;   // where the answer comes from
    };
    static bool Start(Process& process, wxString& why);
    // Opens picture for the helper to read. -1, with the reason in the log,
    // for anything but a regular file that can be read.
    static int OpenChosen(const wxString& picture);
    // Hands the open picture to the spare, or to a helper started now;
    // false, with the reason in the log, when none would take it.
    bool SendRequest(char kind, const wxString& picture, int fd, Process& helper,
                     const DecodeRequest::Reduction& reduction = DecodeRequest::Reduction());
    // probe, when given, asks the helper to attempt that forbidden call
    // instead (a test request), and its end is told as a decode's would be.
    bool DecodeAsked(const wxString& picture, const DecodeRequest::Reduction& reduction,
                     DecodeReply::Reply& reply, int timeout, const KeepWaiting& keepWaiting,
                     wxString* note, const wxString* probe = nullptr);
    static void Stop(Process& process);
    // Reaps a helper whose reply is complete on a thread of its own: it has
    // only to exit, and the caller (the window's event thread) does not wait
    // for that.
    void ReapInBackground(pid_t pid);

    Process m_spare;
    // The helpers being reaped so, which the destructor waits for.
    struct Reaping;
    std::shared_ptr<Reaping> m_reaping;
};

// Decodes picture in the helper, by content, taking the file's default
// image. This process opens the file and hands the helper its descriptor:
// a folder, device, pipe or socket is refused here at once. On success
// image holds the pixels and animation the frames of an animation, composed
// by the helper for the preview pane to play, or nothing for a still
// picture, which the pane shows from image. On
// failure (the file is no picture, damaged or too large, or the helper
// crashed, hung or ran out of its memory, or took longer than timeout
// seconds) the one true cause is in the log and image and animation are
// untouched. A picture shown but not whole (a file that ends early) is no
// failure: note, when given, gets a line for the status bar about it, and
// is emptied otherwise. While
// waiting it calls keepWaiting, when given; when that returns false the
// helper is stopped and nothing is logged: the user cancelled.
bool DecodeInHelper(const wxString& picture, wxImage& image, Animation& animation,
                    int timeout = DecoderLimits::wallSeconds,
                    const KeepWaiting& keepWaiting = KeepWaiting(), wxString* note = nullptr);

#endif
