// Times each command of the real window, from the click to the repainted
// preview, beside the bare image work the command cannot avoid, on generated
// JPEG photos of three sizes. Prints a table; asserts nothing.
//
//   xvfb-run -a build/bench/vlqimed_bench [repetitions]

#include <wx/app.h>
#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/file.h>
#include <wx/filename.h>
#include <wx/html/htmlwin.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/slider.h>
#include <wx/stopwatch.h>
#include <wx/testing.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include <exiv2/exiv2.hpp>

#include "DecoderClient.h"
#include "UprightSrgb.h"
#include "VLQimed.h"
#include "scripted_dialog.h"

namespace
{
class BenchApp : public wxApp
{
public:
    bool OnInit() override
    {
        SetExitOnFrameDelete(false);
        return true;
    }
};

// The median of reps runs of work, in milliseconds.
double Median(int reps, const std::function<void()>& setup, const std::function<void()>& work)
{
    std::vector<double> times;
    for (int i = 0; i < reps; ++i)
    {
        setup();
        wxStopWatch clock;
        work();
        times.push_back(clock.TimeInMicro().ToDouble() / 1000.0);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Until the preview pane has repainted what the command changed.
void Repainted(VLQimed* frame)
{
    frame->htmlWindow->Update();
    wxTheApp->ProcessPendingEvents();
    frame->htmlWindow->Update();
}

void Click(wxWindow* control)
{
    wxCommandEvent click(wxEVT_BUTTON, control->GetId());
    click.SetEventObject(control);
    control->ProcessWindowEvent(click);
}

void SliderReleased(VLQimed* frame, int pos)
{
    frame->ZoomSlider->SetValue(pos);
    wxScrollEvent end(wxEVT_SCROLL_CHANGED, frame->ZoomSlider->GetId(), pos, wxHORIZONTAL);
    end.SetEventObject(frame->ZoomSlider);
    frame->ZoomSlider->ProcessWindowEvent(end);
    wxTheApp->ProcessPendingEvents(); // the rescale waits for the queue
}

class ChooseFile : public wxExpectModalBase<wxFileDialog, ChooseFile>
{
public:
    explicit ChooseFile(const wxString& path) : m_path(path) {}

protected:
    int OnInvoked(wxFileDialog* dialog) const override
    {
        dialog->SetPath(m_path);
        return wxID_OK;
    }

private:
    wxString m_path;
};

// The bare work: what any program doing the same job has to spend.
wxImage Decode(const wxString& path)
{
    wxImage image;
    image.LoadFile(path, wxBITMAP_TYPE_ANY);
    return image;
}

size_t EncodeAndDecodeJpeg(const wxImage& image)
{
    wxImage copy = image;
    copy.SetOption(wxIMAGE_OPTION_QUALITY, 90);
    wxMemoryOutputStream out;
    copy.SaveFile(out, wxBITMAP_TYPE_JPEG);
    wxMemoryInputStream in(out);
    wxImage shown(in, wxBITMAP_TYPE_JPEG);
    return out.GetLength() + size_t(shown.GetWidth());
}

wxImage Scaled(const wxImage& source, int w, int h)
{
    return source.Scale(w, h, wxIMAGE_QUALITY_HIGH);
}

// The photo as a phone held upright stores it: tagged "turn clockwise",
// with a wide-gamut profile (the pixels stay as they are: the work does not
// depend on them).
wxString TaggedCopy(const wxString& path)
{
    const wxString tagged = path.BeforeLast('.') + "-tagged.jpg";
    wxCopyFile(path, tagged);
    wxFile icc("/usr/share/color/icc/colord/ProPhotoRGB.icc");
    std::vector<Exiv2::byte> profile(icc.IsOpened() ? size_t(icc.Length()) : 0);
    if (profile.empty() || icc.Read(profile.data(), profile.size()) != ssize_t(profile.size()))
        fprintf(stderr, "vlqimed_bench: no ProPhoto profile (colord-data)\n");
    auto file = Exiv2::ImageFactory::open(std::string(tagged.fn_str()), false);
    file->readMetadata();
    file->exifData()["Exif.Image.Orientation"] = std::uint16_t(6);
    Exiv2::DataBuf buffer(profile.data(), long(profile.size()));
    file->setIccProfile(buffer, false);
    file->writeMetadata();
    return tagged;
}
} // namespace

int main(int argc, char** argv)
{
    const int reps = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    wxApp::SetInstance(new BenchApp);
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit())
    {
        fprintf(stderr, "vlqimed_bench: cannot start the toolkit (no X display?)\n");
        return 2;
    }
    delete wxLog::SetActiveTarget(new wxLogStderr);

    VLQimed* frame = new VLQimed(nullptr);
    wxFileDialog* native = frame->WxOpenFileDialog1;
    frame->WxOpenFileDialog1 = new ScriptedFileDialog(*native);
    frame->Show();
    wxTheApp->Yield();

    const wxString folder = wxFileName::CreateTempFileName("vlqimed-bench");
    wxRemoveFile(folder);
    wxFileName::Mkdir(folder, 0700);

    printf("%-10s %-22s %10s %10s %7s\n", "photo", "command", "window ms", "bare ms", "ratio");
    const wxSize photos[] = {{1000, 800}, {4000, 3000}, {6000, 4000}};
    for (const wxSize& size : photos)
    {
        wxImage photo(size.x, size.y);
        unsigned char* p = photo.GetData();
        for (int y = 0; y < size.y; ++y)
            for (int x = 0; x < size.x; ++x, p += 3)
            {
                p[0] = (x * 255) / size.x;
                p[1] = (y * 255) / size.y;
                p[2] = ((x / 7) ^ (y / 5)) & 255;
            }
        photo.SetOption(wxIMAGE_OPTION_QUALITY, 90);
        const wxString path = wxString::Format("%s/photo-%dx%d.jpg", folder, size.x, size.y);
        photo.SaveFile(path, wxBITMAP_TYPE_JPEG);
        const wxString label = wxString::Format("%dx%d", size.x, size.y);
        const wxImage source = Decode(path);

        auto open = [&] { wxTEST_DIALOG(Click(frame->ButtonOpen), ChooseFile(path)); };
        auto report = [&](const char* command, double window, double bare)
        {
            printf("%-10s %-22s %10.1f %10.1f %7.2f\n", (const char*)label.utf8_str(), command,
                   window, bare, window / bare);
        };

        // What isolating the decoder costs: the helper's whole round trip
        // (start, decode, the preview copy, the pixels handed back) beside a
        // decode in this process.
        const wxString copyBase = folder + "/copy";
        report("Helper decode",
               Median(
                   reps, [] {},
                   [&]
                   {
                       wxImage image;
                       wxString copy;
                       DecodeInHelper(path, copyBase, image, copy);
                   }),
               Median(
                   reps, [] {}, [&] { Decode(path); }));

        report("Open",
               Median(
                   reps, [] {},
                   [&]
                   {
                       open();
                       Repainted(frame);
                   }),
               Median(
                   reps, [] {}, [&] { Decode(path); }));

        // A portrait with a profile: Open through the window, and the
        // turning and conversion alone (in "window"), each beside the
        // decodes of the same runs, so that other work on the machine
        // weighs on both alike.
        const wxString tagged = TaggedCopy(path);
        std::vector<double> decodes;
        auto timedDecode = [&](const wxString& file)
        {
            wxStopWatch clock;
            wxImage image = Decode(file);
            decodes.push_back(clock.TimeInMicro().ToDouble() / 1000.0);
            return image;
        };
        auto medianDecode = [&]
        {
            std::sort(decodes.begin(), decodes.end());
            const double median = decodes[decodes.size() / 2];
            decodes.clear();
            return median;
        };
        const double openTagged = Median(
            reps, [&] { timedDecode(path); },
            [&]
            {
                wxTEST_DIALOG(Click(frame->ButtonOpen), ChooseFile(tagged));
                Repainted(frame);
            });
        report("Open, profile+rotation", openTagged, medianDecode());
        wxImage decoded;
        const double fixes = Median(
            reps, [&] { decoded = timedDecode(tagged); },
            [&] { UprightSrgb::Apply(tagged, decoded); });
        report("Upright+sRGB alone", fixes, medianDecode());

        const int webH = int((long long)size.y * 500 / size.x);
        report("Web size",
               Median(reps, open,
                      [&]
                      {
                          Click(frame->Scale);
                          Repainted(frame);
                      }),
               Median(
                   reps, [] {}, [&] { EncodeAndDecodeJpeg(Scaled(source, 500, webH)); }));

        // Zoom In from the opened size until the limit stops it.
        double window = 0, bare = 0;
        {
            open();
            int w = size.x, h = size.y;
            while (w < 4000 && h < 4000)
            {
                w = w * 3 / 2;
                h = h * 3 / 2;
                wxStopWatch clock;
                Click(frame->ZoomIn);
                Repainted(frame);
                window += clock.TimeInMicro().ToDouble() / 1000.0;
                wxStopWatch bareClock;
                EncodeAndDecodeJpeg(Scaled(source, w, h));
                bare += bareClock.TimeInMicro().ToDouble() / 1000.0;
            }
        }
        if (bare > 0)
            report("Zoom In (all)", window, bare);
        else
            printf("%-10s %-22s %10s\n", (const char*)label.utf8_str(), "Zoom In", "at limit");

        report("Zoom Out",
               Median(reps, open,
                      [&]
                      {
                          Click(frame->WxBitmapButton1);
                          Repainted(frame);
                      }),
               Median(
                   reps, [] {},
                   [&] { EncodeAndDecodeJpeg(Scaled(source, size.x * 2 / 3, size.y * 2 / 3)); }));

        report(
            "Slider 50 %",
            Median(reps, open,
                   [&]
                   {
                       SliderReleased(frame, 50);
                       Repainted(frame);
                   }),
            Median(
                reps, [] {}, [&] { EncodeAndDecodeJpeg(Scaled(source, size.x / 2, size.y / 2)); }));
    }

    wxFileName::Rmdir(folder, wxPATH_RMDIR_RECURSIVE);
    delete frame->WxOpenFileDialog1;
    frame->Close(true);
    wxTheApp->ProcessPendingEvents();
    wxEntryCleanup();
    return 0;
}
