// Drops as the toolkit delivers them: the bytes another program offers, as
// text/uri-list, read by the toolkit's own drop target code and passed on to
// the window. The program's handlers alone are tested elsewhere.

#include "gui_fixture.h"
#include "window/BatchDialog.h"
#include "window/PreviewPane.h"
#include "test_support.h"

#include <wx/dnd.h>
#include <wx/stattext.h>

#include <cstdio>
#include <dlfcn.h>
#include <string>

namespace
{
// The few GTK and GLib calls needed, found in the toolkit's libraries that
// the window already loaded (the tests build without GTK's headers).
struct TargetEntry // GtkTargetEntry
{
    const char* target;
    unsigned flags, info;
};
using Provider = void (*)(void* clipboard, void* data, unsigned info, void* offered);

struct Gtk
{
    void* (*atom)(const char*, int) = nullptr;
    void* (*clipboard)(void*) = nullptr;
    int (*offer)(void*, const TargetEntry*, unsigned, Provider, void*, void*) = nullptr;
    void* (*wait)(void*, void*) = nullptr;
    void (*clear)(void*) = nullptr;
    void (*set)(void*, void*, int, const unsigned char*, int) = nullptr;
    void (*release)(void*) = nullptr;
    char* (*toUri)(const char*, const char*, void**) = nullptr;
    void (*free)(void*) = nullptr;

    Gtk()
    {
        Find(atom, "gdk_atom_intern");
        Find(clipboard, "gtk_clipboard_get");
        Find(offer, "gtk_clipboard_set_with_data");
        Find(wait, "gtk_clipboard_wait_for_contents");
        Find(clear, "gtk_clipboard_clear");
        Find(set, "gtk_selection_data_set");
        Find(release, "gtk_selection_data_free");
        Find(toUri, "g_filename_to_uri");
        Find(free, "g_free");
    }
    bool Ok() const
    {
        return atom && clipboard && offer && wait && clear && set && release && toUri && free;
    }

    template <typename F> static void Find(F& f, const char* name)
    {
        f = reinterpret_cast<F>(::dlsym(RTLD_DEFAULT, name));
    }
};

struct Offered
{
    const Gtk* gtk;
    std::string type, bytes;
};

void Provide(void*, void* data, unsigned, void* offered)
{
    const Offered* o = static_cast<const Offered*>(offered);
    o->gtk->set(data, o->gtk->atom(o->type.c_str(), 0), 8,
                reinterpret_cast<const unsigned char*>(o->bytes.data()), int(o->bytes.size()));
}

// A file name's bytes as a file manager puts them in a drop.
std::string Uri(const Gtk& gtk, const std::string& path)
{
    char* uri = gtk.toUri(path.c_str(), nullptr, nullptr);
    const std::string text = uri ? uri : "";
    gtk.free(uri);
    return text;
}

// Hands the bytes to target as GTK hands a drop's data over: a selection of
// that type, fetched from its owner through the X server, read by the
// target's GetData and its data object.
wxDragResult DeliverAsGtk(const Gtk& gtk, wxDropTarget* target, const std::string& type,
                          const std::string& bytes)
{
    void* board = gtk.clipboard(gtk.atom("VLQIMED_TEST_DROP", 0));
    Offered offered{&gtk, type, bytes};
    const TargetEntry entry = {type.c_str(), 0, 0};
    if (!gtk.offer(board, &entry, 1, Provide, nullptr, &offered))
        return wxDragError;
    void* data = gtk.wait(board, gtk.atom(type.c_str(), 0));
    gtk.clear(board);
    if (!data)
        return wxDragError;
    target->GTKSetDragData(static_cast<GtkSelectionData*>(data));
    const wxDragResult result = target->OnData(10, 10, wxDragCopy);
    target->GTKSetDragData(nullptr);
    gtk.release(data);
    return result;
}
} // namespace

class ToolkitDropTest : public FrameTest
{
protected:
    // A picture under a name in Latin-1 bytes, as older cameras and archives
    // leave them: not UTF-8, and "%E9" once in a drop.
    std::string Latin1Picture(const char* name, int w, int h, unsigned seed)
    {
        const std::string path = Scratch("").ToStdString() + name;
        const wxString temporary = Scratch("plain.png");
        EXPECT_TRUE(PhotoLike(w, h, seed).SaveFile(temporary, wxBITMAP_TYPE_PNG));
        EXPECT_EQ(std::rename(temporary.fn_str(), path.c_str()), 0);
        return path;
    }
    Gtk gtk;
};

TEST_F(ToolkitDropTest, ANameInAnyEncodingDroppedOnThePaneOpens)
{
    ASSERT_TRUE(gtk.Ok()) << "the toolkit's GTK calls were not found";
    const std::string path = Latin1Picture("caf\xe9 au lait.png", 83, 47, 5);
    const std::string uri = Uri(gtk, path);
    ASSERT_NE(uri.find("caf%E9%20au"), std::string::npos) << uri;
    wxDropTarget* target = frame->htmlWindow->GetDropTarget();
    ASSERT_TRUE(target);
    EXPECT_EQ(DeliverAsGtk(gtk, target, "text/uri-list", uri + "\r\n"), wxDragCopy);
    ASSERT_TRUE(WaitFor([&] { return Working() == wxSize(83, 47); })) << log.Problems();
    EXPECT_EQ(frame->LabelImageWidth->GetLabel(), "83");
    EXPECT_TRUE(log.Empty()) << log.Problems();
}

TEST_F(ToolkitDropTest, SeveralDroppedOnTheWindowGoToTheDialogWithTheirNamesWhole)
{
    ASSERT_TRUE(gtk.Ok()) << "the toolkit's GTK calls were not found";
    const std::string a = Latin1Picture("pr\xe9 a.png", 31, 22, 6);
    const std::string b = Latin1Picture("plain b.png", 22, 31, 7);
    wxDropTarget* target = frame->GetDropTarget();
    ASSERT_TRUE(target);
    EXPECT_EQ(
        DeliverAsGtk(gtk, target, "text/uri-list", Uri(gtk, a) + "\r\n" + Uri(gtk, b) + "\r\n"),
        wxDragCopy);
    BatchDialog* dialog = frame->CurrentBatchDialog();
    ASSERT_TRUE(dialog) << "no dialog for a drop of two";
    ASSERT_EQ(dialog->Pictures().size(), 2u);
    for (const wxString& listed : dialog->Pictures())
        EXPECT_TRUE(wxFileExists(listed)) << "the name lost its bytes";
    // The dialog's own target takes the same bytes.
    const std::string c = Latin1Picture("\xe9t\xe9.png", 12, 9, 8);
    EXPECT_EQ(DeliverAsGtk(gtk, dialog->GetDropTarget(), "text/uri-list", Uri(gtk, c) + "\r\n"),
              wxDragCopy);
    ASSERT_EQ(dialog->Pictures().size(), 3u);
    EXPECT_TRUE(wxFileExists(dialog->Pictures()[2])) << "the name lost its bytes";
    // The window's picture is untouched by any of it.
    Drain();
    EXPECT_EQ(Working(), wxSize(0, 0));
}
