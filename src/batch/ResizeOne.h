// One picture of a batch: the window's Open, rescale and Save, in a row.

#ifndef BATCH_RESIZEONE_H
#define BATCH_RESIZEONE_H

#include <wx/string.h>

#include <mutex>

#include "decode/DeadlineReader.h"
#include "decode/DecoderClient.h"
#include "batch/Batch.h"
#include "batch/OutputNames.h"

namespace Batch
{
// The size the settings ask of a picture of width x height, by the
// window's own rules.
ScaleMath::Target TargetFor(const Size& size, int width, int height);

// How small the helper may decode a picture for this size: to no less than
// twice the result (the width rule's width, the percentage of the full
// size), which the rescale then brings to the result as from the full
// decode; and no animation's frames, the first being the picture.
DecodeRequest::Reduction ReductionFor(const Size& size);

// Decodes input with decoder, rescales it as the window does and writes it
// to output, complete or not at all, never over one of inputs and over an
// existing file only when the settings say so. True when written; the cause
// otherwise is in the log, as the window would tell it, except when
// keepWaiting stopped it (nothing is logged then and nothing is left).
// A picture that cannot be decoded reduced is decoded whole holding
// wholeDecodes, until it is rescaled: it holds about twice its pixels'
// bytes meanwhile (the helper's copy and this process's), and two such at
// once would hold twice that.
bool ResizeOne(DecodingHelper& decoder, const wxString& input, const wxString& output,
               const Settings& settings, const InputFiles& inputs, const KeepWaiting& keepWaiting,
               std::mutex& wholeDecodes);
} // namespace Batch

#endif
