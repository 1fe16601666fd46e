#include "comfort_noise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "audio_decoder_impl.h"
#include "common_audio/cng/include/cng.h"
#include "decoder_database.h"

namespace TavroRTC {
namespace {

Packet* SidPacket(uint8_t payload_type, std::vector<uint8_t> payload) {
  Packet* packet = new Packet;
  packet->header.payloadType = payload_type;
  packet->payload_length = static_cast<int>(payload.size());
  packet->payload.reset(new uint8_t[payload.size() + 1]);
  for (size_t i = 0; i < payload.size(); ++i) packet->payload[i] = payload[i];
  return packet;
}

// Hands out a comfort-noise decoder that was never initialised, so the
// SID update fails inside the decoder.
class UninitialisedCngDatabase : public DecoderDatabase {
 public:
  UninitialisedCngDatabase() : cng_(kDecoderCNGnb) { RegisterPayload(13, kDecoderCNGnb); }
  AudioDecoder* GetDecoder(uint8_t pt) override { return pt == 13 ? &cng_ : nullptr; }
  AudioDecoder* CurrentCngDecoder() override { return &cng_; }

 private:
  AudioDecoderCng cng_;
};

// Every case hands the packet over; LeakSanitizer sees any that is kept.
TEST(ComfortNoiseTest, SidPacketsLoadTheActiveDecoder) {
  DecoderDatabase db;
  ASSERT_EQ(0, db.RegisterPayload(0, kDecoderPCMu));
  ASSERT_EQ(0, db.RegisterPayload(13, kDecoderCNGnb));
  ASSERT_EQ(0, db.RegisterPayload(98, kDecoderCNGwb));
  ComfortNoise cn(8000, &db, nullptr);

  EXPECT_EQ(ComfortNoise::kUnknownPayloadType, cn.UpdateParameters(SidPacket(99, {40})));
  EXPECT_EQ(ComfortNoise::kUnknownPayloadType, cn.UpdateParameters(SidPacket(0, {40})))
      << "a speech decoder holds no SID parameters";
  EXPECT_EQ(-1, db.active_cng_decoder());

  ASSERT_EQ(ComfortNoise::kOK, cn.UpdateParameters(SidPacket(13, {30, 140, 120, 130})));
  EXPECT_EQ(13, db.active_cng_decoder());
  auto* cng = dynamic_cast<AudioDecoderCng*>(db.CurrentCngDecoder());
  ASSERT_NE(nullptr, cng);
  int16_t out[160];
  ASSERT_EQ(0, TavroRtcCng_GenerateNoise(cng->CngDecoderInstance(), out, 160, 1));
  double energy = 0;
  for (int16_t v : out) energy += v * v;
  EXPECT_GT(energy, 0.0);

  EXPECT_EQ(ComfortNoise::kOK, cn.UpdateParameters(SidPacket(98, {})));
  EXPECT_EQ(98, db.active_cng_decoder());
  EXPECT_EQ(0, cn.internal_error_code());
}

TEST(ComfortNoiseTest, DecoderErrorIsKept) {
  UninitialisedCngDatabase db;
  ComfortNoise cn(8000, &db, nullptr);
  EXPECT_EQ(ComfortNoise::kInternalError, cn.UpdateParameters(SidPacket(13, {30})));
  EXPECT_EQ(kTavroRtcCngDecoderUninitialised, cn.internal_error_code());
  cn.Reset();
  EXPECT_EQ(0, cn.internal_error_code());
}

}  // namespace
}  // namespace TavroRTC
