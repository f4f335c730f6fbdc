#include "encode/PrivateTempDir.h"

#include <wx/filename.h>
#include <wx/log.h>
#include <wx/utils.h>

#include "text/Messages.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <string>
#include <unistd.h>
#include <vector>

wxString PrivateTempDir::BaseFolder()
{
    wxString runtime;
    if (wxGetEnv("XDG_RUNTIME_DIR", &runtime) && !runtime.empty() && wxDirExists(runtime))
        return runtime;
    return wxFileName::GetTempDir();
}

bool PrivateTempDir::Create()
{
    Remove();
    wxString base = BaseFolder();
    std::string tmpl = (base + wxFILE_SEP_PATH + "vlqimed-XXXXXX").utf8_string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    // mkdtemp creates the folder with mode 0700 and fails rather than reuse
    // anything already there.
    if (!::mkdtemp(buf.data()))
    {
        wxLogError("%s", Messages::Say(Messages::CannotCreatePrivateFolder, base,
                                       wxString(std::strerror(errno))));
        return false;
    }
    m_path = wxString::FromUTF8(buf.data());
    return true;
}

void PrivateTempDir::Remove()
{
    if (m_path.empty())
        return;
    // The folder is private, so only what this program wrote is in it. POSIX
    // calls rather than wxDir: a folder someone already removed is no error
    // worth a message box.
    const std::string dir = m_path.utf8_string();
    if (DIR* d = ::opendir(dir.c_str()))
    {
        std::vector<std::string> names;
        while (const dirent* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        ::closedir(d);
        for (const std::string& n : names)
            ::unlink((dir + "/" + n).c_str());
    }
    ::rmdir(dir.c_str());
    m_path.clear();
}
