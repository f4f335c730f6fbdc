// Every message the user can be told, in both languages.

#include <gtest/gtest.h>

#include <wx/regex.h>

#include <cwctype>
#include <vector>

#include "text/Messages.h"

namespace
{
// The conversions of a format, in order ("%s", "%d", "%lld" ...).
std::vector<wxString> Placeholders(const wxString& format)
{
    // The conversions are kept as written, flags and width included, so "%d" and "%5d" count as
    // different when two lists are compared.
    std::vector<wxString> found;
    // "%%" counts as a conversion too. A space is a valid flag, so a bare percent in running text
    // can match: "5% of" yields "% o".
    wxRegEx placeholder("%[-+ #0]*[0-9]*(\\.[0-9]+)?(hh|h|ll|l|z)?[diouxXsc%]");
    wxString rest = format;
    size_t start, length;
    // GetMatch with no index gives the whole match, positioned relative to rest. Each round drops
    // everything through that match: "%s: %d" yields "%s", leaves ": %d", then yields "%d" and
    // leaves nothing. A match is at least two characters long, so the loop must end.
    while (placeholder.Matches(rest) && placeholder.GetMatch(&start, &length))
    {
        found.push_back(rest.Mid(start, length));
        rest = rest.Mid(start + length);
    }
    return found;
}
} // namespace

// This checks the raw formats in the table, before any argument is filled in.
TEST(Messages, EveryMessageHasBothHalvesWithTheSamePlaceholders)
{
    // Ids are made by casting the index, so the enum has to run from 0 without gaps, with Count
    // after the last message.
    for (int i = 0; i < Messages::Count; ++i)
    {
        SCOPED_TRACE(testing::Message() << "message " << i);
        const Messages::Text& text = Messages::TextOf(Messages::Id(i));
        const wxString english(text.english), italian(text.italian);
        // A failed ASSERT ends the whole test, so messages after the first missing one go
        // unchecked until it is added; the EXPECTs below let the loop go on.
        ASSERT_FALSE(english.empty()) << "missing from the table";
        ASSERT_FALSE(italian.empty());
        EXPECT_NE(english, italian) << "not translated";
        // The tests below split a said message at its first " - ", so a joint inside the English
        // half would cut it in the wrong place.
        EXPECT_FALSE(english.Contains(" - ")) << "the joint belongs to Say()";
        EXPECT_FALSE(italian.Contains(" - "));
        // Order matters as well as kind, because one argument list fills both halves: "%s ... %d"
        // against "%d ... %s" would hand the number to the string conversion.
        EXPECT_EQ(Placeholders(english), Placeholders(italian)) << english << " / " << italian;
    }
}

namespace
{
// Each message said with sample arguments of the types its callers pass.
wxString SaidWithSamples(Messages::Id id)
{
    using namespace Messages;
    // The file name and the reason are also in the sample list that the next test looks for in
    // both halves; change them together.
    const wxString path = "/home/u/Pictures/Gita al mare.jpg", why = "Permission denied";
    switch (id)
    {
    case CannotOpenBecause:
    case SameOutputAs:
    case OutputNotAFolder:
    case Damaged:
    case CannotBeReadHere:
    case WarningsReading:
    case DecoderBrokeDown:
    case ReadOnlyFormat:
    case CannotCreatePrivateFolder:
        return Say(id, path, why);
    case TooManyMegapixels:
        return Say(id, path, 268, 20000u, 20000u);
    case TookLongerThan:
        return Say(id, path, 25);
    case BadNumber:
        return Say(id, "--width", 1, 65500, "40000x");
    case BatchProgress:
        return Say(id, 3, 25, path);
    case FormatTooLarge:
        return Say(id, path, "WebP", 16383);
    case CannotEncode:
        return Say(id, path, "AVIF", why);
    case CannotStartDecoder:
    case CannotWaitForDecoder:
        return Say(id, why);
    case TooLargeResult:
        // The cast applies before the shift, so the argument is a long long, 536870912, and not an
        // int.
        return Say(id, 65500, (long long)1 << 29);
    case NoMemoryToResize:
        return Say(id, 40000, 30000);
    case ShownReduced:
        return Say(id, 32767, 327, 40000, 400);
    case BadReply:
        // The reason is passed as a message id rather than as text, so each half can take it in
        // its own language.
        return SayBecause(id, path, ReplyTruncatedPicture);
    case FirstFrameOnly:
        return SayBecause(id, AnimationTooLong);
    case BatchWebSize:
    case BatchCancelled:
        return Say(id, 500);
    case BatchCount:
        return Say(id, 3, 20);
    case BatchWritten:
        return Say(id, 18, 20, path);
    case NothingToSave:
    case ResizeManyItem:
    case ResizeManyHelp:
    case BatchTitle:
    case BatchPictures:
    case BatchAdd:
    case BatchRemove:
    case BatchAddTitle:
    case BatchSize:
    case BatchWidth:
    case BatchPercent:
    case BatchFormat:
    case BatchSameFormat:
    case BatchFolder:
    case BatchChooseFolder:
    case BatchBrowse:
    case BatchOverwrite:
    case BatchStart:
    case BatchClose:
    case BatchNotWritten:
    case OpenProgressTitle:
    case CancelButton:
    case ReplyMissing:
    case ReplyMalformed:
    case ReplyTruncated:
    case ReplySizeOutOfBounds:
    case ReplyPastPixelBound:
    case ReplyTruncatedPicture:
    case AnimationDamaged:
    case AnimationTooLong:
    case AnimationTooLarge:
    case WebpMalformed:
    case WebpUnknownFeature:
    case WebpEndsBeforeFirstRow:
    case SizeTooLarge:
    case SizeNotFound:
    case SizesBeingComputed:
    case BatchStopped:
    case WidthAndPercent:
    case NoOutputFolder:
    case NoPictures:
    case UsageHint:
    case CommandLineHelp:
    case ReplaceOpenedTitle:
    case ReplaceOpenedYes:
    case ReplaceOpenedNo:
        return Say(id);
    case Count:
        break;
    // A new message that takes anything other than one path needs its own case above, or it is
    // said here with the wrong arguments.
    default:
        return Say(id, path); // the messages that name only a file
    }
    // Reached only for Count, which is no message; the empty string has no joint, so it would fail
    // the caller's check.
    return wxString();
}
} // namespace

TEST(Messages, EveryMessageFilledWithSampleArgumentsReadsWholeInBothLanguages)
{
    for (int i = 0; i < Messages::Count; ++i)
    {
        SCOPED_TRACE(testing::Message() << "message " << i);
        const wxString said = SaidWithSamples(Messages::Id(i));
        // Find gives the first joint, and the 3 added below skips its three characters: for "ab -
        // cd" the joint is 2, Left(2) is "ab" and Mid(5) is "cd".
        const int joint = said.Find(" - ");
        ASSERT_NE(joint, wxNOT_FOUND) << said;
        const wxString english = said.Left(joint), italian = said.Mid(joint + 3);
        EXPECT_FALSE(english.empty()) << said;
        EXPECT_FALSE(italian.empty()) << said;
        // Any percent sign in the finished text fails, including a literal one left by "%%".
        EXPECT_FALSE(said.Contains("%")) << "a placeholder left unfilled: " << said;
        // What the English half was told, the Italian half was told too.
        for (const char* sample :
             {"Gita al mare.jpg", "Permission denied", "20000", "65500", "40000", "32767", "25 "})
            EXPECT_EQ(english.Contains(sample), italian.Contains(sample)) << sample << ": " << said;
    }
}

TEST(Messages, AReasonOfItsOwnIsSaidInEachHalfsLanguage)
{
    const wxString said =
        Messages::SayBecause(Messages::BadReply, "/tmp/a b.png", Messages::ReplyTruncated);
    const int joint = said.Find(" - ");
    ASSERT_NE(joint, wxNOT_FOUND) << said;
    EXPECT_TRUE(said.Left(joint).Contains("a truncated reply")) << said;
    EXPECT_TRUE(said.Mid(joint + 3).Contains("risposta troncata")) << said;
    // Finding the Italian phrase is not enough: this also fails if the English reason was put into
    // the Italian half beside it.
    EXPECT_FALSE(said.Mid(joint + 3).Contains("truncated reply")) << said;
}

TEST(Messages, SayFillsBothHalvesWithTheArgumentsPassedOnce)
{
    const wxString said = Messages::Say(Messages::TookLongerThan, "/tmp/a b.png", 25);
    // The path and the 25 are passed once yet appear in both halves. The literal is wide because
    // of the accented letter, and any rewording of this message has to be repeated here.
    EXPECT_EQ(said, L"Cannot open \"/tmp/a b.png\": reading it took longer than 25 seconds and "
                    L"was stopped - Impossibile aprire \"/tmp/a b.png\": la lettura ha superato "
                    L"i 25 secondi ed è stata interrotta");
    const wxString reduced = Messages::Say(Messages::ShownReduced, 32767, 327, 40000, 400);
    // This splits at the first bare hyphen, not at " - ", so it holds only while the English half
    // has no hyphen of its own. The space left at the start of the Italian half does not affect
    // Contains.
    const wxString english = reduced.BeforeFirst('-'), italian = reduced.AfterFirst('-');
    for (const wxString& half : {english, italian})
    {
        // Checking each pair joined by "x" also proves the order: width and height swapped would
        // read "327x32767".
        EXPECT_TRUE(half.Contains("32767x327")) << half;
        EXPECT_TRUE(half.Contains("40000x400")) << half;
    }
}

TEST(Messages, EveryWholeTextBeginsWithACapitalInBothLanguages)
{
    // A reason within another message is a phrase and begins as one: those
    // follow the bad reply's, up to the decoders' words on a WebP or a HEIF.
    for (int i = 0; i < Messages::Count; ++i)
    {
        // The skipped range follows enum order and includes both ends, so an id inserted between
        // these two is exempt from the capital check, and moving either end changes which messages
        // are checked.
        if (i >= Messages::ReplyMissing && i <= Messages::HeifSizeUnlikeDeclared)
            continue;
        const Messages::Text& text = Messages::TextOf(Messages::Id(i));
        for (const wchar_t* half : {text.english, text.italian})
        {
            // A text that begins by quoting a file's name begins as that name.
            if (half[0] != L'"')
            {
                // An empty half fails here too, since its first character is the terminator.
                // iswupper follows the current C locale, which decides whether an accented capital
                // counts.
                EXPECT_TRUE(std::iswupper(wint_t(half[0]))) << "message " << i << ": " << half;
            }
        }
    }
}
