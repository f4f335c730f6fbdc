#include "window/ReadableStatusBar.h"

#include <wx/stattext.h>

#include <algorithm>

#ifdef __WXGTK__
#include <gtk/gtk.h>
#endif

namespace
{

// Where a label starts inside its field, as the toolkit's own painted text
// did, and the room kept after it.
constexpr int textMargin = 3;

// The toolkit marks an empty text it saved before showing menu help with a
// lone NUL; either way nothing is shown.
wxString Shown(const wxString& text)
{
    wxString shown = text;
    shown.Replace(wxString(wxUniChar(0)), wxEmptyString);
    return shown;
}

} // namespace

ReadableStatusBar::ReadableStatusBar(wxWindow* parent, wxWindowID id, long style,
                                     const wxString& name)
    : wxStatusBar(parent, id, style, name)
{
#ifdef __WXGTK__
    // What a screen reader's "read the status bar" command looks for.
    if (AtkObject* accessible = gtk_widget_get_accessible(GetHandle()))
        atk_object_set_role(accessible, ATK_ROLE_STATUSBAR);
#endif
    Bind(wxEVT_SIZE, &ReadableStatusBar::OnResized, this);
    Bind(wxEVT_SYS_COLOUR_CHANGED, &ReadableStatusBar::OnLookChanged, this);
    Bind(wxEVT_DPI_CHANGED, &ReadableStatusBar::OnLookChanged, this);
    MatchLabelsToFields();
}

void ReadableStatusBar::SetFieldsCount(int number, const int* widths)
{
    if (widths)
        m_askedWidths.assign(widths, widths + std::max(number, 0));
    else
        m_askedWidths.clear();
    wxStatusBar::SetFieldsCount(number, widths);
    MatchLabelsToFields();
}

void ReadableStatusBar::SetStatusWidths(int n, const int widths[])
{
    if (widths)
        m_askedWidths.assign(widths, widths + std::max(n, 0));
    else
        m_askedWidths.clear();
    FitLastField();
    PlaceLabels();
}

bool ReadableStatusBar::SetFont(const wxFont& font)
{
    if (!wxStatusBar::SetFont(font))
        return false;
    for (wxStaticText* label : m_labels)
        label->SetFont(font);
    FitLastField();
    PlaceLabels();
    return true;
}

void ReadableStatusBar::OnLookChanged(wxEvent& event)
{
    event.Skip();
    // Once GTK has applied the new style to the labels.
    CallAfter(
        [this]
        {
            FitLastField();
            PlaceLabels();
        });
}

wxStaticText* ReadableStatusBar::FieldLabel(int i) const
{
    return i >= 0 && size_t(i) < m_labels.size() ? m_labels[i] : nullptr;
}

int ReadableStatusBar::FittedWidth(const wxString& text) const
{
    const wxString shown = Shown(text);
    if (shown.empty() || m_labels.empty())
        return 0;
    // Measured in the label's own font, the system's, as the bar's.
    const int textWidth = m_labels.back()->GetTextExtent(shown).x;
    return textWidth + 2 * textMargin + 2 * GetBorderX();
}

void ReadableStatusBar::DoUpdateStatusText(int field)
{
    if (!FieldLabel(field))
        return;
    ShowFieldText(field);
    if (field == GetFieldsCount() - 1)
        FitLastField();
    PlaceLabels();
}

void ReadableStatusBar::OnResized(wxSizeEvent& event)
{
    // The toolkit's own handler works out the fields' widths first; it lets
    // the event go on, which is harmless.
    OnSize(event);
    // Half the bar is another width now.
    FitLastField();
    PlaceLabels();
}

void ReadableStatusBar::MatchLabelsToFields()
{
    const size_t wanted = size_t(std::max(GetFieldsCount(), 0));
    while (m_labels.size() > wanted)
    {
        m_labels.back()->Destroy();
        m_labels.pop_back();
    }
    while (m_labels.size() < wanted)
    {
        // Ellipsized at the end when the field is narrower than the text,
        // which the label still holds whole for a screen reader. No font of
        // its own: the system's, as the bar's.
        auto* label = new wxStaticText(this, wxID_ANY, wxEmptyString, wxDefaultPosition,
                                       wxDefaultSize, wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_END,
                                       wxString::Format("statusField%zu", m_labels.size()));
        label->Hide();
        m_labels.push_back(label);
    }
    for (size_t i = 0; i < m_labels.size(); ++i)
        ShowFieldText(int(i));
    FitLastField();
    PlaceLabels();
}

void ReadableStatusBar::ShowFieldText(int field)
{
    const wxString shown = Shown(GetStatusText(field));
    // As given, "&" included: a note may name a file.
    m_labels[size_t(field)]->SetLabelText(shown);
    m_labels[size_t(field)]->Show(!shown.empty());
}

int ReadableStatusBar::MostForLastField() const
{
    return std::max(GetClientSize().x / 2, 0);
}

void ReadableStatusBar::FitLastField()
{
    const int count = GetFieldsCount();
    if (count < 2)
        return;
    std::vector<int> widths(size_t(count), -1);
    if (m_askedWidths.size() == size_t(count))
        std::copy(m_askedWidths.begin(), m_askedWidths.end() - 1, widths.begin());
    widths.back() = std::min(FittedWidth(GetStatusText(count - 1)), MostForLastField());
    // The toolkit's own: this bar's would take the widths as asked for.
    wxStatusBar::SetStatusWidths(count, widths.data());
}

void ReadableStatusBar::PlaceLabels()
{
    // Changing the number of fields sets widths before the labels match.
    const size_t placed = std::min(m_labels.size(), size_t(std::max(GetFieldsCount(), 0)));
    for (size_t i = 0; i < placed; ++i)
    {
        wxRect field;
        if (!GetFieldRect(int(i), field))
            continue;
        wxStaticText* label = m_labels[i];
        const int height = label->GetBestSize().y;
        label->SetSize(field.x + textMargin, field.y + (field.height - height) / 2,
                       std::max(field.width - 2 * textMargin, 0), height);
    }
}
