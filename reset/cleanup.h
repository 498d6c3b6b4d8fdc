// The cleanup of a USB hub filter driver that another product leaves behind: its
// class filter entry, its service and the hub's service, and the hub devices; the
// test for the filter and for the product's client tokens; and a planned reboot.
// Written against the interfaces of machine.h.
#pragma once

#include <string>
#include <vector>

#include "reset/machine.h"

namespace reset {

inline constexpr wchar_t kFilterService[] = L"Quonflt";
inline constexpr char kDefaultHubService[] = "Quonsetd";
inline constexpr wchar_t kHubHardwareId[] = L"Zelnod";
inline constexpr wchar_t kUsbClass[] = L"{36FC9E60-C465-11CF-8056-444553540000}";
inline constexpr wchar_t kClassRoot[] = L"SYSTEM\\CurrentControlSet\\Control\\Class";
inline constexpr wchar_t kTokensKey[] = L"SOFTWARE\\QUVERA Software";
inline constexpr wchar_t kTokensValue[] = L"usb_driver_clients";

// How long a stop is waited for at most, and the bounds of the interval between
// two looks at the service's state.
inline constexpr std::uint32_t kStopWaitLimitMs = 30000;
inline constexpr std::uint32_t kStopPollMinMs = 50;
inline constexpr std::uint32_t kStopPollMaxMs = 1000;

// Enables the shutdown privilege and asks for a planned reboot for an
// installation that lets other programs end their work (hung ones are forced);
// the reboot call's own result.
bool ForceReboot(System& system);

enum class FilterPresence { kExists, kMissing, kCannotOpen };
// Opens the manager and the filter's service for querying only.
FilterPresence VerifyExistFilter(Services& services);

// Removes every entry naming the filter service (in any letter case) from the
// class's "UPPERFILTERS" and writes the value back with its type; true when the
// write succeeded. The value is a multi-string or a single string (a list of
// one); whatever a multi-string holds after the empty entry that ends its list
// is written back unchanged. False, changing nothing, when the class key or the value is missing, of
// another type, or names no such entry.
bool RemoveUpperFilter(Registry& registry, const std::wstring& classGuid, const std::wstring& service = kFilterService);

// Whether the upper or lower filters (multi-strings or single strings) of any
// class name the service (true also when the classes cannot be read, so that a
// service in use is kept).
bool NamedByClassFilter(Registry& registry, const std::wstring& service);

// Stops the service and waits until it reports stopped, looking at its state
// within the wait hint it gives and no longer than kStopWaitLimitMs in all. A
// service that is not running counts as stopped.
bool StopService(Services& services, System& system, const std::wstring& name);

// Stops and deletes the service unless a class filter still names it.
void RemoveService(Machine& machine, const std::wstring& name);

// Removes every present device with the hub's hardware id; true when one was.
bool RemoveDevicesByHardwareId(Devices& devices, System& system);

bool ReadDriverClients(Registry& registry, std::string& text);
bool HasDriverClients(Registry& registry);
void SplitTokens(std::vector<std::string>& list, const std::string& text);
std::string WideToUtf8(const std::wstring& text);

// The whole cleanup; `hubService` is ANSI text in the thread's code page, and
// null leaves the hub service alone. Every step runs whatever the others gave.
bool DeleteAllEx(Machine& machine, const char* hubService);

}  // namespace reset
