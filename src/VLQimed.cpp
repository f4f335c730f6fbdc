#include "VLQimed.h"

#include <wx/app.h>
#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/dnd.h>
#include <wx/filedlg.h>
#include <wx/evtloop.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/progdlg.h>
#include <wx/settings.h>
#include <wx/slider.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/stopwatch.h>
#include <wx/utils.h>
#include <wx/weakref.h>

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <sys/stat.h>
#include <utility>

#include "window/BatchDialog.h"
#include "window/ModalDialogs.h"
#include "decode/DecoderClient.h"
#include "text/Messages.h"
#include "encode/PreviewJpeg.h"
#include "window/PreviewPane.h"
#include "window/ReadableStatusBar.h"
#include "encode/Flatten.h"
#include "encode/SafeSave.h"
#include "scale/ScaleEngine.h"
#include "scale/ScaleMath.h"
#include "window/UiFont.h"

#include "images/Self_VLQimed_XPM.xpm"
#include "images/VLQimed_WxBitmapButton1_XPM.xpm"
#include "images/VLQimed_ZoomIn_XPM.xpm"

#ifndef VLQIMED_WEB_ADDRESS
#define VLQIMED_WEB_ADDRESS "https://vlqimed.example.org"
#endif

// ----------------------------------------------------------------------------
// identifiers
// ----------------------------------------------------------------------------

enum
{
    ID_MNU_OPEN = 1001,
    ID_MNU_SAVE = 1002,
    ID_MNU_EXIT = 1004,
    ID_MNU_ABOUT = 1006,
    ID_WXPANEL1 = 1007,
    ID_HTMLWINDOW = 1018,
    ID_LABELIMAGEWIDTH = 1019,
    ID_LABELIMAGEHEIGHT = 1020,
    ID_SCALE = 1021,
    ID_LABELFILENAME = 1022,
    ID_LABEL1 = 1023,
    ID_WXSTATUSBAR1 = 1024,
    ID_WXSTATICTEXT1 = 1025,
    ID_WXSTATICTEXT2 = 1026,
    ID_ZOOMIN = 1027,
    ID_WXBITMAPBUTTON1 = 1028,
    ID_MNU_ZOOMIN = 1031,
    ID_MNU_ZOOMOUT = 1032,
    ID_MNU_AUTOSIZE = 1033,
    ID_BUTTONOPEN = 1034,
    ID_BUTTONSAVE = 1035,
    ID_WXSTATICTEXT3 = 1036,
    ID_ZOOMSLIDER = 1039,
    ID_LABELZOOM = 1040,
    ID_WXSTATICTEXT5 = 1041,
    ID_LABELIMAGESIZE = 1042,
    ID_MNU_RESIZEMANY = 1043,
};

// ----------------------------------------------------------------------------
// image state
// ----------------------------------------------------------------------------

wxFileName openedfilename;
wxFileName tempfilename;
wxImage myimage;
wxImage mytempimage;

namespace
{
// How long an Open may take before the window shows that it is working.
constexpr long progressDelayMs = 500;
// What of the frame's outer size the preview pane leaves to the controls on
// its left and to the menu, status bar and borders.
constexpr int paneWidthMargin = 180;
constexpr int paneHeightMargin = 90;
// An empty image has no size; the toolkit asserts when asked for one.
int WidthOf(const wxImage& image)
{
    return image.IsOk() ? image.GetWidth() : 0;
}
int HeightOf(const wxImage& image)
{
    return image.IsOk() ? image.GetHeight() : 0;
}
// Whether a rescale takes long enough (tens of milliseconds and more) to be
// seen waiting for: a result of millions of pixels to store as a JPEG and
// read back, or a source of tens of millions to read.
bool WorthAWatch(const wxImage& source, int width, int height)
{
    return std::int64_t(width) * height > std::int64_t(2) << 20 ||
           std::int64_t(WidthOf(source)) * HeightOf(source) > std::int64_t(64) << 20;
}
// Whether the pane may show the picture at its natural size.
bool WithinDisplayBound(const wxImage& picture)
{
    return ScaleMath::FitsShown(WidthOf(picture), HeightOf(picture));
}
} // namespace

// ----------------------------------------------------------------------------
// event table
// ----------------------------------------------------------------------------

// Per event type the first matching row wins and no handler skips its event:
// row one takes every end of a slider change before the slider's own
// end-of-change row further down, which therefore never runs.
wxBEGIN_EVENT_TABLE(VLQimed, wxFrame)
    EVT_SCROLL_CHANGED(VLQimed::ZoomSliderChanged)
    EVT_CLOSE(VLQimed::OnClose)
    EVT_SIZE(VLQimed::VLQimedSize)
    EVT_SLIDER(ID_ZOOMSLIDER, VLQimed::ZoomSliderSlider)
    EVT_COMMAND_SCROLL_TOP(ID_ZOOMSLIDER, VLQimed::ZoomSliderScroll)
    EVT_COMMAND_SCROLL_BOTTOM(ID_ZOOMSLIDER, VLQimed::ZoomSliderScroll)
    EVT_COMMAND_SCROLL_LINEUP(ID_ZOOMSLIDER, VLQimed::ZoomSliderScroll)
    EVT_COMMAND_SCROLL_LINEDOWN(ID_ZOOMSLIDER, VLQimed::ZoomSliderScroll)
    EVT_COMMAND_SCROLL_PAGEUP(ID_ZOOMSLIDER, VLQimed::ZoomSliderScroll)
    EVT_COMMAND_SCROLL_PAGEDOWN(ID_ZOOMSLIDER, VLQimed::ZoomSliderScroll)
    EVT_COMMAND_SCROLL_THUMBTRACK(ID_ZOOMSLIDER, VLQimed::ZoomSliderScroll)
    EVT_COMMAND_SCROLL_THUMBRELEASE(ID_ZOOMSLIDER, VLQimed::ZoomSliderScroll)
    EVT_COMMAND_SCROLL_CHANGED(ID_ZOOMSLIDER, VLQimed::ZoomSliderScroll)
    EVT_MENU(ID_MNU_OPEN, VLQimed::MenuOpenClick)
    EVT_MENU(ID_MNU_SAVE, VLQimed::MenuSaveClick)
    EVT_MENU(ID_MNU_RESIZEMANY, VLQimed::MenuResizeManyClick)
    EVT_MENU(ID_MNU_EXIT, VLQimed::MenuExitClick)
    EVT_MENU(ID_MNU_ZOOMIN, VLQimed::WxBitmapButton1Click)
    EVT_MENU(ID_MNU_ZOOMOUT, VLQimed::WxBitmapButton1Click2)
    EVT_MENU(ID_MNU_AUTOSIZE, VLQimed::ScaleClick)
    EVT_MENU(ID_MNU_ABOUT, VLQimed::MenuAboutClick)
    EVT_BUTTON(ID_BUTTONSAVE, VLQimed::MenuSaveClick)
    EVT_BUTTON(ID_BUTTONOPEN, VLQimed::MenuOpenClick)
    EVT_BUTTON(ID_WXBITMAPBUTTON1, VLQimed::WxBitmapButton1Click2)
    EVT_BUTTON(ID_ZOOMIN, VLQimed::WxBitmapButton1Click)
    EVT_BUTTON(ID_SCALE, VLQimed::ScaleClick)
wxEND_EVENT_TABLE()

namespace
{
// Runs its action when the scope ends, by return or by exception.
template <class Action> class OnScopeExit
{
public:
    explicit OnScopeExit(Action action) : m_action(std::move(action)) {}
    ~OnScopeExit() { m_action(); }
    OnScopeExit(const OnScopeExit&) = delete;
    OnScopeExit& operator=(const OnScopeExit&) = delete;

private:
    Action m_action;
};
} // namespace

// ----------------------------------------------------------------------------
// construction
// ----------------------------------------------------------------------------

VLQimed::VLQimed(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& position,
                 const wxSize& size, long style)
    : wxFrame(parent, id, title, position, size, style, wxFrameNameStr)
{
    CreateGUIControls();
    // Drops and the end of the session depend on whether a modal dialog runs.
    ModalDialogs::Count();
    // Logging off ends the program as its close box does, an Open in
    // progress included; the session is never asked to wait.
    if (wxTheApp)
        wxTheApp->Bind(wxEVT_END_SESSION, &VLQimed::OnEndSession, this);
}

VLQimed::~VLQimed()
{
    if (wxTheApp)
        wxTheApp->Unbind(wxEVT_END_SESSION, &VLQimed::OnEndSession, this);
}

void VLQimed::EndAtOnce()
{
    // No Open runs under a modal dialog; the spare is ended and reaped here,
    // not left for whoever inherits it.
    m_decoder.StopSpare();
    // A batch may run: its encoders cannot be interrupted, so the files
    // they write are removed, and none is placed, before the process goes.
    for (BatchDialog* batch : RunningBatches())
        batch->Cancel();
    RemoveUnfinishedSaves();
    m_previewDir.Remove();
    std::_Exit(0);
}

void VLQimed::EndSession()
{
    if (ModalDialogs::Open() > 0 || !RunningBatches().empty())
        EndAtOnce();
    Close(true);
}

void VLQimed::OnEndSession(wxCloseEvent& WXUNUSED(event))
{
    EndSession();
}

std::vector<BatchDialog*> VLQimed::RunningBatches() const
{
    std::vector<BatchDialog*> running;
    for (wxWindow* child : GetChildren())
        if (BatchDialog* batch = dynamic_cast<BatchDialog*>(child))
            if (batch->Running())
                running.push_back(batch);
    return running;
}

void VLQimed::DestroyWhenBatchesStopped()
{
    if (RunningBatches().empty())
        Destroy();
}

// The bilingual pattern list of the open dialog. GTK matches each pattern
// literally and with case, so the patterns carry no blanks and come in both
// cases; the description stays as the user should read it.
wxString VLQimed::OpenWildcard()
{
    const char* const extensions[] = {"bmp",  "jpg", "jpeg", "gif",  "giff", "png", "tif",
                                      "tiff", "pcx", "heic", "heif", "avif", "webp"};
    wxString listed, patterns;
    for (const char* ext : extensions)
    {
        const wxString lower(ext);
        listed << (listed.empty() ? "" : ", ") << "*." << lower;
        patterns << (patterns.empty() ? "" : ";") << "*." << lower << ";*." << lower.Upper();
    }
    return "Images - Immagini (" + listed + ")|" + patterns;
}

namespace
{
// Files dropped on the window: the frame decides what to do with them.
class FileDrop : public wxFileDropTarget
{
public:
    explicit FileDrop(VLQimed* frame) : m_frame(frame) {}
    bool OnDropFiles(wxCoord, wxCoord, const wxArrayString& paths) override
    {
        // A modal dialog's caller expects the window as it left it.
        return ModalDialogs::Open() == 0 && m_frame->TakeFiles(paths);
    }

private:
    VLQimed* m_frame;
};
} // namespace

void VLQimed::CreateGUIControls()
{
    const wxFont font = UiFont();

    WxPanel1 = new wxPanel(this, ID_WXPANEL1, wxPoint(0, 0), wxSize(742, 497),
                           wxTAB_TRAVERSAL | wxNO_BORDER, wxT("panel"));
    WxPanel1->SetFont(font);

    htmlWindow = new PreviewPane(WxPanel1, ID_HTMLWINDOW, wxPoint(168, 24), wxSize(337, 297),
                                 wxHW_SCROLLBAR_AUTO, wxT("htmlWindow"));
    htmlWindow->SetToolTip(wxT("Displays Image - Mostra l'immagine"));
    htmlWindow->SetBackgroundColour(*wxBLACK);
    htmlWindow->SetFont(font);

    // Captions and values: fitted static texts at fixed places.
    auto label = [this, &font](wxWindowID id, const wxString& text, const wxPoint& at,
                               const wxString& name, const wxString& tip = wxEmptyString)
    {
        wxStaticText* t = new wxStaticText(WxPanel1, id, text, at, wxDefaultSize, 0, name);
        if (!tip.empty())
            t->SetToolTip(tip);
        t->SetFont(font);
        // GTK measured the text in the default font at creation and only
        // learns the new one when shown: fit the label to its text now,
        // rounding the text's fractional width up as GTK does.
        const wxSize extent = t->GetTextExtent(text);
        t->SetSize(extent.x + 1, extent.y);
        return t;
    };
    auto button = [this, &font](wxWindowID id, const wxString& text, const wxPoint& at,
                                const wxSize& size, const wxString& name, const wxString& tip)
    {
        wxButton* b = new wxButton(WxPanel1, id, text, at, size, 0, wxDefaultValidator, name);
        b->SetToolTip(tip);
        b->SetFont(font);
        return b;
    };
    // Flat from the start: GTK takes a button's border style only at creation.
    auto imageButton = [this, &font](wxWindowID id, const char* const* xpm, const wxPoint& at,
                                     const wxString& name, const wxString& tip)
    {
        wxBitmapButton* b = new wxBitmapButton(WxPanel1, id, wxBitmap(xpm), at, wxSize(40, 40),
                                               wxBORDER_NONE, wxDefaultValidator, name);
        b->SetToolTip(tip);
        b->SetFont(font);
        return b;
    };

    LabelImageWidth = label(ID_LABELIMAGEWIDTH, wxT("0"), wxPoint(132, 64), wxT("LabelImageWidth"));
    LabelImageHeight =
        label(ID_LABELIMAGEHEIGHT, wxT("0"), wxPoint(132, 88), wxT("LabelImageHeight"));
    Scale = button(ID_SCALE, wxT("Web size"), wxPoint(96, 160), wxSize(65, 25), wxT("Scale"),
                   wxT("Best size for general internet use "));
    LabelFileName = label(ID_LABELFILENAME, wxT("Open a file! - Apri un file!"), wxPoint(168, 8),
                          wxT("LabelFileName"));
    Label1 = label(ID_LABEL1, wxT(" "), wxPoint(8, 168), wxT("Label1"));
    WxStaticText1 = label(
        ID_WXSTATICTEXT1, wxT("Width - Larghezza...(px)"), wxPoint(8, 64), wxT("WxStaticText1"),
        wxT("Displays image current width - Mostra la larghezza in pixel dell'immagine"));
    WxStaticText2 = label(
        ID_WXSTATICTEXT2, wxT("Height - Altezza......(px)"), wxPoint(8, 88), wxT("WxStaticText2"),
        wxT("Displays image current height - Mostra l'altezza in pixel dell'immagine"));
    ZoomIn = imageButton(ID_ZOOMIN, VLQimed_ZoomIn_XPM, wxPoint(48, 152), wxT("ZoomIn"),
                         wxT("Zoom In - Ingrandisci"));
    WxBitmapButton1 = imageButton(ID_WXBITMAPBUTTON1, VLQimed_WxBitmapButton1_XPM, wxPoint(8, 152),
                                  wxT("WxBitmapButton1"), wxT("Zoom Out - Riduci"));
    ButtonOpen = button(ID_BUTTONOPEN, wxT("Open - Apri ..."), wxPoint(8, 16), wxSize(153, 25),
                        wxT("ButtonOpen"), wxT("Open an image - Apri un'immagine"));
    ButtonSave =
        button(ID_BUTTONSAVE, wxT("Save as - Salva con nome ..."), wxPoint(8, 280), wxSize(153, 25),
               wxT("ButtonSave"), wxT("Save your resized image - Salva l'immagine ridimensionata"));
    WxStaticText3 = label(ID_WXSTATICTEXT3, wxT("Size - Dimensione....(Kb)"), wxPoint(8, 112),
                          wxT("WxStaticText3"));

    // Its notes are labels, which a screen reader reads; the toolkit's own
    // bar only paints them.
    WxStatusBar1 = new ReadableStatusBar(this, ID_WXSTATUSBAR1, wxST_SIZEGRIP, wxT("statusBar"));
    // The notes on the picture and the menus' help on the left; what the
    // result weighs as WebP and AVIF on the right.
    // The second takes no room while it has nothing to say.
    const int statusWidths[] = {-1, 0};
    WxStatusBar1->SetFieldsCount(2, statusWidths);

    // Created once: each remembers its folder, name and filter between uses.
    WxOpenFileDialog1 =
        new wxFileDialog(this, wxT("Choose a file"), wxEmptyString, wxEmptyString, OpenWildcard(),
                         wxFD_OPEN, wxDefaultPosition, wxDefaultSize, wxT("filedlg"));
    WxSaveFileDialog1 =
        new wxFileDialog(this, wxT("Save your file - Salva il file"), wxEmptyString, wxEmptyString,
                         wxT("JPEG (*.jpg)|*.jpg|PNG (*.png)|*.png|Bitmap (*.bmp)|*.bmp|"
                             "WebP (*.webp)|*.webp|AVIF (*.avif)|*.avif"),
                         wxFD_SAVE, wxDefaultPosition, wxDefaultSize, wxT("filedlg"));

    WxMenuBar1 = new wxMenuBar();
    wxMenu* fileMenu = new wxMenu(0);
    fileMenu->Append(ID_MNU_OPEN, wxT("&Open - Apri"), wxT("Open an image - Apri un'immagine"),
                     wxITEM_NORMAL);
    fileMenu->Append(ID_MNU_SAVE, wxT("&Save - Salva"),
                     wxT("Save your resized image - Salva l'immagine ridimensionata"),
                     wxITEM_NORMAL);
    fileMenu->Append(ID_MNU_RESIZEMANY, Messages::Say(Messages::ResizeManyItem),
                     Messages::Say(Messages::ResizeManyHelp), wxITEM_NORMAL);
    fileMenu->AppendSeparator();
    fileMenu->Append(ID_MNU_EXIT, wxT("E&xit - Esci"), wxT("Quit program - Esci dal programma"),
                     wxITEM_NORMAL);
    WxMenuBar1->Append(fileMenu, wxT("&File"));
    wxMenu* editMenu = new wxMenu(0);
    editMenu->Append(ID_MNU_ZOOMIN, wxT("Zoom &In"), wxT("Zoom In - Ingrandisci l'immagine"),
                     wxITEM_NORMAL);
    editMenu->Append(ID_MNU_ZOOMOUT, wxT("Zoom &Out"), wxT("Zoom Out - Riduci l'immagine"),
                     wxITEM_NORMAL);
    editMenu->Append(ID_MNU_AUTOSIZE, wxT("&Auto Size"),
                     wxT("Best size for general internet use - Ridimensiona automaticamente per "
                         "l'uso su web"),
                     wxITEM_NORMAL);
    WxMenuBar1->Append(editMenu, wxT("&Edit"));
    wxMenu* helpMenu = new wxMenu(0);
    helpMenu->Append(ID_MNU_ABOUT, wxT("&About"), wxT("About this program - Info sul programma"),
                     wxITEM_NORMAL);
    WxMenuBar1->Append(helpMenu, wxT("&?"));
    SetMenuBar(WxMenuBar1);

    // A plain track: no value labels, ticks or selection band. GTK only
    // honours these styles at creation. The layout gives it 25 pixels of
    // height, but the theme decides what its track and knob need, and GTK
    // complains on the terminal at every layout when given less.
    ZoomSlider =
        new wxSlider(WxPanel1, ID_ZOOMSLIDER, 1, 0, ScaleMath::sliderMax, wxPoint(8, 216),
                     wxSize(153, 25), wxSL_HORIZONTAL, wxDefaultValidator, wxT("ZoomSlider"));
    ZoomSlider->SetRange(0, ScaleMath::sliderMax);
    ZoomSlider->SetValue(1);
    ZoomSlider->SetFont(font);
    ZoomSlider->SetSize(wxSize(153, std::max(25, ZoomSlider->GetBestSize().y)));

    LabelZoom = label(ID_LABELZOOM, wxT("100"), wxPoint(124, 248), wxT("LabelZoom"));
    WxStaticText5 = label(ID_WXSTATICTEXT5, wxT("%"), wxPoint(144, 248), wxT("WxStaticText5"));
    LabelImageSize = label(ID_LABELIMAGESIZE, wxT("0"), wxPoint(132, 112), wxT("LabelImageSize"));

    SetStatusBar(WxStatusBar1);
    SetTitle(wxT("VLQ image editor"));
    SetIcon(wxIcon(Self_VLQimed_XPM));
    SetSize(8, 8, InitialSize().x, InitialSize().y, wxSIZE_AUTO);
    Centre(wxBOTH);

    ZoomSlider->SetValue(100);

    wxInitAllImageHandlers();

    m_decoder.PrepareSpare();

    // A picture dropped anywhere on the window: the pane is a window of its
    // own to GTK and takes drops only with a target of its own.
    SetDropTarget(new FileDrop(this));
    WxPanel1->SetDropTarget(new FileDrop(this));
    htmlWindow->SetDropTarget(new FileDrop(this));

    // The preview JPEG goes into a folder private to this window rather than
    // a fixed, shared place another user could prepare for us.
    if (m_previewDir.Create())
        tempfilename.Assign(m_previewDir.RescalePreview());
    else
        tempfilename.Clear();
}

wxString VLQimed::AboutText()
{
    return wxString::Format("VLQimed 1.1\n"
                            "\n"
                            "Made by the VLQimed developers.\n"
                            "%s\n"
                            "\n"
                            "Realizzato dagli sviluppatori di VLQimed.\n"
                            "%s",
                            VLQIMED_WEB_ADDRESS, VLQIMED_WEB_ADDRESS);
}

// ----------------------------------------------------------------------------
// window handlers
// ----------------------------------------------------------------------------

void VLQimed::OnClose(wxCloseEvent& WXUNUSED(event))
{
    // Deletes the preview JPEG, if a rescale ever wrote one, and its folder.
    // Never refuses: the window goes whatever the request allowed, an Open
    // still waiting for its helper included, which stops it. A slider
    // rescale still waiting would write into the removed folder; with the
    // preview's name cleared nothing is written or deleted anywhere after.
    if (m_closing)
        return;
    m_sliderRescalePending = false;
    m_closing = true;
    m_previewDir.Remove();
    tempfilename.Clear();
    m_sizes.Cancel();
    ShowFormatSizes();
    // A batch's pictures stop, but an encoder at work cannot be interrupted:
    // the window goes from sight at once, and is destroyed once the batch's
    // thread has ended, which writes nothing more.
    const std::vector<BatchDialog*> running = RunningBatches();
    if (running.empty())
    {
        Destroy();
        return;
    }
    Hide();
    for (BatchDialog* batch : running)
        batch->CloseWhenStopped([this] { CallAfter(&VLQimed::DestroyWhenBatchesStopped); });
}

void VLQimed::MenuExitClick(wxCommandEvent& WXUNUSED(event))
{
    Close(false);
}

void VLQimed::MenuAboutClick(wxCommandEvent& WXUNUSED(event))
{
    if (m_busy)
        return;
    // Without wxICON_NONE GTK shows an information icon.
    wxMessageDialog about(this, AboutText(), wxT("About"), wxOK | wxICON_NONE);
    about.ShowModal();
}

void VLQimed::VLQimedSize(wxSizeEvent& WXUNUSED(event))
{
    // GTK may report a size while the frame is still being built.
    if (!WxPanel1 || !htmlWindow)
        return;
    const wxSize outer = GetSize();
    htmlWindow->SetSize(-1, -1, std::max(0, outer.x - paneWidthMargin),
                        std::max(0, outer.y - paneHeightMargin), 0);
    const wxSize client = GetClientSize();
    WxPanel1->SetSize(-1, -1, std::max(0, client.x), std::max(0, client.y), 0);
}

// ----------------------------------------------------------------------------
// file handlers
// ----------------------------------------------------------------------------

void VLQimed::MenuOpenClick(wxCommandEvent& WXUNUSED(event))
{
    if (m_busy || m_closing)
        return;
    // A new picture replaces whatever the slider was about to rescale.
    m_sliderRescalePending = false;
    // The next helper starts while the user looks for a file, not while
    // they work on the last one: its start-up would compete for the
    // processor with their rescales.
    m_decoder.PrepareSpare();
    if (WxOpenFileDialog1->ShowModal() != wxID_OK)
        return;
    OpenPicture(WxOpenFileDialog1->GetPath());
}

void VLQimed::OpenPicture(const wxString& path)
{
    if (m_busy || m_closing)
        return;
    m_sliderRescalePending = false;
    const wxFileName chosen(path);
    if (!m_previewDir.IsOk() && !m_previewDir.Create())
    {
        wxLogError("%s", Messages::Say(Messages::NoPreviewFolder, chosen.GetFullPath()));
        return;
    }
    if (!tempfilename.IsOk())
        tempfilename.Assign(m_previewDir.RescalePreview());

    // Decode first and change nothing unless it worked: a file that is
    // missing, unreadable or undecodable must not cost the user the picture
    // they were working on. The decoding happens in a helper process, which
    // also composes an animation's frames: no decoder of the toolkit ever
    // reads the chosen bytes, or anything the helper made, in this process.
    wxImage decoded;
    Animation animation;
    wxString note;
    const bool decodedOk = DecodeWhileWaiting(chosen, decoded, animation, note);
    // Closed meanwhile: the folder went with the window, and nothing more
    // is touched.
    if (m_closing || !decodedOk)
        return;

    openedfilename = chosen;
    struct stat opened;
    m_openedKnown = ::stat(chosen.GetFullPath().fn_str(), &opened) == 0;
    m_openedDevice = m_openedKnown ? opened.st_dev : 0;
    m_openedInode = m_openedKnown ? opened.st_ino : 0;
    myimage = decoded;
    // The two share the pixels until one of them changes: the toolkit's
    // images copy their data before any change, options included, so the
    // working image is independent without copying a large photo up front.
    mytempimage = decoded;
    // Sizes are told of rescaled results only.
    m_sizes.Cancel();
    ShowFormatSizes();

    // SetLabelText: a file name is shown as named, "&" included.
    LabelFileName->SetLabelText(openedfilename.GetFullName());
    ZoomSlider->SetValue(ScaleMath::percentBase);
    LabelZoom->SetLabel(wxString::Format("%d", ScaleMath::percentBase));
    LabelImageWidth->SetLabel(wxString::Format("%d", WidthOf(myimage)));
    LabelImageHeight->SetLabel(wxString::Format("%d", HeightOf(myimage)));
    LabelImageSize->SetLabel(ScaleMath::KbText(openedfilename.GetSize()));
    // An animation plays its frames from memory; anything else is shown
    // from the pixels in hand.
    const bool animated = WithinDisplayBound(myimage) && htmlWindow->PlayAnimation(animation);
    if (animated)
        WxStatusBar1->SetStatusText(wxEmptyString);
    else
        ShowPreview(myimage);
    // A file that ends early shows what could be read of it, and says so
    // where it stays in sight without asking to be dismissed.
    if (!note.empty())
    {
        const wxString shown = WxStatusBar1->GetStatusText();
        WxStatusBar1->SetStatusText(shown.empty() ? note : shown + "; " + note);
    }
}

bool VLQimed::TakeFiles(const wxArrayString& paths)
{
    if (m_busy || m_closing || paths.empty())
        return false;
    if (paths.size() == 1)
    {
        // After the drop or the start-up has ended: the Open may wait for
        // its helper and show its own indicator.
        CallAfter([this, path = paths[0]] { OpenPicture(path); });
        return true;
    }
    return ShowBatchDialog()->AddPictures(paths);
}

BatchDialog* VLQimed::ShowBatchDialog()
{
    if (!m_batchDialog || m_batchDialog->IsBeingDeleted() || m_batchDialog->Closing())
        m_batchDialog = new BatchDialog(this, OpenWildcard());
    m_batchDialog->Show();
    m_batchDialog->Raise();
    return m_batchDialog.get();
}

BatchDialog* VLQimed::CurrentBatchDialog() const
{
    return m_batchDialog.get();
}

void VLQimed::MenuResizeManyClick(wxCommandEvent& WXUNUSED(event))
{
    if (m_busy || m_closing)
        return;
    ShowBatchDialog();
}

void VLQimed::EnableCommands(bool enable)
{
    for (wxWindow* control : std::initializer_list<wxWindow*>{ButtonOpen, ButtonSave, Scale, ZoomIn,
                                                              WxBitmapButton1, ZoomSlider})
        control->Enable(enable);
    for (int id : {ID_MNU_OPEN, ID_MNU_SAVE, ID_MNU_RESIZEMANY, ID_MNU_ZOOMIN, ID_MNU_ZOOMOUT,
                   ID_MNU_AUTOSIZE, ID_MNU_ABOUT})
        WxMenuBar1->Enable(id, enable);
    if (m_batchDialog)
        m_batchDialog->SetFrameBusy(!enable);
}

bool VLQimed::DecodeWhileWaiting(const wxFileName& chosen, wxImage& decoded, Animation& animation,
                                 wxString& note)
{
    wxBusyCursor busy;
    // Every command but Exit is off until the picture is in: the window
    // could not act on it now, and says so rather than let it wait unseen.
    // Closing, Exit and the end of the session stop the Open at any moment.
    // Turning off the focused control (the Open button, most often) leaves
    // the window without focus; it goes back where it was.
    const wxWeakRef<wxWindow> focused(wxWindow::FindFocus());
    m_busy = true;
    EnableCommands(false);
    // Also when the decode throws (out of memory): a window left busy would
    // refuse every command for good.
    const OnScopeExit idleAgain(
        [&]
        {
            m_busy = false;
            if (m_closing)
                return;
            EnableCommands(true);
            if (focused && focused->IsEnabled())
                focused->SetFocus();
        });
    // While the helper works the window repaints and takes input. A slow
    // picture gets a progress indicator whose Cancel (or Escape) stops the
    // helper; it leaves the window enabled, so that its close box and Exit
    // still end the program.
    wxStopWatch waited;
    std::unique_ptr<wxProgressDialog> progress;
    const KeepWaiting keepWaiting = [&]
    {
        if (m_closing)
            return false;
        if (!progress && waited.Time() >= progressDelayMs)
        {
            progress.reset(new wxProgressDialog(
                Messages::Say(Messages::OpenProgressTitle),
                Messages::Say(Messages::Reading, chosen.GetFullName()), 100, this, wxPD_CAN_ABORT));
            if (wxWindow* cancel = progress->FindWindow(wxID_CANCEL))
                cancel->SetLabel(Messages::Say(Messages::CancelButton));
            Enable(); // the indicator disabled its parent
        }
        if (progress)
            return progress->Pulse() && !m_closing;
        if (wxEventLoopBase* loop = wxEventLoopBase::GetActive())
            loop->YieldFor(wxEVT_CATEGORY_UI | wxEVT_CATEGORY_USER_INPUT);
        return !m_closing;
    };
    return m_decoder.Decode(chosen.GetLongPath(), decoded, animation, DecoderLimits::wallSeconds,
                            keepWaiting, &note);
}

void VLQimed::MenuSaveClick(wxCommandEvent& WXUNUSED(event))
{
    if (m_busy || WidthOf(myimage) <= 0)
        return;
    // The slider's last position is part of what the user wants saved.
    FlushSliderRescale();
    if (!mytempimage.IsOk())
    {
        wxLogError("%s", Messages::Say(Messages::NothingToSave));
        return;
    }
    if (WxSaveFileDialog1->ShowModal() != wxID_OK)
        return;
    const wxString path =
        WithFilterExtension(WxSaveFileDialog1->GetPath(), WxSaveFileDialog1->GetWildcard(),
                            WxSaveFileDialog1->GetFilterIndex());
    wxBusyCursor busy;
    mytempimage.SetOption(wxIMAGE_OPTION_QUALITY, ScaleMath::jpegQuality);
    // The background work encoded this very image already: its bytes are
    // the file.
    SaveRules rules;
    rules.encodedType = SaveTypeForPath(path);
    rules.encoded = m_sizes.Encoded(rules.encodedType);
    // The save dialog remembers the last name: one click could otherwise
    // turn the full-size original into the web copy. Other files are
    // replaced without a question.
    rules.mayReplace = [this, &path](dev_t device, ino_t inode)
    {
        if (!m_openedKnown || device != m_openedDevice || inode != m_openedInode)
            return true;
        wxBusyCursorSuspender asking;
        wxMessageDialog ask(this, Messages::Say(Messages::ReplaceOpened, path),
                            Messages::Say(Messages::ReplaceOpenedTitle),
                            wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION);
        ask.SetYesNoLabels(Messages::Say(Messages::ReplaceOpenedYes),
                           Messages::Say(Messages::ReplaceOpenedNo));
        return ask.ShowModal() == wxID_YES;
    };
    SaveImageSafely(mytempimage, path, rules);
}

// ----------------------------------------------------------------------------
// rescale handlers
// ----------------------------------------------------------------------------

namespace
{
void LogTooLarge()
{
    wxLogError("%s", Messages::Say(Messages::TooLargeResult, ScaleMath::maxSide,
                                   (long long)ScaleMath::maxPixels));
}
} // namespace

void VLQimed::ScaleClick(wxCommandEvent& WXUNUSED(event))
{
    // Web size replaces whatever the slider was about to do.
    m_sliderRescalePending = false;
    if (m_busy || WidthOf(myimage) <= 0)
        return;
    RescaleTo(ScaleMath::WebSize(WidthOf(myimage), HeightOf(myimage)));
}

void VLQimed::WxBitmapButton1Click(wxCommandEvent& WXUNUSED(event))
{
    if (m_busy)
        return;
    // Zooming goes on from the size the slider was released at.
    FlushSliderRescale();
    const int w = WidthOf(mytempimage), h = HeightOf(mytempimage);
    if (!ScaleMath::CanZoomIn(w, h))
        return;
    RescaleTo(ScaleMath::ZoomInSize(w, h));
}

void VLQimed::WxBitmapButton1Click2(wxCommandEvent& WXUNUSED(event))
{
    if (m_busy)
        return;
    FlushSliderRescale();
    const int w = WidthOf(mytempimage), h = HeightOf(mytempimage);
    RescaleTo(ScaleMath::ZoomOutSize(w, h));
}

void VLQimed::ZoomSliderScroll(wxScrollEvent& WXUNUSED(event))
{
    if (m_busy)
        return;
    LabelZoom->SetLabel(wxString::Format("%d", ZoomSlider->GetValue()));
}

void VLQimed::ZoomSliderSlider(wxCommandEvent& WXUNUSED(event)) {}

void VLQimed::ZoomSliderChanged(wxScrollEvent& WXUNUSED(event))
{
    if (m_busy)
        return;
    LabelZoom->SetLabel(wxString::Format("%d", ZoomSlider->GetValue()));
    // GTK ends every key press with its own end-of-change, so a held arrow
    // key sends a stream of them. The rescale waits until the queued input
    // has been handled and then works at the slider's final position: one
    // rescale per burst instead of a backlog of rescales that lag behind.
    if (!m_sliderRescalePending)
    {
        m_sliderRescalePending = true;
        CallAfter(&VLQimed::RescaleToSlider);
    }
}

void VLQimed::FlushSliderRescale()
{
    if (m_sliderRescalePending)
        RescaleToSlider();
}

void VLQimed::RescaleToSlider()
{
    // Another command came first and took the slider's place.
    if (!m_sliderRescalePending || m_busy)
        return;
    m_sliderRescalePending = false;
    if (WidthOf(myimage) <= 0)
        return;
    RescaleTo(ScaleMath::PercentSize(WidthOf(myimage), HeightOf(myimage), ZoomSlider->GetValue()));
}

void VLQimed::RescaleTo(const ScaleMath::Target& target)
{
    if (target.kind == ScaleMath::Target::TooLarge)
    {
        LogTooLarge();
        // The slider may already stand where the user asked.
        return ShowPercentOfWorking();
    }
    // An empty target asks for an empty working image.
    myScale(target.width, target.height);
}

void VLQimed::myScale(int width, int height)
{
    // Closed: the preview has no folder to go to any more.
    if (WidthOf(myimage) <= 0 || m_closing)
        return;
    // The watch only for a rescale a person waits for: setting it on every
    // window and back costs more than the work of a small one.
    std::optional<wxBusyCursor> busy;
    if (WorthAWatch(myimage, width, height))
        busy.emplace();

    // The toolkit asserts on a zero size: an empty working image is the
    // answer, quietly, and nothing is written for it.
    wxImage result;
    if (width > 0 && height > 0 && width == WidthOf(myimage) && height == HeightOf(myimage))
        result = myimage.Copy();
    else if (width > 0 && height > 0)
    {
        try
        {
            result = ScaleEngine::Scale(myimage, width, height);
        }
        catch (const std::bad_alloc&)
        {
            // Its working rows did not fit either: the same answer.
        }
        if (!result.IsOk())
        {
            // Out of memory: the user's last result stays as it was.
            wxLogError("%s", Messages::Say(Messages::NoMemoryToResize, width, height));
            return ShowPercentOfWorking();
        }
    }

    // The labels, the pane and the KB describe one working image: a result
    // whose preview cannot be made leaves all of them, and the working
    // image, as they were.
    const wxImage previous = mytempimage;
    const wxString widthBefore = LabelImageWidth->GetLabel(),
                   heightBefore = LabelImageHeight->GetLabel();
    mytempimage = result;
    const int workingWidth = WidthOf(mytempimage), workingHeight = HeightOf(mytempimage);
    const int p = ScaleMath::PercentOf(workingWidth, WidthOf(myimage));
    auto showSizes = [&]
    {
        LabelImageWidth->SetLabel(wxString::Format("%d", workingWidth));
        LabelImageHeight->SetLabel(wxString::Format("%d", workingHeight));
        ZoomSlider->SetValue(std::min(p, ScaleMath::sliderMax));
        LabelZoom->SetLabel(wxString::Format("%d", p));
    };

    if (!mytempimage.IsOk())
    {
        // Nothing to store or show: an empty pane and no kilobytes, rather
        // than an earlier result's picture, or another file's.
        showSizes();
        htmlWindow->ShowPicture(wxImage());
        WxStatusBar1->SetStatusText(wxEmptyString);
        LabelImageSize->SetLabel(ScaleMath::KbText(wxULongLong(0)));
        m_sizes.Cancel();
        ShowFormatSizes();
        return;
    }
    // What the preview shows is the JPEG as stored, losses and all.
    const wxImage stored = StorePreview(showSizes);
    if (!stored.IsOk())
    {
        mytempimage = previous;
        LabelImageWidth->SetLabel(widthBefore);
        LabelImageHeight->SetLabel(heightBefore);
        return ShowPercentOfWorking();
    }
    ShowPreview(stored);
    LabelImageSize->SetLabel(ScaleMath::KbText(tempfilename.GetSize()));
    m_sizes.Start(mytempimage);
    ShowFormatSizes();
}

void VLQimed::ShowFormatSizes()
{
    // The bar fits its last field to the text.
    WxStatusBar1->SetStatusText(m_sizes.Text(), 1);
}

void VLQimed::ShowPercentOfWorking()
{
    // Before any picture the slider keeps its starting place.
    if (WidthOf(myimage) <= 0)
        return;
    const int p = ScaleMath::PercentOf(WidthOf(mytempimage), WidthOf(myimage));
    ZoomSlider->SetValue(std::min(p, ScaleMath::sliderMax));
    LabelZoom->SetLabel(wxString::Format("%d", p));
}

wxImage VLQimed::StorePreview(const std::function<void()>& meanwhile)
{
    const wxString path = tempfilename.GetLongPath();
    mytempimage.SetOption(wxIMAGE_OPTION_QUALITY, ScaleMath::jpegQuality);
    // On white, as a web page would show it; the working image keeps its
    // alpha. The pane's page for a picture of this size is laid out while the
    // JPEG is being made.
    StoredPreview preview = StorePreviewJpeg(OnWhite(mytempimage), path,
                                             [&]
                                             {
                                                 meanwhile();
                                                 if (WithinDisplayBound(mytempimage))
                                                     htmlWindow->PreparePage(mytempimage.GetSize());
                                             });
    if (preview.shown.IsOk())
        return preview.shown;
    if (!preview.written)
        wxLogError("%s", Messages::Say(Messages::CannotWritePreview, path,
                                       wxSysErrorMsgStr(preview.error)));
    else
        wxLogError("%s", Messages::Say(Messages::PreviewNotShown, path));
    // Nothing new to show: the pane goes on as it was, and so does the file
    // when it could not be written; the caller puts back the rest.
    htmlWindow->KeepPreviousPage();
    return wxImage();
}

void VLQimed::ShowPreview(const wxImage& picture)
{
    if (WithinDisplayBound(picture))
    {
        WxStatusBar1->SetStatusText(wxEmptyString);
        htmlWindow->ShowPicture(picture);
        return;
    }
    // Larger than any pixmap the display can be asked for: the pane shows a
    // reduced copy, while the labels and every command keep the real size.
    const int width = WidthOf(picture), height = HeightOf(picture);
    int shownWidth, shownHeight;
    ScaleMath::ShownSize(width, height, shownWidth, shownHeight);
    // The engine's high-quality reduction, on every core; with no memory for
    // it the pane shows nothing rather than what the display cannot take.
    wxImage reduced;
    try
    {
        reduced = ScaleEngine::Scale(picture, shownWidth, shownHeight);
    }
    catch (const std::bad_alloc&)
    {
    }
    htmlWindow->ShowPicture(reduced);
    WxStatusBar1->SetStatusText(
        Messages::Say(Messages::ShownReduced, shownWidth, shownHeight, width, height));
}
