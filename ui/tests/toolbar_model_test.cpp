// The toolbars' model without a display: edits of the standard and user toolbars
// and what each refuses, the toggle commands and the toolbar list popup, the
// commands offered by category, and the stored layout (round trip through a hive
// of the test's own; a corrupt or cut layout falls back to the default).
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "app/registry_helper.h"
#include "platform/registry.h"
#include "resources/commands.h"
#include "resources/resource.h"
#include "ui/toolbar_model.h"

namespace {

// Checks the toolbar model without a window: ToolbarSet edits and the edits it refuses, the toggle
// commands, the popup list built from the set, the command catalogue by category, and the stored
// layout text. Sample and Varied build the starting sets. Each edit case starts from a fresh
// Sample and keeps a copy, so a refused edit must leave the whole set equal to before. The hive
// fixture points the current-user hive at a per-process temporary file for each test and deletes
// it afterwards, so stored layouts stay out of the real settings.
constexpr int kUser0 = kUserToolbarFirstId;
constexpr int kUser1 = kUserToolbarFirstId + 1;

// Lists a bar's command ids in order, with separators as kSeparator, and gives an empty list when
// the id names no bar.
std::vector<int> Commands(const ToolbarSet& set, int bar) {
  std::vector<int> out;
  if (const Toolbar* b = set.Find(bar)) {
    for (const ToolButton& button : b->buttons) out.push_back(button.command);
  }
  return out;
}

// The shipped standard toolbar as a command list, the reference for both the default set and a
// reset.
std::vector<int> ResourceCommands() {
  std::vector<int> out;
  for (const res::ToolbarButton& b : res::StandardToolbar().buttons) out.push_back(b.command);
  return out;
}

// The standard toolbar as shipped, and user toolbar 0 "Mine" with Start and Stop.
ToolbarSet Sample() {
  // On an empty set CreateToolbar takes the first user id; the checks inside fail the calling test
  // if that or either addition is refused.
  ToolbarSet set;
  const std::optional<int> id = set.CreateToolbar(L"Mine");
  EXPECT_EQ(id, kUser0);
  EXPECT_TRUE(set.AddButton(kUser0, res::ID_MONITORING_START, 0));
  EXPECT_TRUE(set.AddButton(kUser0, res::ID_MONITORING_STOP, 1));
  return set;
}

// One edit, whether it should be accepted, and which bar's buttons to compare afterwards.
struct EditCase {
  const char* what;
  std::function<bool(ToolbarSet&)> edit;
  bool accepted;
  int bar;                    // the toolbar whose buttons are then compared
  std::vector<int> commands;  // its buttons afterwards; empty: unchanged from Sample
};

TEST(ToolbarModel, EditsOfTheStandardAndUserToolbars) {
  using namespace res;
  // The expected standard lists are derived from the resource so they follow it: one command
  // inserted at index 1, the first two swapped, and index 4 removed, which the remove case treats
  // as a separator.
  std::vector<int> standardPlusFind = ResourceCommands();
  standardPlusFind.insert(standardPlusFind.begin() + 1, ID_WINDOW_MANAGER);
  std::vector<int> standardMoved = ResourceCommands();
  std::swap(standardMoved[0], standardMoved[1]);
  std::vector<int> standardWithoutSeparator = ResourceCommands();
  standardWithoutSeparator.erase(standardWithoutSeparator.begin() + 4);
  // Positions may run from 0 to the button count, so 2 on a two-button bar appends, while 3 for
  // adding or 2 for removing and moving lie past the end.
  const EditCase cases[] = {
      {"add at the end",
       [](ToolbarSet& s) { return s.AddButton(kUser0, ID_EDIT_FIND, 2); },
       true,
       kUser0,
       {ID_MONITORING_START, ID_MONITORING_STOP, ID_EDIT_FIND}},
      {"add at the front",
       [](ToolbarSet& s) { return s.AddButton(kUser0, ID_EDIT_FIND, 0); },
       true,
       kUser0,
       {ID_EDIT_FIND, ID_MONITORING_START, ID_MONITORING_STOP}},
      {"add a separator between",
       [](ToolbarSet& s) { return s.AddSeparator(kUser0, 1); },
       true,
       kUser0,
       {ID_MONITORING_START, kSeparator, ID_MONITORING_STOP}},
      {"add to the standard toolbar",
       [](ToolbarSet& s) { return s.AddButton(kStandardToolbarId, ID_WINDOW_MANAGER, 1); }, true, kStandardToolbarId,
       standardPlusFind},
      {"add past the end", [](ToolbarSet& s) { return s.AddButton(kUser0, ID_EDIT_FIND, 3); }, false, kUser0, {}},
      {"add a command no menu has", [](ToolbarSet& s) { return s.AddButton(kUser0, 12345, 0); }, false, kUser0, {}},
      {"add the recent-file entry",
       [](ToolbarSet& s) { return s.AddButton(kUser0, ID_FILE_MRU_FILE1, 0); },
       false,
       kUser0,
       {}},
      {"add a command the bar holds",
       [](ToolbarSet& s) { return s.AddButton(kUser0, ID_MONITORING_STOP, 0); },
       false,
       kUser0,
       {}},
      {"add to a toolbar that does not exist",
       [](ToolbarSet& s) { return s.AddButton(kUser1, ID_EDIT_FIND, 0); },
       false,
       kUser0,
       {}},
      {"remove the first", [](ToolbarSet& s) { return s.RemoveButton(kUser0, 0); }, true, kUser0, {ID_MONITORING_STOP}},
      {"remove a separator of the standard toolbar",
       [](ToolbarSet& s) { return s.RemoveButton(kStandardToolbarId, 4); }, true, kStandardToolbarId,
       standardWithoutSeparator},
      {"remove past the end", [](ToolbarSet& s) { return s.RemoveButton(kUser0, 2); }, false, kUser0, {}},
      {"move forward",
       [](ToolbarSet& s) { return s.MoveButton(kUser0, 0, 1); },
       true,
       kUser0,
       {ID_MONITORING_STOP, ID_MONITORING_START}},
      {"move back on the standard toolbar", [](ToolbarSet& s) { return s.MoveButton(kStandardToolbarId, 1, 0); }, true,
       kStandardToolbarId, standardMoved},
      {"move past the end", [](ToolbarSet& s) { return s.MoveButton(kUser0, 0, 2); }, false, kUser0, {}},
      {"reset a user toolbar", [](ToolbarSet& s) { return s.ResetToolbar(kUser0); }, false, kUser0, {}},
      {"delete the standard toolbar", [](ToolbarSet& s) { return s.DeleteToolbar(kStandardToolbarId); }, false,
       kStandardToolbarId, ResourceCommands()},
      {"delete a toolbar that does not exist",
       [](ToolbarSet& s) { return s.DeleteToolbar(kUser1); },
       false,
       kUser0,
       {}},
      {"rename the standard toolbar",
       [](ToolbarSet& s) { return s.RenameToolbar(kStandardToolbarId, L"Mine"); },
       false,
       kUser0,
       {}},
      {"rename to nothing", [](ToolbarSet& s) { return s.RenameToolbar(kUser0, L""); }, false, kUser0, {}},
      {"rename too long",
       [](ToolbarSet& s) { return s.RenameToolbar(kUser0, std::wstring(256, L'x')); },
       false,
       kUser0,
       {}},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.what);
    ToolbarSet set = Sample();
    // The copy lets a refused edit be checked against every bar, name and flag, not only the bar
    // named in the case.
    const ToolbarSet before = set;
    EXPECT_EQ(c.edit(set), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(set, before) << "a refused edit changed the toolbars";
      continue;
    }
    // An empty expected list means the compared bar must match the copy.
    EXPECT_EQ(Commands(set, c.bar), c.commands.empty() ? Commands(before, c.bar) : c.commands);
  }
}

// User toolbar 0 is deleted before the standard one is changed and reset, so afterwards the whole
// set can equal a default-constructed one.
TEST(ToolbarModel, RenameDeleteAndResetRestoresResource128WithItsDropDowns) {
  ToolbarSet set = Sample();
  EXPECT_TRUE(set.RenameToolbar(kUser0, L"Capture"));
  EXPECT_EQ(set.Find(kUser0)->name, L"Capture");
  ASSERT_TRUE(set.DeleteToolbar(kUser0));
  EXPECT_EQ(set.Find(kUser0), nullptr);
  EXPECT_EQ(set.UserToolbarCount(), 0);

  // Changed every way, then reset.
  ASSERT_TRUE(set.RemoveButton(kStandardToolbarId, 11));  // the Table view button
  ASSERT_TRUE(set.AddButton(kStandardToolbarId, res::ID_VIEW_SHOW + 0, 0));
  ASSERT_TRUE(set.MoveButton(kStandardToolbarId, 3, 8));
  // A button added by hand carries no drop-down even for a command that gets one on reset
  // (VIEW_SHOW + 0 appears among the drop-downs below).
  EXPECT_FALSE(set.Find(kStandardToolbarId)->buttons[0].dropDown) << "a button added by the user is plain";
  ASSERT_TRUE(set.ResetToolbar(kStandardToolbarId));
  const std::vector<ToolButton>& buttons = set.Find(kStandardToolbarId)->buttons;
  EXPECT_EQ(Commands(set, kStandardToolbarId), ResourceCommands());
  // The reset brings back the drop-down flags too: five view buttons and About.
  std::vector<int> dropDowns;
  for (const ToolButton& b : buttons) {
    if (b.dropDown) dropDowns.push_back(b.command);
  }
  EXPECT_EQ(dropDowns, (std::vector<int>{res::ID_VIEW_SHOW + 0, res::ID_VIEW_SHOW + 1, res::ID_VIEW_SHOW + 2,
                                         res::ID_VIEW_SHOW + 3, res::ID_VIEW_SHOW + 4, res::ID_APP_ABOUT}));
  EXPECT_EQ(set, ToolbarSet()) << "the reset is the toolbar of a first start";
}

// The ten creations get names numbered from 1 and ids consecutive from kUserToolbarFirstId, the
// last equal to ID_USER_TOOLBAR_LAST.
TEST(ToolbarModel, TenUserToolbarsAtMostEachWithItsIdAndToggle) {
  ToolbarSet set;
  for (int n = 0; n < kMaxUserToolbars; ++n) {
    const std::wstring name = set.NextToolbarName();
    EXPECT_EQ(name, L"Custom " + std::to_wstring(n + 1));
    EXPECT_EQ(set.CreateToolbar(name), kUserToolbarFirstId + n);
  }
  EXPECT_EQ(set.UserToolbarCount(), 10);
  EXPECT_EQ(set.Bars().back().id, res::ID_USER_TOOLBAR_LAST);
  const ToolbarSet ten = set;
  // An eleventh toolbar is refused and leaves the set as it was.
  EXPECT_EQ(set.CreateToolbar(L"Eleventh"), std::nullopt);
  EXPECT_EQ(set, ten);
  // A freed id is the next one taken, and the bars stay in id order.
  ASSERT_TRUE(set.DeleteToolbar(kUserToolbarFirstId + 3));
  EXPECT_EQ(set.CreateToolbar(L"Again"), kUserToolbarFirstId + 3);
  // Bars()[0] is the standard toolbar, so index 4 is user id + 3, put back between ids 2 and 4
  // rather than at the end.
  EXPECT_EQ(set.Bars()[4].name, L"Again");
  // An empty name is refused even with no free id needed.
  EXPECT_EQ(set.CreateToolbar(L""), std::nullopt);

  // Toolbar n's toggle is 32793 + n; 59392 toggles the standard one.
  EXPECT_EQ(ToggleCommandOf(kStandardToolbarId), res::ID_VIEW_TOOLBAR);
  for (int n = 0; n < kMaxUserToolbars; ++n) {
    EXPECT_EQ(res::OriginalId(ToggleCommandOf(kUserToolbarFirstId + n)), 32793 + n);
    EXPECT_EQ(ToolbarOfToggle(ToggleCommandOf(kUserToolbarFirstId + n)), kUserToolbarFirstId + n);
  }
  // One past the ten toggles and one past the last toolbar id both map to 0.
  EXPECT_EQ(ToolbarOfToggle(res::ID_VIEW_USER_TOOLBAR1 + 10), 0);
  EXPECT_EQ(ToggleCommandOf(res::ID_USER_TOOLBAR_LAST + 1), 0);
}

// Second is created hidden, so the expected pairs read: existing and shown, existing and hidden,
// and false, false for ids with no bar.
TEST(ToolbarModel, ToggleStatesAndTheToolbarListPopup) {
  ToolbarSet set = Sample();
  ASSERT_EQ(set.CreateToolbar(L"Second"), kUser1);
  ASSERT_TRUE(set.SetVisible(kUser1, false));
  struct Case {
    int command;
    ToggleState state;
  } cases[] = {
      {res::ID_VIEW_TOOLBAR, {true, true}},
      {res::ID_VIEW_USER_TOOLBAR1 + 0, {true, true}},
      {res::ID_VIEW_USER_TOOLBAR1 + 1, {true, false}},
      {res::ID_VIEW_USER_TOOLBAR1 + 2, {false, false}},
      {res::ID_VIEW_USER_TOOLBAR1 + 9, {false, false}},
  };
  for (const Case& c : cases) EXPECT_EQ(set.ToggleStateOf(c.command), c.state) << c.command;

  // The popup lists the standard toolbar, then each user bar in id order under its own name, then
  // a separator entry and Customize.
  const std::vector<ToolbarListEntry> expected{
      {false, res::ID_VIEW_TOOLBAR, L"Standard Toolbar", true, true},
      {false, res::ID_VIEW_USER_TOOLBAR1 + 0, L"Mine", true, true},
      {false, res::ID_VIEW_USER_TOOLBAR1 + 1, L"Second", true, false},
      {true, 0, L"", false, false},
      {false, res::ID_VIEW_CUSTOMIZE, L"&Customize...", false, false},
  };
  EXPECT_EQ(set.ListEntries(), expected);
  // Menu 131 holds the same texts for what it lists.
  const auto& resource = res::ToolbarListMenu().popups.front().children;
  EXPECT_STREQ(resource.front().text, expected.front().text.c_str());
  EXPECT_STREQ(resource.back().text, expected.back().text.c_str());

  // The standard toolbar hidden, user toolbar 0 deleted.
  ASSERT_TRUE(set.SetVisible(kStandardToolbarId, false));
  ASSERT_TRUE(set.DeleteToolbar(kUser0));
  const std::vector<ToolbarListEntry> entries = set.ListEntries();
  // Deleting user toolbar 0 drops its entry, leaving standard, Second, separator and Customize,
  // and its toggle then reports false, false.
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_FALSE(entries[0].checked);
  EXPECT_EQ(entries[1].command, res::ID_VIEW_USER_TOOLBAR1 + 1);
  EXPECT_EQ(set.ToggleStateOf(res::ID_VIEW_USER_TOOLBAR1), (ToggleState{false, false}));
}

// The catalogue looks commands up by id; each found entry has a display name and one category from
// the fixed list.
TEST(ToolbarCommands, EveryMenuCommandOnceByCategory) {
  EXPECT_EQ(ToolbarCategories(), (std::vector<std::wstring>{L"Session", L"Edit", L"View", L"Monitoring", L"Window",
                                                            L"Help", L"All Commands"}));
  struct Case {
    int command;
    const wchar_t* name;
    const wchar_t* category;
  } cases[] = {
      {res::ID_FILE_NEW, L"New session", L"Session"},
      {res::ID_FILE_SAVE_AS, L"Save session As...", L"Session"},
      {res::ID_APP_EXIT, L"Exit", L"Session"},
      {res::ID_EDIT_CLEAR, L"Clear", L"Edit"},
      {res::ID_VIEW_SHOW + 0, L"Table view", L"View"},
      {res::ID_VIEW_EXPORT + 2, L"Dump view: Export to...", L"View"},
      {res::ID_MODBUS_ASCII, L"Modbus view: Modbus ASCII", L"View"},
      {res::ID_SEND_DIALOG, L"Send dialog", L"View"},
      {res::ID_MONITORING_PAUSE, L"Pause", L"Monitoring"},
      {res::ID_WINDOW_MANAGER, L"Windows...", L"Window"},
      {res::ID_HELP_MANUAL, L"User manual", L"Help"},
      {res::ID_APP_ABOUT, L"About", L"Help"},
  };
  for (const Case& c : cases) {
    const ToolbarCommand* found = FindToolbarCommand(c.command);
    ASSERT_NE(found, nullptr) << c.command;
    EXPECT_EQ(found->name, c.name);
    EXPECT_EQ(found->category, c.category);
  }
  // Not commands of their own: the recent files, the toolbar list and its toggles.
  for (int id : {res::ID_FILE_MRU_FILE1, res::ID_VIEW_TOOLBARS, res::ID_VIEW_TOOLBAR, res::ID_VIEW_USER_TOOLBAR1,
                 res::ID_VIEW_CUSTOMIZE, 0}) {
    EXPECT_EQ(FindToolbarCommand(id), nullptr) << id;
  }
  // Every button of resource 128 can be put back by hand; each command once.
  for (int command : ResourceCommands()) {
    if (command != res::kSeparator) {
      EXPECT_NE(FindToolbarCommand(command), nullptr) << command;
    }
  }
  // The per-category counts must add up to the whole catalogue and the all-commands entry must
  // list it whole; an unknown category gives an empty list.
  std::size_t inCategories = 0;
  for (const std::wstring& category : ToolbarCategories()) {
    if (category != kAllCommands) inCategories += ToolbarCommandsOf(category).size();
  }
  EXPECT_EQ(inCategories, ToolbarCommands().size());
  EXPECT_EQ(ToolbarCommandsOf(kAllCommands).size(), ToolbarCommands().size());
  EXPECT_TRUE(ToolbarCommandsOf(L"Nothing").empty());
}

// A set that uses every part of the format: hidden bars, a separator, a plain
// button where the reset puts a drop-down, names with a tab, a backslash and a
// line feed.
ToolbarSet Varied() {
  // The id + 2 for Last follows from Empty taking + 1, and each step is checked so a refused edit
  // fails the calling test.
  ToolbarSet set = Sample();
  EXPECT_TRUE(set.SetVisible(kStandardToolbarId, false));
  EXPECT_TRUE(set.RemoveButton(kStandardToolbarId, 12));
  EXPECT_TRUE(set.AddButton(kStandardToolbarId, res::ID_VIEW_SHOW + 1, 0));
  EXPECT_TRUE(set.AddSeparator(kUser0, 1));
  // The name holds a tab, a backslash and a line feed, which the format must escape, plus commas
  // and a star, which it uses elsewhere.
  EXPECT_TRUE(set.RenameToolbar(kUser0, L"a\tb\\c\nd,e;f*"));
  EXPECT_EQ(set.CreateToolbar(L"Empty"), kUser1);
  EXPECT_TRUE(set.SetVisible(kUser1, false));
  EXPECT_EQ(set.CreateToolbar(L"Last"), kUserToolbarFirstId + 2);
  EXPECT_TRUE(set.AddButton(kUserToolbarFirstId + 2, res::ID_APP_ABOUT, 0));
  return set;
}

TEST(ToolbarLayout, RoundTripsAndKeepsTheProgramsOwnNumbers) {
  // Each set must come back equal after formatting and parsing: the default, Sample and Varied.
  for (const ToolbarSet& set : {ToolbarSet(), Sample(), Varied()}) {
    const std::wstring text = FormatToolbarLayout(set);
    const std::optional<ToolbarSet> back = ParseToolbarLayout(text);
    ASSERT_TRUE(back.has_value()) << std::string(text.begin(), text.end());
    EXPECT_EQ(*back, set);
  }
  // The default text opens with the header line, then the standard toolbar's line: its id, 1 for
  // shown, an empty name field and comma-separated commands. A trailing star marks a drop-down,
  // and the text ends with an end line.
  const std::wstring text = FormatToolbarLayout(ToolbarSet());
  EXPECT_EQ(text.substr(0, 38), L"Kestrova toolbars 1\n59392\t1\t\t57600,576");
  EXPECT_NE(text.find(L"4030*,4031*"), std::wstring::npos);
  EXPECT_NE(text.find(L"57664*\nend\n"), std::wstring::npos);
}

// A hive of the test's own.
class ToolbarHive : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the directory name keeps test processes running side by side from sharing
    // a hive file.
    m_dir = std::filesystem::temp_directory_path() / ("kv-toolbars-" + std::to_string(::getpid()));
    std::filesystem::create_directories(m_dir);
    // Points the current-user hive at a file in that directory, so CRegistry and the layout store
    // read and write there.
    registry::SetHiveFile(win::HKEY_CURRENT_USER, m_dir / "HKCU.reg");
  }
  void TearDown() override {
    // The hive is unhooked before its directory is removed, and removal errors are ignored so a
    // leftover file cannot fail the test.
    registry::SetHiveFile(win::HKEY_CURRENT_USER, {});
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
  }
  // Writes the text as given, without FormatToolbarLayout, so the load tests can store broken
  // layouts.
  void Store(const std::wstring& text) {
    CRegistry key(win::HKEY_CURRENT_USER, kToolbarLayoutKey);
    key.SetString(kToolbarLayoutValue, text);
  }
  std::filesystem::path m_dir;
};

TEST_F(ToolbarHive, TheLayoutComesBackFromTheHive) {
  // With no value stored yet, loading gives the default set.
  EXPECT_EQ(LoadToolbarLayout(), ToolbarSet()) << "no layout yet: the default";
  const ToolbarSet set = Varied();
  ASSERT_TRUE(StoreToolbarLayout(set));
  EXPECT_EQ(LoadToolbarLayout(), set);
  // The hive file holds it as a string value under the program's settings.
  std::ifstream file(m_dir / "HKCU.reg");
  const std::string hive((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(hive.find("[HKEY_CURRENT_USER\\Software\\Norvane\\Kestrova\\Kestrova\\Settings]"), std::string::npos);
  // The line feed appears in the file escaped as \n inside the quoted value.
  EXPECT_NE(hive.find("\"Toolbars\"=\"Kestrova toolbars 1\\n"), std::string::npos);
}

TEST_F(ToolbarHive, ACutOrCorruptLayoutFallsBackToTheDefault) {
  const std::wstring good = FormatToolbarLayout(Varied());
  ASSERT_TRUE(ParseToolbarLayout(good).has_value());
  // Cut anywhere.
  for (std::size_t length = 0; length < good.size(); ++length) {
    EXPECT_FALSE(ParseToolbarLayout(good.substr(0, length)).has_value()) << "cut to " << length;
  }
  // Shared pieces: a valid header and a standard toolbar line, so each case breaks exactly one
  // rule.
  const std::wstring standard = L"59392\t1\t\t57600,57601\n";
  const std::wstring header = L"Kestrova toolbars 1\n";
  const struct {
    const char* what;
    std::wstring text;
  } cases[] = {
      {"another header", L"Kestrova toolbars 2\n" + standard + L"end\n"},
      {"no toolbar", header + L"end\n"},
      {"no standard toolbar", header + L"59432\t1\tMine\t57600\nend\n"},
      {"the standard toolbar twice", header + standard + standard + L"end\n"},
      {"the standard toolbar after a user one", header + L"59432\t1\tMine\t57600\n" + standard + L"end\n"},
      {"a user toolbar twice", header + standard + L"59432\t1\tA\t\n59432\t1\tB\t\nend\n"},
      {"a toolbar id past the ten", header + standard + L"59442\t1\tMine\t\nend\n"},
      {"an unknown command", header + L"59392\t1\t\t57600,12345\nend\n"},
      {"a toggle command as a button", header + L"59392\t1\t\t32793\nend\n"},
      {"a command twice", header + L"59392\t1\t\t57600,57600\nend\n"},
      {"a drop-down on a plain command", header + L"59392\t1\t\t57600*\nend\n"},
      {"a drop-down separator", header + L"59392\t1\t\t0*\nend\n"},
      {"an empty button", header + L"59392\t1\t\t57600,,57601\nend\n"},
      {"a signed number", header + L"59392\t1\t\t-57600\nend\n"},
      {"a number too long", header + L"59392\t1\t\t0000057600\nend\n"},
      {"visibility neither 0 nor 1", header + L"59392\t2\t\t57600\nend\n"},
      {"a field too many", header + L"59392\t1\t\t57600\tx\nend\n"},
      {"a field too few", header + L"59392\t1\t57600\nend\n"},
      {"a name on the standard toolbar", header + L"59392\t1\tMine\t57600\nend\n"},
      {"a user toolbar without a name", header + standard + L"59432\t1\t\t57600\nend\n"},
      {"a name too long", header + standard + L"59432\t1\t" + std::wstring(256, L'n') + L"\t\nend\n"},
      {"an unknown escape", header + standard + L"59432\t1\tA\\x\t\nend\n"},
      {"a lone backslash", header + standard + L"59432\t1\tA\\\t\nend\n"},
      {"lines after the end", header + standard + L"end\nmore\n"},
      {"no line feed at the end", header + standard + L"end"},
  };
  // Each broken text must fail to parse and, once stored, load as the default set; each Store
  // overwrites the previous case's value.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(ParseToolbarLayout(c.text).has_value());
    Store(c.text);
    EXPECT_EQ(LoadToolbarLayout(), ToolbarSet());
  }
  // A value of another type is no layout either.
  {
    // A number stored under the same value name is not read as text either, so the load again
    // gives the default.
    CRegistry key(win::HKEY_CURRENT_USER, kToolbarLayoutKey);
    key.SetUInt(kToolbarLayoutValue, 7);
  }
  EXPECT_EQ(LoadToolbarLayout(), ToolbarSet());
}

}  // namespace
