// The main window as it opens: its controls, menus, dialogs, layout on
// resize, About box and closing.

#include "gui_fixture.h"
#include "window/PreviewPane.h"

#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/dcclient.h>
#include <wx/display.h>
#include <wx/html/htmlwin.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/slider.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/tooltip.h>

#include "text/Messages.h"
#include "window/UiFont.h"

namespace
{
// One row per control, walked by EveryControlHasItsIdNamePlaceTextTooltipAndFont. The two null
// strings mean different things: a null text skips the label check, while a null tooltip still
// demands that the control has none.
struct ControlCase
{
    // The key for finding the control, so a renamed control fails at the lookup before its other
    // properties are compared.
    const char* name;
    int id;
    const char* className;
    wxPoint position;
    wxSize size; // wxDefaultSize: fitted to its text
    const char* text;
    const char* tooltip;
};

// Positions are relative to the parent, which is the panel for each row except the panel's own.
// The row with id 1007 is the one whose parent is expected to be the frame.
const ControlCase controls[] = {
    {"panel", 1007, "wxPanel", {0, 0}, wxDefaultSize, nullptr, nullptr},
    {"htmlWindow",
     1018,
     "wxHtmlWindow",
     {168, 24},
     wxDefaultSize,
     nullptr,
     "Displays Image - Mostra l'immagine"},
    {"LabelImageWidth", 1019, "wxStaticText", {132, 64}, wxDefaultSize, "0", nullptr},
    {"LabelImageHeight", 1020, "wxStaticText", {132, 88}, wxDefaultSize, "0", nullptr},
    {"Scale",
     1021,
     "wxButton",
     {96, 160},
     {65, 25},
     "Web size",
     "Best size for general internet use "},
    {"LabelFileName",
     1022,
     "wxStaticText",
     {168, 8},
     wxDefaultSize,
     "Open a file! - Apri un file!",
     nullptr},
    {"Label1", 1023, "wxStaticText", {8, 168}, wxDefaultSize, " ", nullptr},
    {"WxStaticText1",
     1025,
     "wxStaticText",
     {8, 64},
     wxDefaultSize,
     "Width - Larghezza...(px)",
     "Displays image current width - Mostra la larghezza in pixel dell'immagine"},
    {"WxStaticText2",
     1026,
     "wxStaticText",
     {8, 88},
     wxDefaultSize,
     "Height - Altezza......(px)",
     "Displays image current height - Mostra l'altezza in pixel dell'immagine"},
    {"ZoomIn", 1027, "wxBitmapButton", {48, 152}, {40, 40}, nullptr, "Zoom In - Ingrandisci"},
    {"WxBitmapButton1", 1028, "wxBitmapButton", {8, 152}, {40, 40}, nullptr, "Zoom Out - Riduci"},
    {"ButtonOpen",
     1034,
     "wxButton",
     {8, 16},
     {153, 25},
     "Open - Apri ...",
     "Open an image - Apri un'immagine"},
    {"ButtonSave",
     1035,
     "wxButton",
     {8, 280},
     {153, 25},
     "Save as - Salva con nome ...",
     "Save your resized image - Salva l'immagine ridimensionata"},
    {"WxStaticText3",
     1036,
     "wxStaticText",
     {8, 112},
     wxDefaultSize,
     "Size - Dimensione....(Kb)",
     nullptr},
    {"ZoomSlider", 1039, "wxSlider", {8, 216}, wxDefaultSize, nullptr, nullptr},
    {"LabelZoom", 1040, "wxStaticText", {124, 248}, wxDefaultSize, "100", nullptr},
    {"WxStaticText5", 1041, "wxStaticText", {144, 248}, wxDefaultSize, "%", nullptr},
    {"LabelImageSize", 1042, "wxStaticText", {132, 112}, wxDefaultSize, "0", nullptr},
};

// A window without a tooltip has a null wxToolTip pointer. Turning that into an empty string lets
// the caller compare with one line and no null check.
wxString TipOf(wxWindow* w)
{
    wxToolTip* tip = w->GetToolTip();
    return tip ? tip->GetTip() : wxString();
}
} // namespace

TEST_F(FrameTest, OpensTitledSizedCentredWithItsIcon)
{
    EXPECT_EQ(frame->GetTitle(), "VLQ image editor");
    EXPECT_EQ(frame->GetId(), 1);
    EXPECT_EQ(frame->GetName(), "frame");
    EXPECT_EQ(frame->GetSize(), wxSize(750, 550));

    // The client area leaves out taskbars and docks and may start away from 0, 0, hence the added
    // area.x and area.y. On a free 1920 x 1080 area the frame is expected at (1920 - 750) / 2 =
    // 585 and (1080 - 550) / 2 = 265.
    const wxRect area = wxDisplay(0u).GetClientArea();
    const wxPoint centred(area.x + (area.width - 750) / 2, area.y + (area.height - 550) / 2);
    EXPECT_EQ(frame->GetPosition(), centred) << "not at the 8, 8 given before centring";

    const wxIcon icon = frame->GetIcon();
    ASSERT_TRUE(icon.IsOk());
    EXPECT_EQ(icon.GetSize(), wxSize(32, 32));

    const long style = frame->GetWindowStyleFlag();
    // One flag at a time, so that a failure names the missing flag instead of showing a combined
    // mask.
    for (long flag : {long(wxCAPTION), long(wxSYSTEM_MENU), long(wxMINIMIZE_BOX),
                      long(wxMAXIMIZE_BOX), long(wxCLOSE_BOX), long(wxRESIZE_BORDER)})
        EXPECT_TRUE(style & flag) << "style flag " << flag;
    EXPECT_FALSE(style & wxCLIP_CHILDREN);
}

TEST_F(FrameTest, EveryControlHasItsIdNamePlaceTextTooltipAndFont)
{
    // Only the face name is taken from UiFont. Size, family, style and weight are compared with
    // literals below, so changing them in UiFont alone cannot carry the test along with it.
    const wxFont font = UiFont();
    for (const ControlCase& c : controls)
    {
        SCOPED_TRACE(c.name);
        wxWindow* w = wxWindow::FindWindowByName(c.name, frame.get());
        // Fatal, because the lines below dereference the pointer. It also ends the loop, so rows
        // after a missing control go unchecked in that run.
        ASSERT_TRUE(w);
        EXPECT_EQ(w->GetId(), c.id);
        // The name comes from the toolkit's own class information, which a subclass inherits
        // unless it declares its own. That is how the pane, held as a PreviewPane, is listed as
        // wxHtmlWindow.
        EXPECT_STREQ(w->GetClassInfo()->GetClassName(), wxString(c.className).wc_str());
        EXPECT_EQ(w->GetPosition(), c.position);
        // Rows that have neither a fixed size nor a static text get no size check here: the panel,
        // the preview pane and the slider. The slider is measured after the loop, the other two in
        // the resizing test.
        if (c.size != wxDefaultSize)
        {
            EXPECT_EQ(w->GetSize(), c.size);
        }
        else if (dynamic_cast<wxStaticText*>(w))
        {
            // Fitted to its text, give or take GTK's rounding of its width.
            EXPECT_NEAR(w->GetSize().x, w->GetBestSize().x, 1);
            EXPECT_EQ(w->GetSize().y, w->GetBestSize().y);
        }
        if (c.text)
        {
            EXPECT_EQ(w->GetLabel(), c.text);
        }
        // Runs for each row, unlike the label check, so a tooltip that appears where the table has
        // null is a failure.
        EXPECT_EQ(TipOf(w), c.tooltip ? c.tooltip : "");
        EXPECT_EQ(w->GetFont().GetPointSize(), 8);
        EXPECT_EQ(w->GetFont().GetFamily(), wxFONTFAMILY_SWISS);
        EXPECT_EQ(w->GetFont().GetStyle(), wxFONTSTYLE_NORMAL);
        EXPECT_EQ(w->GetFont().GetWeight(), wxFONTWEIGHT_NORMAL);
        EXPECT_FALSE(w->GetFont().GetUnderlined());
        EXPECT_EQ(w->GetFont().GetFaceName(), font.GetFaceName());
        // Both branches are cast because the conditional operator needs one common type, and the
        // frame and the panel are pointers to different classes.
        EXPECT_EQ(w->GetParent(), c.id == 1007 ? static_cast<wxWindow*>(frame.get())
                                               : static_cast<wxWindow*>(frame->WxPanel1));
    }
    // The slider keeps the layout's width, and takes the height its theme
    // needs for track and knob, never less than the layout's.
    EXPECT_EQ(frame->ZoomSlider->GetSize().x, 153);
    EXPECT_EQ(frame->ZoomSlider->GetSize().y, std::max(25, frame->ZoomSlider->GetBestSize().y));
    // The members are the controls the toolkit knows by those names.
    EXPECT_EQ(frame->WxPanel1, wxWindow::FindWindowByName("panel", frame.get()));
    EXPECT_EQ(frame->LabelZoom, wxWindow::FindWindowByName("LabelZoom", frame.get()));
    EXPECT_EQ(frame->ZoomIn, wxWindow::FindWindowByName("ZoomIn", frame.get()));
}

// Guards the fixed layout against a change of font or wording. Captions and buttons do not move or
// grow to make room, so text that gets wider would overlap a value or be cut off.
TEST_F(FrameTest, CaptionsEndBeforeTheirValuesAndButtonTextsFit)
{
    // The values stand at x 132; a wider stand-in face would run into them.
    for (wxStaticText* caption : {frame->WxStaticText1, frame->WxStaticText2, frame->WxStaticText3})
        EXPECT_LT(caption->GetRect().GetRight(), 130) << caption->GetLabel();
    for (wxButton* button : {frame->ButtonOpen, frame->ButtonSave, frame->Scale})
    {
        // The text is measured in the button's own font and must leave more than 8 pixels for the
        // border. The 153-pixel buttons can hold at most 144 pixels of text, the 65-pixel one at
        // most 56.
        const wxSize text = button->GetTextExtent(button->GetLabel());
        EXPECT_LT(text.x, button->GetSize().x - 8) << button->GetLabel();
    }
}

TEST_F(FrameTest, SliderIsPlainAndStartsAtOneHundred)
{
    wxSlider* slider = frame->ZoomSlider;
    EXPECT_EQ(slider->GetMin(), 0);
    EXPECT_EQ(slider->GetMax(), 200);
    EXPECT_EQ(slider->GetValue(), 100);
    EXPECT_EQ(slider->GetPageSize(), 20);
    EXPECT_EQ(slider->GetLineSize(), 1);
    const long style = slider->GetWindowStyleFlag();
    // None of these bits may be set. Labels or ticks drawn by the slider would take extra room and
    // repeat the value that LabelZoom already shows.
    EXPECT_FALSE(style & (wxSL_VERTICAL | wxSL_LABELS | wxSL_VALUE_LABEL | wxSL_MIN_MAX_LABELS |
                          wxSL_AUTOTICKS | wxSL_SELRANGE));
    EXPECT_EQ(frame->LabelZoom->GetLabel(), "100");
}

TEST_F(FrameTest, ZoomButtonsAreFlatImages)
{
    for (wxBitmapButton* b : {frame->ZoomIn, frame->WxBitmapButton1})
    {
        EXPECT_EQ(b->GetBorder(), wxBORDER_NONE) << b->GetName();
        EXPECT_EQ(b->GetBitmapLabel().GetSize(), wxSize(40, 40)) << b->GetName();
        // Either form of transparency will do, because a toolkit port may keep the image's
        // transparent key as a mask or turn it into an alpha channel.
        EXPECT_TRUE(b->GetBitmapLabel().GetMask() || b->GetBitmapLabel().HasAlpha())
            << "the transparent key stays undrawn";
    }
}

TEST_F(FrameTest, PreviewPaneStartsEmptyAndBlack)
{
    EXPECT_EQ(frame->htmlWindow->GetBackgroundColour(), *wxBLACK);
    EXPECT_TRUE(frame->htmlWindow->GetWindowStyleFlag() & wxHW_SCROLLBAR_AUTO);
    EXPECT_TRUE(frame->htmlWindow->GetOpenedPage().empty());
    // Picture() must be invalid before a file is opened; an empty page alone would not show that
    // no image is held.
    EXPECT_FALSE(frame->htmlWindow->Picture().IsOk());
}

TEST_F(FrameTest, StatusBarHasTwoEmptyFieldsAndAGrip)
{
    wxStatusBar* bar = frame->GetStatusBar();
    // Fatal, since the checks below read the bar through this pointer. It also ties the frame's
    // registered status bar to the member that other tests use.
    ASSERT_EQ(bar, frame->WxStatusBar1);
    EXPECT_EQ(bar->GetId(), 1024);
    EXPECT_EQ(bar->GetName(), "statusBar");
    ASSERT_EQ(bar->GetFieldsCount(), 2);
    EXPECT_TRUE(bar->GetStatusText(0).empty());
    EXPECT_TRUE(bar->GetStatusText(1).empty());
    EXPECT_TRUE(bar->HasFlag(wxSTB_SIZEGRIP));
}

TEST_F(FrameTest, MenusHoldTheirItemsAndHelpStrings)
{
    // Rows of one menu must stand in the order in which the menu shows them, because they are
    // matched by position and not by id.
    struct Item
    {
        int menu;
        int id; // wxID_SEPARATOR for a separator
        const char* text;
        const char* help;
    } items[] = {
        {0, 1001, "&Open - Apri", "Open an image - Apri un'immagine"},
        {0, 1002, "&Save - Salva", "Save your resized image - Salva l'immagine ridimensionata"},
        {0, 1043, "Resize many... - Ridimensiona molte...",
         "Resize many pictures at once - Ridimensiona molte immagini in una volta"},
        {0, wxID_SEPARATOR, "", ""},
        {0, 1004, "E&xit - Esci", "Quit program - Esci dal programma"},
        {1, 1031, "Zoom &In", "Zoom In - Ingrandisci l'immagine"},
        {1, 1032, "Zoom &Out", "Zoom Out - Riduci l'immagine"},
        {1, 1033, "&Auto Size",
         "Best size for general internet use - Ridimensiona automaticamente per l'uso su web"},
        {2, 1006, "&About", "About this program - Info sul programma"},
    };
    wxMenuBar* bar = frame->GetMenuBar();
    ASSERT_EQ(bar, frame->WxMenuBar1);
    ASSERT_EQ(bar->GetMenuCount(), 3u);
    EXPECT_EQ(bar->GetMenuLabel(0), "&File");
    EXPECT_EQ(bar->GetMenuLabel(1), "&Edit");
    EXPECT_EQ(bar->GetMenuLabel(2), "&?");

    // One running position per menu. After the loop each holds the number of rows its menu has in
    // the table: 5, 3 and 1.
    size_t position[3] = {0, 0, 0};
    for (const Item& item : items)
    {
        wxMenu* menu = bar->GetMenu(item.menu);
        // Stops before an out-of-range position is asked for, which would give no item to
        // dereference.
        ASSERT_LT(position[item.menu], menu->GetMenuItemCount());
        // The position advances here, before the separator branch leaves the loop body early, so
        // separators count as items too.
        const wxMenuItem* m = menu->FindItemByPosition(position[item.menu]++);
        SCOPED_TRACE(item.text);
        if (item.id == wxID_SEPARATOR)
        {
            EXPECT_TRUE(m->IsSeparator());
            continue;
        }
        EXPECT_EQ(m->GetId(), item.id);
        // GetItemLabel keeps the ampersands, so this checks the mnemonic letters as well as the
        // words.
        EXPECT_EQ(m->GetItemLabel(), item.text);
        EXPECT_EQ(m->GetHelp(), item.help);
        EXPECT_EQ(m->GetKind(), wxITEM_NORMAL);
        EXPECT_FALSE(m->GetSubMenu());
        EXPECT_FALSE(m->GetAccel()) << "no accelerators";
    }
    // Catches items the table does not list. The loop above proves only that the listed ones are
    // there, in order.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(bar->GetMenu(i)->GetMenuItemCount(), position[i]);
}

// The events are made by hand and handled at once by ProcessWindowEvent, so no menu has to open on
// screen. The order counts: opening starts the help display, highlighting fills it and closing
// puts the earlier text back.
TEST_F(FrameTest, HighlightingAMenuItemShowsItsHelpInTheStatusBar)
{
    wxMenuEvent open(wxEVT_MENU_OPEN, 0, frame->WxMenuBar1->GetMenu(1));
    open.SetEventObject(frame.get());
    frame->ProcessWindowEvent(open);
    // 1033 is the Auto Size item of menu 1, the menu named in the opening event.
    wxMenuEvent highlight(wxEVT_MENU_HIGHLIGHT, 1033);
    highlight.SetEventObject(frame.get());
    frame->ProcessWindowEvent(highlight);
    EXPECT_EQ(frame->WxStatusBar1->GetStatusText(),
              "Best size for general internet use - Ridimensiona automaticamente per l'uso su web");

    wxMenuEvent close(wxEVT_MENU_CLOSE, 0, frame->WxMenuBar1->GetMenu(1));
    close.SetEventObject(frame.get());
    frame->ProcessWindowEvent(close);
    // The toolkit restores an empty text as a lone NUL, which shows nothing.
    wxString shown = frame->WxStatusBar1->GetStatusText();
    // wxString can hold a NUL as an ordinary character, so empty() would be false for a string of
    // one NUL. Removing it first leaves only text that a user could see.
    shown.Replace(wxString(wxUniChar(0)), "");
    EXPECT_TRUE(shown.empty()) << shown;
}

TEST_F(FrameTest, FileDialogsAreMadeOnceWithTheirFilters)
{
    wxFileDialog* open = nativeOpenDialog;
    wxFileDialog* save = nativeSaveDialog;
    // Both pointers are dereferenced below, so a dialog that was not made ends the test here.
    ASSERT_TRUE(open && save);
    EXPECT_EQ(open->GetMessage(), "Choose a file");
    // Masking first means that the other four flags must be clear, while bits outside the mask are
    // ignored. A plain test for wxFD_OPEN would not notice wxFD_MULTIPLE being added.
    EXPECT_EQ(open->GetWindowStyleFlag() &
                  (wxFD_OPEN | wxFD_SAVE | wxFD_MULTIPLE | wxFD_FILE_MUST_EXIST | wxFD_CHANGE_DIR),
              long(wxFD_OPEN));
    // Created with the frame as parent and the name "filedlg"; GTK's dialog
    // takes neither (it names itself and finds its parent when shown).

    // GTK matches patterns literally and with case: no blanks, both cases.
    const char* const readable[] = {"bmp",  "jpg", "jpeg", "gif",  "giff", "png", "tif",
                                    "tiff", "pcx", "heic", "heif", "avif", "webp"};
    const wxString wildcard = open->GetWildcard();
    EXPECT_TRUE(wildcard.StartsWith("Images - Immagini (*.bmp, *.jpg, *.jpeg, *.gif, *.giff, "
                                    "*.png, *.tif, *.tiff, *.pcx, *.heic, *.heif, *.avif, "
                                    "*.webp)|"))
        << wildcard;
    // A wildcard is a description and its patterns parted by a bar. Whatever follows the first bar
    // should be patterns alone, so another bar there would mean a second filter.
    const wxString patterns = wildcard.AfterFirst('|');
    EXPECT_FALSE(patterns.Contains(" "));
    EXPECT_FALSE(patterns.Contains("|")) << "one filter";
    const wxArrayString list = wxSplit(patterns, ';');
    // Thirteen extensions in two cases make 26 patterns. With the count fixed and each of the 26
    // looked up below, there is no room for an unlisted pattern.
    EXPECT_EQ(list.size(), 2 * std::size(readable)) << patterns;
    for (const char* ext : readable)
    {
        EXPECT_NE(list.Index(wxString("*.") + ext), wxNOT_FOUND) << ext;
        // wxArrayString::Index compares with case by default, so the upper-case form needs a
        // lookup of its own.
        EXPECT_NE(list.Index(wxString("*.") + wxString(ext).Upper()), wxNOT_FOUND) << ext;
    }

    // The web's own formats after the three the program always wrote.
    EXPECT_EQ(save->GetMessage(), "Save your file - Salva il file");
    // The order is part of the check: the save dialog reports the chosen type as an index into
    // this list, with JPEG at 0.
    EXPECT_EQ(save->GetWildcard(), "JPEG (*.jpg)|*.jpg|PNG (*.png)|*.png|Bitmap (*.bmp)|*.bmp|"
                                   "WebP (*.webp)|*.webp|AVIF (*.avif)|*.avif");
    EXPECT_EQ(save->GetWindowStyleFlag() &
                  (wxFD_OPEN | wxFD_SAVE | wxFD_OVERWRITE_PROMPT | wxFD_CHANGE_DIR),
              long(wxFD_SAVE))
        << "an existing file is replaced without a question";
    EXPECT_EQ(save->GetFilterIndex(), 0) << "JPEG first";
}

TEST_F(FrameTest, ResizingFollowsTheFramesOuterAndClientSize)
{
    // Grows, returns to the start, shrinks, then goes below the 180 and 90 that the pane's size
    // leaves out. At 900 x 700 the pane is 720 x 610; at 600 x 120 it is 420 x 30; at 170 x 85
    // both differences are negative and count as 0.
    const wxSize sizes[] = {{900, 700}, {750, 550}, {400, 300}, {600, 120}, {170, 85}};
    for (const wxSize& asked : sizes)
    {
        SCOPED_TRACE(testing::Message() << asked.x << "x" << asked.y);
        frame->SetSize(asked);
        // The window system may round the size or keep a minimum; the rule
        // holds for whatever size the frame really has.
        WaitFor([&] { return frame->GetSize() == asked; }, 1000);
        Drain();
        // The pane follows the outer size, borders and title included, while the panel follows the
        // client size. Using one for both would fail wherever the window has decorations.
        const wxSize outer = frame->GetSize();
        EXPECT_EQ(frame->htmlWindow->GetSize(),
                  wxSize(std::max(0, outer.x - 180), std::max(0, outer.y - 90)));
        EXPECT_EQ(frame->htmlWindow->GetPosition(), wxPoint(168, 24));
        EXPECT_EQ(frame->WxPanel1->GetSize(), frame->GetClientSize());
        EXPECT_EQ(frame->WxPanel1->GetPosition(), wxPoint(0, 0));
    }
    frame->SetSize(750, 550);
    WaitFor([&] { return frame->GetSize() == wxSize(750, 550); }, 1000);
    Drain();
    // A literal this time, so the start size has to be truly restored: 750 - 180 = 570 and 550 -
    // 90 = 460.
    EXPECT_EQ(frame->htmlWindow->GetSize(), wxSize(570, 460));
}

TEST_F(FrameTest, ASizeEventBeforeTheControlsExistChangesNothing)
{
    // GTK may report a size while the frame is still being built.
    wxPanel* panel = frame->WxPanel1;
    PreviewPane* pane = frame->htmlWindow;
    const wxSize paneSize = pane->GetSize();
    // Only the members are cleared. The controls live on as windows of the frame, and the saved
    // pointers reach them afterwards.
    frame->WxPanel1 = nullptr;
    frame->htmlWindow = nullptr;
    wxSizeEvent early(wxSize(300, 200), frame->GetId());
    early.SetEventObject(frame.get());
    frame->ProcessWindowEvent(early);
    // Put back before anything else uses the frame, since later size events and the other handlers
    // go through these members.
    frame->WxPanel1 = panel;
    frame->htmlWindow = pane;
    // Compared through the saved pointer with the size taken before the event, which would differ
    // had the 300 x 200 event resized the pane.
    EXPECT_EQ(pane->GetSize(), paneSize);
}

TEST_F(FrameTest, SizeRuleCountsNegativeAsZero)
{
    // A frame narrower than 180 or lower than 90 pixels: GTK keeps a
    // minimum for a real frame, so the handler meets such a size here
    // through the frame's own size event while the frame is that small.
    frame->SetSize(150, 60);
    WaitFor([&] { return frame->GetSize() == wxSize(150, 60); }, 1000);
    Drain();
    const wxSize outer = frame->GetSize();
    // If the frame really reaches 150 x 60, the differences are -30 and -30 and the pane must be 0
    // x 0. If a minimum of, say, 200 x 60 is kept, the pane must be 20 x 0.
    EXPECT_EQ(frame->htmlWindow->GetSize(),
              wxSize(std::max(0, outer.x - 180), std::max(0, outer.y - 90)));
    frame->SetSize(750, 550);
    WaitFor([&] { return frame->GetSize() == wxSize(750, 550); }, 1000);
    Drain();
    EXPECT_EQ(frame->htmlWindow->GetSize(), wxSize(570, 460)) << "the pane comes back";
}

namespace
{
// Copies of what the dialog held, because the dialog itself is gone by the time the test makes its
// checks.
struct SeenMessageBox
{
    wxString message, caption;
    long style = 0;
    wxWindow* parent = nullptr;
};

// Answers a message box in place of a user. The toolkit's modal hook calls OnInvoked instead of
// showing the dialog, and the value returned becomes the result of ShowModal. The class passes
// itself as a template argument because the base clones expectations by their own type.
class ExpectMessageBox : public wxExpectModalBase<wxMessageDialog, ExpectMessageBox>
{
public:
    // The pointer is borrowed, so the SeenMessageBox must outlive the wxTEST_DIALOG call.
    explicit ExpectMessageBox(SeenMessageBox* seen) : m_seen(seen) {}

protected:
    // The method is const and may run on a clone, so findings kept in members would be lost. They
    // go out through the pointer, which clones share.
    int OnInvoked(wxMessageDialog* dialog) const override
    {
        m_seen->message = dialog->GetMessage();
        m_seen->caption = dialog->GetTitle();
        m_seen->style = dialog->GetMessageDialogStyle();
        m_seen->parent = dialog->GetParent();
        return wxID_OK;
    }

private:
    SeenMessageBox* m_seen;
};
} // namespace

TEST_F(FrameTest, AboutBoxShowsSevenLinesOneButtonNoIcon)
{
    SeenMessageBox seen;
    // The menu command runs inside the macro, which fails the test if no message box appears.
    wxTEST_DIALOG(Menu(1006), ExpectMessageBox(&seen));

    // The '\0' turns off wxSplit's escape character, by default a backslash, so each newline
    // splits the text. Blank lines come back as empty entries.
    const wxArrayString lines = wxSplit(seen.message, '\n', '\0');
    // Fatal, because the fixed indexes up to 6 below need seven entries.
    ASSERT_EQ(lines.size(), 7u) << seen.message;
    EXPECT_EQ(lines[0], "VLQimed 1.1");
    EXPECT_TRUE(lines[1].empty());
    EXPECT_TRUE(lines[4].empty());
    EXPECT_FALSE(lines[2].empty());
    EXPECT_FALSE(lines[5].empty());
    EXPECT_TRUE(lines[3].StartsWith("http")) << lines[3];
    EXPECT_EQ(lines[3], lines[6]) << "the maker's address, twice";
    EXPECT_FALSE(seen.message.EndsWith("\n"));
    EXPECT_EQ(seen.caption, "About");
    EXPECT_EQ(seen.parent, frame.get());
    EXPECT_TRUE(seen.style & wxOK);
    EXPECT_FALSE(seen.style & (wxCANCEL | wxYES_NO | wxHELP));
    // wxICON_NONE is a flag of its own, so the lack of an icon has to be asked for; the check
    // below makes sure that no real icon is requested beside it.
    EXPECT_TRUE(seen.style & wxICON_NONE);
    EXPECT_FALSE(seen.style &
                 (wxICON_INFORMATION | wxICON_WARNING | wxICON_ERROR | wxICON_QUESTION));

    // Dismissing it changes nothing.
    EXPECT_TRUE(frame);
    EXPECT_EQ(frame->LabelFileName->GetLabel(), "Open a file! - Apri un file!");
    EXPECT_EQ(frame->LabelZoom->GetLabel(), "100");
}

// Takes the three ways in turn, each with a live frame and its own preview folder. The folder has
// to be gone when the closing call returns, the frame only some time later.
TEST_F(FrameTest, EveryWayOfClosingRemovesThePreviewFolder)
{
    struct
    {
        const char* how;
        std::function<void(VLQimed*)> close;
    } ways[] = {
        {"Exit menu item",
         [](VLQimed* f)
         {
             wxCommandEvent pick(wxEVT_MENU, 1004);
             f->ProcessWindowEvent(pick);
         }},
        {"close that may be refused", [](VLQimed* f) { f->Close(false); }},
        {"forced close", [](VLQimed* f) { f->Close(true); }},
    };
    for (const auto& way : ways)
    {
        SCOPED_TRACE(way.how);
        // The first round uses the fixture's frame. Later rounds find the pointer null, since the
        // round before destroyed its frame, and make a new one.
        if (!frame)
        {
            frame = new VLQimed(nullptr);
            frame->Show();
        }
        // Copied before closing, as the frame can no longer be asked once it is destroyed.
        const wxString folder = frame->PreviewFolder();
        ASSERT_TRUE(wxDirExists(folder));
        EXPECT_EQ(tempfilename.GetPath(), folder);
        EXPECT_EQ(tempfilename.GetFullName(), "redimgtp.jpg");

        way.close(frame.get());
        // Checked before events are pumped, so the removal must happen within the close handling
        // and not be left to the deferred destruction.
        EXPECT_FALSE(wxDirExists(folder));
        // A top-level window is deleted later from the event loop, so the pointer becomes null
        // only while WaitFor lets events run.
        EXPECT_TRUE(WaitFor([&] { return !frame; })) << "the frame is destroyed";
    }
    EXPECT_TRUE(log.Empty()) << "closing with no preview written says nothing: " << log.Problems();
}

TEST_F(FrameTest, ACloseRequestThatAllowsRefusalIsNotRefused)
{
    wxCloseEvent request(wxEVT_CLOSE_WINDOW, frame->GetId());
    request.SetEventObject(frame.get());
    // Without this the event would not allow a veto, and the check below would prove nothing about
    // a handler that wants to refuse.
    request.SetCanVeto(true);
    EXPECT_TRUE(frame->ProcessWindowEvent(request));
    EXPECT_FALSE(request.GetVeto());
    EXPECT_TRUE(WaitFor([&] { return !frame; }));
}

TEST_F(FrameTest, EveryStatusNoteFitsTheStatusBarWholeAtTheStartingSize)
{
    wxStatusBar* bar = frame->WxStatusBar1;
    wxClientDC dc(bar);
    dc.SetFont(bar->GetFont());
    // The note on a reduced preview names the widest sizes the bounds allow:
    // the real picture, up to 65500 a side within 2^29 pixels, can have two
    // five-digit sides (40000 x 10000, shown as 16384 x 4096); the shown one,
    // up to 32767 a side within 2^26 pixels, one five-digit side and one of
    // four. Each digit is the font's widest.
    auto widest = [&](wxChar from)
    {
        wxChar best = from;
        for (wxChar d = from; d <= '9'; ++d)
            if (dc.GetTextExtent(wxString(d)).x > dc.GetTextExtent(wxString(best)).x)
                best = d;
        return best;
    };
    // The leading digit is chosen from 1 upwards, because a number does not begin with 0 and
    // converting to long would drop it, leaving one digit too few.
    const wxChar lead = widest('1'), digit = widest('0');
    auto number = [&](int digits)
    {
        // With 4 as the widest lead and 0 as the widest digit, number(5) makes "40000". The result
        // may exceed the real limit of a side; it stands for the widest text of that many digits,
        // not for a possible size.
        long value = 0;
        wxString(lead).Append(digit, digits - 1).ToLong(&value);
        return int(value);
    };
    // These three hold the digit counts to the bounds. 10000 x 1000 fits within 2^26 = 67108864
    // shown pixels but 10000 x 10000 does not, while the real picture's 2^29 = 536870912 has room
    // for it. If a bound moves past one of these, the notes below need other digit counts.
    ASSERT_GT(ScaleMath::maxShownPixels, std::int64_t(10000) * 1000);
    ASSERT_LT(ScaleMath::maxShownPixels, std::int64_t(10000) * 10000);
    ASSERT_GT(ScaleMath::maxPixels, std::int64_t(10000) * 10000);
    // The shown size comes in both orders, wide and tall, since the five-digit side may be either
    // one.
    std::vector<wxString> notes = {
        Messages::Say(Messages::ShownReduced, number(5), number(4), number(5), number(5)),
        Messages::Say(Messages::ShownReduced, number(4), number(5), number(5), number(5)),
    };
    // A picture shown but not whole, or HDR shown in standard range.
    notes.push_back(Messages::Say(Messages::EndsEarly));
    notes.push_back(Messages::Say(Messages::HdrInStandardRange));
    // Why an animation stands still.
    for (const Messages::Id why :
         {Messages::AnimationDamaged, Messages::AnimationTooLong, Messages::AnimationTooLarge})
        notes.push_back(Messages::SayBecause(Messages::FirstFrameOnly, why));
    // And each menu item's help.
    for (size_t m = 0; m < frame->WxMenuBar1->GetMenuCount(); ++m)
        for (const wxMenuItem* item : frame->WxMenuBar1->GetMenu(m)->GetMenuItems())
            if (!item->IsSeparator())
                notes.push_back(item->GetHelp());
    // The field's width follows the frame's, so the measurements mean something only at the
    // starting size.
    ASSERT_EQ(frame->GetSize(), VLQimed::InitialSize());
    wxRect field;
    ASSERT_TRUE(bar->GetFieldRect(0, field));
    // The bar draws a note from a small margin, and its size grip takes a
    // square at the right end.
    const int room = field.width - 2 * 4 - bar->GetSize().y;
    // Makes sure that the bar has been laid out to a sensible width; otherwise each note would
    // fail for a reason unrelated to its length.
    ASSERT_GT(room, 300);
    for (const wxString& note : notes)
    {
        wxCoord width = 0, height = 0;
        // The multi-line form counts line breaks, so a note with two lines shows up as too high
        // for the field.
        dc.GetMultiLineTextExtent(note, &width, &height);
        EXPECT_LE(width, room) << "of " << room << ": " << note;
        EXPECT_LE(height, field.height) << note;
    }
}
