#include <gtest/gtest.h>

#include <wx/dir.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/mstream.h>
#include <wx/wfstream.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "SafeSave.h"
#include "test_support.h"

namespace
{
wxImage Gradient(int w, int h)
{
    wxImage img(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.SetRGB(x, y, (x * 255) / w, (y * 255) / h, (x * y) % 256);
    return img;
}

// Only the files a save should leave: no half-written neighbours.
std::vector<wxString> FilesIn(const wxString& dir)
{
    wxArrayString found;
    wxDir::GetAllFiles(dir, &found, wxEmptyString, wxDIR_FILES | wxDIR_HIDDEN);
    std::vector<wxString> names;
    for (const wxString& f : found)
        names.push_back(wxFileName(f).GetFullName());
    std::sort(names.begin(), names.end());
    return names;
}

class SafeSave : public ScratchFolderTest
{
};
} // namespace

TEST(SaveType, OnlyTheOneExtensionOfEachFormatCounts)
{
    struct
    {
        const char* path;
        wxBitmapType type;
    } cases[] = {
        {"a.jpg", wxBITMAP_TYPE_JPEG},          {"A.JPG", wxBITMAP_TYPE_JPEG},
        {"a.PnG", wxBITMAP_TYPE_PNG},           {"/x.y/a.bmp", wxBITMAP_TYPE_BMP},
        {"a.tif", wxBITMAP_TYPE_TIFF},          {"a.gif", wxBITMAP_TYPE_GIF},
        {"a.pnm", wxBITMAP_TYPE_PNM},           {"a.pcx", wxBITMAP_TYPE_PCX},
        {"a.ico", wxBITMAP_TYPE_ICO},           {"a.cur", wxBITMAP_TYPE_CUR},
        {"a.ani", wxBITMAP_TYPE_ANI},           {"a.tga", wxBITMAP_TYPE_TGA},
        {"a.xpm", wxBITMAP_TYPE_XPM},           {"a.jpeg", wxBITMAP_TYPE_INVALID},
        {"a.tiff", wxBITMAP_TYPE_INVALID},      {"a.giff", wxBITMAP_TYPE_INVALID},
        {"noextension", wxBITMAP_TYPE_INVALID}, {"/x.png/name", wxBITMAP_TYPE_INVALID},
        {"trailing.", wxBITMAP_TYPE_INVALID},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SaveTypeForPath(c.path), c.type) << c.path;
}

TEST(SaveType, ANameWithoutExtensionTakesTheSelectedFiltersOne)
{
    const wxString filters = "JPEG (*.jpg)|*.jpg|PNG (*.png)|*.png|Bitmap (*.bmp)|*.bmp";
    struct
    {
        const char* typed;
        int filter;
        const char* saved;
    } cases[] = {
        {"/p/plain", 0, "/p/plain.jpg"},       {"/p/plain", 1, "/p/plain.png"},
        {"/p/plain", 2, "/p/plain.bmp"},       {"/p/photo.png", 0, "/p/photo.png"},
        {"/p/photo.jpeg", 1, "/p/photo.jpeg"}, {"/p.d/plain", 1, "/p.d/plain.png"},
        {"/p/plain", 7, "/p/plain"},           {"", 1, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WithFilterExtension(c.typed, filters, c.filter), c.saved)
            << c.typed << " with filter " << c.filter;
    EXPECT_EQ(WithFilterExtension("/p/x", "All (*.*)|*.*", 0), "/p/x") << "no single extension";
}

TEST_F(SafeSave, WritesEachFormatThatDecodesBackToTheImage)
{
    const wxImage image = Gradient(24, 16);
    const char* names[] = {"out.jpg", "out.PNG", "out.bmp", "out.tif", "out.gif", "out.pnm",
                           "out.pcx", "out.ico", "out.cur", "out.tga", "out.xpm"};
    for (const char* name : names)
    {
        const wxString path = In(name);
        ASSERT_TRUE(SaveImageSafely(image, path)) << name << ": " << log.Problems();
        wxImage back;
        ASSERT_TRUE(back.LoadFile(path, wxBITMAP_TYPE_ANY)) << name;
        EXPECT_EQ(back.GetSize(), image.GetSize()) << name;
        EXPECT_EQ(back.GetType(), SaveTypeForPath(path)) << name;
    }
    EXPECT_TRUE(log.Empty()) << log.Problems();
    EXPECT_EQ(FilesIn(dir).size(), std::size(names)) << "no temporary files left behind";
}

TEST_F(SafeSave, JpegUsesTheImagesQualityOption)
{
    wxImage image = Gradient(64, 48);
    image.SetOption(wxIMAGE_OPTION_QUALITY, 90);
    ASSERT_TRUE(SaveImageSafely(image, In("q.jpg")));

    const std::string written = ReadAll(In("q.jpg"));
    EXPECT_EQ(written, EncodeJpeg(image, 90));
    EXPECT_NE(written, EncodeJpeg(image, 75));
}

TEST_F(SafeSave, RefusedExtensionsWriteNothingAndSaySo)
{
    const wxImage image = Gradient(8, 8);
    const char* names[] = {"a.jpeg", "a.tiff", "a.giff", "noextension"};
    for (const char* name : names)
    {
        log.Clear();
        EXPECT_FALSE(SaveImageSafely(image, In(name))) << name;
        EXPECT_TRUE(log.Mentions("selects no image format")) << name << ": " << log.Problems();
        EXPECT_TRUE(log.Mentions("non corrisponde a nessun formato")) << name;
        EXPECT_TRUE(log.Mentions(In(name))) << "the message names the path";
    }
    log.Clear();
    EXPECT_FALSE(SaveImageSafely(image, In("a.ani")));
    EXPECT_TRUE(log.Mentions("can be read but not written")) << log.Problems();
    EXPECT_TRUE(FilesIn(dir).empty());
}

TEST_F(SafeSave, FailedWriteLeavesTheExistingFileIntact)
{
    const wxString path = In("keep.ico");
    ASSERT_TRUE(SaveImageSafely(Gradient(16, 16), path));
    const std::string before = ReadAll(path);

    // Icons stop at 256 pixels: the encoder fails after the write began.
    log.Clear();
    EXPECT_FALSE(SaveImageSafely(Gradient(300, 300), path));
    EXPECT_EQ(ReadAll(path), before);
    EXPECT_TRUE(log.Mentions("unchanged")) << log.Problems();
    EXPECT_EQ(FilesIn(dir), std::vector<wxString>{"keep.ico"});
}

TEST_F(SafeSave, UnwritableFolderIsReported)
{
    // Even root cannot create files in /proc.
    EXPECT_FALSE(SaveImageSafely(Gradient(8, 8), "/proc/vlqimed-test.png"));
    EXPECT_TRUE(log.Mentions("Cannot write in the folder")) << log.Problems();
    EXPECT_FALSE(wxFileExists("/proc/vlqimed-test.png"));
}

TEST_F(SafeSave, ReplacedFilesKeepTheirPermissionsAndNewOnesFollowTheUmask)
{
    // Set-id and sticky bits are dropped: a picture is no program.
    const struct
    {
        mode_t before, after;
    } cases[] = {{0640, 0640}, {0604, 0604}, {06755, 0755}, {07755, 0755}, {04711, 0711}};
    struct stat st;
    for (const auto& c : cases)
    {
        const wxString existing = In("existing.png");
        std::ofstream(existing.ToStdString()) << "old";
        ASSERT_EQ(::chmod(existing.fn_str(), c.before), 0);
        ASSERT_EQ(::stat(existing.fn_str(), &st), 0);
        // The owner may always set the set-user-id bit: the case is real.
        ASSERT_EQ(st.st_mode & 04777, c.before & 04777) << std::oct << c.before;
        ASSERT_TRUE(SaveImageSafely(Gradient(8, 8), existing));
        ASSERT_EQ(::stat(existing.fn_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.after) << std::oct << c.before;
        EXPECT_NE(ReadAll(existing), "old");
    }

    const mode_t old = ::umask(022);
    ASSERT_TRUE(SaveImageSafely(Gradient(8, 8), In("new.png")));
    ::umask(old);
    ASSERT_EQ(::stat(In("new.png").fn_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(SafeSave, SavingThroughALinkUpdatesTheLinkedFile)
{
    ASSERT_TRUE(wxFileName::Mkdir(In("real"), 0700));
    const wxString target = In("real/picture.png");
    std::ofstream(target.ToStdString()) << "old";
    ASSERT_EQ(::symlink(target.fn_str(), In("link.png").fn_str()), 0);

    ASSERT_TRUE(SaveImageSafely(Gradient(8, 8), In("link.png")));
    struct stat st;
    ASSERT_EQ(::lstat(In("link.png").fn_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link itself stays";
    wxImage back;
    EXPECT_TRUE(back.LoadFile(target, wxBITMAP_TYPE_PNG));
}

TEST_F(SafeSave, NewFilesFollowWhicheverUmaskIsSet)
{
    const struct
    {
        mode_t umask;
        mode_t mode;
    } cases[] = {{022, 0644}, {027, 0640}, {077, 0600}, {002, 0664}, {0, 0666}};
    for (const auto& c : cases)
    {
        const wxString path = In(wxString::Format("new-%03o.png", unsigned(c.umask)));
        const mode_t old = ::umask(c.umask);
        const bool saved = SaveImageSafely(Gradient(9, 7), path);
        const mode_t during = ::umask(old);
        ASSERT_TRUE(saved) << log.Problems();
        EXPECT_EQ(during, c.umask) << "the save leaves the umask as it was";
        struct stat st;
        ASSERT_EQ(::stat(path.fn_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode) << "umask " << std::oct << c.umask;
    }
}

TEST_F(SafeSave, ANameAtTheLengthLimitIsSavedAndReplaced)
{
    // 255 bytes, the longest name the file system takes.
    const wxString name = wxString('n', 251) + ".png";
    const wxString path = In(name);
    ASSERT_TRUE(SaveImageSafely(Gradient(11, 5), path)) << log.Problems();
    ASSERT_TRUE(SaveImageSafely(Gradient(13, 3), path)) << log.Problems();
    wxImage back;
    ASSERT_TRUE(back.LoadFile(path, wxBITMAP_TYPE_PNG));
    EXPECT_EQ(back.GetSize(), wxSize(13, 3));
    EXPECT_EQ(FilesIn(dir), std::vector<wxString>{name}) << "no temporary files left behind";
}

TEST_F(SafeSave, ADanglingLinkGetsTheFileItPointsTo)
{
    ASSERT_TRUE(wxFileName::Mkdir(In("real"), 0700));
    const struct
    {
        const char* link;
        const char* pointsTo; // relative to the link's folder, or absolute
        const char* created;
    } cases[] = {
        {"relative.png", "real/relative-target.png", "real/relative-target.png"},
        {"absolute.png", nullptr, "real/absolute-target.png"},
        {"chain.png", "chain-middle.png", "real/chain-target.png"},
    };
    ASSERT_EQ(::symlink("real/chain-target.png", In("chain-middle.png").fn_str()), 0);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.link);
        const wxString pointsTo = c.pointsTo ? wxString(c.pointsTo) : In(c.created);
        ASSERT_EQ(::symlink(pointsTo.fn_str(), In(c.link).fn_str()), 0);
        ASSERT_TRUE(SaveImageSafely(Gradient(10, 6), In(c.link))) << log.Problems();
        struct stat st;
        ASSERT_EQ(::lstat(In(c.link).fn_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link itself stays";
        wxImage back;
        EXPECT_TRUE(back.LoadFile(In(c.created), wxBITMAP_TYPE_PNG));
        EXPECT_EQ(back.GetSize(), wxSize(10, 6));
    }
}

TEST_F(SafeSave, AReplacedFileKeepsItsOwnerAndGroup)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root may give a file to another user";
    const wxString path = In("theirs.png");
    std::ofstream(path.ToStdString()) << "old";
    ASSERT_EQ(::chown(path.fn_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(path.fn_str(), 0664), 0);
    ASSERT_TRUE(SaveImageSafely(Gradient(8, 8), path)) << log.Problems();
    struct stat st;
    ASSERT_EQ(::stat(path.fn_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0664u);
    EXPECT_NE(ReadAll(path), "old");
}
