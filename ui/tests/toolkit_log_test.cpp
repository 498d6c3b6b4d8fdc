// The toolkit log writer's filter.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <optional>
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

// GTK's settings go to memory only when nothing says where else they could go.
TEST(ToolkitSettings, StayInMemoryOnlyWithoutAStoreOrABus) {
  struct Case {
    const char* backend;
    const char* bus;
    bool runtimeBus;
    bool memory;
  };
  const Case cases[] = {
      {nullptr, nullptr, false, true},
      {"", "", false, true},
      {nullptr, "unix:path=/run/user/1000/bus", false, false},
      {nullptr, nullptr, true, false},
      {"keyfile", nullptr, false, false},
      {"dconf", "unix:path=/tmp/bus", true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToolkitSettingsStayInMemory(c.backend, c.bus, c.runtimeBus), c.memory)
        << (c.backend ? c.backend : "(none)") << " " << (c.bus ? c.bus : "(none)") << " " << c.runtimeBus;
  }
}

// Sets an environment variable for one test and puts back what was there.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Run through sudo (no bus, a runtime folder without one), the program keeps
// GTK's settings in memory; a store the user named is left alone.
TEST(ToolkitSettings, TheProgramsEnvironmentNamesTheMemoryStoreWithoutABus) {
  const std::filesystem::path runtime = std::filesystem::path(::testing::TempDir()) / "kestrova-no-bus";
  std::filesystem::create_directories(runtime);
  ScopedEnv folder("XDG_RUNTIME_DIR", runtime.c_str());
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
  {
    ScopedEnv backend("GSETTINGS_BACKEND", nullptr);
    ChooseToolkitSettingsStore();
    ASSERT_NE(std::getenv("GSETTINGS_BACKEND"), nullptr);
    EXPECT_STREQ(std::getenv("GSETTINGS_BACKEND"), "memory");
  }
  {
    ScopedEnv backend("GSETTINGS_BACKEND", "keyfile");
    ChooseToolkitSettingsStore();
    EXPECT_STREQ(std::getenv("GSETTINGS_BACKEND"), "keyfile");
  }
  {
    ScopedEnv backend("GSETTINGS_BACKEND", nullptr);
    ScopedEnv named("DBUS_SESSION_BUS_ADDRESS", "unix:path=/tmp/some-bus");
    ChooseToolkitSettingsStore();
    EXPECT_EQ(std::getenv("GSETTINGS_BACKEND"), nullptr);
  }
}

}  // namespace
