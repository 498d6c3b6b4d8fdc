// The program's binding to the updater library, which is not part of Kestrova:
// loaded on first use by its full path in the program's own folder, called
// through its exports, and left out quietly when it is missing (only the manual
// check then reports an error).
//
// The library is "libRenvola.so". Its exports are C functions; texts are UTF-8,
// windows and contexts are opaque pointers the library hands back unchanged:
//   int  Update_Init(const char* settingsAddress, const char* fileVersion);
//   void Update_SetParentWnd(void* window);
//   void Set_OnCloseApplication(void (*callback)(void* window), void* window);
//   void Update_Check(void);
//   void Update_CheckManual(void);
//   void Set_OnError(void (*callback)(void* context), void* context);
//   void Set_OnNoUpdatesAvailable(int (*callback)(void* context), void* context);
//   void Update_Close(void);
// The library may call the callbacks from a thread of its own.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>

namespace updater {

inline constexpr const char* kLibraryName = "libRenvola.so";

// The address of the update settings on the update server.
inline constexpr const wchar_t* kUpdateSettingsAddress =
    L"https://update.norvane.com/products/kvx/windows/update/settings.xml";
// The version sub-block whose string goes to Update_Init.
inline constexpr const wchar_t* kFileVersionSubBlock = L"\\StringFileInfo\\040904E4\\FileVersion";

inline constexpr const wchar_t* kNoUpdatesText = L"Currently there are no updates available.";
// The update error text, with the support address.
std::wstring UpdateErrorText();

// Update_Init's answer when the library or the export is missing.
inline constexpr int kInitMissing = -1;
// Update_Init's answer that ends the program's start.
inline constexpr int kInitEndStart = 1;

using CloseApplicationCallback = void (*)(void* window);
using ErrorCallback = void (*)(void* context);
using NoUpdatesCallback = int (*)(void* context);

// One updater library. It is loaded once, the first time any operation runs, and
// stays loaded as long as this object lives; each operation looks its export up
// at each call and does nothing when the library or the export is missing.
class UpdaterLibrary {
 public:
  // `path` must be absolute: a bare name would be searched for along the
  // library path, where anyone could have put a library of that name.
  explicit UpdaterLibrary(std::filesystem::path path);
  ~UpdaterLibrary();
  UpdaterLibrary(const UpdaterLibrary&) = delete;
  UpdaterLibrary& operator=(const UpdaterLibrary&) = delete;

  const std::filesystem::path& Path() const { return m_path; }
  bool IsLoaded();
  // The address of the named export; null when the library or export is missing.
  void* GetUpdaterProc(const char* exportName);

  // The update-settings address and the file version, passed as copies.
  int Update_Init(const std::wstring& settingsAddress, const std::wstring& fileVersion);
  void Update_SetParentWnd(void* window);
  void Set_OnCloseApplication(CloseApplicationCallback callback, void* window);
  void Update_Check();
  // False when the library or the export is missing.
  bool Update_CheckManual();
  void Set_OnError(ErrorCallback callback, void* context);
  void Set_OnNoUpdatesAvailable(NoUpdatesCallback callback, void* context);
  void Update_Close();

 private:
  void* Handle();

  std::filesystem::path m_path;
  std::once_flag m_loadOnce;
  void* m_handle = nullptr;
};

// The updater library of the program's own folder, or nothing when that folder
// cannot be found.
std::filesystem::path LibraryPathIn(const std::filesystem::path& folder);

// The process's updater, bound to LibraryPathIn(the program's own folder). It is
// never unloaded while the program runs.
UpdaterLibrary& Updater();

// What the callbacks need of the program's window side. They may run on the
// updater's thread: an implementation hands the work to the user-interface
// thread and does not touch windows itself.
class UpdaterUi {
 public:
  virtual ~UpdaterUi() = default;
  // The update error text in a message box owned by the main window, OK button.
  virtual void ShowUpdateError() = 0;
  // kNoUpdatesText with the information icon and an OK button.
  virtual void ShowNoUpdates() = 0;
  // Closes the window (a WM_CLOSE to it), as when the user closed it.
  virtual void CloseWindow(void* window) = 0;
};

// The window side the callbacks report to; null (the default) drops their calls.
void SetUpdaterUi(UpdaterUi* ui);

// The callbacks handed to the library.
void OnUpdaterCloseApplication(void* window);  // nothing for a null window
void OnUpdateError(void* context);
int OnNoUpdatesAvailable(void* context);  // always 0 (false)

// Steps 11 and 12 of the start: Update_Init with the update-settings address and
// the build's file version; false when it answered kInitEndStart (the start ends).
// Otherwise the library gets the main window, the close callback with the main
// window, and starts its automatic check.
bool BindUpdater(UpdaterLibrary& library, void* mainWindow);

// The Help menu's manual check: both callbacks, then Update_CheckManual; when
// that export is missing the update error is shown at once.
void CheckForUpdatesNow(UpdaterLibrary& library);

}  // namespace updater
