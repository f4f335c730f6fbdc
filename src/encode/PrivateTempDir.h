// A folder that only the current user can enter, made fresh for each window
// so that no other local user can pre-create or link the files placed in it,
// and two running copies never share one.

#ifndef PRIVATETEMPDIR_H
#define PRIVATETEMPDIR_H

#include <wx/string.h>

class PrivateTempDir
{
public:
    PrivateTempDir() = default;
    ~PrivateTempDir() { Remove(); }
    PrivateTempDir(const PrivateTempDir&) = delete;
    PrivateTempDir& operator=(const PrivateTempDir&) = delete;

    // Creates "vlqimed-XXXXXX" (mode 0700) under $XDG_RUNTIME_DIR when that is
    // set, else under the system's temporary folder. Returns false, with the
    // reason in the log, when no folder could be made.
    bool Create();

    // Deletes every file inside the folder, then the folder, silently: a
    // file that was never written is not an error.
    void Remove();

    const wxString& Path() const { return m_path; }
    bool IsOk() const { return !m_path.empty(); }

    // The files the program keeps in the folder, named here only.
    // The JPEG every rescale writes and the preview pane shows.
    wxString RescalePreview() const { return m_path + "/redimgtp.jpg"; }

    // The parent folder Create() uses, from the environment.
    static wxString BaseFolder();

private:
    wxString m_path;
};

#endif
