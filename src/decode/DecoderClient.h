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
    DecodingHelper() = default;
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
    bool DecodeAsked(const wxString& picture, const DecodeRequest::Reduction& reduction,
                     DecodeReply::Reply& reply, int timeout, const KeepWaiting& keepWaiting,
                     wxString* note);
    static void Stop(Process& process);

    Process m_spare;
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
