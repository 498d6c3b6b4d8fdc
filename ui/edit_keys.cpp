// Routing of the clear commands between text fields and views.
#include "ui/edit_keys.h"

#include <wx/textentry.h>

#include "resources/resource.h"
#include "ui/completion.h"

namespace {

// The name MarkAsViewWindow gives and InsideView looks for when no view is named.
const wxString kViewMark = "kestrova-view";

wxTextEntry* TextEntryOf(wxWindow* window) {
  if (window == nullptr) return nullptr;
  if (auto* entry = dynamic_cast<wxTextEntry*>(window)) return entry;
  // A combo box's edit field is a child of the combo box.
  if (window->GetParent() != nullptr) return dynamic_cast<wxTextEntry*>(window->GetParent());
  return nullptr;
}

bool InsideView(wxWindow* focus, wxWindow* view) {
  for (wxWindow* w = focus; w != nullptr; w = w->GetParent()) {
    // With a view named, only that window or a descendant counts; with null, any window under a
    // marked ancestor.
    if (view != nullptr ? w == view : w->GetName() == kViewMark) return true;
  }
  return false;
}

}  // namespace

void MarkAsViewWindow(wxWindow* window) { window->SetName(kViewMark); }

ClearRoute RouteClearCommand(wxWindow* focus, wxWindow* view) {
  // The text check comes first, so a text field inside a view still gets the key's editing
  // meaning.
  if (TextEntryOf(focus) != nullptr) return ClearRoute::TextEntry;
  if (InsideView(focus, view)) return ClearRoute::View;
  return ClearRoute::Nothing;
}

bool ApplyEditKeyToTextEntry(wxWindow* focus, int commandId) {
  wxTextEntry* entry = TextEntryOf(focus);
  if (entry == nullptr) return false;
  if (commandId == res::ID_EDIT_CLEAR) {
    // True even with nothing to cut, so the key never goes on to clearing the view.
    if (entry->CanCut()) entry->Cut();
    return true;
  }
  if (commandId == res::ID_EDIT_CLEAR_ALL) {
    if (!entry->IsEditable()) return true;
    const long from = entry->GetInsertionPoint();
    const std::wstring text = entry->GetValue().ToStdWstring();
    // A negative insertion point counts as 0; nothing is removed when the caret already ends the
    // text.
    const std::size_t to = NextWordEnd(text, static_cast<std::size_t>(std::max(0L, from)));
    if (static_cast<long>(to) > from) entry->Remove(from, static_cast<long>(to));
    return true;
  }
  return false;
}
