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

}  // namespace
