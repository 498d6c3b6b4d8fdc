// The wire layout of the capture protocol, checked on bytes rather than on the
// compiler's view of the structures.
#include "protocol/capture.h"

#include <cstring>

#include <gtest/gtest.h>

namespace {

TEST(CaptureProtocol, PacketFieldsLandAtTheirByteOffsets) {
  CapturePacket p{};
  p.RecordSize = 0x11223344;
  p.Time = 0x0102030405060708ull;
  p.IrpId = 0xA1A2A3A4B1B2B3B4ull;
  unsigned char bytes[sizeof p];
  std::memcpy(bytes, &p, sizeof p);
  EXPECT_EQ(bytes[4], 0x44);
  EXPECT_EQ(bytes[7], 0x11);
  EXPECT_EQ(bytes[48], 0x08);
  EXPECT_EQ(bytes[55], 0x01);
  EXPECT_EQ(bytes[64], 0xB4);
  EXPECT_EQ(bytes[71], 0xA1);
}

TEST(CaptureProtocol, StartRequestPortListFollowsTheSwitches) {
  CaptureStartRequest r{};
  r.DeviceControl = 1;
  r.PortList[0] = u'C';
  unsigned char bytes[sizeof r];
  std::memcpy(bytes, &r, sizeof r);
  EXPECT_EQ(bytes[12], 1);
  EXPECT_EQ(bytes[16], 'C');
  EXPECT_EQ(bytes[17], 0);
}

// Both the driver and the socket client answer a fetch through these two, so
// the program sees the same bytes whichever answered.
TEST(FetchAnswer, EmptyAnswerIsZeroButForTheTwoSizes) {
  unsigned char bytes[1 + kCapturePacketHeaderSize + 4];
  std::memset(bytes, 0xCC, sizeof bytes);
  WriteEmptyFetchAnswer(bytes + 1, 4096, 300);  // any alignment will do
  CapturePacket header;
  std::memcpy(&header, bytes + 1, sizeof header);
  EXPECT_EQ(header.BufferSize, 4096u);
  EXPECT_EQ(header.RecordSize, 300u);
  for (std::size_t i = 8; i < kCapturePacketHeaderSize; ++i) EXPECT_EQ(bytes[1 + i], 0) << "byte " << i;
  EXPECT_EQ(bytes[0], 0xCC);
  EXPECT_EQ(bytes[1 + kCapturePacketHeaderSize], 0xCC);
}

TEST(FetchAnswer, StampTouchesOnlyBufferSizeAndReserved3) {
  CapturePacket packet{};
  packet.BufferSize = 1;
  packet.RecordSize = 96;
  packet.MajorFunction = kvproto::kMajorWrite;
  packet.Reserved3 = 0x55555555;
  packet.IrpId = 0x0000000100000007ull;
  unsigned char bytes[1 + sizeof packet];
  std::memcpy(bytes + 1, &packet, sizeof packet);
  StampFetchedPacket(bytes + 1, 8192);
  CapturePacket stamped;
  std::memcpy(&stamped, bytes + 1, sizeof stamped);
  EXPECT_EQ(stamped.BufferSize, 8192u);
  EXPECT_EQ(stamped.Reserved3, 0u);
  stamped.BufferSize = packet.BufferSize;
  stamped.Reserved3 = packet.Reserved3;
  EXPECT_EQ(std::memcmp(&stamped, &packet, sizeof packet), 0);
}

}  // namespace
