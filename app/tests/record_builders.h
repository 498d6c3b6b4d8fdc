// Builders for the store and session-file tests: records, capture packets and
// session-file bytes laid out by hand, so a test states only what matters to it
// and the file tests do not read back with the code they check.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "app/irp_record.h"
#include "protocol/capture.h"
#include "protocol/requests.h"

namespace testing_records {

// Short names for the protocol's major function codes, so tests read without the namespace.
constexpr std::uint32_t kCreate = kvproto::kMajorCreate;
constexpr std::uint32_t kClose = kvproto::kMajorClose;
constexpr std::uint32_t kRead = kvproto::kMajorRead;
constexpr std::uint32_t kWrite = kvproto::kMajorWrite;
constexpr std::uint32_t kDeviceControl = kvproto::kMajorDeviceControl;

using Bytes = std::vector<std::uint8_t>;

// Wraps one new record and sets its fields through chained calls; Build and the conversion both
// return m_record itself.
class RecordBuilder {
 public:
  RecordBuilder() : m_record(MakeIrpRecord()) {}
  RecordBuilder& Major(std::uint32_t v) {
    m_record->majorFunction = v;
    return *this;
  }
  // Setting a control code also makes the record a device-control request, so a test need not set
  // both.
  RecordBuilder& Ioctl(std::uint32_t code) {
    m_record->majorFunction = kDeviceControl;
    m_record->ioControlCode = code;
    return *this;
  }
  RecordBuilder& Id(std::uint64_t v) {
    m_record->irpId = v;
    return *this;
  }
  RecordBuilder& Completed(bool v = true) {
    m_record->completed = v;
    return *this;
  }
  RecordBuilder& Status(std::uint32_t v) {
    m_record->status = v;
    return *this;
  }
  RecordBuilder& Time(std::uint64_t v) {
    m_record->time = v;
    return *this;
  }
  RecordBuilder& Requested(std::uint32_t v) {
    m_record->requestedLength = v;
    return *this;
  }
  RecordBuilder& Data(Bytes v) {
    m_record->data = std::move(v);
    return *this;
  }
  // Fills n bytes with one value, a fixed one by default, for tests that care only about the
  // length.
  RecordBuilder& DataSize(std::size_t n, std::uint8_t fill = 0xA5) {
    m_record->data.assign(n, fill);
    return *this;
  }
  RecordBuilder& Port(std::wstring v) {
    m_record->port = std::move(v);
    return *this;
  }
  RecordBuilder& Comment(std::wstring v) {
    m_record->comment = std::move(v);
    return *this;
  }
  IrpRecordPtr Build() const { return m_record; }
  // The implicit conversion lets a builder chain be passed wherever an IrpRecordPtr is expected.
  operator IrpRecordPtr() const { return m_record; }  // NOLINT: builder reads naturally

 private:
  IrpRecordPtr m_record;
};

// A request leaves completed at its default; a completion sets it to true.
inline RecordBuilder Request(std::uint32_t major, std::uint64_t id) { return RecordBuilder().Major(major).Id(id); }
inline RecordBuilder Completion(std::uint32_t major, std::uint64_t id) {
  return RecordBuilder().Major(major).Id(id).Completed();
}

// Least significant byte first: 0x01020304 gives 04 03 02 01.
inline Bytes U32Bytes(std::uint32_t v) {
  return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
}

// Little-endian bytes written field by field.
class ByteWriter {
 public:
  ByteWriter& U8(std::uint8_t v) {
    m_bytes.push_back(v);
    return *this;
  }
  ByteWriter& U32(std::uint32_t v) {
    // Byte i holds bits 8i to 8i+7, so the lowest byte is written first.
    for (int i = 0; i < 4; ++i) m_bytes.push_back(std::uint8_t(v >> (8 * i)));
    return *this;
  }
  ByteWriter& U64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) m_bytes.push_back(std::uint8_t(v >> (8 * i)));
    return *this;
  }
  ByteWriter& Raw(const Bytes& v) {
    m_bytes.insert(m_bytes.end(), v.begin(), v.end());
    return *this;
  }
  // Copies the characters without the terminating NUL.
  ByteWriter& Ascii(const char* s) {
    m_bytes.insert(m_bytes.end(), s, s + std::strlen(s));
    return *this;
  }
  // BMP text only: one UTF-16 unit per character.
  ByteWriter& Utf16(const std::wstring& s) {
    // Only the low 16 bits of each wchar_t are kept, low byte first, so L"A" gives 41 00.
    for (wchar_t c : s) {
      m_bytes.push_back(std::uint8_t(c));
      m_bytes.push_back(std::uint8_t(c >> 8));
    }
    return *this;
  }
  const Bytes& bytes() const { return m_bytes; }
  std::size_t size() const { return m_bytes.size(); }

 private:
  Bytes m_bytes;
};

// A session file of a given version, built by hand.
class SessionFileBuilder {
 public:
  // The version picks the magic line at index version - 1.
  explicit SessionFileBuilder(int version) : m_version(version) {
    static const char* const kMagic[] = {"Quvera Software Kestrovatracer\n", "Quvera Software Kestrovatr.v_2\n",
                                         "Quvera Software Kestrovatr.v_3\n"};
    m_out.Ascii(kMagic[version - 1]);
  }
  // Writes the ports length in characters, the ports text without a terminator, a flags byte, then
  // three 32-bit counts.
  SessionFileBuilder& Header(const std::wstring& ports, std::uint8_t flags = 0, std::uint32_t irps = 0,
                             std::uint32_t read = 0, std::uint32_t written = 0) {
    m_out.U32(static_cast<std::uint32_t>(ports.size())).Utf16(ports).U8(flags);
    m_out.U32(irps).U32(read).U32(written);
    return *this;
  }
  // One record's fields, set by name.
  struct Fields {
    // By default a record is a read on COM1 with every other field zero or empty.
    std::uint32_t number = 0;
    std::uint32_t major = kRead;
    std::uint32_t ioctl = 0;
    std::uint32_t status = 0;
    bool completed = false;
    Bytes data;
    std::wstring port = L"COM1";
    std::uint64_t time = 0;
    std::uint32_t requested = 0;
    std::uint64_t irpId = 0;
    std::wstring comment;

    Fields& Number(std::uint32_t v) {
      number = v;
      return *this;
    }
    Fields& Major(std::uint32_t v) {
      major = v;
      return *this;
    }
    Fields& Ioctl(std::uint32_t v) {
      major = kDeviceControl;
      ioctl = v;
      return *this;
    }
    Fields& Completed() {
      completed = true;
      return *this;
    }
    Fields& Data(Bytes v) {
      data = std::move(v);
      return *this;
    }
    Fields& Port(std::wstring v) {
      port = std::move(v);
      return *this;
    }
    Fields& Time(std::uint64_t v) {
      time = v;
      return *this;
    }
    Fields& Requested(std::uint32_t v) {
      requested = v;
      return *this;
    }
    Fields& Id(std::uint64_t v) {
      irpId = v;
      return *this;
    }
    Fields& Comment(std::wstring v) {
      comment = std::move(v);
      return *this;
    }
  };
  // Writes six 32-bit words, then the data length, port length, 64-bit time and requested length.
  // Version 2 adds a 64-bit id and version 3 a comment length, followed by data, port and comment
  // text. A version-1 record with 2 data bytes on COM1 is 44 + 2 + 8 = 54 bytes.
  SessionFileBuilder& Record(const Fields& f) {
    m_out.U32(f.number).U32(f.major).U32(f.ioctl).U32(f.status).U32(f.completed ? 1 : 0).U32(0);
    m_out.U32(static_cast<std::uint32_t>(f.data.size()))
        .U32(static_cast<std::uint32_t>(f.port.size()))
        .U64(f.time)
        .U32(f.requested);
    if (m_version >= 2) m_out.U64(f.irpId);
    if (m_version >= 3) m_out.U32(static_cast<std::uint32_t>(f.comment.size()));
    m_out.Raw(f.data).Utf16(f.port);
    if (m_version >= 3) m_out.Utf16(f.comment);
    // Offsets count from the start of the file, magic included, so a test can cut the file at a
    // record boundary.
    m_recordEnds.push_back(m_out.size());
    return *this;
  }
  // Anything else, such as lying lengths.
  ByteWriter& Raw() { return m_out; }
  const Bytes& bytes() const { return m_out.bytes(); }
  // Offsets just after each record.
  const std::vector<std::size_t>& recordEnds() const { return m_recordEnds; }

 private:
  // Decides which version-dependent fields Record writes.
  int m_version;
  ByteWriter m_out;
  std::vector<std::size_t> m_recordEnds;
};

// A capture packet as the driver delivers it: header, port name with its NUL,
// data. BufferSize is the whole packet.
struct PacketFields {
  // By default a packet is a write on COM1.
  std::uint32_t major = kWrite;
  std::uint32_t ioctl = 0;
  std::uint32_t status = 0;
  bool completed = false;
  std::uint64_t time = 0;
  std::uint32_t requested = 0;
  std::uint64_t irpId = 0;
  std::wstring port = L"COM1";
  Bytes data;
};

// Both leading words hold the total size. For COM1 with 3 data bytes, portBytes is 2 * (4 + 1) =
// 10 and the size is 80 + 10 + 3 = 93.
inline Bytes PacketBytes(const PacketFields& f) {
  // Counts the name's terminating NUL.
  const auto portBytes = static_cast<std::uint32_t>(2 * (f.port.size() + 1));
  const auto size = static_cast<std::uint32_t>(80 + portBytes + f.data.size());
  ByteWriter w;
  w.U32(size).U32(size).U32(f.major).U32(f.ioctl).U32(f.status).U32(f.completed ? 1 : 0).U32(0);
  // Data offset, data length, port offset 80, port byte length; the three header lines total 28 +
  // 20 + 32 = 80 bytes, which the offsets rely on.
  w.U32(80 + portBytes).U32(static_cast<std::uint32_t>(f.data.size())).U32(80).U32(portBytes).U32(0);
  w.U64(f.time).U32(f.requested).U32(0).U64(f.irpId).U32(0).U32(0);
  // The name's NUL is two zero bytes, then the data follows.
  w.Utf16(f.port).U8(0).U8(0).Raw(f.data);
  return w.bytes();
}

}  // namespace testing_records
