// The machine's serial ports, by name in their natural order (COM2 before COM10),
// each with the description of the device behind it; and the ";"-separated port
// lists that settings and requests carry.
#pragma once

#include <map>
#include <string>

#include "app/filter_set.h"
#include "platform/device_setup.h"

// Compares names with each run of decimal digits taken as one number, so COM2 <
// COM10 < COM100; names that differ only in leading zeros (COM1, COM01) are
// equivalent. A strict weak ordering.
bool PortNameLess(const std::wstring& a, const std::wstring& b);

struct PortNameOrder {
  bool operator()(const std::wstring& a, const std::wstring& b) const { return PortNameLess(a, b); }
};
using PortMap = std::map<std::wstring, std::wstring, PortNameOrder>;

// Adds the ports of the serial device map (when it can be opened) and the present
// devices of the Ports class, port names in upper case.
void EnumerateSerialPorts(PortMap& map, platform::IDeviceSetup& setup);

// The description of `port` in `map`, its name taken in any case as the system
// takes device names ("com1" is COM1); empty for a port the map does not list.
std::wstring PortDescriptionIn(const PortMap& map, const std::wstring& port);

void SplitPortList(const std::wstring& list, PortSet& set);
std::wstring JoinPortList(const PortSet& set);
