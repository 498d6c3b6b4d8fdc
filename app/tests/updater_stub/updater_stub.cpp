// A small updater library of the tests' own, with the updater's exports. It
// records every call in a log, answers Update_Init with a value the test sets,
// and fires the callbacks it was given when the test asks. Built a second time
// without Update_CheckManual, to stand for a library that lacks one export.
#include <cstdint>
#include <string>

namespace {

std::string g_log;
int g_initResult = 0;
void (*g_close)(void*) = nullptr;
void* g_closeWindow = nullptr;
void (*g_error)(void*) = nullptr;
void* g_errorContext = nullptr;
int (*g_noUpdates)(void*) = nullptr;
void* g_noUpdatesContext = nullptr;

void Log(const std::string& entry) {
  if (!g_log.empty()) g_log += ';';
  g_log += entry;
}

std::string Pointer(const void* p) {
  return p == nullptr ? "null" : std::to_string(reinterpret_cast<std::uintptr_t>(p));
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int Update_Init(const char* settingsAddress, const char* fileVersion) {
  Log(std::string("Update_Init(") + (settingsAddress ? settingsAddress : "null") + "," +
      (fileVersion ? fileVersion : "null") + ")");
  return g_initResult;
}

__attribute__((visibility("default"))) void Update_SetParentWnd(void* window) {
  Log("Update_SetParentWnd(" + Pointer(window) + ")");
}

__attribute__((visibility("default"))) void Set_OnCloseApplication(void (*callback)(void*), void* window) {
  g_close = callback;
  g_closeWindow = window;
  Log("Set_OnCloseApplication(" + Pointer(window) + ")");
}

__attribute__((visibility("default"))) void Update_Check(void) { Log("Update_Check"); }

#ifndef KESTROVA_STUB_PARTIAL
__attribute__((visibility("default"))) void Update_CheckManual(void) { Log("Update_CheckManual"); }
#endif

__attribute__((visibility("default"))) void Set_OnError(void (*callback)(void*), void* context) {
  g_error = callback;
  g_errorContext = context;
  Log("Set_OnError(" + Pointer(context) + ")");
}

__attribute__((visibility("default"))) void Set_OnNoUpdatesAvailable(int (*callback)(void*), void* context) {
  g_noUpdates = callback;
  g_noUpdatesContext = context;
  Log("Set_OnNoUpdatesAvailable(" + Pointer(context) + ")");
}

__attribute__((visibility("default"))) void Update_Close(void) { Log("Update_Close"); }

// Test controls.
__attribute__((visibility("default"))) void Stub_SetInitResult(int result) { g_initResult = result; }

__attribute__((visibility("default"))) const char* Stub_Log(void) { return g_log.c_str(); }

__attribute__((visibility("default"))) void Stub_ClearLog(void) { g_log.clear(); }

// Calls the three callbacks as the updater would; returns what the
// no-updates callback answered, or -1 when it was not given.
__attribute__((visibility("default"))) int Stub_FireCallbacks(void) {
  if (g_close != nullptr) g_close(g_closeWindow);
  if (g_error != nullptr) g_error(g_errorContext);
  return g_noUpdates != nullptr ? g_noUpdates(g_noUpdatesContext) : -1;
}

}  // extern "C"
