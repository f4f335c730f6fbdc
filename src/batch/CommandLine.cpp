#include "batch/CommandLine.h"

#include <wx/app.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/intl.h>
#include <wx/strconv.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <system_error>
#include <thread>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "batch/TerminalText.h"
#include "text/Messages.h"
#include "encode/SafeSave.h"
#include "scale/ScaleMath.h"

#ifndef VLQIMED_VERSION
#define VLQIMED_VERSION "?"
#endif

namespace CommandLine
{
namespace
{
using Setter = bool (*)(Parsed& parsed, const wxString& option, const wxString& value);

bool Number(const wxString& option, const wxString& value, int least, int most, int& number,
            wxString& error)
{
    long n = 0;
    const bool digits = !value.empty() && value.find_first_not_of("0123456789") == wxString::npos;
    if (!digits || value.length() > 9 || !value.ToLong(&n) || n < least || n > most)
    {
        error = Messages::Say(Messages::BadNumber, option, least, most, value);
        return false;
    }
    number = int(n);
    return true;
}

bool SetOutput(Parsed& parsed, const wxString&, const wxString& value)
{
    parsed.settings.outputFolder = value;
    return true;
}

bool SetWidth(Parsed& parsed, const wxString& option, const wxString& value)
{
    parsed.settings.size.kind = Batch::Size::Width;
    return Number(option, value, 1, ScaleMath::maxSide, parsed.settings.size.value, parsed.error);
}

bool SetPercent(Parsed& parsed, const wxString& option, const wxString& value)
{
    parsed.settings.size.kind = Batch::Size::Percent;
    return Number(option, value, 0, ScaleMath::sliderMax, parsed.settings.size.value, parsed.error);
}

bool SetFormat(Parsed& parsed, const wxString&, const wxString& value)
{
    static const struct
    {
        const char* name;
        Batch::Format format;
    } formats[] = {
        {"same", Batch::Format::Same}, {"jpg", Batch::Format::Jpeg},  {"png", Batch::Format::Png},
        {"bmp", Batch::Format::Bmp},   {"webp", Batch::Format::Webp}, {"avif", Batch::Format::Avif},
    };
    for (const auto& f : formats)
        if (value == f.name)
        {
            parsed.settings.format = f.format;
            return true;
        }
    parsed.error = Messages::Say(Messages::BadFormat, value);
    return false;
}

bool SetOverwrite(Parsed& parsed, const wxString&, const wxString&)
{
    parsed.settings.overwrite = true;
    return true;
}

bool AskHelp(Parsed& parsed, const wxString&, const wxString&)
{
    parsed.action = Parsed::Help;
    return true;
}

bool AskVersion(Parsed& parsed, const wxString&, const wxString&)
{
    parsed.action = Parsed::Version;
    return true;
}

struct Option
{
    const char* name;
    bool takesValue;
    Setter set;
};

const Option options[] = {
    {"--output", true, SetOutput},        {"--width", true, SetWidth},
    {"--percent", true, SetPercent},      {"--format", true, SetFormat},
    {"--overwrite", false, SetOverwrite}, {"--help", false, AskHelp},
    {"--version", false, AskVersion},
};

// What is wrong with the folder, or nothing, and the folder opened. Its
// path is walked once, as a save walks it: another user's link on it (the
// output folder in /tmp swapped for a link to one of the user's) is refused,
// and every result goes in the folder opened here.
wxString FolderProblem(const wxString& folder, std::shared_ptr<const SaveFolder>& opened)
{
    std::string refusedLink;
    opened = SaveFolder::Open(std::string(folder.fn_str()), ::geteuid(), refusedLink);
    if (!refusedLink.empty())
        return Messages::Say(Messages::LinkNotFollowed,
                             wxString(refusedLink.c_str(), *wxConvFileName));
    if (!opened)
        return Messages::Say(Messages::OutputNotAFolder, folder, wxString(std::strerror(errno)));
    return wxString();
}
} // namespace

bool WantsCommand(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (argv[i][0] == '-')
            return true; // "--" itself included: nothing but the command reads it
    return false;
}

Parsed Parse(const std::vector<wxString>& args)
{
    Parsed parsed;
    parsed.action = Parsed::Resize;
    bool width = false, percent = false, output = false, filesOnly = false;
    for (size_t i = 0; i < args.size(); ++i)
    {
        const wxString& arg = args[i];
        if (filesOnly || !arg.StartsWith("-"))
        {
            parsed.files.push_back(arg);
            continue;
        }
        if (arg == "--")
        {
            filesOnly = true;
            continue;
        }
        const wxString name = arg.BeforeFirst('=');
        const bool joined = arg.Find('=') != wxNOT_FOUND;
        const Option* option = nullptr;
        for (const Option& o : options)
            if (name == o.name)
                option = &o;
        if (!option)
        {
            parsed.error = Messages::Say(Messages::UnknownOption, name);
            break;
        }
        wxString value;
        if (option->takesValue && joined)
            value = arg.AfterFirst('=');
        else if (option->takesValue && i + 1 < args.size())
            value = args[++i];
        else if (option->takesValue)
        {
            parsed.error = Messages::Say(Messages::MissingValue, name);
            break;
        }
        else if (joined)
        {
            parsed.error = Messages::Say(Messages::TakesNoValue, name);
            break;
        }
        if (!option->set(parsed, name, value))
            break;
        if (parsed.action != Parsed::Resize)
            return parsed; // help and version need nothing else
        width = width || option->set == SetWidth;
        percent = percent || option->set == SetPercent;
        output = output || option->set == SetOutput;
    }
    if (parsed.error.empty() && width && percent)
        parsed.error = Messages::Say(Messages::WidthAndPercent);
    if (parsed.error.empty() && !output)
        parsed.error = Messages::Say(Messages::NoOutputFolder);
    if (parsed.error.empty())
        parsed.error = FolderProblem(parsed.settings.outputFolder, parsed.settings.openedFolder);
    if (parsed.error.empty() && parsed.files.empty())
        parsed.error = Messages::Say(Messages::NoPictures);
    if (!parsed.error.empty())
        parsed.action = Parsed::Wrong;
    return parsed;
}

wxString VersionText()
{
    return wxString("vlqimed ") + VLQIMED_VERSION;
}

namespace
{
// Everything the command line prints, line by line: names, causes and the
// decoder's words come from outside, and reach the terminal only as
// TerminalText shows them.
// The encoding of a locale whose terminal takes 8-bit characters (Latin-1,
// say), where a byte past 0x7f may be a control: none in a UTF-8 one.
const wxMBConv* eightBitLocale = nullptr;

std::string Shown(const wxString& text)
{
    return eightBitLocale ? Batch::TerminalText(text, *eightBitLocale) : Batch::TerminalText(text);
}

void PrintLine(FILE* to, const wxString& text)
{
    const std::string bytes = Shown(text) + "\n";
    std::fwrite(bytes.data(), 1, bytes.size(), to);
}

// A text of the program's own, of several lines.
void PrintLines(FILE* to, const wxString& text)
{
    for (wxString rest = text; !rest.empty(); rest = rest.AfterFirst('\n'))
        PrintLine(to, rest.BeforeFirst('\n'));
}

// The progress line's own control sequences, and only those.
void PrintControl(FILE* to, const char* sequence)
{
    std::fputs(sequence, to);
}

// What the user sees of the batch: a progress line while standard error is
// a terminal, and each picture not done, named with its cause.
class Report : public Batch::Listener
{
public:
    explicit Report(size_t total)
        : told(total, false), m_total(total), m_terminal(::isatty(STDERR_FILENO) == 1)
    {
    }

    void Started(size_t, const wxString& input) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        ++m_started;
        m_current = input.AfterLast('/');
        Progress();
    }
    void Finished(size_t index, const Batch::Outcome& outcome) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        told[index] = true;
        if (!outcome.written)
        {
            ClearProgress();
            PrintLine(stderr, outcome.input + ": " + outcome.cause);
        }
        Progress();
    }
    void End() { ClearProgress(); }
    // Ends the program now, with the pictures in hand still at work: their
    // files are removed and they are told as stopped, as the ones never
    // started are.
    [[noreturn]] void Abandon(const std::vector<wxString>& inputs)
    {
        m_lock.lock(); // kept: no picture is told after this
        RemoveUnfinishedSaves();
        ClearProgress();
        for (size_t i = 0; i < inputs.size() && i < told.size(); ++i)
            if (!told[i])
                PrintLine(stderr, inputs[i] + ": " + Messages::Say(Messages::BatchStopped));
        std::fflush(stderr);
        std::_Exit(someNotWritten);
    }

    std::vector<bool> told; // the pictures that finished, done or not

private:
    void Progress()
    {
        if (!m_terminal)
            return;
        // Shown safe first, then cut: an escaped name is longer.
        wxString line = wxString::FromUTF8(
            Shown(Messages::Say(Messages::BatchProgress, int(m_started), int(m_total), m_current)));
        // Within one row: a line that wraps cannot be redrawn in place.
        winsize size = {};
        if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1)
            line = Batch::WithinColumns(line, size.ws_col - 1u);
        const wxScopedCharBuffer shown = line.utf8_str();
        PrintControl(stderr, "\r");
        std::fwrite(shown.data(), 1, shown.length(), stderr);
        PrintControl(stderr, "\033[K");
        std::fflush(stderr);
    }
    void ClearProgress()
    {
        if (m_terminal)
            PrintControl(stderr, "\r\033[K");
    }

    std::mutex m_lock;
    size_t m_total, m_started = 0;
    bool m_terminal;
    wxString m_current;
};

// The toolkit's console application: no display is opened, none is needed.
class CommandApp : public wxAppConsole
{
public:
    int OnRun() override { return 0; }
};

std::atomic<Batch::Run*> running{nullptr};
int stopPipe[2] = {-1, -1};

// Interrupted: the pictures not started are not done, and the ones in hand
// stop and leave nothing. The watcher below hears of it.
void Stop(int)
{
    if (Batch::Run* run = running.load())
        run->Cancel();
    const int saved = errno;
    const char stop = 's';
    if (::write(stopPipe[1], &stop, 1) < 0)
    {
        // Full: the watcher has been told already.
    }
    errno = saved;
}

// The next byte on the pipe, or 0 once the deadline passed.
char NextByte(int fd, std::chrono::steady_clock::time_point deadline)
{
    for (;;)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return 0;
        pollfd ready = {fd, POLLIN, 0};
        if (::poll(&ready, 1, int(std::min<long long>(left.count(), 60000))) > 0)
        {
            char byte = 0;
            if (::read(fd, &byte, 1) == 1)
                return byte;
        }
    }
}

// Waits for an interruption, or for the end of the run ('d'). An encoder
// cannot be interrupted, and a large picture keeps it busy for a minute:
// the pictures in hand get a moment to stop by themselves, then the program
// ends without them, their files removed.
void Watch(Report& report, const std::vector<wxString>& inputs)
{
    char byte = NextByte(stopPipe[0], std::chrono::steady_clock::time_point::max());
    if (byte != 's')
        return;
    const auto moment = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while ((byte = NextByte(stopPipe[0], moment)) != 0)
        if (byte == 'd')
            return;
    report.Abandon(inputs);
}
} // namespace

int Main(int argc, char** argv)
{
    // File names and messages as the user's locale spells them.
    std::setlocale(LC_ALL, "");
    wxApp::SetInstance(new CommandApp);
    // The arguments are read below, as file names: the toolkit would warn
    // of any it could not read as text.
    int nameOnly = 1;
    wxInitializer toolkit(nameOnly, argv);
    if (!toolkit.IsOk())
        return someNotWritten;
    wxInitAllImageHandlers();
    // File names as the window reads them from its dialogs: in the locale's
    // encoding, and a name that is not valid in it kept byte for byte.
    wxString encoding = wxLocale::GetSystemEncodingName().Upper();
    if (encoding.empty() || encoding == "US-ASCII" || encoding == "ANSI_X3.4-1968")
        encoding = "UTF-8";
    static wxConvBrokenFileNames fileNames(encoding);
    wxConvFileName = &fileNames;
    if (encoding != "UTF-8" && encoding != "UTF8")
        eightBitLocale = &fileNames;

    std::vector<wxString> args;
    for (int i = 1; i < argc; ++i)
        args.push_back(wxString(argv[i], *wxConvFileName));
    const Parsed parsed = Parse(args);
    switch (parsed.action)
    {
    case Parsed::Help:
        PrintLines(stdout, Messages::TextOf(Messages::CommandLineHelp).english);
        PrintLine(stdout, wxString());
        PrintLines(stdout, Messages::TextOf(Messages::CommandLineHelp).italian);
        return allWritten;
    case Parsed::Version:
        PrintLine(stdout, VersionText());
        return allWritten;
    case Parsed::Wrong:
        PrintLine(stderr, parsed.error);
        PrintLine(stderr, Messages::Say(Messages::UsageHint));
        return usageError;
    case Parsed::Resize:
        break;
    }

    Batch::Run run(parsed.settings, parsed.files);
    Report report(parsed.files.size());
    running = &run;
    std::thread watcher;
    if (::pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) == 0)
    {
        try
        {
            watcher = std::thread(Watch, std::ref(report), std::cref(parsed.files));
        }
        catch (const std::system_error&)
        {
            // Without it an interruption waits for the pictures in hand.
        }
    }
    // A closed terminal stops the batch as an interrupt does, unless the
    // program was started to ignore them (nohup, a background job). A write
    // past the file size limit, or to a reader that has gone, fails and is
    // told like any other instead of killing the program with its pictures
    // undone.
    struct sigaction stop = {}, ignore = {};
    stop.sa_handler = Stop;
    stop.sa_flags = SA_RESTART;
    sigemptyset(&stop.sa_mask);
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    const int stopping[] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction before[3];
    for (int i = 0; i < 3; ++i)
        if (::sigaction(stopping[i], nullptr, &before[i]) == 0 && before[i].sa_handler != SIG_IGN)
            ::sigaction(stopping[i], &stop, nullptr);
    ::sigaction(SIGPIPE, &ignore, nullptr);
    ::sigaction(SIGXFSZ, &ignore, nullptr);
    const std::vector<Batch::Outcome> outcomes = run.Execute(report);
    if (watcher.joinable())
    {
        // Told after any interruption: the watcher reads in order.
        const char done = 'd';
        while (::write(stopPipe[1], &done, 1) < 0 && errno == EINTR)
        {
        }
        watcher.join();
    }
    for (int i = 0; i < 3; ++i)
        ::sigaction(stopping[i], &before[i], nullptr);
    running = nullptr;
    report.End();

    int status = allWritten;
    for (size_t i = 0; i < outcomes.size(); ++i)
        if (!outcomes[i].written)
        {
            status = someNotWritten;
            // Told when it finished; the ones never started are told here.
            if (!report.told[i])
                PrintLine(stderr, outcomes[i].input + ": " + outcomes[i].cause);
        }
    return status;
}
} // namespace CommandLine
