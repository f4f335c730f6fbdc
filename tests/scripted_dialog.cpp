/*
 * Makes a dialog with another one's parent, texts, folder, name and style.
 */
#include "scripted_dialog.h"

ScriptedFileDialog::ScriptedFileDialog(const wxFileDialog& like)
    : wxFileDialog(like.GetParent(), like.GetMessage(), like.GetDirectory(), like.GetFilename(),
                   like.GetWildcard(), like.GetWindowStyleFlag())
{
}
