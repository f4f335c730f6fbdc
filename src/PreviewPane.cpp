#include "PreviewPane.h"

#include <wx/dc.h>
#include <wx/filename.h>
#include <wx/filesys.h>
#include <wx/html/htmlcell.h>
#include <wx/html/winpars.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ScaleMath.h"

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
    : wxHtmlWindow(parent, id, pos, size, style, name)
{
    GetParser()->AddTagHandler(new PictureTagHandler);
}

void PreviewPane::ShowPicture(const wxImage& picture)
{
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
    // An animation plays from frames the pane read from its file, which may
    // be gone by now: its page stays until a picture replaces it.
    if (!m_picture.IsOk() && m_preparedSize == wxSize())
        return;
    if (m_preparedSize == wxSize())
    {
        m_pictureBefore = m_picture;
        GetViewStart(&m_viewBefore.x, &m_viewBefore.y);
    }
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
}

wxSize PreviewPane::PageSize() const
{
    return m_preparedSize != wxSize() ? m_preparedSize : SizeOf(m_picture);
}

namespace
{
// Whether file is a regular GIF whose canvas the display can take at natural
// size. The pane decodes what it is given in full; the helper that wrote
// the copy is trusted no more than the picture it read.
bool IsShowableGif(const wxString& file)
{
    const int fd = ::open(file.utf8_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    unsigned char head[10] = {};
    const bool read = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                      ::pread(fd, head, sizeof head, 0) == ssize_t(sizeof head);
    ::close(fd);
    if (!read || std::memcmp(head, "GIF8", 4) != 0)
        return false;
    const int width = head[6] | head[7] << 8, height = head[8] | head[9] << 8;
    return width > 0 && height > 0 && ScaleMath::FitsShown(width, height);
}
} // namespace

bool PreviewPane::PlayAnimation(const wxString& file)
{
    if (!IsShowableGif(file))
        return false;
    m_picture = wxImage();
    m_preparedSize = wxSize();
    m_pictureBefore = wxImage();
    // The page the pane makes of an image file, made here: the pane would
    // pick the page's kind from the extension.
    wxString url = wxFileSystem::FileNameToURL(wxFileName(file));
    url.Replace("&", "&amp;");
    url.Replace("\"", "&quot;");
    url.Replace("<", "&lt;");
    url.Replace(">", "&gt;");
    SetPage("<html><body><img src=\"" + url + "\"></body></html>");
    return true;
}
