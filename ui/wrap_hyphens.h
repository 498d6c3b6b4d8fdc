// Wrapped text shows the characters it holds and nothing else. Where a word is
// longer than a line, Pango breaks it between two letters and draws a hyphen
// at the break; in the terminal view that hyphen reads as a byte the device
// sent. GTK 3's text view has no switch for it (its tags know no
// "insert-hyphens"), so the program takes Pango's call that hands a layout its
// attributes, and adds insert-hyphens=false to them, for every layout of the
// process: nowhere does the program want a character drawn that is not there.
#pragma once

// Whether the toolkit's layouts reach the program's own version of that call
// (the executable exports it; see ui/CMakeLists.txt). False means the hyphens
// are drawn as the toolkit would.
bool WrapHyphensOff();
