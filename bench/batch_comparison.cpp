/*
 * Times three command-line resizers on the same generated photos and prints their speed and memory
 * side by side. CompareBatch writes the photos, then runs the tools in rotating order, each into
 * its own freshly emptied folder. RunMeasured starts one command and, until it exits, keeps
 * walking its process tree through /proc and adding up the resident memory found there. A last run
 * on two tiny pictures gives the program's baseline, which is subtracted from its peak in the
 * closing line.
 */
#include "batch_comparison.h"

#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/stdpaths.h>
#include <wx/stopwatch.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "photo_files.h"
#include "test_support.h"

namespace
{
// The resident memory of a process, in KiB; 0 once it is gone.
long RssKib(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    // The value follows the label in KiB; stol skips the padding before the number and stops at
    // the unit after it.
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    // A process that has exited but is not yet reaped still has a status file, without a VmRSS
    // line, so it ends here too.
    return 0;
}

// The process and all its descendants, as the kernel lists each thread's
// children.
void Tree(pid_t pid, std::vector<pid_t>& out)
{
    out.push_back(pid);
    const wxString tasks = wxString::Format("/proc/%d/task", int(pid));
    wxDir dir(tasks);
    wxString task;
    for (bool more = dir.IsOpened() && dir.GetFirst(&task); more; more = dir.GetNext(&task))
    {
        // A thread's children file lists only what that thread started, so every task has to be
        // read. If the thread ends meanwhile, the read fails and adds nothing.
        std::ifstream children((tasks + "/" + task + "/children").utf8_string());
        pid_t child;
        while (children >> child)
            Tree(child, out);
    }
}

// A command that could not be started keeps these defaults, so it counts as failed.
struct Measured
{
    double ms = 0;
    long peakKib = 0; // the most the process and its helpers held at once
    bool ok = false;
};

// Runs a command to its end, its output unseen, sampling the memory of its
// whole process tree every few milliseconds.
Measured RunMeasured(const std::vector<std::string>& args)
{
    Measured m;
    wxStopWatch clock;
    const pid_t pid = SpawnQuietly(args);
    if (pid < 0)
        return m;
    int status = 0;
    for (;;)
    {
        // The tree is rebuilt for each sample, because helpers may come and go during the run.
        std::vector<pid_t> tree;
        Tree(pid, tree);
        long sum = 0;
        for (pid_t p : tree)
            sum += RssKib(p);
        m.peakKib = std::max(m.peakKib, sum);
        // WNOHANG keeps the wait from blocking, so sampling goes on while the command runs. The
        // exit is noticed only after the current sleep, which adds a few milliseconds at most to a
        // normal run's time.
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    m.ms = clock.TimeInMicro().ToDouble() / 1000.0;
    // The exit code means something only after a normal exit; death by a signal counts as failure.
    m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return m;
}

// Counts the files directly in the folder; without wxDIR_DIRS the search does not descend.
size_t FilesIn(const wxString& folder)
{
    wxArrayString files;
    return wxDir::GetAllFiles(folder, &files, wxEmptyString, wxDIR_FILES);
}

// Leaves an empty folder whether or not it existed before; its parent must exist, as Mkdir makes
// one level only.
void Emptied(const wxString& folder)
{
    wxFileName::Rmdir(folder, wxPATH_RMDIR_RECURSIVE);
    wxFileName::Mkdir(folder, 0700);
}
} // namespace

void CompareBatch(const wxString& folder, int count, int reps)
{
    const wxString program = wxPathOnly(wxStandardPaths::Get().GetExecutablePath()) + "/vlqimed";
    // Camera photos: 12 megapixels, quality 92, 4:2:0, an Exif block with
    // the camera's orientation (a few held upright).
    std::vector<std::string> photos;
    const int w = 4000, h = 3000;
    for (int i = 0; i < count; ++i)
    {
        // The seed depends on the index alone, so every photo has its own and keeps it from run to
        // run.
        wxImage photo = SeededPhoto(w, h, 7000u + unsigned(i), 40);
        photo.SetOption(wxIMAGE_OPTION_QUALITY, 92);
        const wxString path = wxString::Format("%s/IMG_%04d.jpg", folder, i + 1);
        photo.SaveFile(path, wxBITMAP_TYPE_JPEG);
        TagOrientation(path, i % 4 == 3 ? 6 : 1);
        photos.push_back(path.utf8_string());
    }
    // The program with nothing to decode: what it holds idle, helpers
    // included, for the memory figure. Two pictures, one for each worker.
    std::vector<std::string> tiny;
    for (const char* name : {"/tiny1.jpg", "/tiny2.jpg"})
    {
        wxImage(16, 16).SaveFile(folder + name, wxBITMAP_TYPE_JPEG);
        tiny.push_back((folder + name).utf8_string());
    }

    const wxString d1 = folder + "/vlqimed", d2 = folder + "/vips", d3 = folder + "/magick";
    struct Tool
    {
        const char* name;
        wxString out;
        std::vector<std::string> args;
    } tools[] = {
        {"vlqimed",
         d1,
         {program.utf8_string(), "--output", d1.utf8_string(), "--width", "500", "--format",
          "jpg"}},
        {"vipsthumbnail",
         d2,
         {"vipsthumbnail", "--size", "500x", "-o", (d2 + "/%s.jpg[Q=90]").utf8_string()}},
        {"mogrify",
         d3,
         {"mogrify", "-path", d3.utf8_string(), "-resize", "500x", "-quality", "90"}},
    };
    // The order of the table matters: index 0 must stay vlqimed, since the ratios and the memory
    // line below read times[0] and peakKib[0].
    const size_t toolCount = std::size(tools);
    std::vector<std::vector<double>> times(toolCount);
    std::vector<long> peakKib(toolCount, 0);
    std::vector<bool> ok(toolCount, true);
    for (Tool& tool : tools)
        tool.args.insert(tool.args.end(), photos.begin(), photos.end());
    // With three tools, round 0 runs 0, 1, 2, round 1 runs 1, 2, 0 and round 2 runs 2, 0, 1.
    for (int r = 0; r < reps; ++r)
        for (size_t k = 0; k < toolCount; ++k)
        {
            // Each takes its turn at going first.
            const size_t t = (k + size_t(r)) % toolCount;
            Emptied(tools[t].out);
            const Measured m = RunMeasured(tools[t].args);
            // One bad run marks the tool for good. Exit code 0 is not enough: there must be one
            // output file per photo, which holds only because the folder was emptied first.
            ok[t] = ok[t] && m.ok && FilesIn(tools[t].out) == size_t(count);
            times[t].push_back(m.ms);
            peakKib[t] = std::max(peakKib[t], m.peakKib);
        }
    Emptied(d1);
    std::vector<std::string> idleArgs = {
        program.utf8_string(), "--output", d1.utf8_string(), "--width", "500", "--format", "jpg"};
    idleArgs.insert(idleArgs.end(), tiny.begin(), tiny.end());
    const Measured idle = RunMeasured(idleArgs);

    auto median = [](std::vector<double> t)
    {
        // Sorts its own copy. An even count gives the upper middle, the third of four; reps must
        // be at least 1.
        std::sort(t.begin(), t.end());
        return t[t.size() / 2];
    };
    printf("\n%d photos of %dx%d (JPEG, Exif) to 500 wide, JPEG quality 90; median of %d\n", count,
           w, h, reps);
    printf("%-14s %10s %12s %9s\n", "tool", "ms", "peak MiB", "vlqimed/");
    // The last column divides this by each tool's median: 300 ms against 600 ms prints 0.50, so
    // below 1 vlqimed is the faster.
    const double ours = median(times[0]);
    for (size_t t = 0; t < toolCount; ++t)
    {
        const double ms = median(times[t]);
        printf("%-14s %10.0f %12.1f %9.2f%s\n", tools[t].name, ms, peakKib[t] / 1024.0, ours / ms,
               ok[t] ? "" : "   (failed or missing: no figure)");
    }
    // In KiB like the peaks, at three bytes a pixel: 4000 x 3000 gives 35156.25 KiB, printed as
    // 34.3 MiB.
    const double decoded = double(w) * h * 3 / 1024.0;
    printf("vlqimed idle (two 16x16 pictures): %.1f MiB; peak over idle %.1f MiB = %.2f x the "
           "largest picture's decoded bytes (%.1f MiB)\n",
           idle.peakKib / 1024.0, (peakKib[0] - idle.peakKib) / 1024.0,
           (peakKib[0] - idle.peakKib) / decoded, decoded / 1024.0);
}
