// Small things several test files need: file contents, a reference JPEG
// encoding, and a scratch folder for tests that run without a display.

#ifndef TEST_SUPPORT_H
#define TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <wx/image.h>
#include <wx/string.h>

#include <cstdint>
#include <string>

#include <sys/types.h>
#include <vector>

#include "log_capture.h"

// A picture like a photo: smooth shading, hard edges and sensor noise, from
// a seed, so that no two tests share one and every run sees the same.
// withAlpha adds a varied alpha channel with fully transparent areas.
wxImage PhotoLike(int width, int height, unsigned seed, bool withAlpha = false);

// Four bytes, most significant first, as PNG writes its numbers.
std::string BigEndian(std::uint32_t v);
// A PNG chunk: its length, type, data and checksum.
std::string PngChunk(const char* type, const std::string& data);

// A GIF written byte by byte, with what the toolkit's encoder cannot write:
// frames of their own place, size, delay and disposal, and a transparent
// colour. The pixels go uncompressed (a clear code often enough that codes
// stay 9 bits wide), which any decoder reads.
struct GifFrameSpec
{
    int x, y, w, h;
    int delayMs;
    int disposal;            // as written in the file: 1 keep, 2 background, 3 previous
    std::vector<int> pixels; // palette indices; transparentIndex shows through
};
constexpr int transparentIndex = 255;
// The file of a w x h canvas with a global palette of 256 colours.
std::string HandWrittenGif(int w, int h, const std::vector<std::uint32_t>& palette,
                           const std::vector<GifFrameSpec>& frames);

// The whole file, as bytes.
std::string ReadAll(const wxString& path);
// The bytes the toolkit's JPEG encoder makes of the image at this quality.
std::string EncodeJpeg(const wxImage& image, int quality);

// Starts a program found through PATH with its output unseen; its process
// id, or -1 when it cannot start.
pid_t SpawnQuietly(const std::vector<std::string>& args);
// Runs a command-line tool found through PATH (cwebp, dwebp, vips,
// heif-enc, ...), its output unseen; true when it succeeded.
bool RunTool(const std::vector<std::string>& args);
// The picture as dwebp decodes it, with alpha, read from its PAM output;
// empty when it cannot.
wxImage Dwebp(const wxString& webp);

// A test with the toolkit's image handlers, a fresh private folder of its
// own, and the log captured.
class ScratchFolderTest : public testing::Test
{
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;
    wxString In(const wxString& name) const { return dir + "/" + name; }

    wxString dir;
    LogCapture log;
};

// Every entry of a folder, dot files included, sorted.
std::vector<wxString> Entries(const wxString& folder);

#endif
