// Installing, checking and removing the capture driver Kvtrace: its kernel service
// and its entries in the upper filters of the two device-setup classes it watches.
// The machine's service manager and device setup are handed in.
#pragma once

#include <filesystem>
#include <string>

#include "app/startup.h"
#include "platform/device_setup.h"
#include "platform/service_manager.h"

inline constexpr const wchar_t* kDriverService = L"Kvtrace";
inline constexpr const wchar_t* kDriverBinary = L"Kvtrace.sys";
inline constexpr const wchar_t* kDriverInf = L"Kvtrace.Inf";
inline constexpr const wchar_t* kPortsClass = L"{4D36E978-E325-11CE-BFC1-08002BE10318}";
inline constexpr const wchar_t* kSecondClass = L"{13B66731-2122-4DAC-831E-C60E713FF306}";

// Told on the standard error when an installation finds the driver being
// removed by an earlier uninstallation and still in use.
inline constexpr const char* kDriverMarkedInUse =
    "Kvtrace is being uninstalled and is still in use: stop every capture, then install again";

// The folder of the program's executable, without a trailing separator.
std::filesystem::path ProgramFolder(const std::filesystem::path& executable);

// Copies the information file, creates and starts the service and registers the
// filters; ok when the service runs afterwards, else the failing step's error.
// A running service that an uninstallation marked for deletion is stopped (it
// goes) and installed again; when it cannot stop, the error is
// ERROR_SERVICE_MARKED_FOR_DELETE and kDriverMarkedInUse is told.
DriverResult InstallDriver(platform::IServiceManager& services, platform::IDeviceSetup& setup,
                           const std::filesystem::path& programFolder);
bool IsDriverRunning(platform::IServiceManager& services);
// Whether a port host answers the service manager at all.
bool HostAnswers(platform::IServiceManager& services);
// Removes the filters, stops and deletes the service; ok when the service is gone.
DriverResult UninstallDriver(platform::IServiceManager& services, platform::IDeviceSetup& setup);

bool AddClassFilter(platform::IDeviceSetup& setup, const std::wstring& classGuid, const std::wstring& service,
                    bool upper);
bool RemoveClassFilter(platform::IDeviceSetup& setup, const std::wstring& classGuid, const std::wstring& service,
                       bool upper);
