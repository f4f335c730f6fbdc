// Resizing many pictures at once: for each one the window's Open, rescale
// and Save, without a window, a few pictures at a time. The command line
// and the window's dialog are two fronts over this one routine.

#ifndef BATCH_H
#define BATCH_H

#include <wx/string.h>

#include <atomic>
#include <memory>
#include <vector>

#include "scale/ScaleMath.h"

class SaveFolder;

namespace Batch
{
// What every picture is made into.
enum class Format
{
    Same, // the picture's own format where the program writes it, JPEG otherwise
    Jpeg,
    Png,
    Bmp,
    Webp,
    Avif,
};

// The size of every result: Web size with its width, or the slider's
// percentage of the picture's own size.
struct Size
{
    enum Kind
    {
        Width,
        Percent,
    };
    Kind kind = Width;
    int value = ScaleMath::webWidth;
};

struct Settings
{
    wxString outputFolder;
    // The output folder opened once, links on its path checked (the
    // command line's): every result goes there, whatever the path names
    // later. None: each result's path is walked as it is saved.
    std::shared_ptr<const SaveFolder> openedFolder;
    Size size;
    Format format = Format::Same;
    bool overwrite = false; // replace a result already there (never an input)
    // Pictures in hand at once, each decoded by a helper of its own while
    // another is rescaled or encoded.
    unsigned workers = 2;
};

// What became of one picture.
struct Outcome
{
    wxString input;  // as it was given
    wxString output; // the file written, or the one it would have been
    bool written = false;
    wxString cause; // when not written: why, as the window would say it
};

// Told of every picture as it starts and ends. Called from the batch's own
// threads, one call at a time.
class Listener
{
public:
    virtual ~Listener() = default;
    virtual void Started(size_t index, const wxString& input) = 0;
    virtual void Finished(size_t index, const Outcome& outcome) = 0;
};

class Run
{
public:
    Run(const Settings& settings, std::vector<wxString> inputs);

    // Does every picture, and returns their outcomes in the order given.
    // Pictures not started when Cancel comes are not done (the listener
    // hears nothing of them; their cause says the batch was stopped); the
    // ones in hand stop and leave nothing behind. Returns once the last
    // worker and its helper have ended.
    std::vector<Outcome> Execute(Listener& listener);
    // From any thread.
    void Cancel() { m_cancelled = true; }
    bool Cancelled() const { return m_cancelled; }

private:
    void Work(Listener& listener, std::vector<Outcome>& outcomes);

    Settings m_settings;
    std::vector<wxString> m_inputs;
    std::atomic<bool> m_cancelled{false};
};
} // namespace Batch

#endif
