// A monitored port: building capture packets and following the port's filters.

#include "driver/sniffer.h"

#include "driver/filter_extension.h"
#include "driver/pool.h"
#include "driver/process_image.h"
#include "driver/sniffer_hub.h"

namespace kvtrace {

namespace {
KSPIN_LOCK g_linkLock;
volatile LONG g_snifferId;
}  // namespace

void InitializeLinkLock() { KeInitializeSpinLock(&g_linkLock); }

KIRQL AcquireLinkLock() {
  KIRQL irql;
  KeAcquireSpinLock(&g_linkLock, &irql);
  return irql;
}

void ReleaseLinkLock(KIRQL previousIrql) { KeReleaseSpinLock(&g_linkLock, previousIrql); }

void ResetSnifferIds() { InterlockedExchange(&g_snifferId, 0); }

size_t WideLength(const WCHAR* text) {
  size_t length = 0;
  while (text[length] != 0) {
    ++length;
  }
  return length;
}

bool WideEqual(const WCHAR* a, const WCHAR* b) {
  for (;; ++a, ++b) {
    if (*a != *b) {
      return false;
    }
    if (*a == 0) {
      return true;
    }
  }
}

WCHAR* WideDuplicate(const WCHAR* text) {
  if (text == nullptr) {
    return nullptr;
  }
  size_t bytes = (WideLength(text) + 1) * sizeof(WCHAR);
  auto* copy = static_cast<WCHAR*>(AllocatePool(NonPagedPool, bytes, kTagKvtrace));
  if (copy != nullptr) {
    RtlCopyMemory(copy, text, bytes);
  }
  return copy;
}

CSerialSniffer::CSerialSniffer(const WCHAR* portName, const WCHAR* pdoName, const WCHAR* driverKeyName)
    : m_filter(nullptr),
      m_hub(nullptr),
      m_portName(WideDuplicate(portName)),
      m_pdoName(WideDuplicate(pdoName)),
      m_driverKeyName(WideDuplicate(driverKeyName)),
      m_hubNode(nullptr),
      m_id(static_cast<ULONG>(InterlockedIncrement(&g_snifferId))),
      m_captureCreateClose(0),
      m_captureReadWrite(0),
      m_captureDeviceControl(0),
      m_portNameBytes(m_portName != nullptr ? static_cast<ULONG>((WideLength(m_portName) + 1) * sizeof(WCHAR)) : 0) {
  SetName("CSerialSniffer");
  m_valid = 1;
}

CSerialSniffer::~CSerialSniffer() {
  UnlinkAllFilters();
  m_ioCounter.ReleaseAndWait();
  m_ioCounter.Reset();
  FreePool(m_portName);
  FreePool(m_pdoName);
  FreePool(m_driverKeyName);
}

void CSerialSniffer::LinkFilterLocked(CFilterExtension* filter) {
  if (m_filter != nullptr && m_filter != filter) {
    if (m_oldFilters.AddTail(m_filter, true) == nullptr) {
      // Cannot follow the earlier stack any more: it passes through from now on.
      m_filter->m_sniffer = nullptr;
    }
  }
  m_filter = filter;
  filter->m_sniffer = this;
}

void CSerialSniffer::UnlinkFilterLocked(CFilterExtension* filter) {
  if (m_filter == filter) {
    m_filter = nullptr;
  } else {
    KIRQL irql = m_oldFilters.Lock();
    CListNode* node = m_oldFilters.Find(filter);
    if (node != nullptr) {
      m_oldFilters.RemoveNode(node, false);
    }
    m_oldFilters.Unlock(irql);
  }
  filter->m_sniffer = nullptr;
}

void CSerialSniffer::LinkFilterExtension(CFilterExtension* filter) {
  KIRQL irql = AcquireLinkLock();
  LinkFilterLocked(filter);
  ReleaseLinkLock(irql);
}

void CSerialSniffer::UnlinkFilterExtension(CFilterExtension* filter) {
  KIRQL irql = AcquireLinkLock();
  if (filter->m_sniffer == this) {
    UnlinkFilterLocked(filter);
  }
  ReleaseLinkLock(irql);
}

CFilterExtension* CSerialSniffer::TakeCurrentFilter() {
  KIRQL irql = AcquireLinkLock();
  CFilterExtension* filter = m_filter;
  if (filter != nullptr) {
    UnlinkFilterLocked(filter);
  }
  ReleaseLinkLock(irql);
  return filter;
}

void CSerialSniffer::UnlinkAllFilters() {
  KIRQL irql = AcquireLinkLock();
  if (m_filter != nullptr) {
    m_filter->m_sniffer = nullptr;
    m_filter = nullptr;
  }
  for (;;) {
    auto* filter = static_cast<CFilterExtension*>(m_oldFilters.GetItem(0, true));
    if (filter == nullptr) {
      break;
    }
    filter->m_sniffer = nullptr;
    m_oldFilters.RemoveAt(0, true);
  }
  ReleaseLinkLock(irql);
}

void CSerialSniffer::SaveIrp(TrackedIrp* tracked) {
  ULONG size = 0;
  CapturePacket* packet = CreatePacket(tracked, &size);
  m_hub->AddPacket(packet, size, tracked, m_id);
}

CapturePacket* CSerialSniffer::CreatePacket(TrackedIrp* tracked, ULONG* size) {
  PIRP irp = tracked->irp;
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  const bool completed = tracked->completed != 0;
  const bool cancelled = irp->Cancel != 0;
  const UCHAR major = stack->MajorFunction;
  const ULONG_PTR transferred = irp->IoStatus.Information;

  ULONG dataLength = 0;
  ULONG requestedLength = 0;
  ULONG copyLength = 0;  // bytes taken from the system buffer; the rest stays zero
  const WCHAR* imagePath = nullptr;
  ULONG imageChars = 0;
  // A cancelled request carries no data. At completion the flag may have come
  // too late to stop the request (one finished without error while its cancel
  // was asked): what it moved reached the application and is carried.
  const bool carriesData =
      !cancelled || (completed && transferred != 0 && major != IRP_MJ_CREATE && !NT_ERROR(irp->IoStatus.Status));
  if (carriesData) {
    switch (major) {
      case IRP_MJ_CREATE:
        imageChars = GetCurrentImagePath(&imagePath);
        dataLength = imageChars * sizeof(WCHAR) + sizeof(WCHAR);
        break;
      case IRP_MJ_READ:
        requestedLength = stack->Parameters.Read.Length;
        // A lower driver that reports more than was asked for gets no more copied.
        dataLength = transferred < requestedLength ? static_cast<ULONG>(transferred) : requestedLength;
        copyLength = dataLength;
        break;
      case IRP_MJ_WRITE:
        requestedLength = stack->Parameters.Write.Length;
        if (completed) {
          dataLength = transferred < requestedLength ? static_cast<ULONG>(transferred) : requestedLength;
        } else {
          dataLength = requestedLength;
        }
        copyLength = dataLength;
        break;
      case IRP_MJ_DEVICE_CONTROL:
        if (completed) {
          // The whole output length is reported; only the bytes the lower driver
          // returned are copied, the rest reads as zero, not as stale buffer.
          dataLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
          copyLength = transferred < dataLength ? static_cast<ULONG>(transferred) : dataLength;
        } else {
          dataLength = stack->Parameters.DeviceIoControl.InputBufferLength;
          copyLength = dataLength;
        }
        break;
      default:
        break;
    }
  }

  const ULONG recordSize = kCapturePacketHeaderSize + m_portNameBytes + dataLength;
  if (recordSize < dataLength) {
    return nullptr;
  }
  // A full queue would drop the packet: it is not built at all then.
  if (!m_hub->HasRoomFor(recordSize)) {
    return nullptr;
  }
  CapturePacket* packet = m_hub->AllocatePacket(recordSize);
  if (packet == nullptr) {
    return nullptr;
  }
  RtlZeroMemory(packet, recordSize);
  packet->RecordSize = recordSize;
  packet->MajorFunction = major;
  packet->IoControlCode = major == IRP_MJ_DEVICE_CONTROL ? stack->Parameters.DeviceIoControl.IoControlCode : 0;
  packet->Status = static_cast<uint32_t>(irp->IoStatus.Status);
  packet->Completed = completed ? 1 : 0;
  packet->Cancelled = cancelled ? 1 : 0;
  packet->PortNameLength = m_portNameBytes;
  packet->DataOffset = kCapturePacketHeaderSize + m_portNameBytes;
  packet->DataLength = dataLength;
  packet->RequestedLength = requestedLength;
  packet->PortNameOffset = kCapturePacketHeaderSize;
  packet->IrpId = tracked->irpId;  // 0 on the way down: stamped when queued
  // Time as well: taken in the queue's order, so it never goes back in it.

  auto* bytes = reinterpret_cast<UCHAR*>(packet);
  RtlCopyMemory(bytes + kCapturePacketHeaderSize, m_portName, m_portNameBytes);
  UCHAR* data = bytes + packet->DataOffset;
  if (major == IRP_MJ_CREATE) {
    if (imageChars != 0 && !CopyFromUserMode(data, imagePath, imageChars * sizeof(WCHAR), sizeof(WCHAR))) {
      RtlZeroMemory(data, imageChars * sizeof(WCHAR));
    }
  } else if (copyLength != 0) {
    const void* source = irp->AssociatedIrp.SystemBuffer;
    // A port whose driver does direct I/O gets reads and writes described by
    // an MDL and no system buffer: their data is taken through its mapping.
    if (source == nullptr && (major == IRP_MJ_READ || major == IRP_MJ_WRITE) && irp->MdlAddress != nullptr) {
      source = MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority);
      if (copyLength > irp->MdlAddress->ByteCount) {
        copyLength = irp->MdlAddress->ByteCount;
      }
    }
    if (source != nullptr) {
      RtlCopyMemory(data, source, copyLength);
    }
  }
  *size = recordSize;
  return packet;
}

}  // namespace kvtrace
