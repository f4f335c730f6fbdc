// The program as a script runs it: arguments in; files, standard error and
// the exit status out, with no display at all.

#include "test_support.h"

#include <wx/dir.h>
#include <wx/filename.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "decode/DecoderClient.h"
#include "encode/Flatten.h"
#include "text/Messages.h"
#include "encode/SafeSave.h"
#include "scale/ScaleEngine.h"
#include "batch/ResizeOne.h"
#include "heif_files.h"
#include "photo_files.h"
#include "untrusted_files.h"

// POSIX leaves this declaration to the program that uses it. ProgramWithBytes builds the child's
// environment from it.
extern char** environ;

namespace
{
// What one run of the program leaves behind. The defaults stand until the run proves otherwise, so
// a test can tell "did not happen" from a real value.
struct Ran
{
    // A run killed by a signal, or by the helper's own time limit, keeps the -1. A program that
    // could not be started at all shows as 127.
    int status = -1; // the exit status; -1 when it did not exit by itself
    std::string out, err;
    // From just before the fork until the end is noticed, so it includes starting the program and
    // up to one pause of 5 ms between two looks.
    double seconds = 0;
    double afterTerm = -1; // from SIGTERM to the end; -1 when none was sent
};

// How one run differs from a plain one. As it stands it means no display, no limit on file sizes,
// standard error to a file and no signal sent.
struct Launch
{
    const char* display = nullptr; // none: no DISPLAY at all
    // At RLIM_INFINITY neither the limit nor SIGXFSZ is touched in the child, so the next field
    // counts only together with a finite limit.
    rlim_t fileSizeLimit = RLIM_INFINITY;
    // As a shell leaves it: a write past the limit then kills by default.
    bool fileSizeSignalIgnored = true;
    // A descriptor given here stays the caller's: the helper neither closes it nor reads it back,
    // and Ran::err stays empty.
    int stderrFd = -1; // a terminal, say; a file otherwise
    // This signal once the output folder holds anything: the program is at
    // work by then, whatever the machine's load.
    int signalOnceWriting = 0;
    // An ignored signal stays ignored across exec, which is how the program can find out that it
    // was started this way.
    bool hangupIgnored = false; // as nohup starts it
};

// Whether the program writes in folder: anything there, or an unnamed file
// of that folder held open by it.
bool WritingIn(pid_t pid, const wxString& folder)
{
    // Any entry is enough, even one left by an earlier run, so a test that waits for this has to
    // start with an empty folder.
    if (!Entries(folder).empty())
        return true;
    // Linux shows a file opened without a name as its folder, a slash, "#" and a number. For
    // /tmp/x/out the prefix is "/tmp/x/out/#", which matches "/tmp/x/out/#1234 (deleted)".
    const std::string unnamed = std::string(folder.fn_str()) + "/#";
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    bool found = false;
    // If the process's descriptors cannot be listed the answer is just no, and the waiting loop
    // asks again on its next round.
    if (DIR* dir = ::opendir(fds.c_str()))
    {
        while (const dirent* entry = ::readdir(dir))
        {
            // readlink adds no terminating zero, so the text is built from the returned length. It
            // fails with -1 on "." and "..", which are folders and not links, and the test on n
            // passes over them.
            char target[4096];
            const ssize_t n =
                ::readlink((fds + "/" + entry->d_name).c_str(), target, sizeof target - 1);
            found =
                found ||
                (n > 0 && std::string(target, size_t(n)).compare(0, unnamed.size(), unnamed) == 0);
        }
        ::closedir(dir);
    }
    return found;
}

// Runs the built program as a child process against a fresh output folder. Inputs and the captured
// output lie beside that folder, not in it, so a listing of it shows just what the program made
// there.
class BatchProgram : public ScratchFolderTest
{
protected:
    void SetUp() override
    {
        // The base goes first because the output folder is made inside the scratch folder.
        ScratchFolderTest::SetUp();
        out = In("out");
        ASSERT_TRUE(wxFileName::Mkdir(out, 0700));
    }

    // Runs the built program with args; "DIR" stands for the output folder.
    Ran Program(const std::vector<wxString>& args, const Launch& launch = Launch())
    {
        std::vector<std::string> bytes;
        // Each argument is taken by value, since Replace changes it. The replacement works inside
        // an argument as well: "DIR/none" becomes a path below the output folder.
        for (wxString a : args)
        {
            a.Replace("DIR", out);
            bytes.push_back(std::string(a.fn_str()));
        }
        // One function does the running, so both forms get the same environment, signals and time
        // limit.
        return ProgramWithBytes(bytes, launch);
    }

    // The same with the arguments as bytes: names in no encoding at all.
    Ran ProgramWithBytes(const std::vector<std::string>& args, const Launch& launch = Launch())
    {
        // Owns the bytes that argv points into. The macro gives the program's path, which is also
        // its first argument.
        std::vector<std::string> words = {VLQIMED_PROGRAM};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        // Pointers are taken once the vector is complete. Adding a word afterwards could move the
        // strings and leave argv pointing at freed memory. The same holds for env and envp below.
        for (std::string& w : words)
            argv.push_back(&w[0]);
        // execve finds the end of each list by a null pointer.
        argv.push_back(nullptr);
        std::vector<std::string> env;
        // Both variables are dropped, or the display of whoever runs the tests would reach the
        // program. The lengths 8 and 16 include the "=", so a variable whose name merely begins
        // with DISPLAY is kept.
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "DISPLAY=", 8) != 0 &&
                std::strncmp(*e, "WAYLAND_DISPLAY=", 16) != 0)
                env.push_back(*e);
        // Added after the filter, so it is the one DISPLAY the program sees.
        if (launch.display)
            env.push_back(std::string("DISPLAY=") + launch.display);
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(&e[0]);
        envp.push_back(nullptr);
        const std::string outFile = std::string(In("stdout.txt").fn_str());
        const std::string errFile = std::string(In("stderr.txt").fn_str());
        // Truncated, because a test may run the program several times and must not read an earlier
        // run's words. The close-on-exec flag goes for this descriptor but not for the copy that
        // dup2 makes, so the program holds just the standard one.
        const int outFd = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int errFd =
            launch.stderrFd >= 0
                ? launch.stderrFd
                : ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        Ran ran;
        const auto started = std::chrono::steady_clock::now();
        // Everything that allocates memory is done before this point. After a fork the child may
        // use only a few calls until exec, and building strings or vectors is not among them.
        const pid_t pid = ::fork();
        if (pid == 0)
        {
            // Only what is safe between fork and exec.
            ::dup2(outFd, STDOUT_FILENO);
            ::dup2(errFd, STDERR_FILENO);
            // What a shell hands its commands, whatever this test ignores.
            ::signal(SIGPIPE, SIG_DFL);
            ::signal(SIGHUP, launch.hangupIgnored ? SIG_IGN : SIG_DFL);
            // Set in the child alone, so the test's own files are not limited.
            if (launch.fileSizeLimit != RLIM_INFINITY)
            {
                // Soft and hard limit are the same, so a program without privileges cannot raise
                // it again.
                rlimit limit = {launch.fileSizeLimit, launch.fileSizeLimit};
                ::setrlimit(RLIMIT_FSIZE, &limit);
                ::signal(SIGXFSZ, launch.fileSizeSignalIgnored ? SIG_IGN : SIG_DFL);
            }
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(outFd);
        if (launch.stderrFd < 0)
            ::close(errFd);
        int status = 0;
        bool terminated = false;
        auto termSent = started;
        // The child is polled instead of waited for, because the same loop has to watch the output
        // folder for the moment of the signal and also keep the time limit.
        for (;;)
        {
            // Asked before anything is sent: once the child has been collected its number may
            // belong to another process, and the loop is left before a kill could reach it.
            const pid_t done = ::waitpid(pid, &status, WNOHANG);
            if (done == pid)
                break;
            const auto waited = std::chrono::steady_clock::now() - started;
            // The signal goes out once. With no signal asked for, the folder is not even looked
            // at.
            if (!terminated && launch.signalOnceWriting && WritingIn(pid, out))
            {
                ::kill(pid, launch.signalOnceWriting);
                // Set for whichever signal was sent, so afterTerm is measured for SIGHUP and
                // SIGKILL as well.
                terminated = true;
                termSent = std::chrono::steady_clock::now();
            }
            // A hung program fails its test after two minutes instead of stopping the whole suite.
            // It is killed and then collected, so that no dead process stays behind, and its
            // status remains -1.
            if (waited > std::chrono::seconds(120))
            {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                ADD_FAILURE() << "the program did not end";
                break;
            }
            ::usleep(5000);
        }
        const auto ended = std::chrono::steady_clock::now();
        ran.seconds = std::chrono::duration<double>(ended - started).count();
        // Without a signal there is no moment to measure from, and -1 tells a test that the
        // program ended before it began to write.
        if (terminated)
            ran.afterTerm = std::chrono::duration<double>(ended - termSent).count();
        // Death by a signal has no exit status, so -1 is left in place.
        if (WIFEXITED(status))
            ran.status = WEXITSTATUS(status);
        // Read after the program has ended, when its output is complete.
        ran.out = ReadAll(In("stdout.txt"));
        // With the caller's own descriptor nothing was written to this file in this run, and one
        // left from an earlier run would be mistaken for this run's messages.
        if (launch.stderrFd < 0)
            ran.err = ReadAll(In("stderr.txt"));
        return ran;
    }

    // The folder "DIR" stands for. It is a sibling of the inputs made with In.
    wxString out;
};

// The picture as the window's Open and rescale make it: the same helper,
// the same size rule, the same engine.
wxImage AsTheWindowMakesIt(const wxString& input, const Batch::Size& size)
{
    // Follows the path of the window step by step without the program's main: decode, work out the
    // target, scale. Each failure returns an invalid image, which the comparing test catches with
    // IsOk before it looks at pixels.
    wxImage decoded;
    Animation frames;
    if (!DecodeInHelper(input, decoded, frames))
        return wxImage();
    const ScaleMath::Target target =
        Batch::TargetFor(size, decoded.GetWidth(), decoded.GetHeight());
    if (target.kind != ScaleMath::Target::Pixels)
        return wxImage();
    // A picture already at its target is handed on without resampling. Copy gives it pixels of its
    // own, since plain wxImage assignment shares them.
    if (target.width == decoded.GetWidth() && target.height == decoded.GetHeight())
        return decoded.Copy();
    return ScaleEngine::Scale(decoded, target.width, target.height);
}

// A written result read back by a decoder other than the program's own.
wxImage ReadBack(const wxString& path)
{
    const wxString ext = path.AfterLast('.');
    if (ext == "webp")
    {
        // The decoder's intermediate file lies next to the result. It is removed at once because
        // the tests compare the full list of names in the output folder.
        const wxImage read = Dwebp(path);
        wxRemoveFile(path + ".pam");
        return read;
    }
    if (ext == "avif")
        return DecodedByLibheif(path).rounded;
    return wxImage(path);
}

// The colours as seen on a white page, alpha weighed in.
Difference SeenOnWhite(const wxImage& a, const wxImage& b)
{
    // A transparent pixel's own colour is invisible, and two files may hold different values
    // there. On white such pixels come out equal, and only differences that can be seen are
    // counted.
    return Compare(OnWhite(a), OnWhite(b));
}

// Mean difference of the two alpha channels, from 0 to 255. If either has no alpha or the sizes
// differ it returns 1e9, which fails any sensible bound without reading past the shorter array.
double AlphaDifference(const wxImage& a, const wxImage& b)
{
    if (!a.HasAlpha() || !b.HasAlpha() || a.GetSize() != b.GetSize())
        return 1e9;
    // Widened before the multiplication, so that the product is not computed as int.
    const size_t n = size_t(a.GetWidth()) * a.GetHeight();
    double sum = 0;
    for (size_t i = 0; i < n; ++i)
        sum += std::abs(int(a.GetAlpha()[i]) - int(b.GetAlpha()[i]));
    return sum / double(n);
}
} // namespace

// Each case runs all five inputs in one command. Every result is then compared twice: closely with
// what the window would have saved, and loosely with the window's unsaved picture, which bounds
// the loss of the format itself.
TEST_F(BatchProgram, PhotosComeOutAsTheWindowMakesThemThroughEveryRuleAndFormat)
{
    // A camera's landscape, a portrait stored on its side, a logo with
    // transparency, odd sizes, and a picture smaller than every target.
    const wxString wide = In("wide.jpg"), portrait = In("portrait.jpg"), logo = In("logo.png"),
                   odd = In("odd.bmp"), tiny = In("tiny.png");
    wxImage widePhoto = SeededPhoto(1001, 667, 31);
    widePhoto.SetOption(wxIMAGE_OPTION_QUALITY, 95);
    ASSERT_TRUE(widePhoto.SaveFile(wide, wxBITMAP_TYPE_JPEG));
    // The corner blocks are 24 pixels here so that they survive shrinking. At 37 percent they are
    // still almost 9 pixels wide, and the pixel at (2, 2) checked below lies well inside.
    wxImage stored = SeededPhoto(301, 187, 32, 24);
    stored.SetOption(wxIMAGE_OPTION_QUALITY, 95);
    ASSERT_TRUE(stored.SaveFile(portrait, wxBITMAP_TYPE_JPEG));
    TagOrientation(portrait, 6);
    // Orientation 6 is a quarter turn, so the 301 x 187 pixels stored are seen as 187 x 301. The
    // size rule must start from the second pair.
    const wxImage upright = Upright(stored, 6);
    ASSERT_TRUE(PhotoLike(333, 211, 33, true).SaveFile(logo, wxBITMAP_TYPE_PNG));
    ASSERT_TRUE(SeededPhoto(257, 129, 34).SaveFile(odd, wxBITMAP_TYPE_BMP));
    ASSERT_TRUE(PhotoLike(7, 5, 35, true).SaveFile(tiny, wxBITMAP_TYPE_PNG));
    const std::vector<wxString> inputs = {wide, portrait, logo, odd, tiny};
    // Kept to show at the end that no input was changed, whatever the options.
    std::vector<std::string> before;
    for (const wxString& in : inputs)
        before.push_back(ReadAll(in));

    struct
    {
        // The options as typed and the size they must mean are written down separately, so a
        // wrongly read option shows as a difference. Both spellings, "--width 123" and
        // "--width=640", appear. The first row gives no option and so tests the defaults.
        std::vector<wxString> options;
        Batch::Size size;
        const char* format; // nullptr: each input's own, JPEG where none is written
    } cases[] = {
        {{}, {Batch::Size::Width, 500}, nullptr},
        {{"--width", "123", "--format", "jpg"}, {Batch::Size::Width, 123}, "jpg"},
        {{"--percent=37", "--format=png"}, {Batch::Size::Percent, 37}, "png"},
        {{"--width=640", "--format", "bmp"}, {Batch::Size::Width, 640}, "bmp"},
        {{"--percent", "150", "--format", "webp"}, {Batch::Size::Percent, 150}, "webp"},
        {{"--width", "97", "--format", "avif"}, {Batch::Size::Width, 97}, "avif"},
    };
    // The window's version is saved under the same file name in a folder of its own, so it cannot
    // disturb the listing of the output folder.
    ASSERT_TRUE(wxFileName::Mkdir(In("saved"), 0700));
    int row = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(c.options));
        std::vector<wxString> args = {"--output", "DIR"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), inputs.begin(), inputs.end());
        Launch launch;
        // Every other row names a display that cannot be opened and the rest have none. The
        // program must not try to reach one in either case.
        if (row++ % 2)
            launch.display = ":99"; // a display that is not there
        const Ran ran = Program(args, launch);
        EXPECT_EQ(ran.status, 0) << ran.err;
        EXPECT_EQ(ran.err, "") << "not a terminal: no progress line";
        EXPECT_EQ(ran.out, "");

        std::vector<wxString> expectedNames;
        for (const wxString& in : inputs)
        {
            const wxString name = in.AfterLast('/').BeforeLast('.');
            // Without a format the input's own extension is expected, so odd.bmp stays a BMP and
            // wide.jpg a JPEG.
            const wxString ext = c.format ? wxString(c.format) : in.AfterLast('.');
            const wxString path = out + "/" + name + "." + ext;
            expectedNames.push_back(name + "." + ext);
            SCOPED_TRACE(path);
            const wxImage made = ReadBack(path);
            ASSERT_TRUE(made.IsOk());
            // What the window's Save writes of its working image.
            wxImage window = AsTheWindowMakesIt(in, c.size);
            ASSERT_TRUE(window.IsOk());
            const wxString savedPath = In("saved/" + path.AfterLast('/'));
            // The same quality the results are expected to have. With another value the close
            // comparison below would measure the encoder's setting.
            window.SetOption(wxIMAGE_OPTION_QUALITY, 90);
            ASSERT_TRUE(SaveImageSafely(window, savedPath));
            const wxImage saved = ReadBack(savedPath);
            wxRemoveFile(savedPath);
            // The size by the rule itself, from the upright picture.
            const wxSize source = in == portrait ? upright.GetSize()
                                  : in == wide   ? widePhoto.GetSize()
                                                 : wxImage(in).GetSize();
            // Integer division cuts the fraction off. The 1001 x 667 picture at width 500 gives
            // 667 * 500 / 1001 = 333, the upright portrait gives 301 * 500 / 187 = 804, and 7 x 5
            // at 37 percent gives 2 x 1.
            const wxSize rule =
                c.size.kind == Batch::Size::Width
                    ? wxSize(c.size.value, source.y * c.size.value / source.x)
                    : wxSize(source.x * c.size.value / 100, source.y * c.size.value / 100);
            EXPECT_EQ(made.GetSize(), rule);
            // Same decoder, same scaling, same encoder: the two files should hold practically the
            // same picture, hence a bound far below one level.
            const Difference d = SeenOnWhite(made, saved);
            EXPECT_LE(d.mean, 0.05) << "largest " << d.largest;
            // Compared with the saved file and not with the input, because a format without
            // transparency drops it on both sides.
            EXPECT_EQ(made.HasAlpha(), saved.HasAlpha());
            if (saved.HasAlpha())
            {
                EXPECT_LE(AlphaDifference(made, saved), 0.05);
            }
            // The encoder's loss only, from the picture in the window.
            EXPECT_LE(SeenOnWhite(made, window).mean, 6);
            // Upright: the top left of what a viewer shows is the stored
            // picture's bottom left.
            if (in == portrait && made.GetWidth() > 40)
            {
                // The narrowest portrait in the table is 187 * 37 / 100 = 69 pixels wide, so the
                // check runs in every case. The margin of 40 leaves room for lossy encoding while
                // the saturated corner colours stay distinct.
                const wxColour corner = CornerColour(2);
                EXPECT_NEAR(made.GetRed(2, 2), corner.Red(), 40);
                EXPECT_NEAR(made.GetGreen(2, 2), corner.Green(), 40);
                EXPECT_NEAR(made.GetBlue(2, 2), corner.Blue(), 40);
            }
        }
        // The list was built in the order of the inputs and has to be sorted to match the folder's
        // listing.
        std::sort(expectedNames.begin(), expectedNames.end());
        EXPECT_EQ(Entries(out), expectedNames) << "nothing else, nothing hidden";
        // Emptied so that the next case's listing shows its own results alone.
        for (const wxString& name : Entries(out))
            wxRemoveFile(out + "/" + name);
    }
    for (size_t i = 0; i < inputs.size(); ++i)
        EXPECT_EQ(ReadAll(inputs[i]), before[i]) << inputs[i];
}

// One mistake to a row, each with a fragment of the message expected in English and in Italian.
// The picture in the rows is a good one, so a result in the folder would mean that work began
// despite the error.
TEST_F(BatchProgram, UsageErrorsExitTwoWriteNothingAndSayWhyInBothLanguages)
{
    const wxString photo = In("photo.jpg");
    ASSERT_TRUE(SeededPhoto(64, 48, 40).SaveFile(photo, wxBITMAP_TYPE_JPEG));
    // An output path that exists but is a file, as opposed to "DIR/none" below, which does not
    // exist.
    WriteBytes(In("plain"), "a file, not a folder");
    struct
    {
        std::vector<wxString> args;
        const char* english;
        const char* italian;
    } cases[] = {
        {{"--output", "DIR", "--bogus", photo},
         "Unknown option \"--bogus\"",
         "Opzione sconosciuta \"--bogus\""},
        {{"--output", "DIR", "--width", "wide", photo}, "not \"wide\"", "non \"wide\""},
        {{"--output", "DIR", "--percent", "250", photo}, "from 0 to 200", "da 0 a 200"},
        {{"--output", "DIR", "--width", "300", "--percent", "50", photo},
         "not both",
         "non entrambi"},
        {{"--output", "DIR", "--format", "tiff", photo}, "Unknown format", "Formato sconosciuto"},
        {{"--width", "300", photo},
         "for the results with --output DIR",
         "dei risultati con --output DIR"},
        {{"--output", "DIR/none", photo}, "cannot be used", "non si può usare"},
        {{"--output", In("plain"), photo}, "cannot be used", "non si può usare"},
        {{"--output", "DIR"}, "at least one picture", "almeno un'immagine"},
        {{"--output", "DIR", photo, "--width"}, "needs a value", "richiede un valore"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const Ran ran = Program(c.args);
        // Status 2 is kept for the command line. Pictures that fail give 1.
        EXPECT_EQ(ran.status, 2) << ran.err;
        EXPECT_EQ(ran.out, "");
        const wxString err = wxString::FromUTF8(ran.err);
        EXPECT_TRUE(err.Contains(c.english)) << err;
        EXPECT_TRUE(err.Contains(c.italian)) << err;
        EXPECT_TRUE(err.Contains("Usage: vlqimed --output DIR")) << err;
        EXPECT_TRUE(err.Contains("Uso: vlqimed --output DIR")) << err;
        EXPECT_TRUE(Entries(out).empty());
    }
}

// The help text and the README are checked against one list of options, so that neither can be
// changed alone without this test noticing.
TEST_F(BatchProgram, HelpDocumentsEveryOptionAndTheExitCodesAsTheReadmeDoes)
{
    const Ran help = Program({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    // Asking for help last, after other options and with no picture named, must still print the
    // same text and count as success.
    const Ran late = Program({"--output", "DIR", "--width", "5", "--help"});
    EXPECT_EQ(late.status, 0);
    EXPECT_EQ(late.out, help.out);
    const wxString text = wxString::FromUTF8(help.out);
    const std::string readme = ReadAll(VLQIMED_SOURCE_DIR "/README.md");
    const size_t section = readme.find("## From a script");
    ASSERT_NE(section, std::string::npos) << "the README's section on the command line";
    // Cut at the next heading of the same level, so that an option mentioned elsewhere in the
    // README does not count. If this is the last section, find returns npos and substr simply goes
    // on to the end of the text.
    const std::string documented =
        readme.substr(section, readme.find("\n## ", section + 1) - section);
    for (const char* option : {"--output DIR", "--width N", "--percent P", "--format", "same",
                               "jpg", "png", "bmp", "webp", "avif", "--overwrite", "--help",
                               "--version", "--option=value", "0 to 200", "1 to 65500"})
    {
        EXPECT_TRUE(text.Contains(option)) << option;
        EXPECT_NE(documented.find(option), std::string::npos) << "README: " << option;
    }
    for (const char* status :
         {"0 every picture was written", "1 some were not", "2 the command line was",
          "0 tutte le immagini", "1 alcune no", "2 la riga di"})
        EXPECT_TRUE(text.Contains(status)) << status;
    for (const char* code : {"| 0 |", "| 1 |", "| 2 |"})
        EXPECT_NE(documented.find(code), std::string::npos) << "README: exit status " << code;
    EXPECT_TRUE(text.Contains("Opzioni") || text.Contains("opzioni")) << "the Italian half";

    const Ran version = Program({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("vlqimed ") + VLQIMED_VERSION "\n");
    EXPECT_EQ(version.err, "");
}

// Good pictures stand first and last in the list, with the bad ones between, so a failure that
// ended the run early would show as a lost last.png.
TEST_F(BatchProgram, BadInputIsNamedWithItsCauseAndTheOthersAreDoneLosingNothing)
{
    const wxString first = In("first.jpg"), last = In("last.png");
    ASSERT_TRUE(SeededPhoto(640, 480, 50).SaveFile(first, wxBITMAP_TYPE_JPEG));
    ASSERT_TRUE(PhotoLike(300, 200, 51, true).SaveFile(last, wxBITMAP_TYPE_PNG));
    // A JPEG whose header is whole and whose data is noise from its start.
    std::string damaged = EncodeJpeg(SeededPhoto(200, 150, 52), 90);
    const size_t sos = damaged.find("\xff\xda");
    ASSERT_NE(sos, std::string::npos);
    // Each byte is computed from its position, which makes the damage the same in every run. The
    // last two bytes are left as they were.
    for (size_t i = sos - 200; i < damaged.size() - 2; ++i)
        damaged[i] = char((i * 7919) & 0xff);
    WriteBytes(In("damaged.jpg"), damaged);
    WriteBytes(In("text.jpg"), "Dear diary, today I saved a picture.\n");
    // Opening a pipe for reading normally waits for a writer, and here none ever comes. The time
    // limit below would show a program that opened it that way.
    ASSERT_EQ(::mkfifo(In("fifo.jpg").fn_str(), 0600), 0);
    ASSERT_TRUE(wxFileName::Mkdir(In("folder.jpg"), 0700));
    // 20000 x 20000 declared in a few bytes.
    std::string huge("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x4e\x20\0\0\x4e\x20\x08\x02\0\0\0", 29);
    huge += std::string(4, '\0') + std::string("\0\0\0\x04IDAT\x78\x9c\0\0", 12);
    WriteBytes(In("huge.png"), huge);
    const wxString locked = In("locked.jpg");
    ASSERT_TRUE(SeededPhoto(90, 60, 53).SaveFile(locked, wxBITMAP_TYPE_JPEG));
    // With no permission at all the file is still found but cannot be opened, a different cause
    // from a name that does not exist.
    ASSERT_EQ(::chmod(locked.fn_str(), 0), 0);
    // Root reads any file: there the unreadable one is done like the others.
    const bool lockedReadable = ::geteuid() == 0;

    struct
    {
        const char* name;
        const char* cause; // nullptr: done
    } cases[] = {
        {"first.jpg", nullptr},
        {"damaged.jpg", "is damaged or incomplete"},
        {"text.jpg", "is not a picture this program can read"},
        {"missing.jpg", "(No such file or directory)"},
        {"folder.jpg", "a folder, a device, a pipe or a socket"},
        {"fifo.jpg", "a folder, a device, a pipe or a socket"},
        {"huge.png", "larger than 268 megapixels (20000 x 20000 pixels)"},
        {"locked.jpg", lockedReadable ? nullptr : "(Permission denied)"},
        {"last.png", nullptr},
    };
    std::vector<wxString> args = {"--output", "DIR", "--format", "png"};
    std::map<wxString, std::string> before;
    for (const auto& c : cases)
    {
        args.push_back(In(c.name));
        struct stat st;
        // Only regular files are read for the later comparison. Reading the pipe here would leave
        // the test itself waiting.
        if (::stat(In(c.name).fn_str(), &st) == 0 && S_ISREG(st.st_mode) && c.cause)
            before[c.name] = ReadAll(In(c.name));
    }
    const Ran ran = Program(args);
    EXPECT_EQ(ran.status, 1);
    EXPECT_LT(ran.seconds, 20) << "the pipe is never waited on";
    const wxString err = wxString::FromUTF8(ran.err);
    // The final line end is dropped first, or an empty entry would be counted as a line. The zero
    // as last argument turns off wxSplit's escape character, so a backslash in a message stays as
    // it is.
    const wxArrayString lines = wxSplit(err.BeforeLast('\n'), '\n', '\0');
    std::vector<wxString> written;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const wxString result = out + "/" + wxString(c.name).BeforeLast('.') + ".png";
        if (!c.cause)
        {
            EXPECT_TRUE(wxImage(result).IsOk());
            written.push_back(wxString(c.name).BeforeLast('.') + ".png");
            // A picture that was done is not mentioned on standard error at all.
            EXPECT_FALSE(err.Contains(c.name)) << err;
            continue;
        }
        // Looks for an entry of any kind, so a leftover that is not a regular file would count
        // too.
        EXPECT_FALSE(wxFileName::Exists(result, wxFILE_EXISTS_ANY));
        // One line: the name, then its cause in both languages.
        int found = 0;
        for (const wxString& line : lines)
            if (line.StartsWith(In(c.name) + ": "))
            {
                ++found;
                EXPECT_TRUE(line.Contains(c.cause)) << line;
                EXPECT_TRUE(line.Contains(" - Impossibile aprire")) << line;
            }
        EXPECT_EQ(found, 1) << err;
    }
    // Nine names are given and two of them are plainly good, which leaves seven. For root the
    // locked file is readable and done as well, which leaves six.
    const size_t notDone = lockedReadable ? 6u : 7u;
    // Counts the lines that begin with a path in the scratch folder, so a picture complained of
    // twice or without reason raises the number.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const wxString& line) { return line.StartsWith(dir + "/"); }),
              long(notDone))
        << err;
#if !defined(__SANITIZE_ADDRESS__)
    // (A sanitizer build lets the decoders' own complaints through.)
    EXPECT_EQ(lines.size(), notDone) << "nothing else: " << err;
#endif
    std::sort(written.begin(), written.end());
    EXPECT_EQ(Entries(out), written) << "nothing partial or hidden";
    for (const auto& kept : before)
        EXPECT_EQ(ReadAll(In(kept.first)), kept.second) << kept.first;
    ::chmod(locked.fn_str(), 0600);
}

// The folders here exist, so the command line is accepted and the failure comes when writing. That
// is why the status is 1 and not 2, with a line for each picture.
TEST_F(BatchProgram, AFolderThatCannotBeWrittenNamesEveryPicture)
{
    const wxString a = In("a.jpg"), b = In("b.jpg");
    ASSERT_TRUE(SeededPhoto(120, 80, 60).SaveFile(a, wxBITMAP_TYPE_JPEG));
    ASSERT_TRUE(SeededPhoto(80, 120, 61).SaveFile(b, wxBITMAP_TYPE_JPEG));
    // The kernel's own folder refuses even root; a folder without write
    // permission refuses the others.
    std::vector<wxString> folders = {"/proc"};
    // Permission bits do not hold root back, so this second folder would be written without
    // trouble there and is left out.
    if (::geteuid() != 0)
    {
        ASSERT_EQ(::chmod(out.fn_str(), 0500), 0);
        folders.push_back(out);
    }
    for (const wxString& folder : folders)
    {
        SCOPED_TRACE(folder);
        const Ran ran = Program({"--output", folder, a, b});
        EXPECT_EQ(ran.status, 1);
        const wxString err = wxString::FromUTF8(ran.err);
        for (const wxString& in : {a, b})
        {
            EXPECT_TRUE(err.Contains(in + ": Cannot write in the folder of \"" + folder + "/"))
                << err;
            EXPECT_TRUE(err.Contains("Impossibile scrivere nella cartella di")) << err;
        }
    }
    ::chmod(out.fn_str(), 0700);
    EXPECT_TRUE(Entries(out).empty());
}

// One result is too large for the limit and the other fits. The large one is named first, so the
// small one also shows that the run went on after a failure.
TEST_F(BatchProgram, AFullDiskLeavesNoPartOfAResultAndTheOthersAreDone)
{
    // Noise makes a large JPEG; a flat picture a small one. The limit on
    // the size of a file the program may write stands for the full disk.
    wxImage noisy = PhotoLike(1600, 1200, 70);
    const wxString large = In("large.png"), small = In("small.png");
    ASSERT_TRUE(noisy.SaveFile(large, wxBITMAP_TYPE_PNG));
    wxImage flat(800, 600);
    flat.SetRGB(wxRect(0, 0, 800, 600), 90, 140, 200);
    ASSERT_TRUE(flat.SaveFile(small, wxBITMAP_TYPE_PNG));
    // Between the two results' sizes, as the program's encoder makes them.
    const Batch::Size size{Batch::Size::Width, 400};
    // The sizes are measured by making the same results here, with the same width and a JPEG
    // quality of 90. A fixed number would depend on the encoder.
    const size_t largeBytes = EncodeJpeg(AsTheWindowMakesIt(large, size), 90).size();
    const size_t smallBytes = EncodeJpeg(AsTheWindowMakesIt(small, size), 90).size();
    // Keeps the limit well clear of both. If the large result is more than twice the small one,
    // their mean is over 1.5 times the small and under 0.75 times the large.
    ASSERT_LT(smallBytes * 2, largeBytes);
    // A shell's default kills a program that writes past the limit; the
    // program must live to tell it and clean up all the same.
    for (bool signalIgnored : {true, false})
    {
        SCOPED_TRACE(signalIgnored ? "SIGXFSZ ignored" : "SIGXFSZ as a shell leaves it");
        // Neither pass uses --overwrite, so the second must not find the first one's result.
        for (const wxString& name : Entries(out))
            ASSERT_TRUE(wxRemoveFile(out + "/" + name));
        Launch launch;
        launch.fileSizeLimit = (smallBytes + largeBytes) / 2;
        launch.fileSizeSignalIgnored = signalIgnored;
        const Ran ran =
            Program({"--output", "DIR", "--width", "400", "--format", "jpg", large, small}, launch);
        EXPECT_EQ(ran.status, 1) << ran.err;
        const wxString err = wxString::FromUTF8(ran.err);
        // One line, its cause told once in both languages, with the
        // system's reason.
        const wxArrayString lines = wxSplit(err.BeforeLast('\n'), '\n', '\0');
        // Exactly one line: the small picture causes none, and the failed one is not reported
        // again by another layer.
        ASSERT_EQ(lines.size(), 1u) << err;
        const wxString& line = lines[0];
        EXPECT_TRUE(line.StartsWith(large + ": ")) << line;
        EXPECT_TRUE(line.Contains("Cannot write \"" + out + "/large.jpg\"")) << line;
        EXPECT_TRUE(line.Contains("Impossibile scrivere \"" + out + "/large.jpg\"")) << line;
        EXPECT_TRUE(line.Contains("was not saved to \"" + out + "/large.jpg\"")) << line;
        wxString rest = line;
        // Replace returns how many times it found the text, so this counts the reason in a copy of
        // the line.
        EXPECT_EQ(rest.Replace("File too large", ""), 1u) << "the reason told once: " << line;
        EXPECT_FALSE(line.Contains("file descriptor")) << line;
        EXPECT_LT(line.length(), 600u) << line;
        EXPECT_EQ(Entries(out), std::vector<wxString>{"small.jpg"});
        // 600 * 400 / 800 = 300.
        EXPECT_EQ(wxImage(out + "/small.jpg").GetSize(), wxSize(400, 300));
    }
}

// Names as the file system holds them, byte for byte.
std::vector<std::string> EntriesAsBytes(const std::string& folder)
{
    // Reads the folder without wxString, whose conversion may fail or change a name that is not
    // valid in the current encoding. Hidden names are included, and a folder that cannot be opened
    // gives an empty list.
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str()))
    {
        while (const dirent* entry = ::readdir(dir))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.push_back(entry->d_name);
        ::closedir(dir);
    }
    // readdir promises no order, and the tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

std::string FileBytes(const std::string& path)
{
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Two names that a careless conversion could take for one another are given together. With
// --overwrite on, mixing them up would destroy the second input, which already lies in the output
// folder.
TEST_F(BatchProgram, NamesInAnOlderEncodingAreWrittenAsGivenAndNeverOverAnInput)
{
    // "café" in Latin-1, which is no valid UTF-8, and the character that
    // a lossy reading of that byte would turn it into, spelled in UTF-8.
    const std::string scratch(dir.fn_str()), folder(out.fn_str());
    const std::string latin = scratch + "/caf\xe9.jpg";
    const std::string lookalike = folder + "/caf\xf4\x80\x83\xa9.png";
    const wxImage photo = SeededPhoto(320, 240, 95);
    // Written under a plain name and renamed afterwards with the system's own call, since the
    // toolkit's functions take names as text and not as bytes.
    WriteBytes(In("photo.jpg"), EncodeJpeg(photo, 92));
    ASSERT_EQ(::rename(In("photo.jpg").fn_str(), latin.c_str()), 0);
    ASSERT_TRUE(PhotoLike(50, 40, 96).SaveFile(In("other.png"), wxBITMAP_TYPE_PNG));
    ASSERT_EQ(::rename(In("other.png").fn_str(), lookalike.c_str()), 0);
    const std::string lookalikeBefore = FileBytes(lookalike);

    // The second input sits in the output folder and is a PNG already, so its result would carry
    // its own name. The first one's result differs from it in bytes alone.
    Ran ran = ProgramWithBytes(
        {"--overwrite", "--format", "png", "--width", "160", "--output", folder, latin, lookalike});
    // One picture is done and one refused, which makes 1 and not 0.
    EXPECT_EQ(ran.status, 1) << ran.err;
    EXPECT_EQ(FileBytes(lookalike), lookalikeBefore) << "an input is never written over";
    // Strings compare by unsigned byte, so e9 comes before f4.
    EXPECT_EQ(EntriesAsBytes(folder),
              (std::vector<std::string>{"caf\xe9.png", "caf\xf4\x80\x83\xa9.png"}));
    // A second, plain name for the same file, through which the toolkit can open it. The height
    // expected is 240 * 160 / 320 = 120.
    ASSERT_EQ(::link((folder + "/caf\xe9.png").c_str(), In("written.png").fn_str()), 0);
    EXPECT_EQ(wxImage(In("written.png")).GetSize(), wxSize(160, 120));
    // The second is its own result's name: refused, said so.
    EXPECT_TRUE(wxString::FromUTF8(ran.err).Contains("is one of the pictures given")) << ran.err;

    // An output folder named in Latin-1.
    const std::string latinFolder = scratch + "/cartell\xe0";
    ASSERT_EQ(::mkdir(latinFolder.c_str(), 0700), 0);
    // Without --format the input's extension is kept, so here a name in bytes passes through the
    // path that takes the format from the input.
    ran = ProgramWithBytes({"--width", "160", "--output", latinFolder, latin});
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_TRUE(ran.err.empty()) << ran.err;
    EXPECT_EQ(EntriesAsBytes(latinFolder), std::vector<std::string>{"caf\xe9.jpg"});
    ASSERT_EQ(::rename((latinFolder + "/caf\xe9.jpg").c_str(), In("result.jpg").fn_str()), 0);
    EXPECT_EQ(wxImage(In("result.jpg")).GetSize(), wxSize(160, 120));
}

// Writing through a link would change a file outside the chosen folder. --overwrite permits
// replacing the name in the folder, not what it points to.
TEST_F(BatchProgram, ALinkAtAResultsNameIsReplacedAndNothingOutsideTheFolderIsWritten)
{
    const wxString a = In("a.png"), b = In("b.png");
    ASSERT_TRUE(PhotoLike(300, 200, 97).SaveFile(a, wxBITMAP_TYPE_PNG));
    ASSERT_TRUE(PhotoLike(200, 300, 98, true).SaveFile(b, wxBITMAP_TYPE_PNG));
    // One link to a file that is no input, one to a file not there yet, both
    // in another folder.
    const wxString elsewhere = In("elsewhere");
    ASSERT_TRUE(wxFileName::Mkdir(elsewhere, 0700));
    const wxString victim = elsewhere + "/victim.txt";
    WriteBytes(victim, "not a picture, and not to be touched\n");
    ASSERT_EQ(::symlink(victim.fn_str(), (out + "/a.jpg").fn_str()), 0);
    // A link to nothing is a case of its own: a test for existence that follows links finds no
    // file, while opening the name for writing would create one elsewhere.
    ASSERT_EQ(::symlink((elsewhere + "/absent.jpg").fn_str(), (out + "/b.jpg").fn_str()), 0);

    const Ran ran =
        Program({"--overwrite", "--format", "jpg", "--width", "100", "--output", "DIR", a, b});
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ReadAll(victim), "not a picture, and not to be touched\n");
    EXPECT_EQ(Entries(elsewhere), std::vector<wxString>{"victim.txt"}) << "nothing made there";
    EXPECT_EQ(Entries(out), (std::vector<wxString>{"a.jpg", "b.jpg"}));
    for (const char* name : {"a.jpg", "b.jpg"})
    {
        SCOPED_TRACE(name);
        struct stat st;
        // lstat looks at the entry itself. stat would follow a link and report a regular file even
        // if the link were still there.
        ASSERT_EQ(::lstat((out + "/" + name).fn_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link itself replaced";
        EXPECT_EQ(wxImage(out + "/" + name).GetWidth(), 100);
    }
}

// The refusal depends on who owns the link, so two users are needed. --overwrite is given, so the
// files behind the links are not kept merely because their names are taken.
TEST_F(BatchProgram, AnotherUsersLinkOnTheOutputFoldersPathIsRefusedBeforeAnyWork)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a link owned by another user can only be made by root (lchown); the "
                        "walk's rule is tested as any user in SharedFolderSave";
    const uid_t other = 65534;
    const wxString photo = In("a.png");
    ASSERT_TRUE(PhotoLike(40, 30, 77).SaveFile(photo, wxBITMAP_TYPE_PNG));
    // A sticky folder everyone may write, as /tmp, and in it another user's
    // links to the user's own folders: as the output folder itself, and as
    // a folder above it.
    const wxString shared = In("shared"), victim = In("victim");
    ASSERT_TRUE(wxFileName::Mkdir(shared, 0700));
    // Set separately because the mode given to mkdir is cut down by the umask.
    ASSERT_EQ(::chmod(shared.fn_str(), 01777), 0);
    ASSERT_TRUE(wxFileName::Mkdir(victim + "/out", 0700, wxPATH_MKDIR_FULL));
    WriteBytes(victim + "/a.jpg", "the user's own");
    WriteBytes(victim + "/out/a.jpg", "the user's own too");
    ASSERT_EQ(::symlink(victim.fn_str(), (shared + "/out").fn_str()), 0);
    ASSERT_EQ(::symlink(victim.fn_str(), (shared + "/up").fn_str()), 0);
    // Changes the owner of the link itself. chown would follow it and give away the folder behind
    // it.
    for (const char* link : {"out", "up"})
        ASSERT_EQ(::lchown((shared + "/" + link).fn_str(), other, other), 0);
    // Once the link is the last part of the path and once it stands in the middle, so checking
    // just the final name would not pass.
    for (const wxString& folder : {shared + "/out", shared + "/up/out"})
    {
        SCOPED_TRACE(folder);
        const Ran ran =
            Program({"--overwrite", "--format", "jpg", "--width", "4", "--output", folder, photo});
        // The folder is judged with the command line, before any picture, hence 2 and the usage
        // text.
        EXPECT_EQ(ran.status, 2) << ran.err;
        const wxString err = wxString::FromUTF8(ran.err);
        EXPECT_TRUE(err.Contains("is a symbolic link that another user left")) << err;
        EXPECT_TRUE(err.Contains("collegamento simbolico")) << err;
        EXPECT_TRUE(err.Contains("Usage: vlqimed --output DIR")) << err;
    }
    EXPECT_EQ(ReadAll(victim + "/a.jpg"), "the user's own");
    EXPECT_EQ(ReadAll(victim + "/out/a.jpg"), "the user's own too");
    EXPECT_EQ(Entries(victim), (std::vector<wxString>{"a.jpg", "out"}));
    EXPECT_EQ(Entries(victim + "/out"), std::vector<wxString>{"a.jpg"});

    // The folder's owner's links are followed there, as the kernel does.
    ASSERT_EQ(::chown(shared.fn_str(), other, other), 0);
    ASSERT_EQ(::chmod(shared.fn_str(), 01777), 0);
    const Ran ran = Program(
        {"--overwrite", "--format", "jpg", "--width", "4", "--output", shared + "/out", photo});
    EXPECT_EQ(ran.status, 0) << ran.err;
    // The link was followed: the result lies in the folder behind it and has replaced the text
    // written above.
    EXPECT_EQ(wxImage(victim + "/a.jpg").GetWidth(), 4);
}

// Writing to a pipe without a reader raises SIGPIPE, which ends a program by default. The child
// starts with that default, so the program has to deal with it itself while other pictures are in
// hand.
TEST_F(BatchProgram, AReaderOfItsMessagesThatGoesAwayStopsNothing)
{
    const wxString bad = In("bad.jpg"), a = In("a.jpg"), b = In("b.jpg");
    WriteBytes(bad, "not a picture\n");
    ASSERT_TRUE(SeededPhoto(400, 300, 99).SaveFile(a, wxBITMAP_TYPE_JPEG));
    ASSERT_TRUE(SeededPhoto(300, 400, 100).SaveFile(b, wxBITMAP_TYPE_JPEG));
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    ::close(ends[0]); // gone before the first message
    Launch launch;
    // The one reading end is closed before the program starts, so its very first message already
    // fails.
    launch.stderrFd = ends[1];
    // One worker's failure is told while the other still writes.
    const Ran ran = Program({"--width", "200", "--output", "DIR", bad, a, b}, launch);
    ::close(ends[1]);
    EXPECT_EQ(ran.status, 1) << "ends by itself, as when its messages are read";
    EXPECT_EQ(Entries(out), (std::vector<wxString>{"a.jpg", "b.jpg"}))
        << "nothing partial or hidden";
    EXPECT_EQ(wxImage(out + "/a.jpg").GetSize(), wxSize(200, 150));
    // Only the width is checked. The first picture comes out exact, 300 * 200 / 400 = 150, while
    // this one's height is cut from 266.67.
    EXPECT_EQ(wxImage(out + "/b.jpg").GetWidth(), 200);
}

// Twelve large pictures to a slow format leave plenty undone when the first output appears.
// Whatever remains in the folder must be whole at full width.
TEST_F(BatchProgram, StoppedMidwayItEndsSoonLeavingOnlyWholeResults)
{
    std::vector<wxString> args = {"--output", "DIR", "--format", "avif", "--width", "1400"};
    for (int i = 0; i < 12; ++i)
    {
        const wxString path = In(wxString::Format("p%02d.jpg", i));
        ASSERT_TRUE(SeededPhoto(1600, 1200, unsigned(80 + i)).SaveFile(path, wxBITMAP_TYPE_JPEG));
        args.push_back(path);
    }
    // Interrupted, ended, its terminal closed, or killed outright while
    // the other picture in hand is being written.
    for (int signal : {SIGTERM, SIGHUP, SIGKILL})
    {
        SCOPED_TRACE(strsignal(signal));
        // Needed for the timing too: a result left from the round before would count as writing,
        // and the signal would be sent as soon as the program starts.
        for (const wxString& name : Entries(out))
            ASSERT_TRUE(wxRemoveFile(out + "/" + name));
        Launch launch;
        launch.signalOnceWriting = signal;
        const Ran ran = Program(args, launch);
        // SIGKILL cannot be caught, so the program has no chance to report or to choose a status.
        // What it leaves on disk and among the processes is still checked.
        if (signal != SIGKILL)
        {
            EXPECT_EQ(ran.status, 1) << ran.err;
            EXPECT_TRUE(wxString::FromUTF8(ran.err).Contains("the resizing was stopped"))
                << ran.err;
        }
        const std::vector<wxString> left = Entries(out);
        // Fewer than twelve shows that the signal really came midway.
        EXPECT_LT(left.size(), 12u);
        for (const wxString& name : left)
        {
            // A hidden name is reported as a partial file and not decoded.
            if (name.StartsWith("."))
            {
                ADD_FAILURE() << "a partial file left: " << name;
                continue;
            }
            EXPECT_EQ(DecodedByLibheif(out + "/" + name).rounded.GetWidth(), 1400) << name;
        }
        // The helper process that decodes must not outlive the program, however that ended.
        EXPECT_EQ(FindChildNamed("vlqimed-decoder"), 0);
    }
}

// The counterpart to the SIGHUP round above: the same signal, sent at the same moment, must have
// no effect if it was ignored from the start.
TEST_F(BatchProgram, StartedToIgnoreAClosedTerminalItGoesOnToTheEnd)
{
    std::vector<wxString> args = {"--output", "DIR", "--width", "300"};
    for (int i = 0; i < 4; ++i)
    {
        const wxString path = In(wxString::Format("q%d.jpg", i));
        ASSERT_TRUE(SeededPhoto(1200, 900, unsigned(110 + i)).SaveFile(path, wxBITMAP_TYPE_JPEG));
        args.push_back(path);
    }
    Launch launch;
    launch.hangupIgnored = true;
    launch.signalOnceWriting = SIGHUP;
    const Ran ran = Program(args, launch);
    EXPECT_EQ(ran.status, 0) << ran.err;
    // All four are there, although the signal came while the first was being written.
    EXPECT_EQ(Entries(out), (std::vector<wxString>{"q0.jpg", "q1.jpg", "q2.jpg", "q3.jpg"}));
}

TEST_F(BatchProgram, InterruptedWhileEncodingItEndsPromptlyAndLeavesNothing)
{
    // Photo-like PNGs doubled: their encoder works for seconds and cannot be
    // interrupted. The signal comes once the first one is being written,
    // before any result is whole.
    std::vector<wxString> args = {"--output", "DIR", "--percent", "200", "--format", "png"};
    for (int i = 0; i < 3; ++i)
    {
        // Slightly different sizes and seeds. Doubled, the first is 4800 x 3200 pixels.
        const wxString path = In(wxString::Format("big%d.png", i));
        ASSERT_TRUE(SeededPhoto(2400 + 5 * i, 1600 + 3 * i, unsigned(60 + i))
                        .SaveFile(path, wxBITMAP_TYPE_PNG));
        args.push_back(path);
    }
    Launch launch;
    launch.signalOnceWriting = SIGTERM;
    const Ran ran = Program(args, launch);
    // Checked first, because -1 would pass the time limit below without any signal having been
    // sent.
    ASSERT_GE(ran.afterTerm, 0) << "it ended before it wrote: " << ran.err;
    EXPECT_LT(ran.afterTerm, 2.5) << "it waited for the encoder";
    EXPECT_EQ(ran.status, 1) << ran.err;
    EXPECT_TRUE(Entries(out).empty()) << "a file was left or placed after the signal";
    const wxString said = wxString::FromUTF8(ran.err);
    // Every picture is named as stopped, those not begun as well as those in work, so the user can
    // see what is still to do.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(said.Contains(wxString::Format("big%d.png: ", i) +
                                  Messages::Say(Messages::BatchStopped)))
            << said;
    EXPECT_EQ(FindChildNamed("vlqimed-decoder"), 0);
}

// A progress line is redrawn by returning to the start of the row. A line that wraps cannot be
// redrawn that way, so its width in columns matters, not its length in characters.
TEST_F(BatchProgram, AProgressLineShowsOnATerminalWithinOneRowAndIsClearedAtTheEnd)
{
    const wxString a = In("a.jpg"), bad = In("bad.jpg");
    const wxString longName = In("a picture from the summer holidays by the sea at dawn.jpg");
    // Each of these takes two columns of a terminal.
    const wxString wideName =
        In(wxString::FromUTF8("夏の海の写真夏の海の写真夏の海の写真夏の海.jpg"));
    ASSERT_TRUE(SeededPhoto(300, 200, 90).SaveFile(a, wxBITMAP_TYPE_JPEG));
    ASSERT_TRUE(SeededPhoto(200, 300, 91).SaveFile(longName, wxBITMAP_TYPE_JPEG));
    ASSERT_TRUE(SeededPhoto(200, 300, 92).SaveFile(wideName, wxBITMAP_TYPE_JPEG));
    WriteBytes(bad, "text");
    // 0: a terminal that does not tell its width.
    for (unsigned short columns : {0, 70})
    {
        SCOPED_TRACE(columns);
        // A pseudo-terminal: the program writes to one end as if to a screen and the test reads
        // the other. O_NOCTTY keeps it from becoming the test's own controlling terminal.
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(master, 0);
        // Both calls have to come before the other end may be opened.
        ASSERT_EQ(::grantpt(master), 0);
        ASSERT_EQ(::unlockpt(master), 0);
        const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(terminal, 0);
        winsize size = {};
        size.ws_row = 24;
        size.ws_col = columns;
        ASSERT_EQ(::ioctl(terminal, TIOCSWINSZ, &size), 0);
        Launch launch;
        launch.stderrFd = terminal;
        const Ran ran =
            Program({"--output", "DIR", "--overwrite", a, bad, longName, wideName}, launch);
        ::close(terminal);
        std::string shown;
        char buffer[4096];
        ssize_t n;
        // What the program wrote waits in the terminal's buffer until now. With the other end
        // closed, read gives what is left and then fails, which ends the loop.
        while ((n = ::read(master, buffer, sizeof buffer)) > 0)
            shown.append(buffer, size_t(n));
        ::close(master);
        EXPECT_EQ(ran.status, 1);
        const wxString text = wxString::FromUTF8(shown);
        EXPECT_TRUE(text.Contains("Resizing 1 of 4")) << text;
        EXPECT_TRUE(text.Contains(bad + ": Cannot open")) << text;
        // Ends with the line cleared: the prompt comes back on a clean line.
        EXPECT_TRUE(text.EndsWith("\r\x1b[K")) << text;
        // With no width known nothing is shortened, so the Italian half can be looked for in full.
        // The check of the width makes sense only for the other round.
        if (columns == 0)
        {
            EXPECT_TRUE(text.Contains("Ridimensionamento 4 di 4")) << text;
            continue;
        }
        // Every progress line fits the row, so that it is redrawn in place.
        for (wxString piece : wxSplit(text, '\r', '\0'))
        {
            piece.Replace("\x1b[K", "");
            if (piece.StartsWith("Resizing"))
            {
                size_t width = 0;
                // Characters in this range count two columns and others one: "夏の海.jpg" takes 3 * 2
                // + 4 = 10. Counting characters would give 7 and let a line through that wraps.
                for (wxUniChar c : piece)
                    width += c.GetValue() >= 0x3000 && c.GetValue() <= 0x9fff ? 2 : 1;
                // Strictly less: of 70 columns at most 69 are used, so the cursor does not reach
                // the edge of the row.
                EXPECT_LT(width, columns) << piece;
            }
        }
    }
}

TEST_F(BatchProgram, ALinkReplacedWithOverwriteGetsANewFilesModeNotTheLinks)
{
    const wxString a = In("a.png");
    ASSERT_TRUE(PhotoLike(120, 80, 131).SaveFile(a, wxBITMAP_TYPE_PNG));
    const wxString elsewhere = In("elsewhere.jpg");
    WriteBytes(elsewhere, "not to be touched");
    // A mode that neither umask below would give a new file, so a result that took over the mode
    // of the link's target shows.
    ASSERT_EQ(::chmod(elsewhere.fn_str(), 0600), 0);
    for (mode_t umask : {mode_t(022), mode_t(027)})
    {
        SCOPED_TRACE(testing::Message() << "umask " << std::oct << umask);
        ::unlink((out + "/a.jpg").fn_str());
        // The round before left a regular file at this name. It is unlinked first, since symlink
        // fails on a name that exists.
        ASSERT_EQ(::symlink(elsewhere.fn_str(), (out + "/a.jpg").fn_str()), 0);
        // The child inherits the umask through fork and exec, so it is set in the test and put
        // back right after the run. The loop variable hides the function of the same name, hence
        // the "::".
        const mode_t old = ::umask(umask); // the program's, as a shell hands it on
        const Ran ran =
            Program({"--overwrite", "--format", "jpg", "--width", "60", "--output", "DIR", a});
        ::umask(old);
        EXPECT_EQ(ran.status, 0) << ran.err;
        struct stat st;
        ASSERT_EQ(::lstat((out + "/a.jpg").fn_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // Umask 022 gives 0644 and 027 gives 0640. The link's target has 0600, and a link itself
        // usually shows 0777.
        EXPECT_EQ(st.st_mode & 07777, 0666 & ~umask);
    }
    EXPECT_EQ(ReadAll(elsewhere), "not to be touched");
}

TEST_F(BatchProgram, NamesAndCausesReachTheTerminalWithTheirControlCharactersEscaped)
{
    // Names made to retitle and clear a terminal, one of them in no
    // encoding at all; neither is a picture, so both are named on standard
    // error with their cause.
    const std::string scratch(dir.fn_str());
    // The three cover an escape sequence, a byte that is not valid UTF-8 and a line end. The last
    // would split one message into two if it were printed as it is.
    const struct
    {
        std::string name;  // as the file system holds it
        std::string shown; // as standard error must show it
    } cases[] = {
        {"\x1b]0;owned\x07title.jpg", "\\x1b]0;owned\\x07title.jpg"},
        {"caf\xe9\x1b[2J\x1b[H.png", "caf\\xe9\\x1b[2J\\x1b[H.png"},
        {"line\nbreak.jpg", "line\\x0abreak.jpg"},
    };
    std::vector<std::string> args = {"--width", "50", "--output", std::string(out.fn_str())};
    for (const auto& c : cases)
    {
        const std::string path = scratch + "/" + c.name;
        // The stream is a temporary, closed at the end of the statement, so the file is complete
        // before the program runs.
        std::ofstream(path, std::ios::binary) << "not a picture\n";
        args.push_back(path);
    }
    // And the decoder's words: an XPM's colour line quoted back in them.
    const std::string xpm = scratch + "/colours.xpm";
    // This name is harmless and the content is not: the escape sequence can reach standard error
    // only by way of the decoder's message.
    std::ofstream(xpm, std::ios::binary) << "/* XPM */\nstatic char *x[] = {\n\"2 2 2 1\",\n"
                                            "\"a c #000000\x1b]0;owned\x07\x1b[2J\",\n"
                                            "\"b c #ffffff\",\n\"ab\",\n\"ba\"};\n";
    args.push_back(xpm);
    const Ran ran = ProgramWithBytes(args);
    EXPECT_EQ(ran.status, 1) << ran.err;
    EXPECT_NE(ran.err.find("colours.xpm: "), std::string::npos) << ran.err;
    EXPECT_NE(ran.err.find("#000000\\x1b]0;owned\\x07\\x1b[2J"), std::string::npos) << ran.err;
    for (const auto& c : cases)
        EXPECT_NE(ran.err.find(scratch + "/" + c.shown + ": "), std::string::npos)
            << c.shown << " in:\n"
            << ran.err;
    size_t lines = 0;
    // Taken as unsigned, or bytes from 0x80 up could be negative and be counted among the control
    // characters.
    for (unsigned char b : ran.err)
    {
        lines += b == '\n';
        EXPECT_TRUE(b >= 0x20 || b == '\n') << "a control byte " << int(b) << " in:\n" << ran.err;
        // One bad byte is enough to fail, and going on could repeat the whole output for each
        // further one.
        if (b < 0x20 && b != '\n')
            break;
    }
    // Three odd names and the XPM. An unescaped line end in the third name would make it five.
    EXPECT_EQ(lines, 4u) << "one line a picture:\n" << ran.err;
    EXPECT_TRUE(Entries(out).empty());
}
