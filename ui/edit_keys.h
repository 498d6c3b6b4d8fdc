// Ctrl+X (Clear View) and Ctrl+Delete (Clear All) are accelerators of the main
// window, yet in a text field they are editing keys. A clear command first asks
// here: while a text field has the focus it gets the key's editing meaning, and
// the clear runs only when a view (or a window inside it) has the focus.
#pragma once

#include <wx/window.h>

enum class ClearRoute { TextEntry, View, Nothing };

// Where a clear command of `commandId` goes with the focus on `focus`; `view` is
// the view window the command would clear (null: any view).
ClearRoute RouteClearCommand(wxWindow* focus, wxWindow* view);

// Applies the editing meaning of the command's key to the focused text field:
// Ctrl+X cuts, Ctrl+Delete deletes to the end of the next word. True when a
// text field took it.
bool ApplyEditKeyToTextEntry(wxWindow* focus, int commandId);

// Marks a window as a view window for RouteClearCommand(…, nullptr).
void MarkAsViewWindow(wxWindow* window);
