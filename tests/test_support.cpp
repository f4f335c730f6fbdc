#include "test_support.h"

#include <wx/filename.h>
#include <wx/init.h>
#include <wx/mstream.h>

#include <algorithm>
#include <fstream>
#include <random>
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

wxImage SeededPhoto(int width, int height, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> noise(-12, 12), tilt(60, 220);
    const int r0 = tilt(random), g0 = tilt(random), b0 = tilt(random);
    const int edgeAt = width / 3 + int(random() % unsigned(width / 3 + 1));
    wxImage image(width, height);
    unsigned char* p = image.GetData();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const int edge = x > edgeAt ? 60 : 0;
            *p++ = static_cast<unsigned char>(
                std::clamp(r0 * x / width + edge + noise(random), 0, 255));
            *p++ = static_cast<unsigned char>(std::clamp(g0 * y / height + noise(random), 0, 255));
            *p++ = static_cast<unsigned char>(
                std::clamp(b0 - edge + (x + y) % 17 + noise(random), 0, 255));
        }
    return image;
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
