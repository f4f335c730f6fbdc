#include "window/ModalDialogs.h"

#include <wx/modalhook.h>

namespace ModalDialogs
{
namespace
{
class Hook : public wxModalDialogHook
{
public:
    int open = 0;

protected:
    int Enter(wxDialog*) override
    {
        ++open;
        return wxID_NONE;
    }
    void Exit(wxDialog*) override { --open; }
};

// Never destroyed: the toolkit keeps it in its list to the end.
Hook* hook = nullptr;
} // namespace

void Count()
{
    if (hook)
        return;
    hook = new Hook;
    hook->Register();
}

int Open()
{
    return hook ? hook->open : 0;
}
} // namespace ModalDialogs
