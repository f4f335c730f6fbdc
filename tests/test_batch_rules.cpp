// The rules of resizing many pictures that need no picture to check: the
// command line's options, the results' names, and which files a batch may
// write; and the runner's promises to whoever watches it.

#include "test_support.h"

#include <wx/dir.h>
#include <wx/filename.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "text/Messages.h"
#include "batch/Batch.h"
#include "batch/CommandLine.h"
#include "batch/OutputNames.h"
#include "photo_files.h"
#include "untrusted_files.h"

using Batch::Format;

namespace
{

// Records what a batch tells, and whether two calls ever overlapped.
class Recorder : public Batch::Listener
{
public:
    // Enter and Leave bracket the whole body, so onStart runs while this call still counts as
    // inside. A call from another worker during a slow onStart is therefore recorded as an overlap
    // too.
    void Started(size_t index, const wxString& input) override
    {
        Enter();
        started.push_back(index);
        EXPECT_FALSE(input.empty());
        if (onStart)
            onStart(index);
        Leave();
    }
    // Outcomes are keyed by the picture's index, so the order in which workers finish does not
    // matter. A second call for one index would replace the first and leave the map's size
    // unchanged.
    void Finished(size_t index, const Batch::Outcome& outcome) override
    {
        Enter();
        finished[index] = outcome;
        Leave();
    }

    // Holds indices in the order the calls came. This vector, the map and the flag have no lock of
    // their own: they rest on the one-call-at-a-time promise that Enter checks. They also keep
    // growing when one test runs several batches with the same recorder.
    std::vector<size_t> started;
    std::map<size_t, Batch::Outcome> finished;
    // Empty unless a test sets it, which is why Started tests it before calling. The cancel test
    // uses it to act at a chosen picture.
    std::function<void(size_t)> onStart;
    // Once set it stays set, so looking at it after Execute is enough to catch an overlap at any
    // moment of the batch.
    bool overlapped = false;

private:
    // fetch_add returns the count before the addition: 0 for a lone caller, 1 or more if another
    // call has entered and not yet left. The 2 ms sleep comes after the count is raised, which
    // widens the time in which a second call would be noticed.
    void Enter()
    {
        if (m_inside.fetch_add(1) != 0)
            overlapped = true;
        ::usleep(2000); // long enough for another call to come in, were it let
    }
    // Must pair with each Enter. A missed Leave would make the next lone call look like an
    // overlap.
    void Leave() { m_inside.fetch_sub(1); }
    std::atomic<int> m_inside{0};
};

// Gives each test a scratch folder for its inputs, with an empty folder "out" inside it for the
// results, and one recorder shared by the batches the test runs.
class BatchRules : public ScratchFolderTest
{
protected:
    // The base class goes first because In names paths in the scratch folder it prepares. If the
    // folder cannot be made, the fatal failure here keeps the test's body from running.
    void SetUp() override
    {
        ScratchFolderTest::SetUp();
        out = In("out");
        ASSERT_TRUE(wxFileName::Mkdir(out, 0700));
    }

    // A small seeded photo written as a JPEG.
    wxString Photo(const wxString& name, int w = 67, int h = 45, unsigned seed = 1)
    {
        const wxString path = In(name);
        wxImage image = SeededPhoto(w, h, seed);
        // EXPECT and not ASSERT: a fatal assertion returns with no value, which does not compile
        // in a function that returns a wxString.
        EXPECT_TRUE(image.SaveFile(path, wxBITMAP_TYPE_JPEG));
        return path;
    }

    // Runs one batch to its end and returns its outcomes, checking on the way the two promises
    // that hold for every run here: no overlapping listener calls and no helper process left
    // behind. Settings are taken by value, so filling in the default output folder does not touch
    // the caller's copy.
    std::vector<Batch::Outcome> RunBatch(const std::vector<wxString>& inputs,
                                         Batch::Settings settings = Batch::Settings())
    {
        if (settings.outputFolder.empty())
            settings.outputFolder = out;
        Batch::Run run(settings, inputs);
        std::vector<Batch::Outcome> outcomes = run.Execute(recorder);
        EXPECT_FALSE(recorder.overlapped) << "the listener is called one call at a time";
        EXPECT_EQ(FindChildNamed("vlqimed-decoder"), 0) << "every helper ended with the batch";
        return outcomes;
    }

    wxString out;
    Recorder recorder;
};
} // namespace

// Under Same, jpg, jpeg and jpe all become .jpg, while png, bmp, webp and avif keep their own type
// in lower case. Other extensions, or none, give .jpg. Only the last extension is replaced, so
// a.tar.gz becomes a.tar.avif. A dot in a folder's name does not count, and a leading dot belongs
// to the name: .hidden becomes .hidden.jpg.
TEST(BatchNames, TheResultsExtensionFollowsTheFormatOrTheInputsOwn)
{
    struct
    {
        Format format;
        const char* input;
        const char* output;
    } cases[] = {
        {Format::Same, "/p/a.jpg", "/o/a.jpg"},
        {Format::Same, "/p/a.JPEG", "/o/a.jpg"},
        {Format::Same, "/p/a.jpe", "/o/a.jpg"},
        {Format::Same, "/p/a.Png", "/o/a.png"},
        {Format::Same, "/p/a.bmp", "/o/a.bmp"},
        {Format::Same, "/p/a.WEBP", "/o/a.webp"},
        {Format::Same, "/p/a.avif", "/o/a.avif"},
        {Format::Same, "/p/a.gif", "/o/a.jpg"},
        {Format::Same, "/p/a.tiff", "/o/a.jpg"},
        {Format::Same, "/p/a.heic", "/o/a.jpg"},
        {Format::Same, "/p/a.pnm", "/o/a.jpg"},
        {Format::Same, "/p/noextension", "/o/noextension.jpg"},
        {Format::Same, "/p.png/noextension", "/o/noextension.jpg"},
        {Format::Same, "/p/.hidden", "/o/.hidden.jpg"},
        {Format::Same, "/p/holiday.final.png", "/o/holiday.final.png"},
        {Format::Same, "relative.bmp", "/o/relative.bmp"},
        {Format::Jpeg, "/p/a.png", "/o/a.jpg"},
        {Format::Png, "/p/a.jpg", "/o/a.png"},
        {Format::Bmp, "/p/a.jpg", "/o/a.bmp"},
        {Format::Webp, "/p/a.jpg", "/o/a.webp"},
        {Format::Avif, "/p/a.tar.gz", "/o/a.tar.avif"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(Batch::OutputPath("/o", c.input, c.format), c.output) << c.input;
        // The same table with a trailing slash on the folder: the result must not gain a second
        // slash.
        EXPECT_EQ(Batch::OutputPath("/o/", c.input, c.format), c.output) << c.input;
    }
}

// PlanOutputs compares result paths, not input names. The field earlier is -1 for the first input
// that leads to a path, and otherwise the index of that first input.
TEST(BatchNames, TheSecondInputOfOneResultNameIsMarkedWithTheFirst)
{
    const std::vector<wxString> inputs = {"/a/x.jpg", "/b/x.png", "/a/y.jpg", "/c/x.jpeg",
                                          "/a/y.bmp"};
    const auto same = Batch::PlanOutputs("/o", inputs, Format::Same);
    EXPECT_EQ(same[0].earlier, -1);
    EXPECT_EQ(same[1].earlier, -1) << "x.png is not x.jpg";
    EXPECT_EQ(same[2].earlier, -1);
    // Under Same, x.jpeg becomes x.jpg, which input 0 already leads to. y.jpg and y.bmp keep
    // different extensions and so do not clash.
    EXPECT_EQ(same[3].earlier, 0) << same[3].path;
    EXPECT_EQ(same[4].earlier, -1);
    const auto jpeg = Batch::PlanOutputs("/o", inputs, Format::Jpeg);
    // As JPEG the results are x, x, y, x, y. Input 3 points to 0, the first x, and not to 1, which
    // is itself a repeat; input 4 points to the y at index 2.
    const long expected[] = {-1, 0, -1, 0, 2};
    for (size_t i = 0; i < inputs.size(); ++i)
        EXPECT_EQ(jpeg[i].earlier, expected[i]) << inputs[i];
}

// The cases with only plain file names are not commands, and those with an argument starting with
// a dash are, wherever it stands. A lone "-" and the "--" marker count as well.
TEST(CommandLineMode, AnyOptionBeforeTheEndOfOptionsMakesItACommand)
{
    struct
    {
        std::vector<const char*> args;
        bool command;
    } cases[] = {
        {{}, false},
        {{"photo.jpg"}, false},
        {{"a.jpg", "b.jpg"}, false},
        {{"--help"}, true},
        {{"a.jpg", "--output"}, true},
        {{"-"}, true},
        {{"--", "-a.jpg"}, true},
        {{"-x"}, true},
    };
    for (const auto& c : cases)
    {
        // Built the way main receives it: the program's name first and a null pointer last. The
        // count passed leaves the null out, so for two files the vector has 4 entries and the
        // count is 3.
        std::vector<char*> argv = {const_cast<char*>("vlqimed")};
        for (const char* a : c.args)
            argv.push_back(const_cast<char*>(a));
        argv.push_back(nullptr);
        EXPECT_EQ(CommandLine::WantsCommand(int(argv.size() - 1), argv.data()), c.command)
            << testing::PrintToString(c.args);
    }
}

// Each row is one command line with the outcome expected of it. The numeric limits are tried on
// both sides: 1 and 65500 are taken as widths, 0 and 65501 refused; percentages 0 and 200 are
// taken, 201 refused. "--width -5" is refused as a bad value, not as an unknown option, and after
// "--" even "--width" is a file name.
TEST_F(BatchRules, TheOptionTableAcceptsEachOptionAndRefusesEveryMistake)
{
    // An ordinary file, put in place of "FILE" below, for the case where --output names something
    // that exists but is not a folder.
    const wxString file = In("file.jpg");
    WriteBytes(file, "x");
    using P = CommandLine::Parsed;
    struct
    {
        std::vector<wxString> args; // "DIR" stands for the output folder
        P::Action action;
        // Rows without a size option expect the default, 500 wide. Most of them write the kind as
        // 0, so they hold only while Batch::Size::Width has the value 0.
        int kind = 0, value = 0; // the size asked, for Resize
        Format format = Format::Same;
        bool overwrite = false;
        size_t files = 0;
        const char* error = ""; // the English half, for Wrong
    } cases[] = {
        {{"--output", "DIR", "a.jpg"}, P::Resize, Batch::Size::Width, 500, Format::Same, false, 1},
        {{"--output=DIR", "--width", "320", "a", "b"},
         P::Resize,
         Batch::Size::Width,
         320,
         Format::Same,
         false,
         2},
        {{"--width=1", "--output", "DIR", "a"},
         P::Resize,
         Batch::Size::Width,
         1,
         Format::Same,
         false,
         1},
        {{"--output", "DIR", "--width", "65500", "a"},
         P::Resize,
         Batch::Size::Width,
         65500,
         Format::Same,
         false,
         1},
        {{"--output", "DIR", "--percent", "0", "a"},
         P::Resize,
         Batch::Size::Percent,
         0,
         Format::Same,
         false,
         1},
        {{"--output", "DIR", "--percent=200", "a"},
         P::Resize,
         Batch::Size::Percent,
         200,
         Format::Same,
         false,
         1},
        {{"--output", "DIR", "--format", "jpg", "a"}, P::Resize, 0, 500, Format::Jpeg, false, 1},
        {{"--output", "DIR", "--format=png", "a"}, P::Resize, 0, 500, Format::Png, false, 1},
        {{"--output", "DIR", "--format", "bmp", "a"}, P::Resize, 0, 500, Format::Bmp, false, 1},
        {{"--output", "DIR", "--format", "webp", "a"}, P::Resize, 0, 500, Format::Webp, false, 1},
        {{"--output", "DIR", "--format", "avif", "a"}, P::Resize, 0, 500, Format::Avif, false, 1},
        {{"--output", "DIR", "--format", "same", "a"}, P::Resize, 0, 500, Format::Same, false, 1},
        {{"--overwrite", "--output", "DIR", "a"}, P::Resize, 0, 500, Format::Same, true, 1},
        {{"--output", "DIR", "--", "--width", "-x.jpg"}, P::Resize, 0, 500, Format::Same, false, 2},
        {{"--help"}, P::Help},
        {{"--output", "DIR", "a", "--version"}, P::Version},
        {{"--bogus", "--help"},
         P::Wrong,
         0,
         0,
         Format::Same,
         false,
         0,
         "Unknown option \"--bogus\""},
        {{"-w", "5"}, P::Wrong, 0, 0, Format::Same, false, 0, "Unknown option \"-w\""},
        {{"-"}, P::Wrong, 0, 0, Format::Same, false, 0, "Unknown option \"-\""},
        {{"--output", "DIR", "--width"},
         P::Wrong,
         0,
         0,
         Format::Same,
         false,
         0,
         "\"--width\" needs a value"},
        {{"--output", "DIR", "--width", "0", "a"},
         P::Wrong,
         0,
         0,
         Format::Same,
         false,
         0,
         "takes a whole number from 1 to 65500, not \"0\""},
        {{"--output", "DIR", "--width", "65501", "a"},
         P::Wrong,
         0,
         0,
         Format::Same,
         false,
         0,
         "not \"65501\""},
        {{"--output", "DIR", "--width", "5x", "a"},
         P::Wrong,
         0,
         0,
         Format::Same,
         false,
         0,
         "not \"5x\""},
        {{"--output", "DIR", "--width", "-5", "a"},
         P::Wrong,
         0,
         0,
         Format::Same,
         false,
         0,
         "not \"-5\""},
        {{"--output", "DIR", "--width=", "a"}, P::Wrong, 0, 0, Format::Same, false, 0, "not \"\""},
        {{"--output", "DIR", "--width", "99999999999999", "a"},
         P::Wrong,
         0,
         0,
         Format::Same,
         false,
         0,
         "not \"99999999999999\""},
        {{"--output", "DIR", "--percent", "201", "a"},
         P::Wrong,
         0,
         0,
         Format::Same,
         false,
         0,
         "from 0 to 200, not \"201\""},
        {{"--output", "DIR", "--percent", "1.5", "a"},
         P::Wrong,
         0,
         0,
         Format::Same,
         false,
         0,
         "not \"1.5\""},
        {{"--output", "DIR", "--width", "300", "--percent", "50", "a"},
         P::Wrong,
         0,
         0,
         Format::Same,
         false,
         0,
         "either --width or --percent"},
        {{"--output", "DIR", "--format", "gif", "a"},
         P::Wrong,
         0,
         0,
         Format::Same,
         false,
         0,
         "Unknown format \"gif\""},
        {{"--output", "DIR", "--format", "JPG", "a"},
         P::Wrong,
         0,
         0,
         Format::Same,
         false,
         0,
         "Unknown format \"JPG\""},
        {{"--output", "DIR", "--overwrite=yes", "a"},
         P::Wrong,
         0,
         0,
         Format::Same,
         false,
         0,
         "\"--overwrite\" takes no value"},
        {{"--width", "300", "a.jpg"},
         P::Wrong,
         0,
         0,
         Format::Same,
         false,
         0,
         "folder for the results with --output"},
        {{"--output", "DIR/missing", "a"},
         P::Wrong,
         0,
         0,
         Format::Same,
         false,
         0,
         "cannot be used (No such file or directory)"},
        {{"--output", "FILE", "a"},
         P::Wrong,
         0,
         0,
         Format::Same,
         false,
         0,
         "cannot be used (Not a directory)"},
        {{"--output", "DIR"}, P::Wrong, 0, 0, Format::Same, false, 0, "at least one picture"},
        {{"--output", "DIR", "--"}, P::Wrong, 0, 0, Format::Same, false, 0, "at least one picture"},
    };
    for (const auto& c : cases)
    {
        std::vector<wxString> args;
        // Each argument is copied because the table is const. Replace works inside an argument
        // too, so "--output=DIR" and "DIR/missing" also get the real folder.
        for (wxString a : c.args)
        {
            a.Replace("DIR", out);
            a.Replace("FILE", file);
            args.push_back(a);
        }
        SCOPED_TRACE(testing::PrintToString(c.args));
        const CommandLine::Parsed parsed = CommandLine::Parse(args);
        // Fatal, because the checks below depend on which action it was. The table also fixes
        // which option wins: --version is obeyed after an otherwise complete command, while
        // "--bogus --help" is still a mistake.
        ASSERT_EQ(parsed.action, c.action) << parsed.error;
        // Only part of the message is compared, so the wording around it may change. The " - " is
        // what stands between the two languages, so a message in one language alone fails.
        if (c.action == P::Wrong)
        {
            EXPECT_TRUE(parsed.error.Contains(c.error)) << parsed.error;
            EXPECT_TRUE(parsed.error.Contains(" - ")) << "in both languages: " << parsed.error;
        }
        // For Help, Version and Wrong the settings and files are not looked at, so those rows
        // leave the remaining columns at neutral values.
        if (c.action != P::Resize)
            continue;
        EXPECT_EQ(parsed.settings.outputFolder, out);
        EXPECT_EQ(parsed.settings.size.kind, c.kind);
        EXPECT_EQ(parsed.settings.size.value, c.value);
        EXPECT_EQ(parsed.settings.format, c.format);
        EXPECT_EQ(parsed.settings.overwrite, c.overwrite);
        EXPECT_EQ(parsed.files.size(), c.files);
    }
}

// The refusal has to compare the files themselves and not their paths: sym.png and hard.png share
// no path with any input, yet writing to them could change elsewhere.jpg or linked.jpg.
TEST_F(BatchRules, AnInputIsNeverWrittenOverUnderAnyNameEvenWithOverwrite)
{
    // In the output folder itself, so that Same names the picture's own file;
    // through a symbolic link; through a hard link.
    const wxString own = out + "/own.jpg";
    ASSERT_TRUE(SeededPhoto(61, 40, 3).SaveFile(own, wxBITMAP_TYPE_JPEG));
    const wxString elsewhere = Photo("elsewhere.jpg", 70, 50, 4);
    const wxString linked = Photo("linked.jpg", 71, 50, 5);
    ASSERT_EQ(::symlink(elsewhere.fn_str(), (out + "/sym.png").fn_str()), 0);
    ASSERT_EQ(::link(linked.fn_str(), (out + "/hard.png").fn_str()), 0);
    // Copies with the base names of the two links. Saved as PNG, sym.jpg leads to out/sym.png and
    // hard.jpg to out/hard.png, so each result would land on a link to another input.
    const wxString symInput = In("sym.jpg"), hardInput = In("hard.jpg");
    ASSERT_TRUE(wxCopyFile(elsewhere, symInput));
    ASSERT_TRUE(wxCopyFile(linked, hardInput));
    // The inputs whose results would land on a link to another input.
    const std::vector<wxString> inputs = {own, elsewhere, linked};
    // The bytes as they were before any batch, in the order of inputs, for comparison after each
    // round.
    const std::string before[] = {ReadAll(own), ReadAll(elsewhere), ReadAll(linked)};

    // Without overwrite the results' places are also taken, yet the cause expected is the same in
    // both rounds. So the check against the inputs has to speak before the one for an existing
    // file.
    for (bool overwrite : {false, true})
    {
        SCOPED_TRACE(overwrite ? "with overwrite" : "without");
        Batch::Settings same;
        same.overwrite = overwrite;
        auto outcomes = RunBatch({own}, same);
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_FALSE(outcomes[0].written);
        EXPECT_TRUE(outcomes[0].cause.Contains("is one of the pictures given"))
            << outcomes[0].cause;
        // The Italian half of the same message.
        EXPECT_TRUE(outcomes[0].cause.Contains("è una delle immagini indicate"));

        // sym.png and hard.png in the output folder are other names of
        // elsewhere.jpg and linked.jpg, both given.
        Batch::Settings png;
        png.overwrite = overwrite;
        png.format = Format::Png;
        // elsewhere.jpg and linked.jpg must be in this batch: it is their being inputs that makes
        // the two links forbidden. Their own results, elsewhere.png and linked.png, clash with
        // nothing and are written.
        outcomes = RunBatch({symInput, hardInput, elsewhere, linked}, png);
        ASSERT_EQ(outcomes.size(), 4u);
        // sym.jpg and hard.jpg are copies, not links: their results would
        // land on the links, which are inputs too.
        for (size_t i = 0; i < 2; ++i)
        {
            EXPECT_FALSE(outcomes[i].written) << outcomes[i].input;
            EXPECT_TRUE(outcomes[i].cause.Contains("is one of the pictures given"))
                << outcomes[i].cause;
        }
        EXPECT_TRUE(outcomes[2].written) << outcomes[2].cause;
        EXPECT_TRUE(outcomes[3].written) << outcomes[3].cause;
        // Removed so that the next round, and the listing at the end, start from the same three
        // entries.
        wxRemoveFile(out + "/elsewhere.png");
        wxRemoveFile(out + "/linked.png");
        EXPECT_EQ(ReadAll(own), before[0]);
        EXPECT_EQ(ReadAll(elsewhere), before[1]);
        EXPECT_EQ(ReadAll(linked), before[2]);
    }
    // The links and the picture are still there under their names, and no result or temporary file
    // was added.
    EXPECT_EQ(Entries(out), (std::vector<wxString>{"hard.png", "own.jpg", "sym.png"}));
}

// Three inputs, three fates: a.jpg is done, other/a.jpeg would also give a.jpg and is refused, and
// b.jpg finds its place taken. The second run shows that overwrite lifts only the last of these.
TEST_F(BatchRules, AnExistingResultIsKeptUnlessOverwriteAndTheSecondOfOneNameIsNotDone)
{
    const wxString a = Photo("a.jpg", 90, 60, 7);
    ASSERT_TRUE(wxFileName::Mkdir(In("other"), 0700));
    const wxString sameName = In("other/a.jpeg");
    ASSERT_TRUE(SeededPhoto(80, 60, 8).SaveFile(sameName, wxBITMAP_TYPE_JPEG));
    const wxString b = Photo("b.jpg", 91, 61, 9);
    // Deliberately not a picture, so that both its survival in the first run and its replacement
    // in the second are plain to see.
    WriteBytes(out + "/b.jpg", "someone's own file");

    auto outcomes = RunBatch({a, sameName, b});
    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_TRUE(outcomes[0].written) << outcomes[0].cause;
    EXPECT_EQ(outcomes[0].output, out + "/a.jpg");
    EXPECT_FALSE(outcomes[1].written);
    // The cause names the shared result and the input that claimed it first, so the user can tell
    // which two pictures clash.
    EXPECT_TRUE(outcomes[1].cause.Contains(out + "/a.jpg\" is where \"" + a)) << outcomes[1].cause;
    EXPECT_FALSE(outcomes[2].written);
    EXPECT_TRUE(outcomes[2].cause.Contains("exists already and was kept")) << outcomes[2].cause;
    EXPECT_EQ(ReadAll(out + "/b.jpg"), "someone's own file");
    wxImage made(out + "/a.jpg");
    // The default width of 500 applied to 90 x 60: 60 * 500 / 90 is 333.3, so 333 high.
    EXPECT_EQ(made.GetSize(), wxSize(500, 333));
    // The listener heard of every picture, and was told what Execute returns.
    EXPECT_EQ(recorder.started.size(), 3u);
    // Refused pictures are started and finished like the others, hence three of each. This has to
    // be checked before the second run, which adds to the same recorder.
    ASSERT_EQ(recorder.finished.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(recorder.finished[i].cause, outcomes[i].cause);

    Batch::Settings overwrite;
    overwrite.overwrite = true;
    overwrite.size = {Batch::Size::Percent, 50};
    outcomes = RunBatch({a, sameName, b}, overwrite);
    EXPECT_TRUE(outcomes[0].written && outcomes[2].written) << outcomes[2].cause;
    // Overwrite gives leave to replace files that were there before the batch, not a result made
    // by the batch itself; otherwise the second a.jpg would silently take the place of the first.
    EXPECT_FALSE(outcomes[1].written);
    // b is 91 x 61, and half of that is 45.5 x 30.5: the fractions are dropped, giving 45 x 30.
    EXPECT_EQ(wxImage(out + "/b.jpg").GetSize(), wxSize(45, 30));
    EXPECT_EQ(wxImage(out + "/a.jpg").GetSize(), wxSize(45, 30));
    EXPECT_EQ(Entries(out), (std::vector<wxString>{"a.jpg", "b.jpg"}));
}

// An existence test that follows links would find nothing here, since the target is missing, and a
// write through the link would then create nowhere.jpg outside the output folder. The link itself
// has to count as the existing file.
TEST_F(BatchRules, ADanglingLinkWhereAResultGoesIsKeptAsAFile)
{
    const wxString a = Photo("a.jpg");
    ASSERT_EQ(::symlink(In("nowhere.jpg").fn_str(), (out + "/a.jpg").fn_str()), 0);
    const auto outcomes = RunBatch({a});
    EXPECT_FALSE(outcomes[0].written);
    EXPECT_TRUE(outcomes[0].cause.Contains("exists already")) << outcomes[0].cause;
    EXPECT_FALSE(wxFileName::Exists(In("nowhere.jpg")));
}

// Calls Run directly instead of through RunBatch, because the callback needs the run in order to
// cancel it.
TEST_F(BatchRules, CancelStopsThePicturesInHandAndStartsNoMoreLeavingNothing)
{
    std::vector<wxString> inputs;
    for (int i = 0; i < 8; ++i)
        inputs.push_back(Photo(wxString::Format("p%d.jpg", i), 1200 + i, 900, unsigned(i)));
    Batch::Settings settings;
    settings.outputFolder = out;
    Batch::Run run(settings, inputs);
    // Cancel is called from inside a listener call, so it must not wait for the listener or for
    // the batch to end. The lambda refers to the local run, which outlives Execute; the recorder
    // must not be used for another batch after that.
    recorder.onStart = [&](size_t index)
    {
        if (index == 2)
            run.Cancel();
    };
    const auto outcomes = run.Execute(recorder);
    EXPECT_TRUE(run.Cancelled());
    size_t written = 0;
    // Pictures that were never started have an outcome too. Each one is either written whole, with
    // its file in place, or reported as stopped, with nothing of any kind at its output path.
    for (const Batch::Outcome& o : outcomes)
    {
        if (o.written)
        {
            ++written;
            EXPECT_TRUE(wxFileName::FileExists(o.output)) << o.output;
            continue;
        }
        EXPECT_TRUE(o.cause.Contains("was stopped")) << o.input << ": " << o.cause;
        EXPECT_FALSE(wxFileName::Exists(o.output, wxFILE_EXISTS_ANY)) << o.output;
    }
    // If pictures start in index order, 0, 1 and 2 make three starts, and the bound of 4 leaves
    // room for one more already under way. Picture 2 is cancelled as it starts, so fewer than
    // three can be written.
    EXPECT_LE(recorder.started.size(), 4u) << "no picture starts after Cancel";
    EXPECT_LT(written, 3u);
    // Only whole results: no temporary file.
    for (const wxString& name : Entries(out))
        EXPECT_FALSE(name.StartsWith(".")) << name;
    // RunBatch makes this check for the other tests; here it has to be repeated by hand.
    EXPECT_EQ(FindChildNamed("vlqimed-decoder"), 0);
}

// Good, broken and missing files alternate, 18 in all, so that neighbours have different outcomes
// and a cause given to the wrong picture shows up.
TEST_F(BatchRules, EveryPictureGetsItsOwnCauseWhateverTheWorkerThatDidIt)
{
    std::vector<wxString> inputs;
    std::vector<wxString> expected;
    for (int i = 0; i < 6; ++i)
    {
        const wxString good = Photo(wxString::Format("good%d.jpg", i), 50 + i, 40, unsigned(i));
        const wxString bad = In(wxString::Format("bad%d.jpg", i));
        WriteBytes(bad, "not a picture at all");
        inputs.push_back(good);
        inputs.push_back(bad);
        inputs.push_back(In(wxString::Format("missing%d.jpg", i)));
    }
    const auto outcomes = RunBatch(inputs);
    ASSERT_EQ(outcomes.size(), inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i)
    {
        const Batch::Outcome& o = outcomes[i];
        // Outcomes come back in the order of the inputs, whichever picture was finished first.
        EXPECT_EQ(o.input, inputs[i]);
        const wxString name = inputs[i].AfterLast('/');
        if (name.StartsWith("good"))
        {
            EXPECT_TRUE(o.written) << o.cause;
            EXPECT_TRUE(o.cause.empty()) << o.cause;
        }
        else
        {
            EXPECT_FALSE(o.written);
            // Its own cause and nobody else's.
            EXPECT_TRUE(o.cause.Contains(inputs[i])) << o.cause;
            // The path stands in quotes once in each language: 2 marks times 2 is 4. A second
            // message joined to this one would raise the count.
            EXPECT_EQ(o.cause.Freq('"'), 4) << "one message in two languages: " << o.cause;
            EXPECT_TRUE(o.cause.Contains(name.StartsWith("bad") ? "not a picture" : "No such file"))
                << o.cause;
        }
    }
    // Nothing reached the program's own log from the workers.
    EXPECT_TRUE(log.Empty()) << log.Problems();
}

// Heights follow from the width with the fraction dropped, so a very flat picture can end with no
// rows and a very tall one can grow too high. Each size is tried on both, since one picture's
// failure must not stop the other.
TEST_F(BatchRules, ASizeWithNoPixelsOrPastTheLimitsIsToldAsTheWindowTellsIt)
{
    // 300 x 2 and 20 x 200. At 40 percent the wide one would be 120 x 0.8, which drops to 0 rows,
    // while the tall one is 8 x 80. At width 100 the wide one again has 0 rows. At width 6551 the
    // tall one would be 200 * 6551 / 20 = 65510 high, while the wide one is 43.
    const wxString wide = In("wide.png"), tall = Photo("tall.jpg", 20, 200);
    ASSERT_TRUE(PhotoLike(300, 2, 11).SaveFile(wide, wxBITMAP_TYPE_PNG));
    struct
    {
        Batch::Size size;
        const char* wideCause; // nullptr: written
        const char* tallCause;
    } cases[] = {
        {{Batch::Size::Percent, 0}, "nothing to save", "nothing to save"},
        {{Batch::Size::Percent, 40}, "nothing to save", nullptr},
        {{Batch::Size::Width, 100}, "nothing to save", nullptr},
        {{Batch::Size::Width, 6551}, nullptr, "would be too large"},
        {{Batch::Size::Percent, 200}, nullptr, nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.size.kind << " " << c.size.value);
        Batch::Settings settings;
        settings.size = c.size;
        // The cases share one output folder, so without this a result from an earlier case would
        // be kept and reported as the failure.
        settings.overwrite = true;
        const auto outcomes = RunBatch({wide, tall}, settings);
        for (size_t i = 0; i < 2; ++i)
        {
            const char* cause = i == 0 ? c.wideCause : c.tallCause;
            // A null cause in the table means that the picture must be written; any other entry is
            // part of the refusal expected.
            EXPECT_EQ(outcomes[i].written, cause == nullptr) << outcomes[i].cause;
            if (cause)
            {
                EXPECT_TRUE(outcomes[i].cause.Contains(cause)) << outcomes[i].cause;
                EXPECT_TRUE(outcomes[i].cause.Contains(" - ")) << outcomes[i].cause;
            }
        }
    }
}

TEST_F(BatchRules, APictureThatReadsWithAWarningIsDone)
{
    // A JPEG cut short shows what could be read of it in the window, with a
    // note; so it is made here, and that is no failure.
    const std::string whole = EncodeJpeg(SeededPhoto(320, 240, 12), 90);
    const wxString cut = In("cut.jpg");
    // Two thirds of the bytes keep the header with the full 320 x 240 size, while the picture data
    // ends early.
    WriteBytes(cut, whole.substr(0, whole.size() * 2 / 3));
    const auto outcomes = RunBatch({cut});
    EXPECT_TRUE(outcomes[0].written) << outcomes[0].cause;
    // The cause is reserved for failures: a picture that was written has none, even if reading it
    // gave a warning.
    EXPECT_TRUE(outcomes[0].cause.empty()) << outcomes[0].cause;
    // The size is reckoned from the whole picture and not from the rows that could be read: 240 *
    // 500 / 320 = 375.
    EXPECT_EQ(wxImage(out + "/cut.jpg").GetSize(), wxSize(500, 375));
}
