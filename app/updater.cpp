// Updater binding: dlopen by full path, once, never by a bare name; one thin
// wrapper per export; the callbacks forward to the window side.
#include "app/updater.h"

#include <dlfcn.h>

#include "app/about.h"
#include "platform/process.h"
#include "platform/text.h"

namespace updater {

// Built from kSupportAddress, so the text follows that constant.
std::wstring UpdateErrorText() {
  return std::wstring(
             L"An error occurred while checking for updates. Please try again later. In case the "
             L"problem still persists, email us at ") +
         kSupportAddress + L" or check for updates at our website.";
}

// Only stores the path; nothing is loaded until the first operation.
UpdaterLibrary::UpdaterLibrary(std::filesystem::path path) : m_path(std::move(path)) {}

// Updater()'s object is never destroyed, so the process's library is never closed by this.
UpdaterLibrary::~UpdaterLibrary() {
  if (m_handle != nullptr) dlclose(m_handle);
}

void* UpdaterLibrary::Handle() {
  // call_once makes the load attempt happen once, even when two threads try first at the same
  // time; a failed load is not retried later.
  std::call_once(m_loadOnce, [this] {
    // Returning before dlopen means the loader's search along the library path is never used.
    if (m_path.empty() || !m_path.is_absolute()) return;
    // Missing or unloadable: the binding works without it.
    m_handle = dlopen(m_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  });
  return m_handle;
}

bool UpdaterLibrary::IsLoaded() { return Handle() != nullptr; }

// The export is looked up on each call and never cached.
void* UpdaterLibrary::GetUpdaterProc(const char* exportName) {
  void* handle = Handle();
  if (handle == nullptr || exportName == nullptr) return nullptr;
  return dlsym(handle, exportName);
}

namespace {

// Turns the address dlsym returns into the caller's function-pointer type; it stays null for a
// missing library or export.
template <typename Function>
Function Proc(UpdaterLibrary& library, const char* name) {
  return reinterpret_cast<Function>(library.GetUpdaterProc(name));
}

}  // namespace

// The UTF-8 copies live until init returns, so the library may read the pointers during the call.
int UpdaterLibrary::Update_Init(const std::wstring& settingsAddress, const std::wstring& fileVersion) {
  auto init = Proc<int (*)(const char*, const char*)>(*this, "Update_Init");
  if (init == nullptr) return kInitMissing;
  const std::string address = text::ToUtf8(settingsAddress);
  const std::string version = text::ToUtf8(fileVersion);
  return init(address.c_str(), version.c_str());
}

void UpdaterLibrary::Update_SetParentWnd(void* window) {
  if (auto set = Proc<void (*)(void*)>(*this, "Update_SetParentWnd")) set(window);
}

void UpdaterLibrary::Set_OnCloseApplication(CloseApplicationCallback callback, void* window) {
  if (auto set = Proc<void (*)(CloseApplicationCallback, void*)>(*this, "Set_OnCloseApplication"))
    set(callback, window);
}

void UpdaterLibrary::Update_Check() {
  if (auto check = Proc<void (*)()>(*this, "Update_Check")) check();
}

// The bool lets CheckForUpdatesNow tell a missing export apart from a check that ran.
bool UpdaterLibrary::Update_CheckManual() {
  auto check = Proc<void (*)()>(*this, "Update_CheckManual");
  if (check == nullptr) return false;
  check();
  return true;
}

void UpdaterLibrary::Set_OnError(ErrorCallback callback, void* context) {
  if (auto set = Proc<void (*)(ErrorCallback, void*)>(*this, "Set_OnError")) set(callback, context);
}

void UpdaterLibrary::Set_OnNoUpdatesAvailable(NoUpdatesCallback callback, void* context) {
  if (auto set = Proc<void (*)(NoUpdatesCallback, void*)>(*this, "Set_OnNoUpdatesAvailable")) set(callback, context);
}

void UpdaterLibrary::Update_Close() {
  if (auto close = Proc<void (*)()>(*this, "Update_Close")) close();
}

std::filesystem::path LibraryPathIn(const std::filesystem::path& folder) {
  // The same rule as Handle: a path built from a relative folder could never be loaded.
  if (folder.empty() || !folder.is_absolute()) return std::filesystem::path();
  return folder / kLibraryName;
}

UpdaterLibrary& Updater() {
  // Never destroyed: the library may still run threads of its own at exit.
  static UpdaterLibrary* library = new UpdaterLibrary(LibraryPathIn(process::OwnFolder()));
  return *library;
}

namespace {

// Guards g_ui, because the library may call back from its own thread; WithUi holds the lock during
// the call, so SetUpdaterUi(nullptr) waits for a running call before the window side can go away.
std::mutex g_uiLock;
UpdaterUi* g_ui = nullptr;

template <typename Call>
void WithUi(Call call) {
  std::lock_guard<std::mutex> lock(g_uiLock);
  if (g_ui != nullptr) call(*g_ui);
}

}  // namespace

void SetUpdaterUi(UpdaterUi* ui) {
  std::lock_guard<std::mutex> lock(g_uiLock);
  g_ui = ui;
}

void OnUpdaterCloseApplication(void* window) {
  // Returns before taking the lock, so the window side never sees a null window.
  if (window == nullptr) return;
  WithUi([window](UpdaterUi& ui) { ui.CloseWindow(window); });
}

void OnUpdateError(void*) {
  WithUi([](UpdaterUi& ui) { ui.ShowUpdateError(); });
}

int OnNoUpdatesAvailable(void*) {
  WithUi([](UpdaterUi& ui) { ui.ShowNoUpdates(); });
  // 0 no matter whether a window side was registered.
  return 0;
}

bool BindUpdater(UpdaterLibrary& library, void* mainWindow) {
  // Only the answer kInitEndStart (1) ends the start; for example, kInitMissing (-1) from a
  // missing library goes on to the remaining calls, which then do nothing.
  if (library.Update_Init(kUpdateSettingsAddress, GetOwnVersionString(kFileVersionSubBlock)) == kInitEndStart)
    return false;
  library.Update_SetParentWnd(mainWindow);
  library.Set_OnCloseApplication(&OnUpdaterCloseApplication, mainWindow);
  library.Update_Check();
  return true;
}

void CheckForUpdatesNow(UpdaterLibrary& library) {
  // The callbacks are set before the check, so its result can reach them; they use no context.
  library.Set_OnError(&OnUpdateError, nullptr);
  library.Set_OnNoUpdatesAvailable(&OnNoUpdatesAvailable, nullptr);
  // A missing export shows the error right away, on the caller's thread.
  if (!library.Update_CheckManual()) OnUpdateError(nullptr);
}

}  // namespace updater
