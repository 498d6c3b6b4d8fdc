// The session file (*.kvx) that IrpStore::Save writes and IrpStore::Load reads:
// little-endian, text in UTF-16LE without terminator, every text length in
// UTF-16 units. Three versions exist; the writer always writes the third.
//
// File header (N = port-list length):
//   offset   size  content
//        0     31  magic: 30 ASCII characters and a line feed, one per version
//       31      4  i32 N
//       35     2N  port list (names joined by ";")
//   35+2N       1  view flags
//   36+2N       4  i32 completions counted
//   40+2N       4  i32 bytes read
//   44+2N       4  i32 bytes written
// Records follow at 48+2N up to the end of the file; no count, no trailer.
//
// Record: the 44-byte head, then by version
//   v1: D data bytes, S units port name
//   v2: u64 irpId, D data bytes, S units port name
//   v3: u64 irpId, u32 C, D data bytes, S units port name, C units comment
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/irp_record.h"

constexpr std::size_t kSessionMagicSize = 31;
// Indexed by version - 1.
inline constexpr char kSessionMagic[3][kSessionMagicSize + 1] = {
    "Quvera Software Kestrovatracer\n",
    "Quvera Software Kestrovatr.v_2\n",
    "Quvera Software Kestrovatr.v_3\n",
};
constexpr int kSessionFileVersion = 3;  // the version Save writes
// A load reads its file this many bytes at a time, ahead of the records it makes.
constexpr std::size_t kSessionReadChunk = std::size_t(1) << 20;

// Record head, the first 44 bytes of every record in all versions:
//   offset  size  field
//        0     4  number           written; ignored when read
//        4     4  majorFunction
//        8     4  ioControlCode
//       12     4  status
//       16     4  completed        1 completion, 0 request
//       20     4  reserved         written 0, ignored when read
//       24     4  dataLength       D, bytes
//       28     4  portLength       S, UTF-16 units
//       32     8  time
//       40     4  requestedLength
struct SessionRecordHead {
  std::uint32_t number = 0;
  std::uint32_t majorFunction = 0;
  std::uint32_t ioControlCode = 0;
  std::uint32_t status = 0;
  std::uint32_t completed = 0;
  std::uint32_t reserved = 0;
  std::uint32_t dataLength = 0;
  std::uint32_t portLength = 0;
  std::uint64_t time = 0;
  std::uint32_t requestedLength = 0;
};
constexpr std::size_t kSessionRecordHeadSize = 44;
constexpr std::size_t kSessionHeaderFixedSize = 48;  // header without the port list
// Fixed part of a record: the head, then irpId (v2, v3) and the comment length (v3).
constexpr std::size_t SessionRecordFixedSize(int version) { return version == 1 ? 44 : version == 2 ? 52 : 56; }

SessionRecordHead DecodeSessionRecordHead(const std::uint8_t* bytes);
void EncodeSessionRecordHead(const SessionRecordHead& head, std::uint8_t* bytes);

// A new record from a record head and its irpId: the head's fields taken over,
// `data` sized to the head's data length and zeroed, ready to be read into;
// port and comment are read by the caller.
IrpRecordPtr IrpRecordFromFile(const SessionRecordHead& head, std::uint64_t irpId);

// Why the last IrpStore::Save on the calling thread failed: an errno value or
// one of the two reasons below; 0 when it did not fail, or for no known reason.
constexpr int kSessionFileInUse = -1;     // a redirect or an export writes the file
constexpr int kSessionFileNotAFile = -2;  // a folder, a pipe or a device has the name
int LastSessionSaveError();
// The reason as the end of a sentence for the user; empty for 0.
std::wstring SessionSaveErrorText(int code);
