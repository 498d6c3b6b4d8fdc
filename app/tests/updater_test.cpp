// The updater binding against updater libraries of the tests' own: present,
// missing, lacking one export, ending the start; the callbacks reaching the
// window side; only full paths loaded. Also the build's version as the updater
// and the about box get it, and the about box's texts and layout.
#include "app/updater.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/about.h"
#include "platform/process.h"
#include "platform/text.h"

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using updater::UpdaterLibrary;

// Writes the address as a decimal number, the same way the test library's own log does, so
// expected log entries can be built from the test's own pointers.
std::string PointerText(const void* p) { return std::to_string(reinterpret_cast<std::uintptr_t>(p)); }

// A window side that records what the callbacks asked of it.
class RecordingUi : public updater::UpdaterUi {
 public:
  void ShowUpdateError() override { ++updateErrors; }
  void ShowNoUpdates() override { ++noUpdates; }
  void CloseWindow(void* window) override { closed.push_back(window); }

  // Counters and the list of windows the assertions read after a callback has run; `closed` keeps
  // each window in call order.
  int updateErrors = 0;
  int noUpdates = 0;
  std::vector<void*> closed;
};

// Each test gets a fresh temporary folder and registers `m_ui` as the window side, so the
// callbacks report into this fixture.
class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kv_updater_XXXXXX").string();
    // mkdtemp fills in the XXXXXX part in place, which is why it takes the string's writable
    // buffer; the test stops here when no folder could be made.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    m_folder = pattern;
    updater::SetUpdaterUi(&m_ui);
  }
  void TearDown() override {
    // Unregistering before `m_ui` is destroyed keeps the global window-side pointer from pointing
    // at a dead object.
    updater::SetUpdaterUi(nullptr);
    fs::remove_all(m_folder);
  }

  // Puts `library` into the test's folder under the updater's file name, as it
  // would lie beside the program.
  fs::path Install(const char* library) {
    // LibraryPathIn gives an empty path for a folder that is not absolute, and copy_file would
    // then throw.
    fs::path target = updater::LibraryPathIn(m_folder);
    fs::copy_file(library, target, fs::copy_options::overwrite_existing);
    return target;
  }

  static std::string Log(UpdaterLibrary& library) {
    // Reads the test library's own call log through its Stub_Log export; "<no log>" when the
    // library is not loaded or lacks that export, so a mismatch shows plainly.
    auto log = reinterpret_cast<const char* (*)()>(library.GetUpdaterProc("Stub_Log"));
    return log != nullptr ? log() : "<no log>";
  }

  // The settings address as BindUpdater sends it after UTF-8 conversion, followed by the build
  // version, which the OwnVersion test shows GetOwnVersionString returns for the file-version
  // sub-block.
  static std::string ExpectedInit() {
    return std::string("Update_Init(https://update.norvane.com/products/kvx/windows/update/settings.xml,") +
           KESTROVA_BUILD_VERSION + ")";
  }

  fs::path m_folder;
  RecordingUi m_ui;
  int m_window = 0;  // stands for the main window
};

// BindUpdater must call Init, SetParentWnd, Set_OnCloseApplication and Update_Check in that order,
// and both window arguments must be the pointer to `m_window`.
TEST_F(UpdaterTest, PresentLibraryIsBoundAndStartsItsCheck) {
  UpdaterLibrary library(Install(KESTROVA_TEST_UPDATER));
  ASSERT_TRUE(library.IsLoaded());
  EXPECT_TRUE(updater::BindUpdater(library, &m_window));
  const std::string window = PointerText(&m_window);
  EXPECT_EQ(Log(library), ExpectedInit() + ";Update_SetParentWnd(" + window + ");Set_OnCloseApplication(" + window +
                              ");Update_Check");
  // BindUpdater never calls Update_Close, so the test calls it directly and checks that it reaches
  // the library.
  library.Update_Close();
  EXPECT_TRUE(Log(library).ends_with(";Update_Close"));
}

TEST_F(UpdaterTest, InitAnsweringOneEndsTheStartBeforeAnythingElse) {
  UpdaterLibrary library(Install(KESTROVA_TEST_UPDATER));
  auto setInit = reinterpret_cast<void (*)(int)>(library.GetUpdaterProc("Stub_SetInitResult"));
  ASSERT_NE(setInit, nullptr);
  // Any answer other than kInitEndStart lets the start go on, including -1, which is also
  // kInitMissing's value.
  for (int answer : {0, 2, -1}) {
    setInit(answer);
    EXPECT_TRUE(updater::BindUpdater(library, &m_window)) << answer;
  }
  setInit(1);
  auto clear = reinterpret_cast<void (*)()>(library.GetUpdaterProc("Stub_ClearLog"));
  // The test library's log lives for the whole test, so it is cleared to leave only the last
  // bind's calls.
  clear();
  EXPECT_FALSE(updater::BindUpdater(library, &m_window));
  // With the answer 1, nothing after Update_Init reaches the library.
  EXPECT_EQ(Log(library), ExpectedInit());
}

TEST_F(UpdaterTest, MissingLibraryIsSkippedAndOnlyTheManualCheckComplains) {
  // The folder is empty, so dlopen fails and the handle stays null.
  UpdaterLibrary library(updater::LibraryPathIn(m_folder));  // nothing there
  EXPECT_FALSE(library.IsLoaded());
  EXPECT_EQ(library.Update_Init(L"a", L"b"), updater::kInitMissing);
  EXPECT_EQ(library.GetUpdaterProc("Update_Check"), nullptr);
  // kInitMissing (-1) differs from kInitEndStart, so BindUpdater returns true and the missing
  // library is skipped.
  EXPECT_TRUE(updater::BindUpdater(library, &m_window));  // the start goes on
  library.Update_Close();
  EXPECT_EQ(m_ui.updateErrors, 0);

  // Update_CheckManual reports false here, so CheckForUpdatesNow shows the error itself, exactly
  // once.
  updater::CheckForUpdatesNow(library);
  EXPECT_EQ(m_ui.updateErrors, 1);
  EXPECT_EQ(m_ui.noUpdates, 0);
  EXPECT_TRUE(m_ui.closed.empty());
}

TEST_F(UpdaterTest, ManualCheckReportsThroughTheCallbacks) {
  UpdaterLibrary library(Install(KESTROVA_TEST_UPDATER));
  ASSERT_TRUE(updater::BindUpdater(library, &m_window));
  auto clear = reinterpret_cast<void (*)()>(library.GetUpdaterProc("Stub_ClearLog"));
  clear();
  updater::CheckForUpdatesNow(library);
  // Both callback setters come before the manual check and get a null context.
  EXPECT_EQ(Log(library), "Set_OnError(null);Set_OnNoUpdatesAvailable(null);Update_CheckManual");
  EXPECT_EQ(m_ui.updateErrors, 0);

  // The updater calls back: close the main window, an error, no updates.
  auto fire = reinterpret_cast<int (*)()>(library.GetUpdaterProc("Stub_FireCallbacks"));
  ASSERT_NE(fire, nullptr);
  // OnNoUpdatesAvailable always answers 0; the test library would return -1 only had no callback
  // been set.
  EXPECT_EQ(fire(), 0);  // "no updates" answers false
  EXPECT_THAT(m_ui.closed, ElementsAre(&m_window));
  EXPECT_EQ(m_ui.updateErrors, 1);
  EXPECT_EQ(m_ui.noUpdates, 1);
}

TEST_F(UpdaterTest, LibraryWithoutTheManualCheckShowsTheErrorInstead) {
  // A second build of the test library without Update_CheckManual.
  UpdaterLibrary library(Install(KESTROVA_TEST_UPDATER_PARTIAL));
  ASSERT_TRUE(library.IsLoaded());
  EXPECT_EQ(library.GetUpdaterProc("Update_CheckManual"), nullptr);
  EXPECT_TRUE(updater::BindUpdater(library, &m_window));  // the other exports still work
  EXPECT_TRUE(Log(library).ends_with(";Update_Check"));
  updater::CheckForUpdatesNow(library);
  EXPECT_EQ(m_ui.updateErrors, 1);
  // After setting both callbacks, CheckForUpdatesNow finds no manual-check export and shows the
  // error; the log has no Update_CheckManual entry.
  EXPECT_TRUE(Log(library).ends_with("Set_OnError(null);Set_OnNoUpdatesAvailable(null)"));
}

TEST_F(UpdaterTest, OnlyAFullPathIsEverLoaded) {
  Install(KESTROVA_TEST_UPDATER);
  const fs::path before = fs::current_path();
  // The installed copy lies in the current folder now, where a relative name would find it.
  fs::current_path(m_folder);
  UpdaterLibrary bare{fs::path(updater::kLibraryName)};
  UpdaterLibrary relative{fs::path(".") / updater::kLibraryName};
  // Both loads are tried while that folder is current; the current folder is restored before any
  // check, so the other tests are unaffected.
  bool bareLoaded = bare.IsLoaded();
  bool relativeLoaded = relative.IsLoaded();
  fs::current_path(before);
  EXPECT_FALSE(bareLoaded);
  EXPECT_FALSE(relativeLoaded);
  // A rejected path behaves like a missing library.
  EXPECT_EQ(bare.Update_Init(L"a", L"b"), updater::kInitMissing);

  EXPECT_EQ(updater::LibraryPathIn("/opt/kestrova/bin"), fs::path("/opt/kestrova/bin/libRenvola.so"));
  // An empty or relative folder gives an empty path, which UpdaterLibrary never loads.
  EXPECT_EQ(updater::LibraryPathIn(""), fs::path());
  EXPECT_EQ(updater::LibraryPathIn("bin"), fs::path());
}

TEST(ProcessUpdater, LivesInTheProgramsOwnFolder) {
  EXPECT_EQ(updater::Updater().Path(), process::OwnFolder() / "libRenvola.so");
  // Updater() returns the same object on every call.
  EXPECT_EQ(&updater::Updater(), &updater::Updater());
}

TEST(UpdaterCallbacks, WithoutAWindowSideOrAWindowNothingHappens) {
  RecordingUi ui;
  updater::SetUpdaterUi(&ui);
  // A null window returns before the window side is consulted.
  updater::OnUpdaterCloseApplication(nullptr);
  EXPECT_TRUE(ui.closed.empty());
  updater::SetUpdaterUi(nullptr);
  int window = 0;
  // With no window side registered, every callback is dropped, and OnNoUpdatesAvailable still
  // answers 0.
  updater::OnUpdaterCloseApplication(&window);
  updater::OnUpdateError(nullptr);
  EXPECT_EQ(updater::OnNoUpdatesAvailable(nullptr), 0);
  EXPECT_TRUE(ui.closed.empty());
  EXPECT_EQ(ui.updateErrors, 0);
}

TEST(UpdaterTexts, AsTheUserReadsThem) {
  // UpdateErrorText splices the support address constant into the middle of this text.
  EXPECT_EQ(updater::UpdateErrorText(),
            L"An error occurred while checking for updates. Please try again later. In case the problem "
            L"still persists, email us at support@norvane.com or check for updates at our website.");
  EXPECT_STREQ(updater::kNoUpdatesText, L"Currently there are no updates available.");
  EXPECT_TRUE(std::wstring(updater::kUpdateSettingsAddress).ends_with(L"/products/kvx/windows/update/settings.xml"));
}

// ---------------------------------------------------------------- version and about box

TEST(OwnVersion, IsTheBuildsVersion) {
  const std::wstring build = text::FromUtf8(KESTROVA_BUILD_VERSION);
  EXPECT_EQ(GetOwnVersionString(L"\\StringFileInfo\\040904E4\\FileVersion"), build);
  // Upper- or lower-case letters in the sub-block and a trailing backslash give the same result.
  EXPECT_EQ(GetOwnVersionString(L"\\StringFileInfo\\040904e4\\FileVersion\\"), build);
  const std::wstring product = GetOwnVersionString(L"\\StringFileInfo\\040904e4\\ProductVersion\\");
  EXPECT_FALSE(product.empty());
  // The product version is the build version's leading part, followed by a dot.
  EXPECT_TRUE(build.starts_with(product + L"."));
  // An unknown key, a sub-block without a key, or a bare key all give an empty string.
  EXPECT_EQ(GetOwnVersionString(L"\\StringFileInfo\\040904E4\\CompanyName"), L"");
  EXPECT_EQ(GetOwnVersionString(L"\\StringFileInfo\\040904E4\\"), L"");
  EXPECT_EQ(GetOwnVersionString(L"FileVersion"), L"");
  EXPECT_EQ(AboutVersionLine(), L"Version: " + product + L" (Build: " + build + L")");
}

TEST(AboutBox, VersionLineNeedsBothVersions) {
  EXPECT_EQ(FormatVersionLine(L"2.1", L"2.1.300"), L"Version: 2.1 (Build: 2.1.300)");
  // Either version missing, or an empty product version, gives no line at all.
  EXPECT_EQ(FormatVersionLine(L"2.1", std::nullopt), L"");
  EXPECT_EQ(FormatVersionLine(std::nullopt, L"2.1.300"), L"");
  EXPECT_EQ(FormatVersionLine(L"", L"2.1.300"), L"");
}

TEST(AboutBox, LayoutFollowsTheCaptionHeightAndTheLinksExtents) {
  // The numbers after the caption height are the width and height of the web-site link, the blank
  // between the links, and the support link.
  AboutLayout layout = ComputeAboutLayout(22, {90, 15}, {4, 14}, {120, 15});
  EXPECT_EQ(layout.picture, (AboutRect{44, 34, 128, 128}));
  EXPECT_EQ(layout.name, (AboutRect{215, 34, 385, 40}));
  EXPECT_EQ(layout.version, (AboutRect{215, 73, 385, 20}));
  EXPECT_EQ(layout.rule, (AboutRect{215, 113, 385, 1}));
  // The links share one row: blank.x is 215 + 90 = 305 and support.x is 305 + 4 = 309.
  EXPECT_EQ(layout.website, (AboutRect{215, 374, 90, 15}));
  EXPECT_EQ(layout.blank, (AboutRect{305, 374, 4, 15}));  // as high as the web-site link
  EXPECT_EQ(layout.support, (AboutRect{309, 374, 120, 15}));
  EXPECT_EQ(layout.window, (AboutSize{650, 396 + 15 + 51}));

  AboutLayout tall = ComputeAboutLayout(30, {90, 15}, {4, 14}, {120, 15});
  // A caption 8 taller moves the name from 34 to 26 and the web-site row from 374 to 366, 8 higher
  // each.
  EXPECT_EQ(tall.name.y, 26);
  EXPECT_EQ(tall.website.y, 366);
}

TEST(AboutBox, Addresses) {
  EXPECT_EQ(SupportMailAddress(), std::wstring(L"mailto:") + kSupportAddress);
  // Both links and the help pages open through xdg-open, which takes only these.
  for (const std::wstring& address :
       {std::wstring(kWebAddress), SupportMailAddress(), std::wstring(kHelpManualAddress)}) {
    // AddressOpenCommand gives no command for an address it refuses; a failure prints the address
    // in UTF-8.
    EXPECT_TRUE(process::AddressOpenCommand(address).has_value()) << text::ToUtf8(address);
  }
  EXPECT_TRUE(std::wstring(kHelpManualAddress).ends_with(L"/support/solutions/folders/44001222448"));
}

}  // namespace
