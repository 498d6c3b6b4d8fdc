// What the new-session dialog decides, kept out of its window so that it is
// tested without a display: the session defaults it reads, the port list merged
// with the stored choice, when "Start monitoring" and the Modbus options are
// enabled, the values it keeps, and the debounced refill on device changes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/port_enum.h"
#include "app/session_params.h"

// The values of the user's base key "Software\Norvane\Kestrova" the dialog
// reads and writes. A read gives nothing when the value is missing or cannot be
// read; a write says whether it was kept.
struct WizardValueStore {
  std::function<bool(const std::wstring& name)> exists;
  std::function<std::optional<std::uint32_t>(const std::wstring& name)> readDword;
  std::function<std::optional<std::wstring>(const std::wstring& name)> readString;
  std::function<bool(const std::wstring& name, std::uint32_t value)> writeDword;
  std::function<bool(const std::wstring& name, const std::wstring& value)> writeString;
};

// The store on the registry of the current user.
WizardValueStore RegistryWizardStore();

// The list box's contents after a refill.
struct WizardPortList {
  std::vector<std::wstring> items;  // port names, or the one "no ports" text
  std::vector<int> selected;        // indexes into items
  bool enabled = false;
};

class WizardForm {
 public:
  // `params` the session defaults (AutoStart and ModbusMode already read);
  // `availableViews` the view kinds that exist (bit n for ViewKind n): the
  // others are never chosen.
  WizardForm(SessionParams params, bool sessionOpen, std::uint8_t availableViews, const WizardValueStore& store);

  // Refills the list from the machine's ports, keeping the choice in
  // params.ports where its ports still exist, else the first port.
  WizardPortList FillPortList(const PortMap& ports);
  // The user's selection (the texts of the selected items).
  void SelectPorts(const std::vector<std::wstring>& names);

  bool ViewAvailable(int kind) const { return ((m_availableViews >> kind) & 1) != 0; }
  bool ModbusOptionsEnabled() const { return params.views[ViewModbus].enabled != 0; }
  bool NewWindowEnabled() const { return m_sessionOpen; }
  bool StartEnabled() const;

  // Keeps the dialog's values in the store, in their fixed order. The writing
  // ends at the first value that cannot be kept: false then.
  bool Commit(const WizardValueStore& store) const;
  // What the session starts with: only the views' enabled flags, no redirects.
  SessionParams Result() const;

  SessionParams params;
  bool hasPorts = true;

 private:
  bool m_sessionOpen;
  std::uint8_t m_availableViews;
};

// A one-shot timer the dialog owns; Start restarts it.
class OneShotTimer {
 public:
  virtual ~OneShotTimer() = default;
  virtual void Start(int milliseconds) = 0;
  virtual void Stop() = 0;
};

// Device changes arrive in bursts: the refill runs once, a second after the
// last of them.
class DeviceChangeDebounce {
 public:
  static constexpr int kDelayMs = 1000;
  // The device events that restart the wait (nodes changed, arrival, removal).
  static constexpr std::uint32_t kNodesChanged = 7;
  static constexpr std::uint32_t kArrival = 0x8000;
  static constexpr std::uint32_t kRemoveComplete = 0x8004;

  DeviceChangeDebounce(OneShotTimer& timer, std::function<void()> refill)
      : m_timer(timer), m_refill(std::move(refill)) {}
  // True: the event was taken.
  bool OnDeviceChange(std::uint32_t event);
  void OnTimer();

 private:
  OneShotTimer& m_timer;
  std::function<void()> m_refill;
};
