// The WebP and AVIF sizes found in the background: the very files Save
// writes, the latest picture's only, at the lowest priority, and never a
// call into a window that is gone.

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/mstream.h>

#include <dirent.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "encode/AvifWriter.h"
#include "encode/FormatSizes.h"
#include "encode/LowestPriority.h"
#include "encode/SafeSave.h"
#include "encode/WebpWriter.h"
#include "test_support.h"

namespace
{
std::vector<unsigned char> Written(bool (*writer)(const wxImage&, wxOutputStream&, const wxString&),
                                   const wxImage& image)
{
    wxMemoryOutputStream out;
    EXPECT_TRUE(writer(image, out, "memory"));
    std::vector<unsigned char> bytes(out.GetSize());
    out.CopyTo(bytes.data(), bytes.size());
    return bytes;
}

// Runs the GUI thread's queued calls until done says so, for at most five
// minutes: the encoders run at the lowest priority, and a machine busy with
// other work leaves them little.
template <typename Done> bool PumpUntil(const Done& done)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (!done())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        wxAppConsole::GetInstance()->ProcessPendingEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    wxAppConsole::GetInstance()->ProcessPendingEvents();
    return true;
}

bool Decided(const FormatSize& size)
{
    return size.state != FormatSize::Unknown;
}

struct ThreadState
{
    char state = '?'; // field 3 of stat: R running, S sleeping ...
    int policy = -1;  // field 41
};

// The state and scheduling policy of each thread of the process.
std::map<long, ThreadState> Threads()
{
    std::map<long, ThreadState> threads;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return threads;
    while (dirent* entry = readdir(tasks))
    {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream stat(std::string("/proc/self/task/") + entry->d_name + "/stat");
        std::string line;
        std::getline(stat, line);
        // The name, field 2, may hold spaces: count after its ")".
        const size_t close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(line.substr(close + 2));
        ThreadState thread;
        std::string field;
        for (int number = 3; fields >> field; ++number)
            if (number == 3)
                thread.state = field[0];
            else if (number == 41)
            {
                thread.policy = std::stoi(field);
                threads[std::stol(entry->d_name)] = thread;
                break;
            }
    }
    closedir(tasks);
    return threads;
}
// CPU time of the whole process, in seconds: what its threads did, however
// busy the machine is.
double ProcessCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// No picture's sizes are computed when a test begins.
class FormatSizesTest : public ScratchFolderTest
{
protected:
    void SetUp() override
    {
        ScratchFolderTest::SetUp();
        ASSERT_TRUE(PumpUntil([] { return FormatSizes::EncodersAlive() == 0; }));
    }
};
} // namespace

TEST_F(FormatSizesTest, AreTheBytesThatSaveWritesForEveryKindOfImage)
{
    struct Case
    {
        int width, height;
        bool alpha;
    };
    const Case cases[] = {{1, 1, false},   {1, 1, true},    {333, 217, false},
                          {97, 401, true}, {640, 3, false}, {257, 255, true}};
    unsigned seed = 1900;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " alpha " << c.alpha);
        const wxImage image = PhotoLike(c.width, c.height, ++seed, c.alpha);
        int changes = 0;
        FormatSizes sizes([&] { ++changes; });
        EXPECT_TRUE(sizes.Text().empty());
        sizes.Start(image);
        EXPECT_EQ(sizes.Text(), "WebP, AVIF being computed... - WebP, AVIF in calcolo...");
        ASSERT_TRUE(PumpUntil([&] { return Decided(sizes.Webp()) && Decided(sizes.Avif()); }));
        ASSERT_EQ(sizes.Webp().state, FormatSize::Known);
        ASSERT_EQ(sizes.Avif().state, FormatSize::Known);
        const std::vector<unsigned char> webp = Written(WriteWebp, image),
                                         avif = Written(WriteAvif, image);
        EXPECT_TRUE(*sizes.Webp().bytes == webp);
        EXPECT_TRUE(*sizes.Avif().bytes == avif);
        EXPECT_EQ(sizes.Encoded(webpSaveType), sizes.Webp().bytes);
        EXPECT_EQ(sizes.Encoded(avifSaveType), sizes.Avif().bytes);
        EXPECT_EQ(sizes.Encoded(wxBITMAP_TYPE_JPEG), nullptr);
        EXPECT_EQ(sizes.Text(), wxString::Format("WebP %zu KB - AVIF %zu KB", webp.size() / 1024,
                                                 avif.size() / 1024));
        EXPECT_EQ(changes, 2);
        sizes.Cancel();
        EXPECT_TRUE(sizes.Text().empty());
        EXPECT_EQ(sizes.Encoded(webpSaveType), nullptr);
    }
}

TEST_F(FormatSizesTest, AMaskIsTransparencyAsSaveWritesIt)
{
    wxImage image = PhotoLike(120, 90, 77);
    image.SetMaskColour(image.GetRed(5, 5), image.GetGreen(5, 5), image.GetBlue(5, 5));
    FormatSizes sizes([] {});
    sizes.Start(image);
    ASSERT_TRUE(PumpUntil([&] { return Decided(sizes.Webp()) && Decided(sizes.Avif()); }));
    ASSERT_EQ(sizes.Webp().state, FormatSize::Known);
    ASSERT_EQ(sizes.Avif().state, FormatSize::Known);
    // Through the safe save, which turns the mask into alpha for these.
    for (const char* name : {"m.webp", "m.avif"})
    {
        const wxString path = In(name);
        ASSERT_TRUE(SaveImageSafely(image, path));
        const std::string file = ReadAll(path);
        const auto& bytes = *sizes.Encoded(SaveTypeForPath(path));
        EXPECT_TRUE(std::string(bytes.begin(), bytes.end()) == file) << name;
    }
}

TEST_F(FormatSizesTest, WiderThanWebpHoldsIsTooLargeForItAndKnownAsAvif)
{
    const wxImage image = PhotoLike(webpLargestSide + 1, 6, 5);
    FormatSizes sizes([] {});
    sizes.Start(image);
    ASSERT_TRUE(PumpUntil([&] { return Decided(sizes.Webp()) && Decided(sizes.Avif()); }));
    EXPECT_EQ(sizes.Webp().state, FormatSize::TooLarge);
    EXPECT_EQ(sizes.Encoded(webpSaveType), nullptr);
    ASSERT_EQ(sizes.Avif().state, FormatSize::Known);
    EXPECT_TRUE(*sizes.Avif().bytes == Written(WriteAvif, image));
    EXPECT_EQ(sizes.Text(),
              wxString::Format("WebP too large, AVIF %zu KB - WebP troppo grande, AVIF %zu KB",
                               sizes.Avif().bytes->size() / 1024,
                               sizes.Avif().bytes->size() / 1024));
}

TEST_F(FormatSizesTest, AnEncoderThatFailsIsSaidSo)
{
    AvifExtraEncoderParameters() = {{"no-such-parameter", "1"}};
    const wxImage image = PhotoLike(64, 48, 9);
    FormatSizes sizes([] {});
    sizes.Start(image);
    const bool decided = PumpUntil([&] { return Decided(sizes.Webp()) && Decided(sizes.Avif()); });
    AvifExtraEncoderParameters().clear();
    ASSERT_TRUE(decided);
    EXPECT_EQ(sizes.Webp().state, FormatSize::Known);
    EXPECT_EQ(sizes.Avif().state, FormatSize::Failed);
    EXPECT_EQ(sizes.Encoded(avifSaveType), nullptr);
    const size_t kb = sizes.Webp().bytes->size() / 1024;
    EXPECT_EQ(sizes.Text(), wxString::Format("WebP %zu KB, AVIF not found - WebP %zu KB, AVIF "
                                             "non calcolabile",
                                             kb, kb));
}

TEST_F(FormatSizesTest, OnlyTheLatestPicturesSizesAreEverTold)
{
    const wxImage first = PhotoLike(1500, 1100, 31), second = PhotoLike(301, 203, 32, true);
    const std::vector<unsigned char> webp = Written(WriteWebp, second),
                                     avif = Written(WriteAvif, second);
    // The second picture comes while the first one's WebP is being encoded
    // (it stops), or once it is known, while its AVIF, which cannot stop,
    // is being encoded.
    for (const bool afterFirstWebp : {false, true})
    {
        SCOPED_TRACE(afterFirstWebp ? "after the first WebP" : "at once");
        ASSERT_TRUE(PumpUntil([] { return FormatSizes::EncodersAlive() == 0; }));
        std::vector<wxString> told;
        FormatSizes* observed = nullptr;
        FormatSizes sizes([&] { told.push_back(observed->Text()); });
        observed = &sizes;
        sizes.Start(first);
        if (afterFirstWebp)
        {
            ASSERT_TRUE(PumpUntil([&] { return Decided(sizes.Webp()); }));
            ASSERT_EQ(told.size(), 1u);
            ASSERT_GT(FormatSizes::EncodersAlive(), 0) << "the first AVIF is encoded already";
            told.clear();
        }
        sizes.Start(second);
        // Until every encoder, the first picture's too, has ended.
        ASSERT_TRUE(PumpUntil([] { return FormatSizes::EncodersAlive() == 0; }));
        wxAppConsole::GetInstance()->ProcessPendingEvents();
        ASSERT_EQ(told.size(), 2u);
        ASSERT_EQ(sizes.Webp().state, FormatSize::Known);
        ASSERT_EQ(sizes.Avif().state, FormatSize::Known);
        EXPECT_TRUE(*sizes.Webp().bytes == webp);
        EXPECT_TRUE(*sizes.Avif().bytes == avif);
        EXPECT_EQ(told.back(), wxString::Format("WebP %zu KB - AVIF %zu KB", webp.size() / 1024,
                                                avif.size() / 1024));
    }
}

TEST_F(FormatSizesTest, ANewerPictureStopsTheWebpEncodeInFlight)
{
    const wxImage image = PhotoLike(3001, 2003, 45);
    double cpu = ProcessCpuSeconds();
    const size_t webpSize = Written(WriteWebp, image).size();
    const double fullWebp = ProcessCpuSeconds() - cpu;
    ASSERT_GT(webpSize, 0u);

    cpu = ProcessCpuSeconds();
    FormatSizes sizes([] {});
    sizes.Start(image);
    // Well into the WebP encode (copying the pixels costs next to nothing).
    while (ProcessCpuSeconds() - cpu < fullWebp / 4 && FormatSizes::EncodersAlive() > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    sizes.Start(PhotoLike(8, 6, 46));
    ASSERT_TRUE(PumpUntil([&] { return Decided(sizes.Webp()) && Decided(sizes.Avif()); }));
    ASSERT_TRUE(PumpUntil([] { return FormatSizes::EncodersAlive() == 0; }));
    // The large picture's encode ended early: far less work than its whole
    // WebP, let alone its AVIF after it.
    const double spent = ProcessCpuSeconds() - cpu;
    EXPECT_LT(spent, fullWebp * 0.7) << "a whole WebP takes " << fullWebp << " s of CPU";
    ASSERT_EQ(sizes.Webp().state, FormatSize::Known);
    EXPECT_LT(sizes.Webp().bytes->size(), 1024u);
}

TEST_F(FormatSizesTest, SaveWritesBytesEncodedAlreadyOnlyInThePathsOwnFormat)
{
    const wxImage image = PhotoLike(211, 157, 47, true), other = PhotoLike(211, 157, 48, true);
    // Another picture's file: written as it is only where it is the path's
    // format; elsewhere the image is encoded for the path.
    const auto webp = std::make_shared<const std::vector<unsigned char>>(Written(WriteWebp, other));
    const auto avif = std::make_shared<const std::vector<unsigned char>>(Written(WriteAvif, other));
    const std::string imageWebp = [&]
    {
        const auto bytes = Written(WriteWebp, image);
        return std::string(bytes.begin(), bytes.end());
    }();
    const std::string imageAvif = [&]
    {
        const auto bytes = Written(WriteAvif, image);
        return std::string(bytes.begin(), bytes.end());
    }();
    struct Case
    {
        const char* name;
        std::shared_ptr<const std::vector<unsigned char>> bytes;
        wxBitmapType type;
        std::string expected;
    };
    const Case cases[] = {
        {"a.webp", webp, webpSaveType, std::string(webp->begin(), webp->end())},
        {"b.avif", avif, avifSaveType, std::string(avif->begin(), avif->end())},
        {"c.avif", webp, webpSaveType, imageAvif},
        {"d.webp", avif, avifSaveType, imageWebp},
        // Bytes whose format is not said are never taken for the path's.
        {"e.webp", webp, wxBITMAP_TYPE_INVALID, imageWebp},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SaveRules rules;
        rules.encoded = c.bytes;
        rules.encodedType = c.type;
        ASSERT_TRUE(SaveImageSafely(image, In(c.name), rules));
        EXPECT_TRUE(ReadAll(In(c.name)) == c.expected);
    }
    // Not one of the program's own formats: a PNG of the image.
    SaveRules rules;
    rules.encoded = webp;
    rules.encodedType = webpSaveType;
    ASSERT_TRUE(SaveImageSafely(image, In("f.png"), rules));
    EXPECT_EQ(ReadAll(In("f.png")).compare(1, 3, "PNG"), 0);
}

TEST(LowestPriority, FallsBackToNiceWhereTheIdlePolicyIsRefused)
{
    struct Case
    {
        bool refuseIdle, refuseNice;
        ThreadPriority expected;
        int nice;
    };
    const Case cases[] = {{false, false, ThreadPriority::Idle, 0},
                          {true, false, ThreadPriority::Nice19, 19},
                          {true, true, ThreadPriority::Normal, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << "idle refused " << c.refuseIdle << ", nice refused " << c.refuseNice);
        // A thread of its own, whose filter refuses the calls as a sandbox
        // would; the test's other threads keep theirs.
        std::thread(
            [&]
            {
                const int niceBefore = getpriority(PRIO_PROCESS, id_t(gettid()));
                const int niceAfter = c.nice ? c.nice : niceBefore;
                scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
                ASSERT_NE(filter, nullptr);
                if (c.refuseIdle)
                {
                    ASSERT_EQ(seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM),
                                               SCMP_SYS(sched_setscheduler), 0),
                              0);
                    ASSERT_EQ(
                        seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(sched_setattr), 0),
                        0);
                }
                if (c.refuseNice)
                {
                    ASSERT_EQ(
                        seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(setpriority), 0),
                        0);
                }
                ASSERT_EQ(seccomp_load(filter), 0);
                seccomp_release(filter);
                EXPECT_EQ(ToLowestPriority(), c.expected);
                EXPECT_EQ(sched_getscheduler(0) == SCHED_IDLE, c.expected == ThreadPriority::Idle);
                EXPECT_EQ(getpriority(PRIO_PROCESS, id_t(gettid())), niceAfter);
            })
            .join();
    }
}

TEST_F(FormatSizesTest, EncodeAtTheLowestPriorityAndEndWithoutBeingWaitedFor)
{
    // Large enough for the AVIF encode to last while it is looked at.
    const wxImage image = PhotoLike(2400, 1800, 44);
    const std::map<long, ThreadState> before = Threads();
    bool called = false;
    auto sizes = std::make_unique<FormatSizes>([&] { called = true; });
    sizes->Start(image);
    ASSERT_TRUE(PumpUntil([&] { return Decided(sizes->Webp()); }));
    ASSERT_EQ(sizes->Webp().state, FormatSize::Known);
    // The AVIF encode runs now, on threads at the lowest priority: its own
    // and the AV1 encoder's. Beside them, only the work's thread that
    // started it keeps its priority, and waits.
    std::set<long> idle, waiting;
    // The AV1 encoder starts its own threads once libheif has turned the
    // pixels into its planes, which at idle priority on a busy machine can
    // take a while: looked at for a fifth of a second at least, and until
    // both kinds of idle thread were seen.
    const auto start = std::chrono::steady_clock::now();
    for (int look = 0;
         look < 20 ||
         (idle.size() < 2 && std::chrono::steady_clock::now() - start < std::chrono::seconds(20) &&
          FormatSizes::EncodersAlive() > 0);
         ++look)
    {
        for (const auto& [tid, thread] : Threads())
            if (!before.count(tid))
            {
                if (thread.policy == SCHED_IDLE)
                    idle.insert(tid);
                else
                {
                    waiting.insert(tid);
                    EXPECT_EQ(thread.state, 'S') << "thread " << tid << " works, not at idle";
                }
            }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GE(idle.size(), 2u);
    EXPECT_LE(waiting.size(), 1u);
    ASSERT_FALSE(Decided(sizes->Avif())) << "the AVIF encode ended before it was looked at";
    ASSERT_GT(FormatSizes::EncodersAlive(), 0);
    sizes.reset();
    // Destroyed while the encoder still works: nothing waited for it.
    EXPECT_GT(FormatSizes::EncodersAlive(), 0);
    called = false;
    ASSERT_TRUE(PumpUntil([] { return FormatSizes::EncodersAlive() == 0; }));
    EXPECT_FALSE(called);
}

TEST_F(FormatSizesTest, OffTheyAreNeverComputed)
{
    FormatSizes::SetEnabled(false);
    FormatSizes sizes([] {});
    sizes.Start(PhotoLike(50, 40, 3));
    const bool alive = FormatSizes::EncodersAlive() > 0;
    FormatSizes::SetEnabled(true);
    EXPECT_FALSE(alive);
    EXPECT_TRUE(sizes.Text().empty());
}

// Clicks in quick succession: no picture's pixels are copied, nor any
// encode begun, until the commands pause, so the copy (at the window's own
// priority) never competes with the repaint that ends each command.
TEST_F(FormatSizesTest, NothingIsCopiedOrEncodedWhileCommandsFollowEachOther)
{
    const wxImage pictures[] = {PhotoLike(2001, 1501, 51), PhotoLike(1999, 1499, 52, true)};
    bool called = false;
    FormatSizes sizes([&] { called = true; });
    const double cpuBefore = ProcessCpuSeconds();
    auto last = std::chrono::steady_clock::now();
    auto longestGap = std::chrono::steady_clock::duration::zero();
    for (int click = 0; click < 12; ++click)
    {
        const auto now = std::chrono::steady_clock::now();
        longestGap = std::max(longestGap, now - last);
        last = now;
        sizes.Start(pictures[click % 2]);
        wxAppConsole::GetInstance()->ProcessPendingEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const double burstCpu = ProcessCpuSeconds() - cpuBefore;
    wxAppConsole::GetInstance()->ProcessPendingEvents();
    const bool calledInBurst = called;
    // Only the last picture is weighed, once the clicks stop.
    ASSERT_TRUE(PumpUntil([&] { return Decided(sizes.Webp()) && Decided(sizes.Avif()); }));
    EXPECT_TRUE(*sizes.Webp().bytes == Written(WriteWebp, pictures[1]));
    // A machine so busy that a gap outlasted the wait says nothing here.
    if (longestGap > std::chrono::milliseconds(60))
        GTEST_SKIP() << "the clicks came too far apart to tell";
    EXPECT_FALSE(calledInBurst);
    // A copy of 3 megapixels and a WebP encode begun cost far more than this;
    // the pictures themselves were made before.
    EXPECT_LT(burstCpu, 0.02) << "background work ran between the clicks";
}
