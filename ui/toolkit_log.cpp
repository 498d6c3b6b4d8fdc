// The GLib log writer that drops the two warnings of wx's tabbed child frames.
#include "ui/toolkit_log.h"

#include <glib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

struct KnownNoise {
  const char* domain;
  const char* message;
};

// From wxAuiMDIChildFrame::Create -> PostCreation -> GTKHandleRealized, which
// treats the frame's pizza widget as a top-level GtkWindow.
constexpr KnownNoise kChildFrameNoise[] = {
    {"GLib-GObject", "invalid cast from 'wxPizza' to 'GtkWindow'"},
    {"Gtk", "gtk_window_get_has_resize_grip: assertion 'GTK_IS_WINDOW (window)' failed"},
};

GLogWriterOutput FilterWriter(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer data) {
  std::string_view domain;
  std::string_view message;
  for (gsize i = 0; i < count; ++i) {
    const char* value = static_cast<const char*>(fields[i].value);
    if (value == nullptr || fields[i].key == nullptr) continue;
    // A length of -1 marks a NUL-terminated value.
    const std::string_view text = fields[i].length < 0
                                      ? std::string_view(value)
                                      : std::string_view(value, static_cast<std::size_t>(fields[i].length));
    if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0) domain = text;
    if (std::strcmp(fields[i].key, "MESSAGE") == 0) message = text;
  }
  const bool warning = (level & (G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL)) != 0;
  if (warning && IsChildFrameToolkitNoise(domain, message)) return G_LOG_WRITER_HANDLED;
  return g_log_writer_default(level, fields, count, data);
}

}  // namespace

bool IsChildFrameToolkitNoise(std::string_view domain, std::string_view message) {
  for (const KnownNoise& noise : kChildFrameNoise) {
    if (domain == noise.domain && message == noise.message) return true;
  }
  return false;
}

void InstallToolkitLogFilter() {
  // GLib takes one writer per process and aborts on a second; wx installs none
  // of its own unless asked to (GTKAllowDiagnosticsControl), which we never do.
  static std::once_flag once;
  std::call_once(once, [] { g_log_set_writer_func(FilterWriter, nullptr, nullptr); });
}

bool ToolkitSettingsStayInMemory(const char* backend, const char* busAddress, bool runtimeBusExists) {
  const auto given = [](const char* value) { return value != nullptr && value[0] != '\0'; };
  return !given(backend) && !given(busAddress) && !runtimeBusExists;
}

void ChooseToolkitSettingsStore() {
  bool runtimeBusExists = false;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] != '\0') {
    struct stat status {};
    runtimeBusExists = ::stat((std::string(runtime) + "/bus").c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
  }
  if (ToolkitSettingsStayInMemory(std::getenv("GSETTINGS_BACKEND"), std::getenv("DBUS_SESSION_BUS_ADDRESS"),
                                  runtimeBusExists)) {
    ::setenv("GSETTINGS_BACKEND", "memory", 0);
  }
}
