// The spare decoding helper the window keeps started ahead of need.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

#include "DecoderClient.h"
#include "PixelMemory.h"
#include "test_support.h"
#include "untrusted_files.h"

namespace
{
class SpareHelper : public ScratchFolderTest
{
protected:
    // Opens a fresh photo-like picture through helper; true when its pixels
    // came back exactly.
    bool OpensExactly(DecodingHelper& helper, unsigned seed)
    {
        const wxImage photo = PhotoLike(73, 51, seed);
        const wxString name = wxString::Format("photo%u.png", seed);
        if (!photo.SaveFile(In(name), wxBITMAP_TYPE_PNG))
            return false;
        wxImage image;
        Animation frames;
        return helper.Decode(In(name), In("opened"), image, frames) &&
               image.GetSize() == photo.GetSize() &&
               memcmp(image.GetData(), photo.GetData(), 73 * 51 * 3) == 0;
    }
};
} // namespace

TEST_F(SpareHelper, ASpareServesTheNextPictureAndAnotherReplacesIt)
{
    DecodingHelper helper;
    helper.PrepareSpare();
    const pid_t spare = FindChildNamed("vlqimed-decoder");
    ASSERT_GT(spare, 0) << "started ahead";
    EXPECT_TRUE(OpensExactly(helper, 1)) << log.Problems();
    EXPECT_EQ(::kill(spare, 0), -1) << "one picture a process: the spare is gone";

    helper.PrepareSpare();
    EXPECT_TRUE(OpensExactly(helper, 2)) << log.Problems();
    EXPECT_TRUE(log.Empty()) << log.Problems();
}

TEST_F(SpareHelper, ASpareThatDiedIsReplacedWithoutAMessage)
{
    DecodingHelper helper;
    helper.PrepareSpare();
    const pid_t spare = FindChildNamed("vlqimed-decoder");
    ASSERT_GT(spare, 0);
    ASSERT_EQ(::kill(spare, SIGKILL), 0);
    ::usleep(100000); // dead by the time the picture is asked for
    EXPECT_TRUE(OpensExactly(helper, 3)) << log.Problems();
    EXPECT_TRUE(log.Empty()) << log.Problems();
}

TEST_F(SpareHelper, AnUnusedSpareEndsWithItsOwner)
{
    pid_t spare = 0;
    {
        DecodingHelper helper;
        helper.PrepareSpare();
        spare = FindChildNamed("vlqimed-decoder");
        ASSERT_GT(spare, 0);
    }
    EXPECT_EQ(::kill(spare, 0), -1) << "ended and reaped";
}

namespace
{
// The environment the process pid was started with, one entry a string.
// A process caught in the middle of its exec already has its new name but
// shows no environment yet: read again until it has one, within a second.
std::vector<std::string> EnvironmentOf(pid_t pid)
{
    std::vector<std::string> entries;
    for (int tries = 0; entries.empty() && tries < 200; ++tries)
    {
        if (tries > 0)
            ::usleep(5000);
        std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
        for (std::string entry; std::getline(in, entry, '\0');)
            entries.push_back(entry);
    }
    return entries;
}
} // namespace

// Huge pages for malloc are asked for through the environment, beside
// whatever tunables the user set, and never against their own choice.
TEST(HugePages, TheTunablesKeepTheUsersOwn)
{
    const struct
    {
        const char* users; // nullptr: unset
        const char* wanted;
    } cases[] = {
        {nullptr, "glibc.malloc.hugetlb=1"},
        {"", "glibc.malloc.hugetlb=1"},
        {"glibc.malloc.arena_max=2", "glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1"},
        {"glibc.malloc.hugetlb=0", "glibc.malloc.hugetlb=0"},
        {"glibc.malloc.arena_max=2:glibc.malloc.hugetlb=2",
         "glibc.malloc.arena_max=2:glibc.malloc.hugetlb=2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HugePageTunables(c.users), c.wanted) << (c.users ? c.users : "unset");
}

// The helper is started with them. (Only an unset variable is tried: the C
// library rewrites a list of tunables in the started process's environment
// block, so /proc shows no more than the first of several.)
TEST_F(SpareHelper, TheHelperIsStartedAskingForHugePages)
{
    const char* before = std::getenv("GLIBC_TUNABLES");
    const std::string saved = before ? before : "";
    ::unsetenv("GLIBC_TUNABLES");
    DecodingHelper helper;
    helper.PrepareSpare();
    const pid_t spare = FindChildNamed("vlqimed-decoder");
    if (before)
        ::setenv("GLIBC_TUNABLES", saved.c_str(), 1);
    ASSERT_GT(spare, 0);
    std::vector<std::string> tunables;
    for (const std::string& entry : EnvironmentOf(spare))
        if (entry.rfind("GLIBC_TUNABLES=", 0) == 0)
            tunables.push_back(entry);
    EXPECT_EQ(tunables, std::vector<std::string>{"GLIBC_TUNABLES=glibc.malloc.hugetlb=1"});
}
