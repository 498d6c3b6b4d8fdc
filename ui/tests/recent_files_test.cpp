// The recent-file list, dropped paths and the main title while a session is open.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/registry_helper.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "ui/frame_names.h"
#include "ui/recent_files.h"

namespace {

TEST(DroppedFiles, OnlyExistingFilesOpenInTheirOrder) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("kv-drop-test-" + std::to_string(::getpid()));
  // Clears anything left behind by an earlier run.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "folder.kvx");
  std::ofstream(dir / "b session.kvx") << "x";
  std::ofstream(dir / "a.kvx") << "x";
  std::filesystem::create_symlink(dir / "a.kvx", dir / "link.kvx");
  const std::vector<std::wstring> dropped = {(dir / "b session.kvx").wstring(), (dir / "folder.kvx").wstring(),
                                             (dir / "missing.kvx").wstring(),   L"",
                                             (dir / "link.kvx").wstring(),      (dir / "a.kvx").wstring()};
  // Only the regular file, the symlink to a file and the other file remain, in drop order. The
  // directory, the missing path and the empty string are dropped.
  EXPECT_EQ(SessionFilesOf(dropped),
            (std::vector<std::wstring>{(dir / "b session.kvx").wstring(), (dir / "link.kvx").wstring(),
                                       (dir / "a.kvx").wstring()}));
  std::filesystem::remove_all(dir);
}

TEST(RecentFiles, ValueNamesAndMenuLabels) {
  EXPECT_EQ(RecentFileValueName(0), L"File1");
  // The names are 1-based, and the last one is File4.
  EXPECT_EQ(RecentFileValueName(kRecentFileCount - 1), L"File4");
  EXPECT_EQ(RecentFileLabel(0, L"/home/u/COM1 Monitoring Session.kvx"), L"&1 /home/u/COM1 Monitoring Session.kvx");
  // The label puts a 1-based & accelerator first and doubles each & in the path, so it is shown as
  // a literal ampersand.
  EXPECT_EQ(RecentFileLabel(3, L"/tmp/a&b.kvx"), L"&4 /tmp/a&&b.kvx");
  // A byte of a name that is no UTF-8 shows as a replacement character.
  EXPECT_EQ(RecentFileLabel(1, text::FromNative("/tmp/a\xff.kvx")), L"&2 /tmp/a\uFFFD.kvx");
}

TEST(RecentFiles, AValueOfAnotherTypeIsOneFileLessNotTheWholeList) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("kv-recent-test-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  // Points HKEY_CURRENT_USER at a hive file in the temporary directory, so the test starts from an
  // empty store.
  registry::SetHiveFile(win::HKEY_CURRENT_USER, dir / "HKCU.reg");
  EXPECT_TRUE(ReadRecentFiles().empty());
  {
    CRegistry key(win::HKEY_CURRENT_USER, kRecentFileKey);
    key.SetString(RecentFileValueName(0), L"/home/u/first.kvx");
    // A number, an empty string and a binary value are each skipped as one entry.
    key.SetUInt(RecentFileValueName(1), 7);
    key.SetString(RecentFileValueName(2), L"");
    key.SetBinary(RecentFileValueName(3), "/x", 2);
  }
  EXPECT_EQ(ReadRecentFiles(), (std::vector<std::wstring>{L"/home/u/first.kvx"}));
  {
    CRegistry key(win::HKEY_CURRENT_USER, kRecentFileKey);
    // File1 now holds a number, so only File4 is read. File5 lies beyond kRecentFileCount and is
    // ignored.
    key.SetUInt(RecentFileValueName(0), 1);
    key.SetString(RecentFileValueName(3), L"/home/u/fourth.kvx");
    key.SetString(L"File5", L"/home/u/beyond.kvx");
  }
  EXPECT_EQ(ReadRecentFiles(), (std::vector<std::wstring>{L"/home/u/fourth.kvx"}));
  // Resets the hive file path before the directory is removed.
  registry::SetHiveFile(win::HKEY_CURRENT_USER, {});
  std::filesystem::remove_all(dir);
}

TEST(MainTitle, SessionTitleThenTheProgram) {
  // The session title comes first, followed by " - " and the program name.
  EXPECT_EQ(SessionMainTitle(L"COM1 (Virtual port); COM2"), L"COM1 (Virtual port); COM2 - Kestrova");
}

}  // namespace
