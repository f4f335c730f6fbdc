// Every route from a menu item, button or slider movement to its command,
// sent the way the controls send them, and what each route makes happen.

#include "gui_fixture.h"
#include "window/PreviewPane.h"

#include <gtest/gtest-spi.h>

#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/msgdlg.h>
#include <wx/slider.h>
#include <wx/stattext.h>
#include <wx/uiaction.h>

// Fixture for the tests of this suite. Each starts from a freshly opened 100 x 80 picture, so a
// slider position reads straight as a size: 50 gives 50 x 40 and 110 gives 110 x 88.
class RoutingTest : public FrameTest
{
protected:
    void SetUp() override
    {
        FrameTest::SetUp();
        OpenFile(MakeImage("source.png", 100, 80));
        // A fatal failure here makes googletest skip the test body, so no test runs on a picture
        // that did not open.
        ASSERT_EQ(Working(), wxSize(100, 80));
    }
};

TEST_F(RoutingTest, MenuItemAndButtonRunTheSameCommand)
{
    struct Route
    {
        const char* command;
        int menuId;
        std::function<wxWindow*()> button;
        // Zoom in multiplies by 1.5. Zoom out divides by it and cuts to whole pixels: 66.7 x 53.3
        // becomes 66 x 53. The web size keeps the 5:4 shape.
        wxSize expected; // the working size after it, from 100 x 80
    } routes[] = {
        {"zoom in", 1031, [&] { return frame->ZoomIn; }, {150, 120}},
        {"zoom out", 1032, [&] { return frame->WxBitmapButton1; }, {66, 53}},
        {"web size", 1033, [&] { return frame->Scale; }, {500, 400}},
    };
    for (const Route& r : routes)
    {
        for (bool viaMenu : {true, false})
        {
            SCOPED_TRACE(testing::Message()
                         << r.command << (viaMenu ? " from the menu" : " button"));
            // Without this the commands would add up: a second zoom in would start from 150 x 120
            // and miss the expected size.
            OpenFile(Scratch("source.png")); // back to 100 x 80
            if (viaMenu)
                Menu(r.menuId);
            else
                Click(r.button());
            EXPECT_EQ(Working(), r.expected);
        }
    }
}

TEST_F(RoutingTest, OpenAndSaveRoutesShowTheirDialogs)
{
    struct
    {
        const char* what;
        std::function<void()> send;
        // A pointer to a member, so the table can name the dialog before it is read from the frame
        // in the comparison below.
        wxFileDialog* VLQimed::*dialog;
    } routes[] = {
        {"Open menu item", [&] { Menu(1001); }, &VLQimed::WxOpenFileDialog1},
        {"Open button", [&] { Click(frame->ButtonOpen); }, &VLQimed::WxOpenFileDialog1},
        {"Save menu item", [&] { Menu(1002); }, &VLQimed::WxSaveFileDialog1},
        {"Save button", [&] { Click(frame->ButtonSave); }, &VLQimed::WxSaveFileDialog1},
    };
    for (const auto& r : routes)
    {
        SCOPED_TRACE(r.what);
        wxFileDialog* shown = nullptr;
        // The dialog is answered with Cancel and handed back through shown, so a route that opens
        // the wrong dialog fails by identity and not by its looks.
        wxTEST_DIALOG(r.send(), ExpectFileChoice("", wxID_CANCEL, &shown));
        EXPECT_EQ(shown, frame.get()->*r.dialog);
    }
    // A cancelled dialog changes nothing.
    EXPECT_EQ(frame->LabelFileName->GetLabelText(), "source.png");
    EXPECT_EQ(Working(), wxSize(100, 80));
    EXPECT_FALSE(mytempimage.HasOption(wxIMAGE_OPTION_QUALITY)) << "cancelled Save sets nothing";
}

TEST_F(RoutingTest, AboutAndExitMenuItems)
{
    wxTEST_DIALOG(Menu(1006), wxExpectModal<wxMessageDialog>(wxID_OK));
    EXPECT_TRUE(frame);
    Menu(1004);
    // A closed top-level window is deleted later, from the event loop, so the test waits for frame
    // to become null instead of looking at once.
    EXPECT_TRUE(WaitFor([&] { return !frame; }));
}

TEST_F(RoutingTest, SliderMovementsMoveOnlyTheZoomLabel)
{
    const struct
    {
        wxEventType type;
        const char* name;
        // The position is sent along with the event and not worked out by the slider: 99 and 101
        // are one step from 100, 80 and 120 one page.
        int position;
    } moves[] = {
        {wxEVT_SCROLL_TOP, "top", 0},          {wxEVT_SCROLL_BOTTOM, "bottom", 200},
        {wxEVT_SCROLL_LINEUP, "line up", 99},  {wxEVT_SCROLL_LINEDOWN, "line down", 101},
        {wxEVT_SCROLL_PAGEUP, "page up", 80},  {wxEVT_SCROLL_PAGEDOWN, "page down", 120},
        {wxEVT_SCROLL_THUMBTRACK, "drag", 73}, {wxEVT_SCROLL_THUMBRELEASE, "release", 64},
    };
    // Copies of a wxImage share their pixels, and IsSameAs compares that sharing, not the colours.
    // Holding this copy also keeps the old pixels alive, so a new image cannot turn up at the same
    // address.
    const wxImage before = mytempimage;
    for (const auto& m : moves)
    {
        SCOPED_TRACE(m.name);
        Slide(m.type, m.position);
        EXPECT_EQ(frame->LabelZoom->GetLabel(), wxString::Format("%d", m.position));
        // Lets queued work run first; a rescale still waiting in the queue would otherwise go
        // unnoticed.
        Drain();
        EXPECT_TRUE(mytempimage.IsSameAs(before)) << "no rescale while moving";
    }
}

TEST_F(RoutingTest, EndOfChangeSetsTheLabelAndRescales)
{
    Slide(wxEVT_SCROLL_CHANGED, 50);
    // Checked before the queue runs: the label follows at once, while the rescale is looked for
    // after Drain.
    EXPECT_EQ(frame->LabelZoom->GetLabel(), "50");
    Drain();
    EXPECT_EQ(Working(), wxSize(50, 40)) << "the end-of-change row ahead of the slider's own";
    EXPECT_EQ(frame->ZoomSlider->GetValue(), 50);
}

TEST_F(RoutingTest, DragRescalesOnceAfterTheRelease)
{
    const wxImage before = mytempimage;
    for (int pos : {95, 90, 80, 70, 60, 50})
    {
        Slide(wxEVT_SCROLL_THUMBTRACK, pos);
        EXPECT_EQ(frame->LabelZoom->GetLabel(), wxString::Format("%d", pos));
    }
    Slide(wxEVT_SCROLL_THUMBRELEASE, 50);
    Drain();
    EXPECT_TRUE(mytempimage.IsSameAs(before)) << "no rescale during the drag";
    // The end of change is sent apart from the release, which shows that this event and not the
    // release starts the rescale.
    Slide(wxEVT_SCROLL_CHANGED, 50);
    Drain();
    EXPECT_EQ(Working(), wxSize(50, 40));
}

TEST_F(RoutingTest, HeldKeyRepeatsEndInOneRescaleAtTheLastPosition)
{
    // Each repeat of a held arrow key comes as a step and an end of change,
    // queued faster than a large picture rescales.
    for (int pos = 101; pos <= 110; ++pos)
    {
        Slide(wxEVT_SCROLL_LINEDOWN, pos);
        Slide(wxEVT_SCROLL_CHANGED, pos);
        EXPECT_EQ(frame->LabelZoom->GetLabel(), wxString::Format("%d", pos)) << "label follows";
    }
    // Taken after the ten pairs of events but before the queue runs, so the difference seen below
    // can come only from work done in Drain.
    const wxImage before = mytempimage;
    Drain();
    EXPECT_FALSE(mytempimage.IsSameAs(before));
    // 110 percent of the opened 100 x 80, not of an earlier result; steps built on each other
    // would end far larger.
    EXPECT_EQ(Working(), wxSize(110, 88));
    EXPECT_EQ(frame->LabelZoom->GetLabel(), "110");
}

TEST_F(RoutingTest, EachFinishedChangeRescalesEvenAtTheSamePosition)
{
    Slide(wxEVT_SCROLL_CHANGED, 50);
    Drain();
    // The second result has the same size, so only the shared pixels can tell a new image from the
    // old one.
    const wxImage first = mytempimage;
    Slide(wxEVT_SCROLL_CHANGED, 50);
    Drain();
    EXPECT_FALSE(mytempimage.IsSameAs(first)) << "rescaled a second time";
    EXPECT_EQ(Working(), wxSize(50, 40));
}

TEST_F(RoutingTest, SliderUpdatedCommandAloneDoesNothing)
{
    const wxImage before = mytempimage;
    wxCommandEvent updated(wxEVT_SLIDER, frame->ZoomSlider->GetId());
    updated.SetInt(30);
    updated.SetEventObject(frame->ZoomSlider);
    // ProcessWindowEvent returns true when a handler took the event without skipping it; being
    // handled and changing nothing are checked apart.
    EXPECT_TRUE(frame->ZoomSlider->ProcessWindowEvent(updated)) << "handled by the frame";
    Drain();
    EXPECT_EQ(frame->LabelZoom->GetLabel(), "100");
    EXPECT_TRUE(mytempimage.IsSameAs(before));
}

TEST_F(RoutingTest, SettingTheSliderFromCodeRunsNoHandler)
{
    const wxImage before = mytempimage;
    // wxSlider::SetValue sends no events, so code that moves the slider has to set the label and
    // rescale by itself.
    frame->ZoomSlider->SetValue(30);
    Drain();
    EXPECT_EQ(frame->LabelZoom->GetLabel(), "100");
    EXPECT_TRUE(mytempimage.IsSameAs(before));
}

TEST_F(RoutingTest, RealKeyPressesOnTheSliderRescaleOncePerPress)
{
    // Through X and GTK: the slider reports a step and then an end of change.
    wxSlider* slider = frame->ZoomSlider;
    frame->Raise();
    slider->SetFocus();
    if (!WaitFor([&] { return wxWindow::FindFocus() == slider; }, 2000))
        GTEST_SKIP() << "the X server gave the window no keyboard focus";

    wxUIActionSimulator keyboard;
    keyboard.Char(WXK_RIGHT);
    ASSERT_TRUE(WaitFor([&] { return slider->GetValue() == 101; })) << slider->GetValue();
    // The height is cut to whole pixels: 80 x 1.01 is 80.8 and gives 80. The keystroke arrives
    // through the X server, so each result is waited for.
    EXPECT_TRUE(WaitFor([&] { return Working() == wxSize(101, 80); }))
        << Working().x << "x" << Working().y;
    EXPECT_EQ(frame->LabelZoom->GetLabel(), "101");

    keyboard.Char(WXK_HOME);
    EXPECT_TRUE(WaitFor([&] { return slider->GetValue() == 0; }));
    // Position 0 leaves a working picture without any pixels, which the frame has to bear.
    EXPECT_TRUE(WaitFor([&] { return Working() == wxSize(0, 0); }));
    EXPECT_EQ(frame->LabelZoom->GetLabel(), "0");
}

TEST_F(RoutingTest, AnOpenGivesTheFocusBackToTheControlThatHadIt)
{
    // The Open turns its own button off while the helper works, and GTK
    // then drops the focus; the keyboard user must find it where it was.
    frame->Raise();
    const struct
    {
        const char* name;
        wxWindow* control;
    } cases[] = {{"Open button", frame->ButtonOpen}, {"Save button", frame->ButtonSave}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.control->SetFocus();
        if (!WaitFor([&] { return wxWindow::FindFocus() == c.control; }, 2000))
            GTEST_SKIP() << "the X server gave the window no keyboard focus";
        OpenFile(MakeImage("focus.png", 97, 61));
        ASSERT_EQ(Working(), wxSize(97, 61)) << log.Problems();
        // Focus changes may still be queued when the picture is there, so they are let through
        // before the focus is compared.
        Drain();
        EXPECT_EQ(wxWindow::FindFocus(), c.control);
        EXPECT_TRUE(c.control->IsEnabled());
    }
}

TEST(Runner, ToolkitAssertionsFailTheTest)
{
    // The macro catches the failure raised inside it and passes only if its text holds the given
    // words, so this test fails if a wxWidgets assertion goes unreported.
    EXPECT_NONFATAL_FAILURE(wxFAIL_MSG("deliberate"), "toolkit assertion");
}
