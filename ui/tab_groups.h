// The tab groups of the main window's notebook: which group a view frame's page
// sits in (numbered by position), splitting pages into groups of their own, and
// tiling every page side by side.
#pragma once

#include <wx/aui/aui.h>
#include <wx/docview.h>

// The number of the page's group, or -1 when it is no page of the notebook.
int TabGroupOf(wxAuiNotebook& notebook, wxWindow* page);
int TabGroupCount(wxAuiNotebook& notebook);
// A page whose group is not there yet goes into a group of its own; a group
// that exists keeps the page where it was opened.
void PlaceInTabGroup(wxAuiNotebook& notebook, wxWindow* page, int group);
// Every page side by side, one group each.
void TileTabGroups(wxAuiNotebook& notebook);
