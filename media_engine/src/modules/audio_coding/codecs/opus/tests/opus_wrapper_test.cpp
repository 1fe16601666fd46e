#include "modules/audio_coding/codecs/opus/opus_interface.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media_engine/speech_fixture.h"

namespace {

using tavro::me_test::FindDelay;
using tavro::me_test::GenerateSpeech;
using tavro::me_test::SegmentalSnr;

constexpr int kRate = 16000;
constexpr int kFrame = 320;  // 20 ms at 16 kHz
constexpr int kMaxBytes = 1500;
constexpr int kBitRate = 24000;

using Packet = std::vector<uint8_t>;

class OpusWrapperTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { speech_ = new std::vector<int16_t>(GenerateSpeech(kRate)); }
  static void TearDownTestSuite() {
    delete speech_;
    speech_ = nullptr;
  }

  void SetUp() override {
    ASSERT_GT(speech_->size(), static_cast<size_t>(kRate)) << "espeak-ng and sox are needed";
    ASSERT_EQ(TavroRtcOpus_EncoderCreate(&enc_, kRate, 1, 0), 0);
    ASSERT_EQ(TavroRtcOpus_SetComplexity(enc_, 10), 0);
    ASSERT_EQ(TavroRtcOpus_SetBitRate(enc_, kBitRate), 0);
    ASSERT_EQ(TavroRtcOpus_DecoderCreate(&dec_, kRate, 1), 0);
  }
  void TearDown() override {
    TavroRtcOpus_EncoderFree(enc_);
    TavroRtcOpus_DecoderFree(dec_);
  }

  // Wrapper result and the bytes it stands for.
  int16_t encodeFrame(const int16_t* pcm, Packet* packet) {
    packet->assign(kMaxBytes, 0);
    const int16_t n = TavroRtcOpus_Encode(enc_, pcm, kFrame, kMaxBytes, packet->data());
    packet->resize(n > 0 ? n : 0);
    return n;
  }

  std::vector<Packet> encodeSpeech() {
    std::vector<Packet> packets;
    for (size_t i = 0; i + kFrame <= speech_->size(); i += kFrame) {
      Packet p;
      EXPECT_GT(encodeFrame(speech_->data() + i, &p), 0);
      packets.push_back(p);
    }
    return packets;
  }

  static std::vector<int16_t>* speech_;
  TavroRtcOpusEncInst* enc_ = nullptr;
  TavroRtcOpusDecInst* dec_ = nullptr;
};

std::vector<int16_t>* OpusWrapperTest::speech_ = nullptr;

TEST_F(OpusWrapperTest, SpeechAtTheTargetRate) {
  const std::vector<Packet> packets = encodeSpeech();
  size_t bytes = 0;
  std::vector<int16_t> decoded;
  std::vector<int16_t> pcm(5760);
  for (const Packet& p : packets) {
    bytes += p.size();
    int16_t type = -1;
    const int16_t n = TavroRtcOpus_Decode(dec_, p.data(), static_cast<int16_t>(p.size()),
                                          pcm.data(), &type);
    ASSERT_EQ(n, kFrame);
    EXPECT_EQ(type, 0);
    decoded.insert(decoded.end(), pcm.begin(), pcm.begin() + n);
  }
  const double seconds = static_cast<double>(packets.size()) * kFrame / kRate;
  const double rate = bytes * 8.0 / seconds;
  RecordProperty("bit_rate", std::to_string(rate));
  EXPECT_NEAR(rate, kBitRate, 0.15 * kBitRate);

  const int delay = FindDelay(*speech_, decoded, 400);
  const double snr = SegmentalSnr(*speech_, decoded, delay, kFrame);
  RecordProperty("segmental_snr_db", std::to_string(snr));
  EXPECT_GE(snr, 5.0) << "delay " << delay;
}

TEST_F(OpusWrapperTest, DtxSendsTheFirstPacketOfARunAndCountsNonActiveFrames) {
  ASSERT_EQ(TavroRtcOpus_EnableDtx(enc_), 0);
  Packet p;
  // Half a second of speech first.
  for (int i = 0; i < 25; ++i) ASSERT_GT(encodeFrame(speech_->data() + kRate + i * kFrame, &p), 1);
  EXPECT_EQ(TavroRtcOpus_GetNonActivityFrames(enc_), 0);

  const std::vector<int16_t> silence(kFrame, 0);
  std::vector<int16_t> results;
  std::vector<int16_t> counts;
  for (int i = 0; i < 50; ++i) {
    results.push_back(encodeFrame(silence.data(), &p));
    counts.push_back(TavroRtcOpus_GetNonActivityFrames(enc_));
  }

  bool saw_run = false;
  bool saw_refresh = false;
  for (size_t i = 0; i < results.size(); ++i) {
    const int16_t prev = i ? results[i - 1] : 2;
    ASSERT_GE(results[i], 0) << "frame " << i;
    if (results[i] == 1) {
      EXPECT_GE(prev, 2) << "a second 1 in one run at frame " << i;
    }
    if (results[i] == 0) {
      EXPECT_LE(prev, 1) << "a 0 outside a run at frame " << i;
      // Inside a run the count rises by one a frame.
      EXPECT_EQ(counts[i], counts[i - 1] + 1) << "frame " << i;
      saw_run = true;
    }
    if (results[i] >= 2 && saw_run) saw_refresh = true;
  }
  EXPECT_TRUE(saw_run);
  EXPECT_TRUE(saw_refresh) << "no refresh packet in one second of silence";

  // Speech ends the run and the count.
  for (int i = 0; i < 10; ++i) encodeFrame(speech_->data() + kRate + i * kFrame, &p);
  EXPECT_GE(p.size(), 2u);
  EXPECT_EQ(TavroRtcOpus_GetNonActivityFrames(enc_), 0);
}

TEST_F(OpusWrapperTest, SpeechTypeFollowsOneBytePackets) {
  ASSERT_EQ(TavroRtcOpus_EnableDtx(enc_), 0);
  Packet p;
  Packet normal;
  Packet dtx;
  for (int i = 0; i < 25; ++i) encodeFrame(speech_->data() + kRate + i * kFrame, &normal);
  const std::vector<int16_t> silence(kFrame, 0);
  for (int i = 0; i < 50 && dtx.empty(); ++i) {
    if (encodeFrame(silence.data(), &p) == 1) dtx = p;
  }
  ASSERT_EQ(dtx.size(), 1u);

  std::vector<int16_t> pcm(5760);
  int16_t type = -1;
  ASSERT_EQ(TavroRtcOpus_Decode(dec_, normal.data(), static_cast<int16_t>(normal.size()),
                                pcm.data(), &type),
            kFrame);
  EXPECT_EQ(type, 0);
  ASSERT_EQ(TavroRtcOpus_Decode(dec_, dtx.data(), 1, pcm.data(), &type), kFrame);
  EXPECT_EQ(type, 2);
  type = -1;
  EXPECT_EQ(TavroRtcOpus_Decode(dec_, nullptr, 0, pcm.data(), &type), kFrame);
  EXPECT_EQ(type, 2);
  ASSERT_EQ(TavroRtcOpus_Decode(dec_, normal.data(), static_cast<int16_t>(normal.size()),
                                pcm.data(), &type),
            kFrame);
  EXPECT_EQ(type, 0);
  // Outside DTX an empty payload is concealed speech.
  type = -1;
  EXPECT_EQ(TavroRtcOpus_Decode(dec_, nullptr, 0, pcm.data(), &type), kFrame);
  EXPECT_EQ(type, 0);

  // The reset clears the DTX state.
  ASSERT_EQ(TavroRtcOpus_Decode(dec_, dtx.data(), 1, pcm.data(), &type), kFrame);
  ASSERT_EQ(TavroRtcOpus_DecoderInit(dec_), 0);
  EXPECT_EQ(TavroRtcOpus_Decode(dec_, nullptr, 0, pcm.data(), &type), kFrame);
  EXPECT_EQ(type, 0);
}

TEST_F(OpusWrapperTest, ConcealmentIsCappedAtOneHundredTwentyMilliseconds) {
  TavroRtcOpusDecInst* dec48 = nullptr;
  ASSERT_EQ(TavroRtcOpus_DecoderCreate(&dec48, 48000, 1), 0);
  EXPECT_EQ(TavroRtcOpus_DecoderChannels(dec48), 1);
  Packet p;
  encodeFrame(speech_->data() + kRate, &p);
  std::vector<int16_t> pcm(5760);
  int16_t type = 0;
  ASSERT_EQ(TavroRtcOpus_Decode(dec48, p.data(), static_cast<int16_t>(p.size()), pcm.data(), &type),
            960);
  EXPECT_EQ(TavroRtcOpus_DecodePlc(dec48, pcm.data(), 7), 5760);
  TavroRtcOpus_DecoderFree(dec48);

  // At 16 kHz two lost frames of 320.
  ASSERT_EQ(TavroRtcOpus_Decode(dec_, p.data(), static_cast<int16_t>(p.size()), pcm.data(), &type),
            kFrame);
  EXPECT_EQ(TavroRtcOpus_DecodePlc(dec_, pcm.data(), 2), 2 * kFrame);
}

TEST_F(OpusWrapperTest, InBandFecUnderLoss) {
  ASSERT_EQ(TavroRtcOpus_EnableFec(enc_), 0);
  ASSERT_EQ(TavroRtcOpus_SetPacketLossRate(enc_, 20), 0);
  const std::vector<Packet> packets = encodeSpeech();
  ASSERT_GT(packets.size(), 10u);
  EXPECT_EQ(TavroRtcOpus_PacketHasFec(packets[0].data(), static_cast<int>(packets[0].size())), 0);
  size_t with_fec = 0;
  const Packet* fec_packet = nullptr;
  for (size_t i = 1; i < packets.size(); ++i) {
    if (TavroRtcOpus_PacketHasFec(packets[i].data(), static_cast<int>(packets[i].size())) == 1) {
      ++with_fec;
      if (!fec_packet) fec_packet = &packets[i];
    }
  }
  RecordProperty("packets_with_fec", std::to_string(with_fec) + " of " + std::to_string(packets.size() - 1));
  EXPECT_GE(with_fec, (packets.size() - 1) * 8 / 10) << with_fec << " of " << packets.size() - 1;
  ASSERT_NE(fec_packet, nullptr);

  const int len = static_cast<int>(fec_packet->size());
  EXPECT_EQ(TavroRtcOpus_FecDurationEst(fec_packet->data(), len), 960);
  EXPECT_EQ(TavroRtcOpus_DurationEst(dec_, fec_packet->data(), len), 960);

  // One frame at the decoder's own rate: 20 ms at 16 kHz.
  std::vector<int16_t> pcm(5760, 0x7777);
  int16_t type = -1;
  EXPECT_EQ(TavroRtcOpus_DecodeFec(dec_, fec_packet->data(), static_cast<int16_t>(len), pcm.data(),
                                   &type),
            kFrame);
  EXPECT_EQ(type, 0);
  EXPECT_EQ(pcm[kFrame], 0x7777);  // nothing past the frame

  // No FEC: nothing decoded.
  EXPECT_EQ(TavroRtcOpus_DecodeFec(dec_, packets[0].data(), static_cast<int16_t>(packets[0].size()),
                                   pcm.data(), &type),
            0);
  EXPECT_EQ(TavroRtcOpus_FecDurationEst(packets[0].data(), static_cast<int>(packets[0].size())), 0);
}

struct FecCase {
  const char* name;
  std::vector<uint8_t> packet;
  int expected;
};

TEST(OpusPacketHasFec, ReadsTheLbrrFlagsOfTheFirstFrame) {
  const FecCase cases[] = {
      {"empty", {}, 0},
      {"celt_only_toc", {0x80 | (28 << 3), 0xFF, 0xFF}, 0},
      // SILK wideband 20 ms (config 9), mono, one frame.
      {"silk20_mono_flag", {9 << 3, 0x40, 0x00}, 1},
      {"silk20_mono_no_flag", {9 << 3, 0xBF, 0xFF}, 0},
      // SILK 40 ms (config 10) and 60 ms (config 11).
      {"silk40_mono_flag", {10 << 3, 0x20, 0x00}, 1},
      {"silk40_mono_wrong_bit", {10 << 3, 0x40, 0x00}, 0},
      {"silk60_mono_flag", {11 << 3, 0x10, 0x00}, 1},
      // Stereo (bit 2 of the TOC): the second channel's flag.
      {"silk20_stereo_second", {(9 << 3) | 0x04, 0x10, 0x00}, 1},
      {"silk40_stereo_second", {(10 << 3) | 0x04, 0x04, 0x00}, 1},
      {"silk60_stereo_second", {(11 << 3) | 0x04, 0x01, 0x00}, 1},
      // A first frame of a single byte.
      {"one_byte_frame", {9 << 3, 0x40}, 0},
      // Hybrid super-wideband 10 ms (config 12) counts as one SILK frame.
      {"hybrid10_flag", {12 << 3, 0x40, 0x00}, 1},
      // Two frames whose lengths do not fit the packet (code 2).
      {"bad_parse", {(9 << 3) | 2, 200, 0x40}, 0},
  };
  for (const FecCase& c : cases) {
    EXPECT_EQ(TavroRtcOpus_PacketHasFec(c.packet.empty() ? nullptr : c.packet.data(),
                                        static_cast<int>(c.packet.size())),
              c.expected)
        << c.name;
  }
}

TEST(OpusDurationEst, CountsAt48kHzWithinBounds) {
  const FecCase cases[] = {
      // CELT narrowband 2.5 ms (config 16), one frame.
      {"celt_2_5ms", {16 << 3, 0x00}, 120},
      // SILK 20 ms, one frame.
      {"silk_20ms", {9 << 3, 0x00, 0x00}, 960},
      // SILK 40 ms, four frames of code 3 (CBR): 160 ms.
      {"four_40ms", {(10 << 3) | 3, 0x04, 1, 2, 3, 4, 5, 6, 7, 8}, 0},
      // Code 3 with no frame count byte.
      {"no_count", {(10 << 3) | 3}, 0},
      {"empty", {}, 0},
  };
  for (const FecCase& c : cases) {
    EXPECT_EQ(TavroRtcOpus_DurationEst(nullptr, c.packet.empty() ? nullptr : c.packet.data(),
                                       static_cast<int>(c.packet.size())),
              c.expected)
        << c.name;
  }
}

TEST(OpusWrapper, RefusalsAndNullInstances) {
  TavroRtcOpusEncInst* enc = reinterpret_cast<TavroRtcOpusEncInst*>(0x1);
  EXPECT_EQ(TavroRtcOpus_EncoderCreate(&enc, 16000, 1, 2), -1);
  EXPECT_EQ(enc, nullptr);
  EXPECT_EQ(TavroRtcOpus_EncoderCreate(nullptr, 16000, 1, 0), -1);
  EXPECT_EQ(TavroRtcOpus_EncoderCreate(&enc, 12345, 1, 0), -1);  // library refuses the rate
  EXPECT_EQ(enc, nullptr);
  TavroRtcOpusDecInst* dec = nullptr;
  EXPECT_EQ(TavroRtcOpus_DecoderCreate(&dec, 16000, 3), -1);
  EXPECT_EQ(dec, nullptr);

  EXPECT_EQ(TavroRtcOpus_EncoderFree(nullptr), -1);
  EXPECT_EQ(TavroRtcOpus_DecoderFree(nullptr), -1);
  EXPECT_EQ(TavroRtcOpus_SetBitRate(nullptr, 20000), -1);
  EXPECT_EQ(TavroRtcOpus_SetComplexity(nullptr, 5), -1);
  EXPECT_EQ(TavroRtcOpus_EnableFec(nullptr), -1);
  EXPECT_EQ(TavroRtcOpus_EnableDtx(nullptr), -1);
  EXPECT_EQ(TavroRtcOpus_DisableDtx(nullptr), -1);
  EXPECT_EQ(TavroRtcOpus_SetMaxPlaybackRate(nullptr, 16000), -1);

  ASSERT_EQ(TavroRtcOpus_EncoderCreate(&enc, 48000, 1, 1), 0);
  std::vector<int16_t> pcm(2881, 0);
  uint8_t out[1500];
  EXPECT_EQ(TavroRtcOpus_Encode(enc, pcm.data(), 2881, sizeof out, out), -1);
  EXPECT_GT(TavroRtcOpus_Encode(enc, pcm.data(), 2880, sizeof out, out), 0);
  // Every bandwidth step is a valid request.
  for (int hz : {8000, 12000, 16000, 24000, 48000}) {
    EXPECT_EQ(TavroRtcOpus_SetMaxPlaybackRate(enc, hz), 0) << hz;
  }
  EXPECT_EQ(TavroRtcOpus_SetFrameLength(enc, 5004), 0);  // 20 ms
  EXPECT_EQ(TavroRtcOpus_DisableFec(enc), 0);
  EXPECT_EQ(TavroRtcOpus_DisableDtx(enc), 0);
  EXPECT_LT(TavroRtcOpus_SetBitRate(enc, -5), 0);
  TavroRtcOpus_EncoderFree(enc);
}

}  // namespace
