#include <gtest/gtest.h>

#include "modules/rtp_rtcp/interface/rtp_header.h"

namespace TavroRTC {
namespace {

TEST(RtpHeaderRecordTest, ValueInitialisedRecordsAreZero) {
  TavroRtcRTPHeader h{};
  EXPECT_EQ(0, h.header.sequenceNumber);
  EXPECT_EQ(0u, h.header.extension.frameId);
  EXPECT_EQ(kFrameEmpty, h.frameType);
  EXPECT_EQ(kRtpVideoNone, h.type.Video.codec);
  EXPECT_EQ(0, h.type.Video.codecHeader.H26x.frame_number);
  EXPECT_EQ(0, h.transport.receiveMode);
  EXPECT_EQ(0, h.arrivalTimeMs);
  // The audio part shares the video part's space.
  EXPECT_EQ(0, h.type.Audio.numEnergy);
  EXPECT_FALSE(h.type.Audio.isCNG);
}

TEST(RtpHeaderRecordTest, FragmentationTableResizesAndCopies) {
  RTPFragmentationHeader a;
  a.VerifyAndAllocateFragmentationHeader(3);
  a.fragmentationOffset[2] = 100;
  a.fragmentationLength[2] = 7;
  RTPFragmentationHeader b;
  b.CopyFrom(a);
  EXPECT_EQ(3, b.fragmentationVectorSize);
  EXPECT_EQ(100u, b.fragmentationOffset[2]);
  b.VerifyAndAllocateFragmentationHeader(1);
  EXPECT_EQ(1, b.fragmentationVectorSize);
  EXPECT_EQ(1u, b.fragmentationPlType.size());
  EXPECT_EQ(3, a.fragmentationVectorSize);  // the copy is independent
}

}  // namespace
}  // namespace TavroRTC
