// Every message the user can be told, in both languages.

#include <gtest/gtest.h>

#include <wx/regex.h>

#include <vector>

#include "Messages.h"

namespace
{
// The conversions of a format, in order ("%s", "%d", "%lld" ...).
std::vector<wxString> Placeholders(const wxString& format)
{
    std::vector<wxString> found;
    wxRegEx placeholder("%[-+ #0]*[0-9]*(\\.[0-9]+)?(hh|h|ll|l|z)?[diouxXsc%]");
    wxString rest = format;
    size_t start, length;
    while (placeholder.Matches(rest) && placeholder.GetMatch(&start, &length))
    {
        found.push_back(rest.Mid(start, length));
        rest = rest.Mid(start + length);
    }
    return found;
}
} // namespace

TEST(Messages, EveryMessageHasBothHalvesWithTheSamePlaceholders)
{
    for (int i = 0; i < Messages::Count; ++i)
    {
        SCOPED_TRACE(testing::Message() << "message " << i);
        const Messages::Text& text = Messages::TextOf(Messages::Id(i));
        const wxString english(text.english), italian(text.italian);
        ASSERT_FALSE(english.empty()) << "missing from the table";
        ASSERT_FALSE(italian.empty());
        EXPECT_NE(english, italian) << "not translated";
        EXPECT_FALSE(english.Contains(" - ")) << "the joint belongs to Say()";
        EXPECT_FALSE(italian.Contains(" - "));
        EXPECT_EQ(Placeholders(english), Placeholders(italian)) << english << " / " << italian;
    }
}

TEST(Messages, SayFillsBothHalvesWithTheArgumentsPassedOnce)
{
    const wxString said = Messages::Say(Messages::TookLongerThan, "/tmp/a b.png", 25);
    EXPECT_EQ(said, L"Cannot open \"/tmp/a b.png\": reading it took longer than 25 seconds and "
                    L"was stopped - Impossibile aprire \"/tmp/a b.png\": la lettura ha superato "
                    L"i 25 secondi ed è stata interrotta");
    const wxString reduced = Messages::Say(Messages::ShownReduced, 32767, 327, 40000, 400);
    const wxString english = reduced.BeforeFirst('-'), italian = reduced.AfterFirst('-');
    for (const wxString& half : {english, italian})
    {
        EXPECT_TRUE(half.Contains("32767 x 327")) << half;
        EXPECT_TRUE(half.Contains("40000 x 400")) << half;
    }
}
