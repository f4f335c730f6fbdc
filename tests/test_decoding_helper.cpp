// The spare decoding helper the window keeps started ahead of need.

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "DecoderClient.h"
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
        wxString copy;
        return helper.Decode(In(name), In("opened"), image, copy) &&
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
