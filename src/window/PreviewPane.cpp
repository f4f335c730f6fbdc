#include "window/PreviewPane.h"

#include <wx/dc.h>
#include <wx/html/htmlcell.h>
#include <wx/html/winpars.h>

#include <algorithm>

#include "decode/DecoderLimits.h"
#include "scale/ScaleMath.h"

namespace
{
wxSize SizeOf(const wxImage& picture)
{
    return picture.IsOk() ? picture.GetSize() : wxSize();
}

// The picture as one cell of the page. Converting a whole large picture to
// a screen bitmap costs as much as decoding it; a paint only needs the part
// of it in view, which is small whatever the picture's size.
class PictureCell : public wxHtmlCell
{
public:
    // The picture comes from the pane at each paint, so that pixels given
    // after the layout need no new page.
    PictureCell(const wxSize& size, PreviewPane* pane) : m_pane(pane)
    {
        m_Width = size.x;
        m_Height = size.y;
        m_Descent = 0;
    }

    void Draw(wxDC& dc, int x, int y, int view_y1, int view_y2,
              wxHtmlRenderingInfo& WXUNUSED(info)) override
    {
        const wxImage& picture = m_pane->Picture();
        if (SizeOf(picture) != wxSize(m_Width, m_Height))
            return; // a page prepared for pixels still to come
        const wxRect cell(x + m_PosX, y + m_PosY, m_Width, m_Height);
        // The pane's view, in page coordinates: the rows it asks for, and
        // the columns its scroll position and width leave in sight.
        int unitX = 0, unitY = 0, startX = 0, startY = 0;
        m_pane->GetScrollPixelsPerUnit(&unitX, &unitY);
        m_pane->GetViewStart(&startX, &startY);
        const int viewWidth = m_pane->GetClientSize().x;
        wxRect view(startX * unitX, view_y1, viewWidth, view_y2 - view_y1 + 1);
        view.Intersect(cell);
        if (view.IsEmpty())
            return;
        const wxRect part(view.x - cell.x, view.y - cell.y, view.width, view.height);
        const wxBitmap shown(picture.GetSubImage(part));
        // With its mask or alpha, so the page's white shows through.
        dc.DrawBitmap(shown, view.x, view.y, true);
    }

private:
    PreviewPane* m_pane;
};

const char pictureMarkup[] = "<html><body><vlqimed-picture></body></html>";

// <vlqimed-picture>: the cell of the picture the pane holds.
class PictureTagHandler : public wxHtmlWinTagHandler
{
public:
    wxString GetSupportedTags() override { return "VLQIMED-PICTURE"; }

    bool HandleTag(const wxHtmlTag& WXUNUSED(tag)) override
    {
        wxHtmlWindowInterface* window = m_WParser->GetWindowInterface();
        PreviewPane* pane = window ? dynamic_cast<PreviewPane*>(window->GetHTMLWindow()) : nullptr;
        if (pane && pane->PageSize() != wxSize())
            m_WParser->GetContainer()->InsertCell(new PictureCell(pane->PageSize(), pane));
        return false;
    }
};
} // namespace

PreviewPane::PreviewPane(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                         long style, const wxString& name)
    : wxHtmlWindow(parent, id, pos, size, style, name), m_frameTimer(this)
{
    GetParser()->AddTagHandler(new PictureTagHandler);
    Bind(wxEVT_TIMER, &PreviewPane::OnFrameTimer, this, m_frameTimer.GetId());
}

void PreviewPane::ShowPicture(const wxImage& picture)
{
    StopAnimation();
    m_animationBefore.reset();
    m_pictureBefore = wxImage();
    m_picture = picture;
    if (m_preparedSize != wxSize() && m_preparedSize == SizeOf(picture))
    {
        m_preparedSize = wxSize();
        Refresh();
        return;
    }
    m_preparedSize = wxSize();
    SetPage(pictureMarkup);
}

void PreviewPane::PreparePage(const wxSize& size)
{
    if (m_preparedSize == wxSize())
    {
        m_pictureBefore = m_picture;
        GetViewStart(&m_viewBefore.x, &m_viewBefore.y);
        // Kept, still, in case the picture to come does not.
        m_animationBefore = m_animation;
        m_frameBefore = m_frame;
    }
    StopAnimation();
    m_picture = wxImage();
    m_preparedSize = size;
    SetPage(pictureMarkup);
}

void PreviewPane::KeepPreviousPage()
{
    if (m_preparedSize == wxSize())
        return;
    m_preparedSize = wxSize();
    m_picture = m_pictureBefore;
    m_pictureBefore = wxImage();
    SetPage(pictureMarkup);
    Scroll(m_viewBefore);
    if (m_animationBefore)
    {
        m_animation = std::move(m_animationBefore);
        ShowFrame(m_frameBefore);
    }
}

wxSize PreviewPane::PageSize() const
{
    return m_preparedSize != wxSize() ? m_preparedSize : SizeOf(m_picture);
}

int PreviewPane::FrameInterval() const
{
    return m_frameTimer.IsRunning() ? m_frameTimer.GetInterval() : 0;
}

bool PreviewPane::PlayAnimation(const Animation& animation)
{
    // The frames came from the helper, whose reply was checked: one size,
    // within the display's bound. Checked again here, as the pane draws them.
    if (animation.size() < 2 || !animation.front().picture.IsOk())
        return false;
    const wxSize canvas = animation.front().picture.GetSize();
    if (!ScaleMath::FitsShown(canvas.x, canvas.y))
        return false;
    for (const AnimationFrame& frame : animation)
        if (!frame.picture.IsOk() || frame.picture.GetSize() != canvas)
            return false;
    StopAnimation();
    m_animationBefore.reset();
    m_pictureBefore = wxImage();
    m_preparedSize = wxSize();
    m_animation = std::make_shared<const Animation>(animation);
    m_picture = animation.front().picture;
    SetPage(pictureMarkup);
    ShowFrame(0);
    return true;
}

void PreviewPane::ShowFrame(size_t index)
{
    m_frame = index;
    const AnimationFrame& frame = (*m_animation)[index];
    // Every frame has the page's size: a repaint shows it.
    m_picture = frame.picture;
    Refresh();
    m_frameTimer.StartOnce(std::max(frame.delayMs, DecoderLimits::minFrameDelayMs));
}

void PreviewPane::OnFrameTimer(wxTimerEvent& WXUNUSED(event))
{
    if (m_animation)
        ShowFrame((m_frame + 1) % m_animation->size());
}

void PreviewPane::StopAnimation()
{
    m_frameTimer.Stop();
    m_animation.reset();
    m_frame = 0;
}
