// The recent-file list, dropped paths and the main title while a session is open.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "ui/frame_names.h"
#include "ui/recent_files.h"

namespace {

TEST(DroppedFiles, OnlyExistingFilesOpenInTheirOrder) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("kv-drop-test-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "folder.kvx");
  std::ofstream(dir / "b session.kvx") << "x";
  std::ofstream(dir / "a.kvx") << "x";
  std::filesystem::create_symlink(dir / "a.kvx", dir / "link.kvx");
  const std::vector<std::wstring> dropped = {(dir / "b session.kvx").wstring(), (dir / "folder.kvx").wstring(),
                                             (dir / "missing.kvx").wstring(),   L"",
                                             (dir / "link.kvx").wstring(),      (dir / "a.kvx").wstring()};
  EXPECT_EQ(SessionFilesOf(dropped),
            (std::vector<std::wstring>{(dir / "b session.kvx").wstring(), (dir / "link.kvx").wstring(),
                                       (dir / "a.kvx").wstring()}));
  std::filesystem::remove_all(dir);
}

TEST(RecentFiles, ValueNamesAndMenuLabels) {
  EXPECT_EQ(RecentFileValueName(0), L"File1");
  EXPECT_EQ(RecentFileValueName(kRecentFileCount - 1), L"File4");
  EXPECT_EQ(RecentFileLabel(0, L"/home/u/COM1 Monitoring Session.kvx"), L"&1 /home/u/COM1 Monitoring Session.kvx");
  EXPECT_EQ(RecentFileLabel(3, L"/tmp/a&b.kvx"), L"&4 /tmp/a&&b.kvx");
}

TEST(MainTitle, SessionTitleThenTheProgram) {
  EXPECT_EQ(SessionMainTitle(L"COM1 (Virtual port); COM2"), L"COM1 (Virtual port); COM2 - Kestrova");
}

}  // namespace
