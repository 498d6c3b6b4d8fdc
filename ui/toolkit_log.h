// What the toolkit prints on standard error. wx's tabbed child frames make GTK
// warn twice each time one is created (a cast of wx's pizza widget to a window,
// and the resize grip asked of it); both are harmless and come from inside wx,
// so a filter drops exactly those two and lets every other message through.
#pragma once

#include <string_view>

// Whether a GLib log message of `domain` is one of the two.
bool IsChildFrameToolkitNoise(std::string_view domain, std::string_view message);

// Installs the filter as GLib's log writer, once per process, before the
// toolkit starts. Messages it does not drop go to GLib's default writer.
void InstallToolkitLogFilter();

// GTK keeps settings of its own (the file chooser's last folder and the like)
// through GSettings, whose store is reached over the session bus. A program run
// as root through sudo has none, and GTK then warns each time it saves them,
// which it cannot do anyway. Whether they are kept in memory instead: only when
// the user chose no store (`backend`) and no session bus is named
// (`busAddress`) or found in the runtime folder.
bool ToolkitSettingsStayInMemory(const char* backend, const char* busAddress, bool runtimeBusExists);

// Applies that choice to this process's environment, before the toolkit starts.
void ChooseToolkitSettingsStore();
