#include "modules/audio_coding/codecs/g7221c/g7221c_interface.h"

#include <gtest/gtest.h>

#include "media_engine/recording_trace_sink.h"

namespace {

using tavro::me_test::ScopedTraceCapture;

TEST(G7221C, CreatorsRefuseWithANullInstanceAndOneTrace) {
  ScopedTraceCapture capture;
  TavroRtcG7221CEncInst* enc = reinterpret_cast<TavroRtcG7221CEncInst*>(0x1);
  EXPECT_EQ(TavroRtcG7221C_CreateEncoder(&enc), -1);
  EXPECT_EQ(enc, nullptr);
  capture.Flush();
  EXPECT_EQ(capture.sink().Matching("G.722.1 Annex C codec not available").size(), 1u);

  capture.sink().Clear();
  TavroRtcG7221CDecInst* dec = reinterpret_cast<TavroRtcG7221CDecInst*>(0x1);
  EXPECT_EQ(TavroRtcG7221C_CreateDecoder(&dec), -1);
  EXPECT_EQ(dec, nullptr);
  capture.Flush();
  EXPECT_EQ(capture.sink().Matching("G.722.1 Annex C codec not available").size(), 1u);
}

TEST(G7221C, EveryCallOnTheMissingInstanceFails) {
  int16_t pcm[640] = {};
  int16_t words[60] = {};
  EXPECT_EQ(TavroRtcG7221C_EncoderInit(nullptr, 32000), -1);
  EXPECT_EQ(TavroRtcG7221C_Encode(nullptr, pcm, 320, words), -1);
  EXPECT_EQ(TavroRtcG7221C_FreeEncoder(nullptr), -1);
  EXPECT_EQ(TavroRtcG7221C_DecoderInit(nullptr, 32000), -1);
  EXPECT_EQ(TavroRtcG7221C_DecoderInit24(nullptr), -1);
  EXPECT_EQ(TavroRtcG7221C_DecoderInit32(nullptr), -1);
  EXPECT_EQ(TavroRtcG7221C_DecoderInit48(nullptr), -1);
  EXPECT_EQ(TavroRtcG7221C_Decode(nullptr, words, 80, pcm), -1);
  EXPECT_EQ(TavroRtcG7221C_FreeDecoder(nullptr), -1);
}

}  // namespace
