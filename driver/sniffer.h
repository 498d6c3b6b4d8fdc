// One monitored port of a capture session: turns each captured request and its
// completion into a capture packet for the session, and keeps the links to the
// filter devices on the port's current and earlier device stacks.
#pragma once

#include "driver/io_counter.h"
#include "driver/list.h"
#include "protocol/capture.h"

namespace kvtrace {

class CFilterExtension;
class CSerialSnifferHub;
struct TrackedIrp;

// Guards every link between sniffers and filters: a filter's m_sniffer, a
// sniffer's m_filter and m_oldFilters. A filter reads its sniffer and takes the
// sniffer's counter under it, so unlinking and destruction cannot overtake it.
void InitializeLinkLock();
KIRQL AcquireLinkLock();
void ReleaseLinkLock(KIRQL previousIrql);

class CSerialSniffer : public virtual CBaseObject {
 public:
  // Copies the names; any of the last two may be absent.
  CSerialSniffer(const WCHAR* portName, const WCHAR* pdoName, const WCHAR* driverKeyName);
  // Unlinks every filter still pointing at it, then waits for packets under way.
  ~CSerialSniffer() override;

  bool HasNames() const { return m_portName != nullptr; }

  void SaveIrp(TrackedIrp* tracked);
  // A packet for the request in its current phase, or none without memory;
  // `size` receives its RecordSize.
  CapturePacket* CreatePacket(TrackedIrp* tracked, ULONG* size);

  void LinkFilterExtension(CFilterExtension* filter);
  void UnlinkFilterExtension(CFilterExtension* filter);
  void UnlinkAllFilters();
  // Unlinks the current filter and hands it to the caller (the session's end).
  CFilterExtension* TakeCurrentFilter();

  // Both with the link lock held.
  void LinkFilterLocked(CFilterExtension* filter);
  void UnlinkFilterLocked(CFilterExtension* filter);

  CFilterExtension* m_filter;
  CList m_oldFilters;
  CSerialSnifferHub* m_hub;
  CIoCounter m_ioCounter;
  WCHAR* m_portName;
  WCHAR* m_pdoName;
  WCHAR* m_driverKeyName;
  CListNode* m_hubNode;
  ULONG m_id;
  ULONG m_captureCreateClose;
  ULONG m_captureReadWrite;
  ULONG m_captureDeviceControl;
  ULONG m_portNameBytes;  // with the terminator
};

// Length in characters of a terminated wide string.
size_t WideLength(const WCHAR* text);
// Exact comparison, in UTF-16 units.
bool WideEqual(const WCHAR* a, const WCHAR* b);
// A terminated copy in the non-paged pool (tag KVTR), or none.
WCHAR* WideDuplicate(const WCHAR* text);

// Starts the driver-wide sniffer numbering again (a new load of the driver).
void ResetSnifferIds();

}  // namespace kvtrace
