#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "acm_packetization_policy.h"
#include "media_engine/recording_trace_sink.h"

namespace TavroRTC {
namespace acm2 {
namespace {

// The module's send side as the policy sees it.
struct PolicyHost : PacketizationPolicyHost {
  bool GetSendCodec(CodecInst* out) const override {
    if (!has_codec) return false;
    *out = codec;
    return true;
  }
  int GetSendRate() const override { return send_rate; }
  int SetSendBitrate(int rate) override {
    bitrate_calls.push_back(rate);
    send_rate = rate;
    return 0;
  }
  int SetOpusMaxPayloadBytes(int bytes) override {
    payload_bytes.push_back(bytes);
    return 0;
  }
  bool ReadIntParameter(const char* key, int* value) const override {
    auto it = ints.find(key);
    if (it == ints.end()) return false;
    *value = it->second;
    return true;
  }
  bool ReadBoolParameter(const char* key, bool* value) const override {
    auto it = bools.find(key);
    if (it == bools.end()) return false;
    *value = it->second;
    return true;
  }
  bool ComfortFlag() const override { return comfort; }
  int64_t NowMs() const override { return now_ms; }

  void Use(int pt, int channels) {
    has_codec = true;
    codec = CodecInst{pt, "codec", 48000, 960, channels, 64000};
  }

  bool has_codec = false;
  CodecInst codec{};
  int send_rate = 64000;
  std::vector<int> bitrate_calls;
  std::vector<int> payload_bytes;
  std::map<std::string, int> ints;
  std::map<std::string, bool> bools;
  bool comfort = false;
  int64_t now_ms = 1000;
};

class PolicyTest : public ::testing::Test {
 protected:
  PolicyHost host_;
  AcmPacketizationPolicy policy_{&host_, 3};
};

TEST_F(PolicyTest, RefusalsAndCodecsLeftAlone) {
  EXPECT_EQ(0, policy_.AdaptPacketization(0, 0, 0, 1, 0));  // no send codec
  host_.Use(0, 1);
  EXPECT_EQ(0, policy_.AdaptPacketization(0, 0, 0, 1, 0));  // not a handled codec
  host_.Use(120, 1);
  EXPECT_EQ(-1, policy_.AdaptPacketization(0, 0, 0, 2, 2));
  EXPECT_EQ(-1, policy_.AdaptPacketization(0, 0, 0, 0, -1));
  host_.send_rate = -1;
  EXPECT_EQ(-1, policy_.AdaptPacketization(0, 0, 0, 1, 0));
  host_.send_rate = 64000;
  policy_.SetAudioFallback(true);
  EXPECT_EQ(0, policy_.AdaptPacketization(0, 100, 0, 1, 0));
  EXPECT_EQ(0, policy_.smoothed_loss());
  EXPECT_TRUE(host_.bitrate_calls.empty());
}

TEST_F(PolicyTest, LossSmoothingAndExternalLossBounds) {
  host_.Use(120, 1);
  policy_.AdaptPacketization(0, 100, 0, 1, 0);
  EXPECT_EQ(60, policy_.smoothed_loss());
  policy_.AdaptPacketization(0, 100, 0, 1, 0);
  EXPECT_EQ(84, policy_.smoothed_loss());
  policy_.AdaptPacketization(0, 0, 0, 1, 0);
  EXPECT_EQ(75, policy_.smoothed_loss());

  policy_.SetExternalLossRate(40);
  policy_.SetExternalLossRate(150);
  EXPECT_EQ(40, policy_.ExternalLossRate());
  policy_.SetExternalLossRate(100);
  EXPECT_EQ(100, policy_.ExternalLossRate());
}

TEST_F(PolicyTest, PackingCodes) {
  struct Case {
    const char* name;
    int pt;
    int channels;
    int codec_bitrate;  // 0: parameter unset
    std::vector<int> losses;
    int n, k;
    int code;
    int rate;
    int payload;
  };
  const Case cases[] = {
      {"no loss keeps one frame", 120, 1, 0, {0}, 1, 0, 0, 0, 1200},
      {"no loss from packed", 120, 1, 0, {0}, 4, 3, 0x10, 0, 1200},
      {"high loss packs four", 120, 1, 0, {100}, 1, 0, 0x43, 25500, 255},
      {"moderate loss packs two", 120, 1, 0, {20}, 1, 0, 0x21, 51000, 255},
      {"capped rate tightens", 120, 1, 20000, {100, 100}, 1, 0, 0x54, 20000, 240},
      {"aac below minimum searches", 76, 2, 0, {100}, 1, 0, 0x32, 34000, 255},
      {"same packing reports none", 120, 1, 0, {100}, 4, 3, 0, 25500, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PolicyHost host;
    host.Use(c.pt, c.channels);
    if (c.codec_bitrate > 0) host.ints["che.audio.codec.bitrate"] = c.codec_bitrate;
    AcmPacketizationPolicy policy(&host, 3);
    int code = 0;
    for (int loss : c.losses) code = policy.AdaptPacketization(0, loss, 0, c.n, c.k);
    EXPECT_EQ(c.code, code);
    EXPECT_EQ(c.rate, host.send_rate);
    ASSERT_FALSE(host.payload_bytes.empty());
    EXPECT_EQ(c.payload, host.payload_bytes.back());
  }
}

TEST_F(PolicyTest, SingleFrameModeUsesTheEngineBitrateUnderThePreset) {
  host_.Use(120, 1);
  host_.ints["che.audio.codec.bitrate"] = 48000;
  policy_.SetMultiFrameEnabled(false);
  policy_.SetPresetBitrate(50000);
  EXPECT_EQ(0x10, policy_.AdaptPacketization(0, 100, 0, 4, 3));
  EXPECT_EQ(32000, host_.send_rate);
  EXPECT_EQ(1200, host_.payload_bytes.back());
}

TEST_F(PolicyTest, MonoAacBelowMinimumSwitchesToOpusOnce) {
  tavro::me_test::ScopedTraceCapture capture;
  host_.bools["che.audio.uplink.allow_codec_change"] = true;
  host_.ints["che.audio.codec.bitrate"] = 24000;
  host_.Use(76, 2);
  EXPECT_NE(0x7A0010, policy_.AdaptPacketization(0, 0, 0, 1, 0));  // stereo stays
  host_.Use(76, 1);
  EXPECT_EQ(0x7A0010, policy_.AdaptPacketization(0, 0, 0, 1, 0));
  EXPECT_NE(0x7A0010, policy_.AdaptPacketization(0, 0, 0, 1, 0));
  capture.Flush();
  EXPECT_EQ(1u, capture.sink().Matching("Change codec to 122!").size());
}

TEST_F(PolicyTest, RedundancyLevelFollowsLossAndHoldsExternalLoss) {
  host_.Use(0, 1);
  EXPECT_EQ(-1, policy_.RedundancyLevel(0, 10));
  host_.Use(120, 1);
  EXPECT_EQ(16, policy_.RedundancyLevel(0, 0));
  policy_.SetExternalLossRate(20);
  EXPECT_EQ(0x40000000 + 33, policy_.RedundancyLevel(0, 0));
  policy_.SetExternalLossRate(5);
  host_.now_ms += 20000;  // not yet past the deadline
  EXPECT_EQ(0x40000000 + 16, policy_.RedundancyLevel(0, 0));
  host_.now_ms += 1;
  EXPECT_EQ(16, policy_.RedundancyLevel(0, 0));
  // An adaptation ends the held state at once.
  policy_.SetExternalLossRate(60);
  EXPECT_EQ(0x40000000 + 67, policy_.RedundancyLevel(0, 0));
  policy_.AdaptPacketization(0, 0, 0, 1, 0);
  EXPECT_EQ(0, policy_.policy_state());

  struct Level {
    int external;
    bool comfort;
    int level;
  };
  for (const Level& c : {Level{35, true, 33}, Level{35, false, 50}, Level{45, true, 50},
                         Level{11, false, 33}, Level{51, false, 67}}) {
    PolicyHost host;
    host.Use(85, 1);
    host.comfort = c.comfort;
    AcmPacketizationPolicy policy(&host, 3);
    policy.SetExternalLossRate(c.external);
    EXPECT_EQ(0x40000000 + c.level, policy.RedundancyLevel(0, 0)) << c.external;
  }
}

}  // namespace
}  // namespace acm2
}  // namespace TavroRTC
