// The status bar read as assistive technology reads it: each field's text in
// a label of its own, kept in step with every way the text changes, placed on
// its field, and the last field as wide as its text.

#include "gui_fixture.h"

#include <wx/menu.h>
#include <wx/stattext.h>

#include <gtk/gtk.h>

#include <cstdint>
#include <vector>

#include "text/Messages.h"
#include "window/ReadableStatusBar.h"

namespace
{

class StatusBarTest : public FrameTest
{
protected:
    ReadableStatusBar* Bar() const { return dynamic_cast<ReadableStatusBar*>(frame->WxStatusBar1); }

    wxStaticText* Label(int field) const { return Bar()->FieldLabel(field); }

    // What the accessibility interface is given for a window.
    static wxString Accessible(wxWindow* window)
    {
        AtkObject* object = gtk_widget_get_accessible(window->GetHandle());
        const char* name = object ? atk_object_get_name(object) : nullptr;
        return name ? wxString::FromUTF8(name) : wxString();
    }

    // A label shows text when it holds it, is shown, and sits inside its
    // field with the whole of its height.
    void ExpectShows(int field, const wxString& text)
    {
        SCOPED_TRACE(wxString::Format("field %d: \"%s\"", field, text).ToStdString());
        wxStaticText* label = Label(field);
        ASSERT_TRUE(label);
        EXPECT_EQ(label->GetLabelText(), text);
        EXPECT_EQ(Accessible(label), text);
        EXPECT_EQ(label->IsShown(), !text.empty());
        if (text.empty())
            return;
        wxRect rect;
        ASSERT_TRUE(Bar()->GetFieldRect(field, rect));
        const wxRect placed = label->GetRect();
        EXPECT_GE(placed.x, rect.x) << placed.x << " " << rect.x;
        EXPECT_LE(placed.GetRight(), rect.GetRight());
        EXPECT_GT(placed.width, 0);
        EXPECT_GE(placed.height, label->GetBestSize().y);
        // Centred in the bar's height, within a pixel of rounding.
        EXPECT_NEAR(placed.y + placed.height / 2.0, rect.y + rect.height / 2.0, 1.0);
    }

    // The room the text takes in the label's font.
    static int TextWidth(wxStaticText* label, const wxString& text)
    {
        return label->GetTextExtent(text).x;
    }

    // The bar as the X server shows it, its labels included when shown: the
    // ink of each field, pixels unlike the bar's own background.
    std::vector<int> InkPerField() const
    {
        Bar()->Refresh();
        Bar()->Update();
        Drain();
        const wxSize size = Bar()->GetClientSize();
        GdkPixbuf* shot = gdk_pixbuf_get_from_window(gtk_widget_get_window(Bar()->GetHandle()), 0,
                                                     0, size.x, size.y);
        if (!shot)
            return {};
        const guchar* data = gdk_pixbuf_get_pixels(shot);
        const int stride = gdk_pixbuf_get_rowstride(shot), step = gdk_pixbuf_get_n_channels(shot);
        auto pixel = [&](int x, int y)
        {
            const guchar* p = data + y * stride + step * x;
            return std::uint32_t(p[0]) << 16 | p[1] << 8 | p[2];
        };
        std::vector<int> ink;
        for (int field = 0; field < Bar()->GetFieldsCount(); ++field)
        {
            wxRect rect;
            Bar()->GetFieldRect(field, rect);
            rect.Intersect(wxRect(size));
            // The field's first column is background: the text starts inside.
            const std::uint32_t background = pixel(rect.x, rect.y + rect.height / 2);
            int count = 0;
            for (int y = rect.y; y < rect.GetBottom(); ++y)
                for (int x = rect.x; x < rect.GetRight(); ++x)
                    count += pixel(x, y) != background;
            ink.push_back(count);
        }
        g_object_unref(shot);
        return ink;
    }

    void SetUp() override
    {
        FrameTest::SetUp();
        ASSERT_TRUE(Bar()) << "the frame's status bar is not the readable one";
        ASSERT_EQ(Bar()->GetFieldsCount(), 2);
    }
};

// Texts of every kind a field is given: a note on the picture, one naming a
// file with an ampersand, the sizes, a long one, and nothing.
const wxString texts[] = {
    L"Preview 16384x20, reduced from 40000x50 - Anteprima 16384x20, ridotta da 40000x50",
    L"Rock & roll.png: the file ends early - Il file è troncato",
    "WebP 41 KB - AVIF 28 KB",
    "x",
    "",
};

TEST_F(StatusBarTest, TheBarIsAStatusBarToAssistiveTechnology)
{
    AtkObject* bar = gtk_widget_get_accessible(Bar()->GetHandle());
    ASSERT_TRUE(bar);
    EXPECT_EQ(atk_object_get_role(bar), ATK_ROLE_STATUSBAR);
    // Each field's label is a label inside it.
    for (int field = 0; field < 2; ++field)
    {
        ASSERT_TRUE(Label(field));
        EXPECT_EQ(Label(field)->GetParent(), Bar());
        AtkObject* label = gtk_widget_get_accessible(Label(field)->GetHandle());
        ASSERT_TRUE(label);
        EXPECT_EQ(atk_object_get_role(label), ATK_ROLE_LABEL);
    }
}

TEST_F(StatusBarTest, EachLabelFollowsItsFieldsText)
{
    for (int field : {0, 1})
        for (const wxString& text : texts)
        {
            frame->WxStatusBar1->SetStatusText(text, field);
            Drain();
            EXPECT_EQ(frame->WxStatusBar1->GetStatusText(field), text);
            ExpectShows(field, text);
            // The other field keeps its own text.
            ExpectShows(1 - field, frame->WxStatusBar1->GetStatusText(1 - field));
        }
}

TEST_F(StatusBarTest, PushedTextsShowAndPoppingBringsBackTheOneBefore)
{
    for (int field : {0, 1})
    {
        const wxString before = wxString::Format("before, field %d", field);
        frame->WxStatusBar1->SetStatusText(before, field);
        frame->WxStatusBar1->PushStatusText("first pushed", field);
        ExpectShows(field, "first pushed");
        frame->WxStatusBar1->PushStatusText("second pushed & longer than the first", field);
        ExpectShows(field, "second pushed & longer than the first");
        frame->WxStatusBar1->PopStatusText(field);
        ExpectShows(field, "first pushed");
        frame->WxStatusBar1->PopStatusText(field);
        ExpectShows(field, before);
    }
}

TEST_F(StatusBarTest, MenuHelpShowsInTheNotesFieldAndTheNoteComesBack)
{
    const wxString sizes = "WebP 41 KB - AVIF 28 KB";
    frame->WxStatusBar1->SetStatusText(sizes, 1);
    for (const wxString& note : {wxString("Preview 16384x20, reduced from 40000x50"), wxString()})
    {
        frame->WxStatusBar1->SetStatusText(note);
        wxMenuEvent open(wxEVT_MENU_OPEN, 0, frame->WxMenuBar1->GetMenu(1));
        open.SetEventObject(frame.get());
        frame->ProcessWindowEvent(open);
        for (int item : {1031, 1033})
        {
            wxMenuEvent highlight(wxEVT_MENU_HIGHLIGHT, item);
            highlight.SetEventObject(frame.get());
            frame->ProcessWindowEvent(highlight);
            ExpectShows(0, frame->WxMenuBar1->FindItem(item)->GetHelp());
            ExpectShows(1, sizes);
        }
        wxMenuEvent close(wxEVT_MENU_CLOSE, 0, frame->WxMenuBar1->GetMenu(1));
        close.SetEventObject(frame.get());
        frame->ProcessWindowEvent(close);
        // An empty note comes back as the toolkit's lone NUL: nothing shown.
        ExpectShows(0, note);
        ExpectShows(1, sizes);
    }
}

TEST_F(StatusBarTest, TheLastFieldIsAsWideAsItsTextAndTheNotesTakeTheRest)
{
    wxRect whole;
    ASSERT_TRUE(Bar()->GetFieldRect(0, whole));
    // Nothing in the last field at the start: the notes span the bar but for
    // the size grip, a square at its right end.
    EXPECT_GE(whole.width, Bar()->GetClientSize().x - 2 * Bar()->GetClientSize().y);
    for (const wxString& text : texts)
    {
        SCOPED_TRACE(text.ToStdString());
        frame->WxStatusBar1->SetStatusText("a note", 0);
        frame->WxStatusBar1->SetStatusText(text, 1);
        Drain();
        wxRect notes, last;
        ASSERT_TRUE(Bar()->GetFieldRect(0, notes));
        ASSERT_TRUE(Bar()->GetFieldRect(1, last));
        if (text.empty())
        {
            // No room kept for nothing: the notes have the whole bar.
            EXPECT_LE(last.width, 0);
            EXPECT_EQ(notes.width, whole.width);
            ExpectShows(1, text);
            continue;
        }
        const int needed = TextWidth(Label(1), text);
        // The notes keep half the bar: a text longer than the other half is
        // cut short on screen, and whole to a screen reader.
        EXPECT_LE(last.width, Bar()->GetClientSize().x / 2);
        if (Bar()->FittedWidth(text) > Bar()->GetClientSize().x / 2)
        {
            EXPECT_LT(Label(1)->GetSize().x, needed);
            EXPECT_GE(last.width, Bar()->GetClientSize().x / 2 - 2 * Bar()->GetBorderX());
            EXPECT_LE(notes.GetRight(), last.x);
            ExpectShows(1, text);
            continue;
        }
        // Whole, with a margin either side, and not much more.
        EXPECT_GE(Label(1)->GetSize().x, needed);
        EXPECT_LE(last.width, needed + 16);
        EXPECT_EQ(Bar()->FittedWidth(text), last.width + 2 * Bar()->GetBorderX());
        // The notes field ends where the last begins.
        EXPECT_LE(notes.GetRight(), last.x);
        EXPECT_GE(notes.GetRight() + 3 * Bar()->GetBorderX() + 1, last.x);
        ExpectShows(1, text);
    }
}

TEST_F(StatusBarTest, LabelsFollowTheFieldsAsTheWindowChangesSize)
{
    const wxString note = texts[0];
    const wxString sizes = "WebP 41 KB - AVIF 28 KB";
    frame->WxStatusBar1->SetStatusText(note, 0);
    frame->WxStatusBar1->SetStatusText(sizes, 1);
    const wxSize start = frame->GetSize();
    auto resize = [&](int width)
    {
        frame->SetSize(wxSize(width, start.y));
        // The bar's own size comes after the frame's, when GTK allocates it.
        ASSERT_TRUE(WaitFor(
            [&] {
                return frame->GetSize().x == width &&
                       Bar()->GetSize().x == frame->GetClientSize().x;
            }));
        Drain();
    };
    for (int width : {420, 1100, start.x})
    {
        SCOPED_TRACE(width);
        resize(width);
        // Placed by the new size alone, no text set since.
        ExpectShows(0, note);
        ExpectShows(1, sizes);
        // The sizes stay whole; the note gets what is left, cut short with
        // an ellipsis on screen but whole to a screen reader.
        EXPECT_GE(Label(1)->GetSize().x, TextWidth(Label(1), sizes));
        wxRect notes;
        ASSERT_TRUE(Bar()->GetFieldRect(0, notes));
        EXPECT_LE(Label(0)->GetSize().x, notes.width);
        if (notes.width < TextWidth(Label(0), note))
        {
            EXPECT_LT(Label(0)->GetSize().x, TextWidth(Label(0), note));
            EXPECT_EQ(Accessible(Label(0)), note);
        }
    }

    // A text longer than half a narrow bar, set while the window is wide: as
    // the window narrows, the notes keep their half.
    const wxString computing = Messages::Say(Messages::SizesBeingComputed);
    resize(1100);
    frame->WxStatusBar1->SetStatusText(computing, 1);
    Drain();
    ExpectShows(1, computing);
    EXPECT_GE(Label(1)->GetSize().x, TextWidth(Label(1), computing));
    resize(420);
    wxRect notes;
    ASSERT_TRUE(Bar()->GetFieldRect(0, notes));
    // Half the bar, less the grip and the fields' borders.
    EXPECT_GE(notes.width,
              Bar()->GetClientSize().x / 2 - Bar()->GetClientSize().y - 4 * Bar()->GetBorderX());
    EXPECT_LT(Label(1)->GetSize().x, TextWidth(Label(1), computing));
    ExpectShows(0, note);
    ExpectShows(1, computing);
}

// Widths set from outside and a new font move the labels with the fields,
// and the last field still fits its text.
TEST_F(StatusBarTest, NewWidthsAndANewFontKeepTheLabelsOnTheirFields)
{
    const wxString sizes = "WebP 41 KB - AVIF 28 KB";
    frame->WxStatusBar1->SetStatusText("a note", 0);
    frame->WxStatusBar1->SetStatusText(sizes, 1);
    // A third field of a width of its own: the first keeps the width asked
    // for, the last still fits its text.
    frame->WxStatusBar1->SetFieldsCount(3);
    frame->WxStatusBar1->SetStatusText("the middle", 1);
    frame->WxStatusBar1->SetStatusText(sizes, 2);
    const int widths[] = {120, -1, -1};
    frame->WxStatusBar1->SetStatusWidths(3, widths);
    Drain();
    wxRect first, last;
    ASSERT_TRUE(Bar()->GetFieldRect(0, first));
    EXPECT_EQ(first.width + 2 * Bar()->GetBorderX(), 120);
    ASSERT_TRUE(Bar()->GetFieldRect(2, last));
    EXPECT_EQ(Bar()->FittedWidth(sizes), last.width + 2 * Bar()->GetBorderX());
    for (int field = 0; field < 3; ++field)
        ExpectShows(field, frame->WxStatusBar1->GetStatusText(field));

    frame->WxStatusBar1->SetFieldsCount(2);
    frame->WxStatusBar1->SetStatusText(sizes, 1);
    Drain();
    ASSERT_TRUE(Bar()->GetFieldRect(1, last));
    EXPECT_EQ(Bar()->FittedWidth(sizes), last.width + 2 * Bar()->GetBorderX());
    ExpectShows(0, "a note");
    ExpectShows(1, sizes);

    const int before = Bar()->FittedWidth(sizes);
    wxFont larger = Bar()->GetFont();
    larger.SetPointSize(larger.GetPointSize() * 2);
    ASSERT_TRUE(Bar()->SetFont(larger));
    Drain();
    EXPECT_GT(Bar()->FittedWidth(sizes), before);
    ASSERT_TRUE(Bar()->GetFieldRect(1, last));
    EXPECT_EQ(Bar()->FittedWidth(sizes), last.width + 2 * Bar()->GetBorderX());
    EXPECT_GE(Label(1)->GetSize().x, TextWidth(Label(1), sizes));
    // The bar keeps the height it was made with: only the width is checked.
    EXPECT_EQ(Accessible(Label(1)), sizes);
}

} // namespace

namespace
{

// The texts show once: in the labels, which GTK draws, and never painted by
// the bar beneath them as well.
TEST_F(StatusBarTest, TheTextsShowInTheLabelsAndTheBarPaintsNoneOfItsOwn)
{
    frame->WxStatusBar1->SetStatusText(texts[0], 0);
    frame->WxStatusBar1->SetStatusText("WebP 41 KB - AVIF 28 KB", 1);
    Drain();
    std::vector<int> shown;
    // GTK draws at its own pace.
    WaitFor(
        [&]
        {
            shown = InkPerField();
            return shown.size() == 2 && shown[0] > 0 && shown[1] > 0;
        });
    ASSERT_EQ(shown.size(), 2u);
    // A text's letters: dozens of pixels at least.
    EXPECT_GT(shown[0], 100);
    EXPECT_GT(shown[1], 100);
    Label(0)->Hide();
    Label(1)->Hide();
    Drain();
    // Once GTK has drawn the bar again without them, nothing is left.
    WaitFor([&] { return InkPerField() == std::vector<int>({0, 0}); });
    EXPECT_EQ(InkPerField(), std::vector<int>({0, 0}));
}

// Fields added or taken away take their labels with them; the texts that
// stay keep showing, and the new last field fits its text.
TEST_F(StatusBarTest, LabelsComeAndGoWithTheFields)
{
    frame->WxStatusBar1->SetStatusText("the note", 0);
    frame->WxStatusBar1->SetStatusText("WebP 41 KB - AVIF 28 KB", 1);
    for (int count : {3, 1, 2})
    {
        SCOPED_TRACE(count);
        frame->WxStatusBar1->SetFieldsCount(count);
        frame->WxStatusBar1->SetStatusText(wxString::Format("last of %d", count), count - 1);
        Drain();
        size_t labels = 0;
        for (wxWindow* child : Bar()->GetChildren())
            labels += dynamic_cast<wxStaticText*>(child) != nullptr;
        EXPECT_EQ(labels, size_t(count));
        EXPECT_FALSE(Label(count));
        for (int field = 0; field < count; ++field)
            ExpectShows(field, frame->WxStatusBar1->GetStatusText(field));
        if (count > 1)
        {
            wxRect last;
            ASSERT_TRUE(Bar()->GetFieldRect(count - 1, last));
            EXPECT_EQ(Bar()->FittedWidth(wxString::Format("last of %d", count)),
                      last.width + 2 * Bar()->GetBorderX());
        }
    }
    EXPECT_EQ(frame->WxStatusBar1->GetStatusText(0), "last of 1");
}

} // namespace
