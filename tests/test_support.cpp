/*
 * Builds test inputs in memory, runs command-line tools and reads their results back for
 * comparison. Pictures come from a seeded generator, and PNG chunks and GIF files are assembled
 * byte by byte, so tests control details an encoder would decide. The decoding helper goes through
 * the tool runner, which in turn starts its process through the quiet spawner and waits for it.
 * The scratch folder fixture starts the toolkit once, then makes and removes a folder around each
 * test.
 */
#include "test_support.h"

#include <wx/dir.h>

#include <wx/filename.h>
#include <wx/init.h>
#include <wx/mstream.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

// Both sides must be at least 1, since the random positions are taken modulo them. The order of
// the next() calls is part of the result: adding or moving one changes the picture for every seed.
wxImage PhotoLike(int width, int height, unsigned seed, bool withAlpha)
{
    wxImage image(width, height, false);
    if (withAlpha)
        image.InitAlpha();
    unsigned char* rgb = image.GetData();
    unsigned char* alpha = withAlpha ? image.GetAlpha() : nullptr;
    // The + 1 gives seed 0 a nonzero state; shifts and xors alone would never leave zero.
    std::uint32_t state = seed * 2654435761u + 1;
    auto next = [&state]
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    // A few shapes with hard edges over a smooth background.
    const int cx = int(next() % unsigned(width)), cy = int(next() % unsigned(height));
    const long long r2 =
        (long long)(std::min(width, height) / 3 + 1) * (std::min(width, height) / 3 + 1);
    const int band = int(next() % unsigned(height));
    const int tint = int(next() % 256);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x, rgb += 3)
        {
            // One draw serves the whole pixel: bits 0-3, 4-7 and 8-11 shift red, green and blue by
            // -8 to +7, and bits from 16 up feed the alpha.
            const std::uint32_t noise = next();
            int r = 255 * x / std::max(1, width - 1), g = 255 * y / std::max(1, height - 1),
                b = tint;
            const long long dx = x - cx, dy = y - cy;
            if (dx * dx + dy * dy < r2)
                std::swap(r, b);
            if (y >= band && y < band + 1 + height / 8)
                g = 255 - g;
            rgb[0] = (unsigned char)std::clamp(r + int(noise & 15) - 8, 0, 255);
            rgb[1] = (unsigned char)std::clamp(g + int((noise >> 4) & 15) - 8, 0, 255);
            rgb[2] = (unsigned char)std::clamp(b + int((noise >> 8) & 15) - 8, 0, 255);
            // The left quarter is fully transparent, rounded down, so a picture under 4 pixels
            // wide has no such column.
            if (alpha)
                *alpha++ = x < width / 4 ? 0 : (unsigned char)((noise >> 16) | (y * 255 / height));
        }
    return image;
}

namespace
{
std::uint32_t Crc32(const std::string& bytes)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : bytes)
    {
        crc ^= c;
        // The subtraction turns the low bit into a mask of all ones or all zeros, applying the
        // polynomial without a branch.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

} // namespace

std::string BigEndian(std::uint32_t v)
{
    const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    return std::string(b, 4);
}

// The checksum covers type and data but not the length. The type must have at least four
// characters.
std::string PngChunk(const char* type, const std::string& data)
{
    const std::string body = std::string(type, 4) + data;
    return BigEndian(std::uint32_t(data.size())) + body + BigEndian(Crc32(body));
}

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
    // CreateTempFileName leaves an actual file behind, which must go before a folder can take its
    // name.
    dir = wxFileName::CreateTempFileName("vlqimed-test");
    wxRemoveFile(dir);
    ASSERT_TRUE(wxFileName::Mkdir(dir, 0700));
}

void ScratchFolderTest::TearDown()
{
    wxFileName::Rmdir(dir, wxPATH_RMDIR_RECURSIVE);
}

// The header announces 256 colours, so the palette must hold exactly that many or the decoder
// misreads what follows. Each frame needs w * h pixels, with indices from 0 to 255.
std::string HandWrittenGif(int w, int h, const std::vector<std::uint32_t>& palette,
                           const std::vector<GifFrameSpec>& frames)
{
    auto word = [](int v) { return std::string{char(v & 0xFF), char((v >> 8) & 0xFF)}; };
    std::string gif = "GIF89a" + word(w) + word(h) + "\xF7" + std::string(2, '\0');
    for (std::uint32_t c : palette)
        gif += {char(c >> 16), char((c >> 8) & 0xFF), char(c & 0xFF)};
    for (const GifFrameSpec& f : frames)
    {
        // The explicit length 3 fixes the bytes taken from the literal. The low flag bit turns
        // transparency on, and the delay is stored in hundredths of a second, so 45 ms becomes 4.
        gif += std::string("\x21\xF9\x04", 3) + char(f.disposal << 2 | 1) + word(f.delayMs / 10) +
               char(transparentIndex) + '\0';
        gif += "," + word(f.x) + word(f.y) + word(f.w) + word(f.h) + '\0' + '\x08';
        std::string packed;
        std::uint32_t bits = 0;
        int count = 0;
        // Packs 9-bit codes low bits first. From an empty buffer, code 256 writes one zero byte
        // and leaves a single 1 bit for the next code.
        auto emit = [&](int code)
        {
            bits |= std::uint32_t(code) << count;
            for (count += 9; count >= 8; count -= 8, bits >>= 8)
                packed += char(bits & 0xFF);
        };
        for (size_t i = 0; i < f.pixels.size(); ++i)
        {
            // A decoder adds a table entry for each code after the first, starting at 258. After
            // 200 pixels it has reached 456, short of the 512 at which codes would widen to 10
            // bits.
            if (i % 200 == 0)
                emit(256);
            emit(f.pixels[i]);
        }
        emit(257);
        if (count > 0)
            packed += char(bits & 0xFF);
        // Data goes in blocks of at most 255 bytes, each after its length: 600 bytes become 255,
        // 255 and 90. A zero length then ends the frame.
        for (size_t at = 0; at < packed.size(); at += 255)
        {
            const size_t n = std::min<size_t>(255, packed.size() - at);
            gif += char(n) + packed.substr(at, n);
        }
        gif += '\0';
    }
    return gif + ";";
}

// args needs at least the program's name. The caller must wait for the returned process, as
// nothing here does.
pid_t SpawnQuietly(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

bool RunTool(const std::vector<std::string>& args)
{
    // The pid test must come before waitpid, where -1 would mean any child process.
    const pid_t pid = SpawnQuietly(args);
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// The .pam file stays beside the input, so it shows up in a later listing of that folder.
wxImage Dwebp(const wxString& webp)
{
    const std::string pam = (webp + ".pam").ToStdString();
    if (!RunTool({"dwebp", webp.ToStdString(), "-pam", "-o", pam}))
        return wxImage();
    const std::string bytes = ReadAll(pam);
    const size_t end = bytes.find("ENDHDR\n");
    int w = 0, h = 0;
    // The size test demands exactly four bytes per pixel after the 7-byte end marker, so cut or
    // differently laid out output gives an empty image.
    if (end == std::string::npos ||
        std::sscanf(bytes.c_str(), "P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\n", &w, &h) != 2 ||
        bytes.size() != end + 7 + size_t(w) * h * 4)
        return wxImage();
    wxImage image(w, h, false);
    image.InitAlpha();
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data()) + end + 7;
    for (int i = 0; i < w * h; ++i, p += 4)
    {
        std::memcpy(image.GetData() + i * 3, p, 3);
        image.GetAlpha()[i] = p[3];
    }
    return image;
}

std::vector<wxString> Entries(const wxString& folder)
{
    std::vector<wxString> names;
    wxDir dir(folder);
    wxString name;
    for (bool more = dir.GetFirst(&name, wxEmptyString, wxDIR_FILES | wxDIR_DIRS | wxDIR_HIDDEN);
         more; more = dir.GetNext(&name))
        names.push_back(name);
    // Directory order is unspecified; sorting lets tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}
