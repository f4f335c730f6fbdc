/*
 * Checks where PrivateTempDir puts its folder, who may enter it, and that it goes away again.
 * Tests of the location first set XDG_RUNTIME_DIR through RuntimeDirGuard, because the variable
 * belongs to the whole process and decides what Create and BaseFolder give. The results are then
 * read from the file system itself, after Remove or after the destructor.
 */
#include <gtest/gtest.h>

#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/utils.h>

#include <fstream>
#include <sys/stat.h>

#include "encode/PrivateTempDir.h"

namespace
{
// Runs a test with XDG_RUNTIME_DIR set to value (or unset), then restores it.
class RuntimeDirGuard
{
public:
    explicit RuntimeDirGuard(const char* value)
    {
        // m_had keeps a variable that was set but empty apart from one that was unset, so the
        // destructor can bring back either state.
        m_had = wxGetEnv("XDG_RUNTIME_DIR", &m_old);
        if (value)
            wxSetEnv("XDG_RUNTIME_DIR", value);
        else
            wxUnsetEnv("XDG_RUNTIME_DIR");
    }
    ~RuntimeDirGuard()
    {
        if (m_had)
            wxSetEnv("XDG_RUNTIME_DIR", m_old);
        else
            wxUnsetEnv("XDG_RUNTIME_DIR");
    }

private:
    bool m_had;
    wxString m_old;
};
} // namespace

TEST(PrivateTempDir, IsFreshAndPrivateUnderTheRuntimeFolder)
{
    const wxString runtime = wxFileName::CreateTempFileName("vlqimed-runtime");
    // CreateTempFileName leaves an empty file to reserve the name; Mkdir would fail while it is
    // there.
    wxRemoveFile(runtime);
    ASSERT_TRUE(wxFileName::Mkdir(runtime, 0700));
    RuntimeDirGuard set(runtime.utf8_str());

    PrivateTempDir first, second;
    ASSERT_TRUE(first.Create());
    ASSERT_TRUE(second.Create());
    EXPECT_NE(first.Path(), second.Path()) << "two windows never share a preview file";
    EXPECT_TRUE(first.Path().StartsWith(runtime + "/vlqimed-")) << first.Path();

    struct stat st;
    ASSERT_EQ(::lstat(first.Path().fn_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::getuid());
    first.Remove();
    second.Remove();
    // Rmdir takes only an empty folder, so success shows that both Remove calls did their work.
    EXPECT_TRUE(wxFileName::Rmdir(runtime)) << "nothing left behind";
}

TEST(PrivateTempDir, FallsBackToTheSystemTempFolder)
{
    RuntimeDirGuard unset(nullptr);
    PrivateTempDir dir;
    ASSERT_TRUE(dir.Create());
    EXPECT_TRUE(dir.Path().StartsWith(wxFileName::GetTempDir())) << dir.Path();

    // Guards are destroyed in reverse order: this one puts back the unset state, then the first
    // restores the original value.
    RuntimeDirGuard missing("/nonexistent-runtime-dir");
    EXPECT_EQ(PrivateTempDir::BaseFolder(), wxFileName::GetTempDir());
}

TEST(PrivateTempDir, RemoveTakesItsFilesAndIsSilentWhenEmptyOrGone)
{
    PrivateTempDir dir;
    ASSERT_TRUE(dir.Create());
    const wxString path = dir.Path();
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // Remove runs.
    std::ofstream(path.ToStdString() + "/redimgtp.jpg") << "x";
    dir.Remove();
    EXPECT_FALSE(wxDirExists(path));
    EXPECT_FALSE(dir.IsOk());
    dir.Remove(); // nothing left: no error

    PrivateTempDir empty;
    ASSERT_TRUE(empty.Create());
    const wxString emptyPath = empty.Path();
    ::rmdir(emptyPath.fn_str()); // someone removed it already
    empty.Remove();
    EXPECT_FALSE(wxDirExists(emptyPath));
}

TEST(PrivateTempDir, DestructorCleansUp)
{
    wxString path;
    {
        PrivateTempDir dir;
        ASSERT_TRUE(dir.Create());
        path = dir.Path();
    }
    EXPECT_FALSE(wxDirExists(path));
}
