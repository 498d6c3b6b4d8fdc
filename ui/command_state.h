// Which commands the main window offers: those that wait for their dialogs, the
// view kinds that have a view class, and the commands a session answers. Command
// ids are those the menus and toolbars use (resources/resource.h).
#pragma once

#include <cstdint>

#include "resources/resource.h"

// Commands whose dialogs or bars come with later work: present in menus and
// toolbars, disabled until then (none today).
bool IsDeferredCommand(int id);

// The view kinds that have a view class; the others' Show commands and their
// boxes in the new-session dialog stay disabled. Bit n stands for ViewKind n.
inline constexpr std::uint8_t kRegisteredViewKinds = 0x1F;
bool IsViewKindRegistered(int kind);
// The ViewKind a Show command (4030-4034) addresses, or -1 for any other id.
int ShowCommandKind(int id);

// Commands the session document answers: disabled while no view frame of a
// session is active, since only the active view frame leads to the document.
bool IsSessionCommand(int id);

// Commands only a view answers (copy, find, find next, clear): disabled while
// there is no session, whose views could take them.
bool IsViewCommand(int id);
