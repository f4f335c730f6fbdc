// The main window: every control, menu and dialog of the program, and the
// handlers behind them.

#ifndef VLQIMED_H
#define VLQIMED_H

#include <functional>
#include <sys/types.h>
#include <vector>

#include <wx/arrstr.h>
#include <wx/filename.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/weakref.h>

#include "decode/DecoderClient.h"
#include "encode/FormatSizes.h"
#include "encode/PrivateTempDir.h"
#include "scale/ScaleMath.h"

class BatchDialog;
class wxBitmapButton;
class wxButton;
class wxCloseEvent;
class wxFileDialog;
class PreviewPane;
class wxMenuBar;
class wxPanel;
class wxScrollEvent;
class wxSlider;
class wxStaticText;
class wxStatusBar;

// The image state the window works on. It lives for the whole process, so a
// closed window leaves it as it was.
extern wxFileName openedfilename; // the file last accepted in the open dialog
extern wxFileName tempfilename;   // the JPEG written after each rescale for the preview
extern wxImage myimage;           // the source image as decoded; every rescale starts here
extern wxImage mytempimage;       // the working image: what the preview shows and Save writes

#define VLQimed_STYLE                                                                              \
    (wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxMAXIMIZE_BOX | wxCLOSE_BOX | wxRESIZE_BORDER)

class VLQimed : public wxFrame
{
public:
    VLQimed(wxWindow* parent, wxWindowID id = 1, const wxString& title = wxT("VLQimed"),
            const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
            long style = VLQimed_STYLE);

    ~VLQimed() override;

    // Event handlers, reached only through the event table, and the end of
    // the session, which the application is told of.
    void OnClose(wxCloseEvent& event);
    void OnEndSession(wxCloseEvent& event);
    void VLQimedSize(wxSizeEvent& event);
    void MenuExitClick(wxCommandEvent& event);
    void MenuAboutClick(wxCommandEvent& event);
    void MenuOpenClick(wxCommandEvent& event);
    void MenuSaveClick(wxCommandEvent& event);
    void MenuResizeManyClick(wxCommandEvent& event);
    void ScaleClick(wxCommandEvent& event); // Web size: 500 pixels wide
    // The names are fixed by the window's layout, and mislead: Click zooms
    // IN (button ZoomIn, menu "Zoom In"), Click2 zooms OUT (button
    // WxBitmapButton1, menu "Zoom Out").
    void WxBitmapButton1Click(wxCommandEvent& event);
    void WxBitmapButton1Click2(wxCommandEvent& event);
    void ZoomSliderScroll(wxScrollEvent& event);
    void ZoomSliderSlider(wxCommandEvent& event);
    void ZoomSliderChanged(wxScrollEvent& event);

    // Opens the picture at path as Open does after its dialog: the helper,
    // the messages, the labels. The open dialog, the command line and a
    // drop all come here. Does nothing while another Open waits.
    void OpenPicture(const wxString& path);
    // Files given to the window at once, from the command line or a drop:
    // one is opened, several go to the "Resize many" dialog. False when the
    // window is busy with an Open and takes nothing.
    bool TakeFiles(const wxArrayString& paths);
    // The "Resize many" dialog, shown and raised, made when there is none.
    BatchDialog* ShowBatchDialog();
    BatchDialog* CurrentBatchDialog() const;

    // Makes the working image the source rescaled to width x height and
    // refreshes the preview and every label that describes it.
    void myScale(int width, int height);

    // Ends the program now, its private folder removed, for when the frame
    // cannot be closed: a modal dialog runs its loop above it. Nothing the
    // user made lives only in the window, and a helper dies with it.
    [[noreturn]] void EndAtOnce();
    // The end of the session: the window closes, or, when it cannot close
    // at once (a modal dialog runs its loop, or pictures are being
    // resized), the program ends at once.
    void EndSession();

    // The frame's outer size when it opens.
    static wxSize InitialSize() { return wxSize(750, 550); }

    // The open dialog's list of the pictures the program reads.
    static wxString OpenWildcard();

    // The text of the About box, seven lines.
    static wxString AboutText();

    wxStaticText* LabelImageSize = nullptr;
    wxStaticText* WxStaticText5 = nullptr;
    wxStaticText* LabelZoom = nullptr;
    wxSlider* ZoomSlider = nullptr;
    wxMenuBar* WxMenuBar1 = nullptr;
    wxFileDialog* WxSaveFileDialog1 = nullptr;
    wxFileDialog* WxOpenFileDialog1 = nullptr;
    wxStatusBar* WxStatusBar1 = nullptr;
    wxStaticText* WxStaticText3 = nullptr;
    wxButton* ButtonSave = nullptr;
    wxButton* ButtonOpen = nullptr;
    wxBitmapButton* WxBitmapButton1 = nullptr; // Zoom Out
    wxBitmapButton* ZoomIn = nullptr;
    wxStaticText* WxStaticText2 = nullptr;
    wxStaticText* WxStaticText1 = nullptr;
    wxStaticText* Label1 = nullptr;
    wxStaticText* LabelFileName = nullptr;
    wxButton* Scale = nullptr;
    wxStaticText* LabelImageHeight = nullptr;
    wxStaticText* LabelImageWidth = nullptr;
    PreviewPane* htmlWindow = nullptr; // the preview pane, an HTML window
    wxPanel* WxPanel1 = nullptr;

    // Where the preview JPEG lives: a folder only this user can enter.
    const wxString& PreviewFolder() const { return m_previewDir.Path(); }
    // The working image's WebP and AVIF files, found in the background.
    const FormatSizes& Sizes() const { return m_sizes; }

private:
    void CreateGUIControls();
    // Shows the picture in the pane at natural size, or reduced, with a
    // note in the status bar, when it exceeds what the display can take.
    void ShowPreview(const wxImage& picture);
    // Stores the working image as the preview JPEG while meanwhile runs and
    // the pane's page is laid out, and returns that JPEG decoded; nothing
    // when it could not be written or decoded (said in the log), the pane
    // then going on as it was.
    wxImage StorePreview(const std::function<void()>& meanwhile);
    // Decodes the chosen picture in the helper while the window repaints and,
    // when it takes a while, shows a progress indicator that can stop it.
    // note: what the status bar should say of a picture not whole.
    bool DecodeWhileWaiting(const wxFileName& chosen, wxImage& decoded, Animation& animation,
                            wxString& note);
    // Turns every command but Exit on or off, buttons, slider and menu items.
    void EnableCommands(bool enable);
    void RescaleToSlider();
    // myScale to the target a size command computed, or the user told why not.
    void RescaleTo(const ScaleMath::Target& target);
    // Puts the slider and the percent back to the working image's width: a
    // rescale that failed leaves them where the user moved them.
    void ShowPercentOfWorking();
    // Runs a slider rescale still waiting, before a command that builds on
    // the working image.
    void FlushSliderRescale();
    // The "Resize many" dialogs still running a batch (one closed by the
    // user may still wait for its batch beside a new one).
    std::vector<BatchDialog*> RunningBatches() const;
    // Destroys the window once no batch runs any more.
    void DestroyWhenBatchesStopped();

    // The status bar's second field: the working image's WebP and AVIF sizes.
    void ShowFormatSizes();

    PrivateTempDir m_previewDir;
    DecodingHelper m_decoder;
    // Found in the background for the working image: Start wherever it gets
    // pixels, Cancel wherever it loses them.
    FormatSizes m_sizes{[this] { ShowFormatSizes(); }};
    // Set while a slider rescale waits for the event queue to drain: a held
    // key reports a finished change per repeat, and those collapse into one.
    bool m_sliderRescalePending = false;
    // Set while an Open waits for its helper: every command but Exit is
    // off, and a command that arrives anyway does nothing.
    bool m_busy = false;
    bool m_closing = false;
    // The file the last Open decoded, as device and inode: a Save that would
    // replace it, under any name or link, asks first.
    bool m_openedKnown = false;
    dev_t m_openedDevice = 0;
    ino_t m_openedInode = 0;
    // Modeless: the window stays live while it resizes many pictures.
    wxWeakRef<BatchDialog> m_batchDialog;

    wxDECLARE_EVENT_TABLE();
};

#endif
