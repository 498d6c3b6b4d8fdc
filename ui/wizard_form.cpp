// The new-session dialog's decisions and the values it keeps.
#include "ui/wizard_form.h"

#include <algorithm>

#include "app/registry_helper.h"

namespace {

// The key under HKEY_CURRENT_USER that holds every kept value.
const wchar_t* const kBaseKey = L"Software\\Norvane\\Kestrova";
// Value names in view-kind order, matching the dialog's view checkboxes.
const wchar_t* const kViewValues[ViewKindCount] = {L"TableView", L"LineView", L"DumpView", L"TerminalView",
                                                   L"ModbusView"};
// The placeholder row shown when no port is found; the list is disabled then, so it is never
// chosen as a port.
const wchar_t* const kNoPortsText = L"no serial ports detected";

// Opened for each access, so that a key made or a hive replaced meanwhile is seen.
template <typename F>
auto WithBaseKey(F&& access) -> decltype(access(std::declval<CRegistry&>())) {
  // Any exception while opening or using the key yields a value-initialised result: false for
  // exists and for writes, an empty optional for reads. A missing key therefore reads as no stored
  // value, and a failed write reports false.
  try {
    CRegistry base(win::HKEY_CURRENT_USER, kBaseKey);
    return access(base);
  } catch (...) {
    return {};
  }
}

}  // namespace

WizardValueStore RegistryWizardStore() {
  WizardValueStore store;
  store.exists = [](const std::wstring& name) {
    return WithBaseKey([&](CRegistry& key) { return key.ValueExists(name); });
  };
  store.readDword = [](const std::wstring& name) {
    return WithBaseKey([&](CRegistry& key) -> std::optional<std::uint32_t> { return key.GetUInt(name); });
  };
  store.readString = [](const std::wstring& name) {
    return WithBaseKey([&](CRegistry& key) -> std::optional<std::wstring> { return key.GetString(name); });
  };
  // A write reports true only when SetUInt returned without throwing.
  store.writeDword = [](const std::wstring& name, std::uint32_t value) {
    return WithBaseKey([&](CRegistry& key) {
      key.SetUInt(name, value);
      return true;
    });
  };
  store.writeString = [](const std::wstring& name, const std::wstring& value) {
    return WithBaseKey([&](CRegistry& key) {
      key.SetString(name, value);
      return true;
    });
  };
  return store;
}

// The order matters: the defaults come first, then stored values overwrite them, and the views
// that aren't available are turned off last, so no stored value can turn them on.
WizardForm::WizardForm(SessionParams base, bool sessionOpen, std::uint8_t availableViews, const WizardValueStore& store)
    : params(std::move(base)), m_sessionOpen(sessionOpen), m_availableViews(availableViews) {
  const auto flag = [&store](const wchar_t* name, auto& field) {
    if (!store.readDword) return;
    if (const std::optional<std::uint32_t> value = store.readDword(name)) field = *value != 0 ? 1 : 0;
  };
  // newWindow is read only while a session is open; otherwise it is always 0.
  params.newWindow = 0;
  if (m_sessionOpen) flag(L"NEW_WINDOW", params.newWindow);
  if (store.readString) {
    if (std::optional<std::wstring> ports = store.readString(L"PortName")) params.ports = std::move(*ports);
  }
  // The line, dump and terminal views are on by default once the Modbus view
  // has been chosen (or not) in an earlier session.
  const bool modbusKnown = store.exists && store.exists(L"ModbusView");
  for (int kind = 0; kind < ViewKindCount; ++kind) {
    ViewParams& view = params.views[static_cast<std::size_t>(kind)];
    // Example: with no ModbusView value, only the table view starts on. Once ModbusView has been
    // stored, table, line, dump and terminal start on and Modbus off. Each kind's stored value
    // then overrides this default.
    view.enabled = kind == ViewTable || (modbusKnown && kind != ViewModbus) ? 1 : 0;
    flag(kViewValues[kind], view.enabled);
  }
  flag(L"CreateClose", params.createClose);
  flag(L"ReadWrite", params.readWrite);
  flag(L"DeviceControl", params.deviceControl);
  if (store.readDword) {
    // RTU unless ASCII was kept: there is no session without a mode.
    const std::optional<std::uint32_t> mode = store.readDword(L"ModbusMode");
    // No stored mode, or any value but 2, gives RTU (1).
    params.modbusMode = mode && *mode == 2 ? 2 : 1;
  }
  bool slave = params.modbusSlave;
  flag(L"ModbusSlave", slave);
  params.modbusSlave = slave;
  for (int kind = 0; kind < ViewKindCount; ++kind) {
    if (!ViewAvailable(kind)) params.views[static_cast<std::size_t>(kind)].enabled = 0;
  }
}

// Kept ports that are still present stay selected. Example: kept {B}, found {A, B, C} selects row
// 1. If none was kept, or none is present, row 0 is chosen, so kept {D} with found {A, B} gives A.
WizardPortList WizardForm::FillPortList(const PortMap& ports) {
  PortSet previous;
  SplitPortList(params.ports, previous);
  // Cleared so that a port gone from the machine is not kept; SelectPorts rebuilds the string from
  // the rows shown.
  params.ports.clear();

  WizardPortList list;
  for (const auto& [name, description] : ports) {
    if (previous.contains(name)) list.selected.push_back(static_cast<int>(list.items.size()));
    list.items.push_back(name);
  }
  if ((previous.empty() || list.selected.empty()) && !list.items.empty()) list.selected = {0};

  std::vector<std::wstring> chosen;
  for (int index : list.selected) chosen.push_back(list.items[static_cast<std::size_t>(index)]);
  SelectPorts(chosen);

  hasPorts = !list.items.empty();
  list.enabled = hasPorts;
  // The placeholder is added after hasPorts has been set, so it never counts as a port.
  if (!hasPorts) list.items.emplace_back(kNoPortsText);
  return list;
}

void WizardForm::SelectPorts(const std::vector<std::wstring>& names) {
  PortSet set;
  // A name given twice collapses into one entry of the set.
  for (const std::wstring& name : names) set.insert(name);
  params.ports = JoinPortList(set);
}

bool WizardForm::StartEnabled() const {
  const bool anyView =
      std::any_of(params.views.begin(), params.views.end(), [](const ViewParams& view) { return view.enabled != 0; });
  const bool anySwitch = params.createClose || params.readWrite || params.deviceControl;
  // Ports must also be non-empty, since ports can exist while the user has deselected them all.
  return anyView && anySwitch && hasPorts && !params.ports.empty();
}

bool WizardForm::Commit(const WizardValueStore& store) const {
  // Without both writers nothing is written. Writing stops at the first failure, and the values
  // written before it stay written.
  if (!store.writeString || !store.writeDword) return false;
  if (!store.writeString(L"PortName", params.ports)) return false;
  const auto flag = [](int value) -> std::uint32_t { return value != 0 ? 1 : 0; };
  const std::pair<const wchar_t*, std::uint32_t> values[] = {
      {kViewValues[ViewTable], flag(params.views[ViewTable].enabled)},
      {kViewValues[ViewLine], flag(params.views[ViewLine].enabled)},
      {kViewValues[ViewDump], flag(params.views[ViewDump].enabled)},
      {kViewValues[ViewTerminal], flag(params.views[ViewTerminal].enabled)},
      {kViewValues[ViewModbus], flag(params.views[ViewModbus].enabled)},
      {L"ModbusMode", params.modbusMode == 2 ? 2u : 1u},
      {L"ModbusSlave", flag(params.modbusSlave)},
      {L"AutoStart", flag(params.autoStart)},
      {L"NEW_WINDOW", flag(m_sessionOpen && params.newWindow)},
      {L"CreateClose", flag(params.createClose)},
      {L"ReadWrite", flag(params.readWrite)},
      {L"DeviceControl", flag(params.deviceControl)},
  };
  for (const auto& [name, value] : values) {
    if (!store.writeDword(name, value)) return false;
  }
  return true;
}

SessionParams WizardForm::Result() const {
  SessionParams result = params;
  for (int kind = 0; kind < ViewKindCount; ++kind) {
    ViewParams& view = result.views[static_cast<std::size_t>(kind)];
    // Every view's other parameters are reset to their defaults, and only the enabled flag is
    // kept; a view that isn't available is never enabled.
    const int enabled = view.enabled != 0 && ViewAvailable(kind) ? 1 : 0;
    view = ViewParams{};
    view.enabled = enabled;
  }
  // A new window is asked for only while a session is open.
  result.newWindow = m_sessionOpen && params.newWindow ? 1 : 0;
  result.modbusMode = params.modbusMode == 2 ? 2 : 1;
  return result;
}

bool DeviceChangeDebounce::OnDeviceChange(std::uint32_t event) {
  // Any other event is left unhandled and reported false.
  if (event != kNodesChanged && event != kArrival && event != kRemoveComplete) return false;
  // Each handled event restarts the one-shot delay, so a burst of events refills the list once,
  // after the last one.
  m_timer.Start(kDelayMs);
  return true;
}

void DeviceChangeDebounce::OnTimer() {
  m_refill();
  m_timer.Stop();
}
