// Times each command of the real window, from the click to the repainted
// preview, beside the bare image work the command cannot avoid, on generated
// JPEG photos of three sizes; then the batch on camera photos beside other
// resizers. Prints tables; asserts nothing.
//
//   xvfb-run -a build/vlqimed_bench [repetitions [batch]]   (batch: that part only)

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
#include <wx/utils.h>
#include <wx/testing.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>
#include <unistd.h>

#include <exiv2/exiv2.hpp>

#include "decode/DecoderClient.h"
#include "encode/FormatSizes.h"
#include "batch_comparison.h"
#include "scale/PixelMemory.h"
#include "scale/ScaleEngine.h"
#include "helper/UprightSrgb.h"
#include "VLQimed.h"
#include "window/PreviewPane.h"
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

// The middle one of some times.
double MedianOf(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Adds to times how long work took, in milliseconds.
void Timed(const std::function<void()>& work, std::vector<double>& times)
{
    wxStopWatch clock;
    work();
    times.push_back(clock.TimeInMicro().ToDouble() / 1000.0);
}

// The median of reps runs of work.
double Median(int reps, const std::function<void()>& setup, const std::function<void()>& work)
{
    std::vector<double> times;
    for (int i = 0; i < reps; ++i)
    {
        setup();
        Timed(work, times);
    }
    return MedianOf(times);
}

// The medians of reps runs of a command in the window and of its bare work.
// The two alternate, and take turns at going first, so that other work on
// the machine, and whatever one leaves behind for the other, weigh on both
// alike.
std::pair<double, double> Paired(int reps, const std::function<void()>& setup,
                                 const std::function<void()>& window,
                                 const std::function<void()>& bare)
{
    std::vector<double> windowTimes, bareTimes;
    for (int i = 0; i < reps; ++i)
    {
        setup();
        if (i % 2 == 0)
        {
            Timed(window, windowTimes);
            Timed(bare, bareTimes);
        }
        else
        {
            Timed(bare, bareTimes);
            Timed(window, windowTimes);
        }
    }
    return {MedianOf(windowTimes), MedianOf(bareTimes)};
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

// The user's pick in the open dialog, after the moment a person takes to
// find a file; the clock of an Open starts at that click.
class ChooseFile : public wxExpectModalBase<wxFileDialog, ChooseFile>
{
public:
    ChooseFile(const wxString& path, wxStopWatch* clicked) : m_path(path), m_clicked(clicked) {}

protected:
    int OnInvoked(wxFileDialog* dialog) const override
    {
        wxMilliSleep(500);
        dialog->SetPath(m_path);
        if (m_clicked)
            m_clicked->Start();
        return wxID_OK;
    }

private:
    wxString m_path;
    wxStopWatch* m_clicked;
};

// The bare work: what any program doing the same job has to spend.
// The whole file, as the helper maps it.
std::string ReadBytes(const wxString& path)
{
    std::ifstream in(path.fn_str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

wxImage Decode(const wxString& path)
{
    wxImage image;
    image.LoadFile(path, wxBITMAP_TYPE_ANY);
    return image;
}

// The size of the preview pane's view: what of a picture reaches the screen.
wxSize paneView(337, 297);

// Stores the image as a JPEG of quality 90, decodes it again and turns the
// part the pane has in view into screen pixels.
// Takes the image by value: the rescale's result, which nothing else shares,
// so setting the quality copies no pixels, as in the window.
size_t EncodeAndDecodeJpeg(wxImage copy)
{
    copy.SetOption(wxIMAGE_OPTION_QUALITY, 90);
    wxMemoryOutputStream out;
    copy.SaveFile(out, wxBITMAP_TYPE_JPEG);
    wxMemoryInputStream in(out);
    wxImage shown(in, wxBITMAP_TYPE_JPEG);
    const wxRect inView(0, 0, std::min(shown.GetWidth(), paneView.x),
                        std::min(shown.GetHeight(), paneView.y));
    const wxBitmap screen(shown.GetSubImage(inView));
    return out.GetLength() + size_t(screen.GetWidth());
}

wxImage InPixelMemory(const wxImage& image)
{
    const size_t bytes = size_t(image.GetWidth()) * image.GetHeight() * 3;
    unsigned char* pixels = AllocatePixels(bytes);
    std::memcpy(pixels, image.GetData(), bytes);
    wxImage copy;
    copy.SetData(pixels, image.GetWidth(), image.GetHeight());
    return copy;
}

// The rescale itself, by the program's own engine: the bare work of a
// command is what any program with this engine would spend, so the ratio
// shows what the window adds.
wxImage Scaled(const wxImage& source, int w, int h)
{
    return ScaleEngine::Scale(source, w, h);
}

wxImage ToolkitScaled(const wxImage& source, int w, int h)
{
    return source.Scale(w, h, wxIMAGE_QUALITY_HIGH);
}

// The same four Zoom In jobs done by the fast peer's command-line tool, each
// from a JPEG to a JPEG of quality 90 that is then decoded again, start-up
// included; 0 where the tool is not installed.
double PeerZoomIns(const wxString& folder, const wxString& photo, int width, int height)
{
    // The tool's own output is no figure of ours.
    wxArrayString said;
    auto run = [&said](const wxString& command) { return wxExecute(command, said, said) == 0; };
    if (!run("sh -c 'command -v vips'"))
        return 0;
    wxStopWatch clock;
    int w = width, h = height;
    while (w < 4000 && h < 4000)
    {
        w = w * 3 / 2;
        h = h * 3 / 2;
        const wxString out = folder + "/peer.jpg";
        const wxString resize =
            wxString::Format("vips resize %s %s[Q=90] %.6f --vscale %.6f --kernel cubic", photo,
                             out, double(w) / width, double(h) / height);
        if (!run(resize) || !run("vips avg " + out))
            return 0;
    }
    return clock.TimeInMicro().ToDouble() / 1000.0;
}

// The peer's command-line tool on one scale job, from and to its own
// uncompressed format (mapped, not decoded), start-up included; the median of
// reps runs, or 0 where the tool is not installed.
double PeerScale(const wxString& folder, const wxImage& photo, int width, int height, int reps)
{
    wxArrayString said;
    auto run = [&said](const wxString& command) { return wxExecute(command, said, said) == 0; };
    const wxString ppm = folder + "/peer-in.ppm", in = folder + "/peer-in.v";
    if (!run("sh -c 'command -v vips'") || !photo.SaveFile(ppm, wxBITMAP_TYPE_PNM) ||
        !run("vips copy " + ppm + " " + in))
        return 0;
    const wxString resize = wxString::Format(
        "vips resize %s %s/peer-out.v %.6f --vscale %.6f --kernel cubic", in, folder,
        double(width) / photo.GetWidth(), double(height) / photo.GetHeight());
    bool ok = true;
    const double time = Median(
        reps, [] {}, [&] { ok = ok && run(resize); });
    return ok ? time : 0;
}

// A photo-like picture for the scale engine's rows: smooth shading, shapes
// with hard edges, and sensor noise, the same on every run.
wxImage PhotoLike(int w, int h)
{
    wxImage image(w, h, false);
    std::uint32_t noise = 12345;
    unsigned char* p = image.GetData();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x, p += 3)
        {
            const double u = double(x) / w, v = double(y) / h;
            int c[3] = {int(128 + 90 * std::sin(6.0 * u + 2.0 * v)),
                        int(120 + 80 * std::cos(4.0 * v - 3.0 * u)), int(60 + 150 * u * v)};
            if ((u - 0.3) * (u - 0.3) + (v - 0.6) * (v - 0.6) < 0.04)
                c[0] = 230, c[1] = 40, c[2] = 30; // a disc
            if (u > 0.6 && u < 0.85 && v > 0.1 && v < 0.4)
                c[0] = 20, c[1] = 60, c[2] = 200; // a block
            for (int& k : c)
            {
                noise = noise * 1664525u + 1013904223u;
                k = std::min(255, std::max(0, k + int(noise >> 28) - 8));
            }
            p[0] = (unsigned char)c[0];
            p[1] = (unsigned char)c[1];
            p[2] = (unsigned char)c[2];
        }
    return image;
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

// The WebP and AVIF sizes, found in the background after each rescale,
// must never be felt: a Zoom Out of a 4000 x 3000 photo timed while the AVIF
// of the result before it is being encoded (the heaviest work, which cannot
// stop: the click comes once that result's WebP size is known), with the
// sizes on and off by turns (on, off, off, on: whatever the machine does
// weighs on both). An "off" run begins once no encoder of an earlier run is
// left.
void CompareSizesOnOff(VLQimed* frame, const wxString& photo, int reps)
{
    std::vector<double> on, off, paintOn, paintOff;
    int overlapped = 0;
    for (int i = 0; i < 2 * reps; ++i)
    {
        const bool sizesOn = i % 4 == 0 || i % 4 == 3;
        FormatSizes::SetEnabled(sizesOn);
        wxTEST_DIALOG(Click(frame->ButtonOpen), ChooseFile(photo, nullptr));
        while (!sizesOn && FormatSizes::EncodersAlive() > 0)
        {
            wxTheApp->Yield(true);
            wxMilliSleep(20);
        }
        Click(frame->WxBitmapButton1);
        Repainted(frame);
        // A person's look at the result, for as long as its WebP takes.
        wxStopWatch looking;
        while (looking.Time() < 200 ||
               (sizesOn && frame->Sizes().Webp().state == FormatSize::Unknown))
        {
            wxTheApp->Yield(true);
            wxMilliSleep(5);
        }
        if (sizesOn && frame->Sizes().Avif().state == FormatSize::Unknown)
            ++overlapped;
        // The repaint apart too: the new picture's work begins before it.
        wxStopWatch paint;
        Timed(
            [&]
            {
                Click(frame->WxBitmapButton1);
                paint.Start();
                Repainted(frame);
            },
            sizesOn ? on : off);
        (sizesOn ? paintOn : paintOff).push_back(paint.TimeInMicro().ToDouble() / 1000.0);
    }
    FormatSizes::SetEnabled(true);
    printf("%-10s %-22s %10s %10s %7s\n", "photo", "command", "sizes on", "sizes off", "ratio");
    printf("%-10s %-22s %10.1f %10.1f %7.2f\n", "4000x3000", "Zoom Out", MedianOf(on),
           MedianOf(off), MedianOf(on) / MedianOf(off));
    printf("%-10s %-22s %10.1f %10.1f %7.2f\n", "", "  of which the repaint", MedianOf(paintOn),
           MedianOf(paintOff), MedianOf(paintOn) / MedianOf(paintOff));
    printf("(%d of %d \"on\" runs timed while the AVIF before was being encoded)\n", overlapped,
           int(on.size()));
}

int main(int argc, char** argv)
{
    // A desktop session keeps the preview files in memory, in its runtime
    // folder; a session without one (a CI runner) gets one on tmpfs here,
    // or the bench would time the disk.
    std::string runtime;
    const char* session = std::getenv("XDG_RUNTIME_DIR");
    if (!session || !*session)
    {
        char made[] = "/dev/shm/vlqimed-bench-XXXXXX";
        if (::mkdtemp(made))
        {
            runtime = made;
            ::setenv("XDG_RUNTIME_DIR", made, 1);
        }
    }
    const int reps = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    wxApp::SetInstance(new BenchApp);
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit())
    {
        fprintf(stderr, "vlqimed_bench: cannot start the toolkit (no X display?)\n");
        if (!runtime.empty())
            ::rmdir(runtime.c_str());
        return 2;
    }
    delete wxLog::SetActiveTarget(new wxLogStderr);
    const bool batchOnly = argc > 2 && std::strcmp(argv[2], "batch") == 0;
    const int batchPhotos = 8;
    if (batchOnly)
    {
        wxInitAllImageHandlers(); // the window does this otherwise
        const wxString folder = wxFileName::CreateTempFileName("vlqimed-bench");
        wxRemoveFile(folder);
        wxFileName::Mkdir(folder, 0700);
        CompareBatch(folder, batchPhotos, reps);
        wxFileName::Rmdir(folder, wxPATH_RMDIR_RECURSIVE);
        wxEntryCleanup();
        if (!runtime.empty())
            ::rmdir(runtime.c_str());
        return 0;
    }

    VLQimed* frame = new VLQimed(nullptr);
    wxFileDialog* native = frame->WxOpenFileDialog1;
    frame->WxOpenFileDialog1 = new ScriptedFileDialog(*native);
    wxFileDialog* nativeSave = frame->WxSaveFileDialog1;
    frame->WxSaveFileDialog1 = new ScriptedFileDialog(*nativeSave);
    frame->Show();
    wxTheApp->Yield();
    paneView = frame->htmlWindow->GetClientSize();

    const wxString folder = wxFileName::CreateTempFileName("vlqimed-bench");
    wxRemoveFile(folder);
    wxFileName::Mkdir(folder, 0700);

    auto finish = [&]
    {
        wxFileName::Rmdir(folder, wxPATH_RMDIR_RECURSIVE);
        delete frame->WxOpenFileDialog1;
        delete frame->WxSaveFileDialog1;
        frame->Close(true);
        wxTheApp->ProcessPendingEvents();
        wxEntryCleanup();
        if (!runtime.empty()) // with what the desktop's libraries left in it
        {
            std::error_code ignored;
            std::filesystem::remove_all(runtime, ignored);
        }
        // An AVIF encode set aside may still run: as the program does, the
        // process ends without the libraries' static destructors.
        if (FormatSizes::EncodersAlive() > 0)
        {
            std::fflush(nullptr);
            std::_Exit(0);
        }
        return 0;
    };

    // "sizes": that comparison alone.
    if (argc > 2 && std::strcmp(argv[2], "sizes") == 0)
    {
        wxImage photo = PhotoLike(4000, 3000);
        photo.SetOption(wxIMAGE_OPTION_QUALITY, 90);
        const wxString path = folder + "/photo-4000x3000.jpg";
        photo.SaveFile(path, wxBITMAP_TYPE_JPEG);
        CompareSizesOnOff(frame, path, reps);
        return finish();
    }

    printf("%-10s %-22s %10s %10s %7s\n", "photo", "command", "window ms", "bare ms", "ratio");
    const wxSize photos[] = {{1000, 800}, {4000, 3000}, {6000, 4000}};
    for (const wxSize& size : photos)
    {
        wxImage photo = PhotoLike(size.x, size.y);
        photo.SetOption(wxIMAGE_OPTION_QUALITY, 90);
        const wxString path = wxString::Format("%s/photo-%dx%d.jpg", folder, size.x, size.y);
        photo.SaveFile(path, wxBITMAP_TYPE_JPEG);
        const wxString label = wxString::Format("%dx%d", size.x, size.y);
        // In the same kind of memory as the window's working image.
        const wxImage source = InPixelMemory(Decode(path));

        wxStopWatch clicked;
        auto open = [&] { wxTEST_DIALOG(Click(frame->ButtonOpen), ChooseFile(path, &clicked)); };
        // The photo opened and on screen, and the moment a person takes to
        // look at it before the next click.
        auto openedAndSeen = [&]
        {
            open();
            Repainted(frame);
            // The window idles meanwhile, as it does between a person's clicks.
            wxStopWatch looking;
            while (looking.Time() < 200)
            {
                wxTheApp->Yield(true);
                wxMilliSleep(5);
            }
        };
        auto report = [&](const char* command, double window, double bare)
        {
            printf("%-10s %-22s %10.1f %10.1f %7.2f\n", (const char*)label.utf8_str(), command,
                   window, bare, window / bare);
        };
        auto reportPair = [&](const char* command, std::pair<double, double> times)
        { report(command, times.first, times.second); };

        // What isolating the decoder costs: the helper's whole round trip
        // (start, decode, the pixels handed back) beside a
        // decode in this process.
        report("Helper decode",
               Median(
                   reps, [] {},
                   [&]
                   {
                       wxImage image;
                       Animation frames;
                       DecodeInHelper(path, image, frames);
                   }),
               Median(
                   reps, [] {}, [&] { Decode(path); }));

        // Open, from the click on the dialog's Open to the repainted
        // picture, beside a decode in this process; the two alternate, so
        // that other work on the machine weighs on both alike.
        std::vector<double> decodes;
        auto timedDecode = [&](const wxString& file)
        {
            wxStopWatch clock;
            wxImage image = Decode(file);
            decodes.push_back(clock.TimeInMicro().ToDouble() / 1000.0);
            return image;
        };
        auto median = [](std::vector<double>& times)
        {
            const double m = MedianOf(times);
            times.clear();
            return m;
        };
        auto openRow = [&](const char* command, const wxString& file)
        {
            std::vector<double> opens;
            for (int i = 0; i < reps; ++i)
            {
                timedDecode(path);
                wxTEST_DIALOG(Click(frame->ButtonOpen), ChooseFile(file, &clicked));
                Repainted(frame);
                opens.push_back(clicked.TimeInMicro().ToDouble() / 1000.0);
            }
            const double window = median(opens);
            report(command, window, median(decodes));
        };
        openRow("Open", path);
        // A portrait with a profile, as a phone stores it.
        const wxString tagged = TaggedCopy(path);
        openRow("Open, profile+rotation", tagged);
        wxImage decoded;
        const std::string taggedBytes = ReadBytes(tagged);
        const double fixes = Median(
            reps, [&] { decoded = timedDecode(tagged); },
            [&]
            {
                UprightSrgb::Apply(reinterpret_cast<const unsigned char*>(taggedBytes.data()),
                                   taggedBytes.size(), tagged, decoded);
            });
        report("Upright+sRGB alone", fixes, median(decodes));

        const int webH = int((long long)size.y * 500 / size.x);
        reportPair("Web size", Paired(
                                   reps, openedAndSeen,
                                   [&]
                                   {
                                       Click(frame->Scale);
                                       Repainted(frame);
                                   },
                                   [&] { EncodeAndDecodeJpeg(Scaled(source, 500, webH)); }));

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
        {
            report("Zoom In (all)", window, bare);
            // Against the peer: the window's four zooms, click to repainted
            // preview, beside the peer's four jobs.
            if (const double peer = PeerZoomIns(folder, path, size.x, size.y))
                report("Zoom In vs vips", window, peer);
        }
        else
            printf("%-10s %-22s %10s\n", (const char*)label.utf8_str(), "Zoom In", "at limit");

        reportPair("Zoom Out",
                   Paired(
                       reps, openedAndSeen,
                       [&]
                       {
                           Click(frame->WxBitmapButton1);
                           Repainted(frame);
                       },
                       [&]
                       { EncodeAndDecodeJpeg(Scaled(source, size.x * 2 / 3, size.y * 2 / 3)); }));

        reportPair("Slider 50 %",
                   Paired(
                       reps, openedAndSeen,
                       [&]
                       {
                           SliderReleased(frame, 50);
                           Repainted(frame);
                       },
                       [&] { EncodeAndDecodeJpeg(Scaled(source, size.x / 2, size.y / 2)); }));
    }

    CompareSizesOnOff(frame, folder + "/photo-4000x3000.jpg", reps);

    // A phone's photo: a HEIC of 4032 x 3024 made by heif-enc from
    // photo-like pixels, opened in the window (click to repainted picture)
    // beside the peer's command-line tool copying it into its own
    // uncompressed format, start-up included: both decode through libheif.
    // Nothing where a tool is missing.
    {
        wxArrayString said;
        auto run = [&said](const wxString& command) { return wxExecute(command, said, said) == 0; };
        const wxString png = folder + "/phone.png", heic = folder + "/phone.heic";
        if (PhotoLike(4032, 3024).SaveFile(png, wxBITMAP_TYPE_PNG) &&
            run("heif-enc -q 90 " + png + " -o " + heic) && run("sh -c 'command -v vips'"))
        {
            // The two alternate, so that other work on the machine weighs
            // on both alike.
            wxStopWatch clicked;
            std::vector<double> opens, copies;
            bool copied = true;
            for (int i = 0; i < reps; ++i)
            {
                wxTEST_DIALOG(Click(frame->ButtonOpen), ChooseFile(heic, &clicked));
                Repainted(frame);
                opens.push_back(clicked.TimeInMicro().ToDouble() / 1000.0);
                wxStopWatch copy;
                copied = copied && run("vips copy " + heic + " " + folder + "/phone.v");
                copies.push_back(copy.TimeInMicro().ToDouble() / 1000.0);
            }
            const double window = MedianOf(opens), peer = MedianOf(copies);
            if (copied)
                printf("%-10s %-22s %10.1f %10.1f %7.2f\n", "4032x3024", "Open HEIC", window, peer,
                       window / peer);
        }
    }

    // The program's scale engine ("window" column) beside the toolkit's
    // high-quality Scale ("bare") on the same job: the ratio is the speed-up
    // inverted.
    const struct
    {
        int fromWidth, fromHeight, toWidth, toHeight;
        const char* command;
    } scaleJobs[] = {{1000, 800, 5062, 4050, "Scale up x5"},
                     {6000, 4000, 500, 333, "Scale to 500"}};
    for (const auto& job : scaleJobs)
    {
        const wxImage photo = PhotoLike(job.fromWidth, job.fromHeight);
        const double engine = Median(
            reps, [] {}, [&] { ScaleEngine::Scale(photo, job.toWidth, job.toHeight); });
        const double toolkit = Median(
            reps, [] {}, [&] { ToolkitScaled(photo, job.toWidth, job.toHeight); });
        const wxString label = wxString::Format("%dx%d", job.fromWidth, job.fromHeight);
        printf("%-10s %-22s %10.1f %10.1f %7.2f\n", (const char*)label.utf8_str(), job.command,
               engine, toolkit, engine / toolkit);
        // The peer on the same job, from and to its own uncompressed format,
        // start-up included.
        const double peer = PeerScale(folder, photo, job.toWidth, job.toHeight, reps);
        if (peer > 0)
            printf("%-10s %-22s %10.1f %10.1f %7.2f\n", (const char*)label.utf8_str(),
                   (wxString(job.command) + " vs vips").utf8_str().data(), engine, peer,
                   engine / peer);
    }

    // A phone's photo saved in the web's formats, from the click on the
    // dialog's Save to the file on disk, beside the peer's command-line
    // encoder at matching settings on the same pixels, from its own
    // uncompressed format, start-up included.
    {
        const wxString label = "4032x3024";
        wxImage photo = PhotoLike(4032, 3024);
        photo.SetOption(wxIMAGE_OPTION_QUALITY, 90);
        const wxString path = folder + "/phone.jpg";
        photo.SaveFile(path, wxBITMAP_TYPE_JPEG);
        wxTEST_DIALOG(Click(frame->ButtonOpen), ChooseFile(path, nullptr));
        Repainted(frame);
        const wxString ppm = folder + "/peer-in.ppm", v = folder + "/peer-in.v";
        wxArrayString said;
        auto run = [&said](const wxString& command) { return wxExecute(command, said, said) == 0; };
        const bool peerReady = mytempimage.SaveFile(ppm, wxBITMAP_TYPE_PNM) &&
                               run("sh -c 'command -v cwebp && command -v vips'") &&
                               run("vips copy " + ppm + " " + v);
        const struct
        {
            const char* command;
            const char* extension;
            wxString peer;
        } saves[] = {
            {"Save WebP", "webp", "cwebp -quiet -mt -q 90 " + ppm + " -o " + folder + "/peer.webp"},
            // Effort 2 is the AV1 encoder's speed 7, as the window's.
            {"Save AVIF", "avif",
             "vips heifsave " + v + " " + folder +
                 "/peer.avif --Q 90 --compression av1 --effort 2 --subsample-mode on "
                 "--bitdepth 8 --strip"},
        };
        for (const auto& save : saves)
        {
            const wxString target = folder + "/saved." + save.extension;
            wxStopWatch clicked;
            std::vector<double> windowTimes, peerTimes;
            bool ok = peerReady;
            for (int i = 0; i < reps; ++i)
            {
                wxTEST_DIALOG(Click(frame->ButtonSave), ChooseFile(target, &clicked));
                windowTimes.push_back(clicked.TimeInMicro().ToDouble() / 1000.0);
                Timed([&] { ok = ok && run(save.peer); }, peerTimes);
            }
            const double window = MedianOf(windowTimes), peer = MedianOf(peerTimes);
            // The files' sizes too: settings that match make files alike.
            auto kb = [](const wxString& file)
            { return (long long)(wxFileName::GetSize(file).GetValue() / 1024); };
            printf("%-10s %-22s %10.1f %10.1f %7.2f   %lld KB, peer %lld KB\n",
                   (const char*)label.utf8_str(), save.command, window, ok ? peer : 0.0,
                   ok ? window / peer : 0.0, kb(target), kb(folder + "/peer." + save.extension));
        }
    }

    CompareBatch(folder, batchPhotos, reps);

    return finish();
}
