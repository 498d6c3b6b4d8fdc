// The toolkit log writer's filter.
#include <gtest/gtest.h>

#include <cwchar>
#include <string>

#include "ui/toolkit_log.h"

namespace {

// Exactly the two warnings of wx's child frames are dropped; anything else,
// even from the same domains, still reaches standard error.
TEST(ToolkitLog, OnlyTheTwoChildFrameWarningsAreDropped) {
  struct Case {
    const char* domain;
    const char* message;
    bool dropped;
  };
  const Case cases[] = {
      {"GLib-GObject", "invalid cast from 'wxPizza' to 'GtkWindow'", true},
      {"Gtk", "gtk_window_get_has_resize_grip: assertion 'GTK_IS_WINDOW (window)' failed", true},
      {"GLib-GObject", "invalid cast from 'wxPizza' to 'GtkButton'", false},
      {"GLib-GObject", "invalid cast from 'GtkBox' to 'GtkWindow'", false},
      {"Gtk", "gtk_window_get_has_resize_grip: assertion 'GTK_IS_WINDOW (window)' failed!", false},
      {"Gtk", "gtk_widget_show: assertion 'GTK_IS_WIDGET (widget)' failed", false},
      {"Gdk", "invalid cast from 'wxPizza' to 'GtkWindow'", false},
      {"", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsChildFrameToolkitNoise(c.domain, c.message), c.dropped) << c.domain << ": " << c.message;
  }
}

}  // namespace
