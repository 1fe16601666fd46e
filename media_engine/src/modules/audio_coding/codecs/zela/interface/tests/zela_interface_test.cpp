#include "modules/audio_coding/codecs/zela/interface/zela_interface.h"

#include <gtest/gtest.h>

#include <cstring>

#include "media_engine/recording_trace_sink.h"

namespace {

using tavro::me_test::ScopedTraceCapture;

TEST(ZelaInterface, CreatorsRefuseWithANullInstanceAndOneTrace) {
  ScopedTraceCapture capture;
  TavroRtcZelaEncInst* enc = reinterpret_cast<TavroRtcZelaEncInst*>(0x1);
  EXPECT_EQ(TavroRtcZela_CreateEncoder(&enc, 16000, 24000), -1);
  EXPECT_EQ(enc, nullptr);
  capture.Flush();
  EXPECT_EQ(capture.sink().Matching("ZELA codec not available").size(), 1u);

  capture.sink().Clear();
  TavroRtcZelaDecInst* dec = reinterpret_cast<TavroRtcZelaDecInst*>(0x1);
  EXPECT_EQ(TavroRtcZela_CreateDecoder(&dec, 32000), -1);
  EXPECT_EQ(dec, nullptr);
  capture.Flush();
  EXPECT_EQ(capture.sink().Matching("ZELA codec not available").size(), 1u);
}

TEST(ZelaInterface, EveryCallOnTheMissingInstanceFails) {
  int16_t pcm[640] = {};
  uint8_t payload[1280] = {};
  int16_t refresh = 0;
  int16_t type = 0;
  EXPECT_EQ(TavroRtcZela_EncoderInit(nullptr, 1), -1);
  EXPECT_EQ(TavroRtcZela_Encode(nullptr, pcm, 640, 7680, payload, &refresh), -1);
  EXPECT_EQ(TavroRtcZela_FreeEncoder(nullptr), -1);
  EXPECT_EQ(TavroRtcZela_DecoderInit(nullptr), -1);
  EXPECT_EQ(TavroRtcZela_Decode(nullptr, payload, 40, pcm, &type), -1);
  EXPECT_EQ(TavroRtcZela_FreeDecoder(nullptr), -1);
}

TEST(ZelaInterface, VersionNeedsSevenBytes) {
  char buf[8];
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(TavroRtcZela_Version(buf, 6), -1);
  EXPECT_EQ(buf[0], 'x');
  EXPECT_EQ(TavroRtcZela_Version(buf, 7), 0);
  EXPECT_STREQ(buf, "1.0.0\n");
}

}  // namespace
