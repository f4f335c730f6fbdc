/*
 * Makes malformed picture files from byte strings built in memory and writes them into a folder,
 * and separately searches Linux's /proc for a child process by name. The list of files and the
 * function that writes them each spell out the names, so an addition to one needs the same
 * addition to the other.
 */
#include "untrusted_files.h"

#include "test_support.h"

#include <wx/image.h>
#include <wx/mstream.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <string>
#include <unistd.h>

namespace
{

// A PNG whose header declares 100000 x 100000 pixels (30 GB of RGB) while
// the file itself is a hundred bytes: a decompression bomb.
std::string HugeCanvasPng()
{
    // The explicit length keeps the zero bytes; without it the string would end at the first one.
    const std::string ihdr =
        BigEndian(100000) + BigEndian(100000) + std::string("\x08\x02\0\0\0", 5);
    // A zlib stream of one stored block holding five zero bytes.
    const std::string idat("\x78\x01\x01\x05\x00\xfa\xff\0\0\0\0\0\x00\x05\x00\x01", 16);
    return std::string("\x89PNG\r\n\x1a\n", 8) + PngChunk("IHDR", ihdr) + PngChunk("IDAT", idat) +
           PngChunk("IEND", "");
}

// Needs the toolkit's GIF handler registered beforehand. The pattern repeats every four pixels,
// giving 16 colours, well within GIF's 256.
std::string TruncatedGif()
{
    wxImage image(32, 32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            image.SetRGB(x, y, (x & 3) * 60, (y & 3) * 60, 0);
    wxMemoryOutputStream out;
    image.SaveFile(out, wxBITMAP_TYPE_GIF);
    std::string bytes(out.GetLength(), '\0');
    out.CopyTo(&bytes[0], bytes.size());
    return bytes.substr(0, bytes.size() / 2);
}
} // namespace

const std::vector<UntrustedFile>& UntrustedFiles()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::vector<UntrustedFile> files = {
        {"zero-maximum.pnm", "a PNM whose maximum value is 0: a division by zero"},
        {"truncated.gif", "a GIF cut off halfway"},
        {"huge-canvas.png", "a tiny file declaring 100000 x 100000 pixels"},
        {"empty.jpg", "zero bytes"},
        {"not-a-picture.png", "text under a picture's name"},
    };
    return files;
}

void WriteUntrustedFiles(const wxString& folder)
{
    auto write = [&](const char* name, const std::string& bytes)
    { std::ofstream((folder + "/" + name).ToStdString(), std::ios::binary) << bytes; };
    // 4 x 4 pixels of 3 bytes need 48 bytes, so only the maximum is wrong.
    write("zero-maximum.pnm", "P6\n4 4\n0\n" + std::string(48, '\x7f'));
    write("truncated.gif", TruncatedGif());
    write("huge-canvas.png", HugeCanvasPng());
    write("empty.jpg", "");
    write("not-a-picture.png", "Dear diary, today I resized a picture.\n");
}

pid_t FindChildNamed(const char* name)
{
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return 0;
    pid_t found = 0;
    while (const dirent* e = ::readdir(proc))
    {
        char path[300];
        std::snprintf(path, sizeof path, "/proc/%s/stat", e->d_name);
        std::ifstream stat(path);
        std::string line;
        if (!std::getline(stat, line))
            continue;
        // pid (comm) state ppid ...
        const size_t open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        const std::string comm = line.substr(open + 1, close - open - 1);
        int ppid = 0;
        char state;
        // Linux keeps only 15 characters of the name, so the wanted name is cut to match.
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 &&
            ppid == ::getpid() && comm == std::string(name).substr(0, 15))
        {
            found = pid_t(std::atoi(e->d_name));
            break;
        }
    }
    ::closedir(proc);
    return found;
}
