#include "modules/audio_coding/codecs/silk/silk_interface.h"

#include <gtest/gtest.h>

#include <cstring>

#include "media_engine/recording_trace_sink.h"

namespace {

using tavro::me_test::ScopedTraceCapture;

TEST(SilkWrapper, CreatorsRefuseWithANullInstanceAndOneTrace) {
  ScopedTraceCapture capture;
  TavroRtcSilkEncInst* enc = reinterpret_cast<TavroRtcSilkEncInst*>(0x1);
  EXPECT_EQ(TavroRtcSilk_CreateEncoder(&enc, 16000, 20000), -1);
  EXPECT_EQ(enc, nullptr);
  capture.Flush();
  EXPECT_EQ(capture.sink().Matching("SILK SDK not available").size(), 1u);

  capture.sink().Clear();
  TavroRtcSilkDecInst* dec = reinterpret_cast<TavroRtcSilkDecInst*>(0x1);
  EXPECT_EQ(TavroRtcSilk_CreateDecoder(&dec, 16000), -1);
  EXPECT_EQ(dec, nullptr);
  capture.Flush();
  EXPECT_EQ(capture.sink().Matching("SILK SDK not available").size(), 1u);
}

TEST(SilkWrapper, EveryCallOnTheMissingInstanceFails) {
  int16_t pcm[320] = {};
  uint8_t payload[100] = {};
  int16_t primary = 0;
  int16_t type = 0;
  EXPECT_EQ(TavroRtcSilk_EncoderInit(nullptr), -1);
  EXPECT_EQ(TavroRtcSilk_Encode(nullptr, pcm, 320, 100, &primary, payload), -1);
  EXPECT_EQ(TavroRtcSilk_FreeEncoder(nullptr), -1);
  EXPECT_EQ(TavroRtcSilk_DecoderInit(nullptr), -1);
  EXPECT_EQ(TavroRtcSilk_Decode(nullptr, payload, 10, pcm, &type), -1);
  EXPECT_EQ(TavroRtcSilk_DecodePLC(nullptr, pcm, 1), -1);
  EXPECT_EQ(TavroRtcSilk_FreeDecoder(nullptr), -1);
}

TEST(SilkWrapper, VersionNeedsSevenBytes) {
  char buf[8];
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(TavroRtcSilk_Version(buf, 6), -1);
  EXPECT_EQ(buf[0], 'x');  // nothing copied
  EXPECT_EQ(TavroRtcSilk_Version(buf, 7), 0);
  EXPECT_STREQ(buf, "1.0.9\n");
}

}  // namespace
