// What the working image weighs as WebP and as AVIF at the settings Save
// uses: the byte counts of the very files Save would write. They are found in
// the background, at the lowest priority, so that the commands keep the
// cores; a newer picture sets aside the work on an older one.

#ifndef FORMATSIZES_H
#define FORMATSIZES_H

#include <wx/event.h>
#include <wx/gdicmn.h>
#include <wx/image.h>
#include <wx/string.h>

#include <functional>
#include <memory>
#include <vector>

struct FormatSize
{
    enum State
    {
        Unknown,  // nothing asked, or still being computed
        Known,    // bytes holds the file
        TooLarge, // wider or taller than the format can store
        Failed,   // the encoder gave up (out of memory, most likely)
    };
    State state = Unknown;
    std::shared_ptr<const std::vector<unsigned char>> bytes;
};

class FormatSizes : public wxEvtHandler
{
public:
    // changed runs on the GUI thread whenever Text() may have changed after
    // a Start: a size became known or could not be found.
    explicit FormatSizes(std::function<void()> changed);
    // Never waits for an encoder: one still running ends on its own, and its
    // result is dropped.
    ~FormatSizes() override;

    // GUI thread. Starts finding the sizes of image, which holds pixels,
    // setting aside the work on any earlier one. Returns at once: the pixels
    // are read by the background work, which keeps the image's data alive.
    void Start(const wxImage& image);
    // GUI thread. Sets aside all work; Text() is then empty.
    void Cancel();

    const FormatSize& Webp() const;
    const FormatSize& Avif() const;

    // What the status bar says of them, in both languages: empty before a
    // Start and after a Cancel; that they are being computed; or the sizes in
    // whole KB, "WebP 41 KB - AVIF 28 KB".
    wxString Text() const;

    // The file encoded from the current picture in type's format
    // (webpSaveType or avifSaveType), for a Save of the same picture; null
    // while it is not known.
    std::shared_ptr<const std::vector<unsigned char>> Encoded(wxBitmapType type) const;

    // Off, Start only forgets, as Cancel does: for measuring the commands
    // without the background work beside them. On by default.
    static void SetEnabled(bool on);

    // Encoder threads of the process still alive, current or set aside: a
    // process that ends while one runs must not run its static destructors
    // under it.
    static int EncodersAlive();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;

    // GUI thread, called after by the background work: the job's pixels
    // are copied, and a size found.
    void Release(unsigned long long job);
    void Take(unsigned long long job, bool webp, const FormatSize& size);
    friend struct FormatSizesWork;
};

#endif
