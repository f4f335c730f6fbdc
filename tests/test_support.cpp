#include "test_support.h"

#include <wx/filename.h>
#include <wx/init.h>
#include <wx/mstream.h>

#include <fstream>
#include <sstream>

std::string ReadAll(const wxString& path)
{
    std::ifstream in(path.ToStdString(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string EncodeJpeg(const wxImage& image, int quality)
{
    wxImage copy = image.Copy();
    copy.SetOption(wxIMAGE_OPTION_QUALITY, quality);
    wxMemoryOutputStream out;
    copy.SaveFile(out, wxBITMAP_TYPE_JPEG);
    std::string bytes(out.GetLength(), '\0');
    out.CopyTo(&bytes[0], bytes.size());
    return bytes;
}

void ScratchFolderTest::SetUpTestSuite()
{
    static wxInitializer toolkit;
    wxInitAllImageHandlers();
}

void ScratchFolderTest::SetUp()
{
    dir = wxFileName::CreateTempFileName("vlqimed-test");
    wxRemoveFile(dir);
    ASSERT_TRUE(wxFileName::Mkdir(dir, 0700));
}

void ScratchFolderTest::TearDown()
{
    wxFileName::Rmdir(dir, wxPATH_RMDIR_RECURSIVE);
}
