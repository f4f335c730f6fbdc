// A file dialog for programs that answer dialogs through the toolkit's
// modal hook.

#ifndef SCRIPTED_DIALOG_H
#define SCRIPTED_DIALOG_H

#include <wx/filedlg.h>

// GTK's chooser takes a path set from code in only later, and only for a
// file it has already listed, so it cannot answer deterministically. The
// tests give the frame dialogs made the same way whose path is simply the
// one chosen; ShowModal still goes through the toolkit's own modal hook.
class ScriptedFileDialog : public wxFileDialog
{
public:
    explicit ScriptedFileDialog(const wxFileDialog& like);
    void SetPath(const wxString& path) override { m_path = path; }
    wxString GetPath() const override { return m_path; }

private:
    wxString m_path;
};

#endif
