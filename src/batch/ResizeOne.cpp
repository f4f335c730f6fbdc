#include "batch/ResizeOne.h"

#include <wx/log.h>

#include <algorithm>
#include <climits>
#include <new>
#include <sys/stat.h>

#include "decode/DecoderLimits.h"
#include "text/Messages.h"
#include "encode/SafeSave.h"
#include "scale/ScaleEngine.h"

namespace Batch
{
namespace
{
// A result that must not be written, told before any work is spent on it.
bool MayWrite(const wxString& output, const Settings& settings, const InputFiles& inputs)
{
    if (inputs.Holds(output))
    {
        wxLogError("%s", Messages::Say(Messages::OutputIsInput, output));
        return false;
    }
    // Anything there counts, a dangling link too: saving through it would
    // create the file it names.
    struct stat st;
    if (!settings.overwrite && ::lstat(output.fn_str(), &st) == 0)
    {
        wxLogError("%s", Messages::Say(Messages::OutputExists, output));
        return false;
    }
    return true;
}
} // namespace

ScaleMath::Target TargetFor(const Size& size, int width, int height)
{
    if (size.kind == Size::Percent)
        return ScaleMath::PercentSize(width, height, size.value);
    return ScaleMath::WidthSize(width, height, size.value);
}

DecodeRequest::Reduction ReductionFor(const Size& size)
{
    DecodeRequest::Reduction reduction;
    reduction.frames = false;
    if (size.kind == Size::Percent)
        reduction.minPercent = std::clamp(2 * size.value, 0, DecodeRequest::Reduction().minPercent);
    else
    {
        reduction.minWidth = int(std::min<long long>(2LL * std::max(size.value, 0), INT32_MAX));
        reduction.minPercent = 0;
    }
    return reduction;
}

bool ResizeOne(DecodingHelper& decoder, const wxString& input, const wxString& output,
               const Settings& settings, const InputFiles& inputs, const KeepWaiting& keepWaiting,
               std::mutex& wholeDecodes)
{
    if (!MayWrite(output, settings, inputs))
        return false;

    // Decoded reduced where it can be, whole otherwise: the target comes
    // from the full size either way.
    wxImage picture;
    wxSize full;
    DecodeRequest::Reduction reduction = ReductionFor(settings.size);
    reduction.whole = false;
    DecodingHelper::Got got = decoder.DecodeReduced(input, reduction, picture, full,
                                                    DecoderLimits::wallSeconds, keepWaiting);
    std::unique_lock<std::mutex> holdingWhole(wholeDecodes, std::defer_lock);
    if (got == DecodingHelper::Got::SizeOnly)
    {
        decoder.PrepareSpare(); // it loads while this waits its turn
        holdingWhole.lock();
        if (keepWaiting && !keepWaiting())
            return false;
        reduction.whole = true;
        got = decoder.DecodeReduced(input, reduction, picture, full, DecoderLimits::wallSeconds,
                                    keepWaiting);
    }
    if (got != DecodingHelper::Got::Picture)
        return false;

    const ScaleMath::Target target = TargetFor(settings.size, full.x, full.y);
    if (target.kind == ScaleMath::Target::TooLarge)
    {
        wxLogError("%s", Messages::Say(Messages::TooLargeResult, ScaleMath::maxSide,
                                       (long long)ScaleMath::maxPixels));
        return false;
    }
    if (target.kind == ScaleMath::Target::Empty)
    {
        wxLogError("%s", Messages::Say(Messages::NothingToSave));
        return false;
    }

    // At its own size the picture is the result as it is: the window copies
    // it only because it keeps the original beside the working image.
    wxImage result;
    if (target.width == picture.GetWidth() && target.height == picture.GetHeight())
        result = picture;
    else
    {
        try
        {
            result = ScaleEngine::Scale(picture, target.width, target.height);
        }
        catch (const std::bad_alloc&)
        {
        }
        if (!result.IsOk())
        {
            wxLogError("%s",
                       Messages::Say(Messages::NoMemoryToResize, target.width, target.height));
            return false;
        }
    }
    picture = wxImage(); // its memory back before the encoder takes its own
    if (holdingWhole.owns_lock())
        holdingWhole.unlock();

    // Stopped while rescaling: nothing is written.
    if (keepWaiting && !keepWaiting())
        return false;
    result.SetOption(wxIMAGE_OPTION_QUALITY, ScaleMath::jpegQuality);
    SaveRules rules;
    rules.existing = settings.overwrite ? ExistingFile::Replace : ExistingFile::Keep;
    // A link at the result's name is replaced, not followed: nothing is
    // written outside the folder.
    rules.followLinks = false;
    rules.folder = settings.openedFolder;
    // A file that became one of the inputs while this one was encoded (a
    // link made to it) is still never written over.
    rules.mayPlace = [&](const std::string& placed)
    {
        if (!inputs.HoldsFileNamed(placed))
            return true;
        wxLogError("%s", Messages::Say(Messages::OutputIsInput, output));
        return false;
    };
    // Stopped while encoding: the encoded file is not placed.
    rules.keepGoing = keepWaiting;
    return SaveImageSafely(result, output, rules);
}
} // namespace Batch
