// Every text the program tells the user, written once in each language.
// Say() fills both halves with the same arguments, passed once, and joins
// them English first: "English - Italiano".

#ifndef MESSAGES_H
#define MESSAGES_H

#include <wx/string.h>

namespace Messages
{
// The arguments each message takes follow its name.
enum Id
{
    // Opening a picture.
    CannotOpenBecause,    // path, the system's reason
    NotAPicture,          // path
    NotAFile,             // path
    Damaged,              // path, the decoder's words
    WarningsReading,      // path, the decoder's words
    TooManyMegapixels,    // path, megapixels, width, height (unsigned)
    TookLongerThan,       // path, seconds
    TookTooLong,          // path
    DecoderBrokeDown,     // path, the signal's name
    BadReply,             // path, what was wrong with it: one of the Reply* below
    NoMemoryToOpen,       // path
    NoPreviewFolder,      // path
    UnusableProfile,      // path
    NotTurned,            // path
    EndsEarly,            // (for the status bar, beside the file's name)
    HdrInStandardRange,   // (for the status bar, beside the file's name)
    CannotBeReadHere,     // path, the decoder's words
    FirstFrameOnly,       // (for the status bar) why: one of the Animation* below (SayBecause)
    CannotStartDecoder,   // the reason
    CannotWaitForDecoder, // the reason
    DecoderNotConfined,   // path, the reason
    Reading,              // file name: the progress indicator's text
    OpenProgressTitle,    // the progress indicator's title
    CancelButton,         // its button

    // What was wrong with a reply: a phrase within BadReply, each half in
    // its own language (SayBecause).
    ReplyMissing,
    ReplyMalformed,
    ReplyTruncated,
    ReplySizeOutOfBounds,
    ReplyPastPixelBound,
    ReplyTruncatedPicture,

    // Why an animation shows only its first frame: a phrase within
    // FirstFrameOnly, each half in its own language.
    AnimationDamaged,
    AnimationTooLong,
    AnimationTooLarge,

    // What a WebP decoder found wrong: a phrase within Damaged (SayBecause).
    WebpMalformed,
    WebpUnknownFeature,
    WebpEndsBeforeFirstRow,
    // Why the size of a picture in a format is not known: a phrase beside
    // the format's name in the status bar (SayFormatSizes).
    SizeTooLarge,
    SizeNotFound,
    // What a HEIF decoder found wrong: a phrase within Damaged (SayBecause).
    HeifSizeUnlikeDeclared,

    // Rescaling.
    TooLargeResult,     // side limit, pixel limit (long long)
    CannotWritePreview, // path, the system's reason
    PreviewNotShown,    // path
    NoMemoryToResize,   // width, height
    ShownReduced,       // shown width and height, real width and height
    SizesBeingComputed, // (for the status bar) the WebP and AVIF sizes

    // Saving.
    NothingToSave,
    NoFormatForExtension, // path
    ReadOnlyFormat,       // path, the format's name
    CannotWriteInFolder,  // path
    CannotReplace,        // path
    CannotWriteFile,      // path
    NotSaved,             // path
    FormatTooLarge,       // path, the format's name, its largest side
    CannotEncode,         // path, the format's name, the encoder's words
    LinkNotFollowed,      // the link's path
    ReplaceOpened,        // path: the question before saving over the open picture
    ReplaceOpenedTitle,   // its box's title
    ReplaceOpenedYes,     // and its buttons
    ReplaceOpenedNo,      //

    // The private folder.
    CannotCreatePrivateFolder, // parent folder, the reason

    // Resizing many pictures: why one was not done.
    OutputExists,  // the output's path
    OutputIsInput, // the output's path
    SameOutputAs,  // the output's path, the picture that goes there first
    BatchStopped,
    BatchProgress, // count done (int), count in all (int), file name

    // The command line: what was wrong with it, and its documentation.
    UnknownOption, // the option
    MissingValue,  // the option
    TakesNoValue,  // the option
    BadNumber,     // the option, smallest, largest (int), what was given
    BadFormat,     // what was given
    WidthAndPercent,
    NoOutputFolder,
    OutputNotAFolder, // the folder, the reason
    NoPictures,
    UsageHint,
    CommandLineHelp, // printed half by half, not through Say()

    // Resizing many pictures from the window.
    ResizeManyItem,    // the File menu's item
    ResizeManyHelp,    // its help
    BatchTitle,        // the dialog's title
    BatchPictures,     // its list
    BatchAdd,          // and the list's buttons
    BatchRemove,       //
    BatchAddTitle,     // the dialog that adds pictures
    BatchSize,         // the size's box
    BatchWebSize,      // Web size's width (int)
    BatchWidth,        // a width of the user's
    BatchPercent,      // a percentage
    BatchFormat,       // the format's box
    BatchSameFormat,   // each picture's own format
    BatchFolder,       // the destination folder
    BatchChooseFolder, // the folder chooser's title
    BatchBrowse,       // the button that opens it
    BatchOverwrite,    // replacing results already there
    BatchStart,        // the buttons
    BatchClose,        //
    BatchCount,        // pictures done, of all (int, int)
    BatchCurrent,      // file name: the picture in hand
    BatchWritten,      // written, of all (int, int), the folder
    BatchCancelled,    // how many a Cancel left undone (int)
    BatchNotWritten,   // heads the list of failures
    BatchNoThread,     // the batch could not start: the system's reason
    BatchBrokeOff,     // the batch ended early: the reason
    Count
};

struct Text
{
    const wchar_t* english;
    const wchar_t* italian;
};

// The two halves of a message.
const Text& TextOf(Id id);

template <typename... Args> wxString Say(Id id, const Args&... args)
{
    const Text& text = TextOf(id);
    return wxString::Format(text.english, args...) + " - " +
           wxString::Format(text.italian, args...);
}
// A message whose last argument is a phrase of its own, English in the
// English half and Italian in the Italian.
inline wxString SayBecause(Id id, const wxString& path, Id reason)
{
    const Text& text = TextOf(id);
    const Text& why = TextOf(reason);
    return wxString::Format(text.english, path, why.english) + " - " +
           wxString::Format(text.italian, path, why.italian);
}
// The same for a message that names no file.
inline wxString SayBecause(Id id, Id reason)
{
    const Text& text = TextOf(id);
    const Text& why = TextOf(reason);
    return wxString::Format(text.english, why.english) + " - " +
           wxString::Format(text.italian, why.italian);
}
// What the working image weighs as WebP and as AVIF, for the status bar.
// Each is its size in whole KB, or, when the KB text is empty, the phrase
// that says why it is not known (SizeTooLarge, SizeNotFound). Two sizes read
// the same in both languages, "WebP 41 KB - AVIF 28 KB"; a phrase makes the
// whole text bilingual, "WebP 41 KB, AVIF too large - WebP 41 KB, AVIF
// troppo grande".
wxString SayFormatSizes(const wxString& webpKb, Id webpWhy, const wxString& avifKb, Id avifWhy);
} // namespace Messages

#endif
