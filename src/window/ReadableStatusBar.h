// A status bar whose texts assistive technology can read.
//
// GTK's build of the toolkit has no native status bar: its generic one paints
// each field's text, and painted text is invisible to a screen reader. This
// one shows each field's text in a label of its own, which the accessibility
// interface reads as any other label, and announces itself as a status bar.

#ifndef READABLESTATUSBAR_H
#define READABLESTATUSBAR_H

#include <wx/statusbr.h>

#include <vector>

class wxStaticText;

class ReadableStatusBar : public wxStatusBar
{
public:
    ReadableStatusBar(wxWindow* parent, wxWindowID id, long style, const wxString& name);

    void SetFieldsCount(int number = 1, const int* widths = nullptr) override;
    // The widths of all fields but the last, which is always fitted to its
    // text.
    void SetStatusWidths(int n, const int widths[]) override;
    bool SetFont(const wxFont& font) override;

    // The label that shows field i's text, or null for no such field.
    wxStaticText* FieldLabel(int i) const;

    // The room the last field asks for to show text whole: zero for none.
    int FittedWidth(const wxString& text) const;
    // The most the last field takes: half the bar, so that the notes keep
    // the other half; a longer text is cut short on screen, still whole to a
    // screen reader.
    int MostForLastField() const;

protected:
    // Every change of a field's text passes here: SetStatusText, and the
    // menus' help through Push and PopStatusText.
    void DoUpdateStatusText(int field) override;
    // The labels show the texts; painting them too would show them twice.
    void DrawFieldText(wxDC&, const wxRect&, int, int) override {}

private:
    void OnResized(wxSizeEvent& event);
    void MatchLabelsToFields();
    void ShowFieldText(int field);
    // The last field as wide as its text, the others sharing the rest.
    void FitLastField();
    void PlaceLabels();
    // A new font or theme changes the room a text needs.
    void OnLookChanged(wxEvent& event);

    std::vector<wxStaticText*> m_labels;
    std::vector<int> m_askedWidths; // empty: the fields share the room
};

#endif
