// The jitter buffer instance's configuration and insert-path rules, one
// small scenario each.
#include "dejitter_impl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "decision_logic.h"
#include "delay_manager.h"
#include "media_engine/fake_apm_engine_context.h"
#include "packet_buffer.h"
#include "media_engine/recording_trace_sink.h"
#include "modules/audio_coding/codecs/g722/g722_interface.h"
#include "statistics_calculator.h"
#include "system_wrappers/interface/clock.h"

namespace TavroRTC {
namespace {

using tavro::me_test::FakeApmEngineContext;

constexpr uint8_t kL16 = 96;
constexpr uint8_t kCngWb = 98;
constexpr uint8_t kDtmf = 106;

class DejitterImplTest : public ::testing::Test {
 protected:
  void Make(int rate = 16000) {
    Dejitter::Config config;
    config.context = &context_;
    config.clock = &clock_;
    config.sample_rate_hz = rate;
    dejitter_.reset(static_cast<DejitterImpl*>(Dejitter::Create(config)));
    ASSERT_EQ(0, dejitter_->RegisterPayloadType(kDecoderPCM16Bwb, kL16));
    ASSERT_EQ(0, dejitter_->RegisterPayloadType(kDecoderCNGwb, kCngWb));
    ASSERT_EQ(0, dejitter_->RegisterPayloadType(kDecoderTelephoneEvent, kDtmf));
  }

  RTPHeader Header(uint16_t seq, uint32_t ts, uint8_t pt = kL16, uint32_t ssrc = 1) {
    RTPHeader h;
    h.payloadType = pt;
    h.sequenceNumber = seq;
    h.timestamp = ts;
    h.ssrc = ssrc;
    return h;
  }

  // One 20 ms L16 packet of a quiet ramp.
  int InsertL16(uint16_t seq, uint32_t ts, uint32_t ssrc = 1, uint8_t pt = kL16) {
    std::vector<uint8_t> payload(640);
    for (size_t i = 0; i < payload.size(); i += 2) payload[i + 1] = static_cast<uint8_t>(i);
    return dejitter_->InsertPacket(Header(seq, ts, pt, ssrc), payload.data(),
                                   static_cast<int>(payload.size()), ts, 0);
  }

  int Pull(bool* first = nullptr) {
    int16_t out[960];
    int samples = 0, channels = 0, carried = 0;
    bool first_audio = false;
    const int ret =
        dejitter_->GetAudio(960, out, &samples, &channels, nullptr, &carried, &first_audio);
    if (first) *first = first_audio;
    return ret;
  }

  FakeApmEngineContext context_;
  SimulatedClock clock_{1000000};
  std::unique_ptr<DejitterImpl> dejitter_;
};

TEST_F(DejitterImplTest, PreBufferingHoldsOutputUntilTheBufferedSpanExceedsTheMinimum) {
  context_.bools["che.audio.dejitter.pre_buffing"] = true;
  context_.bools["che.audio.dejitter.delay_tune"] = true;
  Make();
  ASSERT_TRUE(dejitter_->SetMinimumDelay(200));
  // Packets every 20 ms (320 samples); the span passes 3200 at the twelfth.
  int released_at = -1;
  for (int k = 0; k < 14; ++k) {
    ASSERT_EQ(0, InsertL16(static_cast<uint16_t>(k), 320u * k));
    uint32_t newest = 0, oldest = 0;
    dejitter_->BufferedTimestampRange(&newest, &oldest);
    const int ret = Pull();
    if (newest - oldest <= 3200) {
      EXPECT_EQ(Dejitter::kPreBuffering, ret) << k;
    } else {
      EXPECT_EQ(0, ret) << k;
      if (released_at < 0) released_at = k;
    }
    if (released_at >= 0) break;
  }
  EXPECT_EQ(11, released_at);
  // Never again, even with an empty buffer.
  for (int k = 0; k < 40; ++k) EXPECT_NE(Dejitter::kPreBuffering, Pull()) << k;
}

TEST_F(DejitterImplTest, FirstAudioFlagIsReportedOnceUntilAFlushAsksAgain) {
  Make();
  ASSERT_EQ(0, InsertL16(1, 0));
  bool first = false;
  ASSERT_EQ(0, Pull(&first));
  EXPECT_TRUE(first);
  ASSERT_EQ(0, Pull(&first));
  EXPECT_FALSE(first);
  dejitter_->FlushBuffers(false);
  ASSERT_EQ(0, InsertL16(2, 320));
  ASSERT_EQ(0, Pull(&first));
  EXPECT_FALSE(first);
  dejitter_->FlushBuffers(true);
  ASSERT_EQ(0, InsertL16(3, 640));
  ASSERT_EQ(0, Pull(&first));
  EXPECT_TRUE(first);
}

TEST_F(DejitterImplTest, RepeatedSequenceNumbersSwitchToTheDtxStreamMode) {
  Make();
  // The first packet and 32 repeats of its number.
  for (int k = 0; k < 33; ++k) {
    EXPECT_EQ(0, dejitter_->stream_mode()) << k;
    InsertL16(7, 320u * k);
  }
  EXPECT_EQ(32, dejitter_->repeat_counter());
  EXPECT_EQ(2, dejitter_->stream_mode());
  EXPECT_EQ(2, dejitter_->decision_logic()->stream_mode());
  // The next new number follows the run; the mode stays.
  InsertL16(8, 320u * 40);
  EXPECT_EQ(-32, dejitter_->repeat_counter());
  EXPECT_EQ(2, dejitter_->stream_mode());
  dejitter_->SetStreamMode(0);
  EXPECT_EQ(0, dejitter_->decision_logic()->stream_mode());
}

TEST_F(DejitterImplTest, EmptyPayloadBecomesComfortNoiseOfTheRate) {
  Make(16000);
  ASSERT_EQ(0, InsertL16(1, 0));
  const uint8_t none = 0;
  ASSERT_EQ(0, dejitter_->InsertPacket(Header(2, 320), &none, 0, 320, 0))
      << dejitter_->LastError();
  const RTPHeader* last = dejitter_->packet_buffer()->LastRtpHeader();
  ASSERT_NE(nullptr, last);
  EXPECT_EQ(kCngWb, last->payloadType);
  EXPECT_EQ(320u, last->timestamp);
  // An empty AAC payload stays AAC, one byte long.
  ASSERT_EQ(0, dejitter_->RegisterPayloadType(kDecoderAacLc, 75));
  ASSERT_EQ(0, dejitter_->InsertPacket(Header(3, 640, 75), &none, 0, 640, 0))
      << dejitter_->LastError();
  last = dejitter_->packet_buffer()->LastRtpHeader();
  ASSERT_NE(nullptr, last);
  EXPECT_EQ(75, last->payloadType);
}

TEST_F(DejitterImplTest, DuplicateFrameIsDroppedOnce) {
  Make();
  ASSERT_EQ(0, InsertL16(1, 0));
  ASSERT_EQ(0, InsertL16(2, 320));
  ASSERT_EQ(0, InsertL16(2, 320));  // same frame slot and timestamp
  int packets = 0, capacity = 0;
  dejitter_->PacketBufferStatistics(&packets, &capacity);
  EXPECT_EQ(2, packets);
}

TEST_F(DejitterImplTest, NewSsrcFlushesPacketsTelephoneEventsAndTheLowRateStream) {
  Make();
  ASSERT_EQ(0, InsertL16(1, 0));
  ASSERT_EQ(0, InsertL16(2, 320));
  // A low-rate copy (top bit of the payload type) and a telephone event.
  ASSERT_EQ(0, InsertL16(3, 640, 1, kL16 | 0x80));
  const uint8_t event[4] = {5, 10, 0x01, 0x40};
  ASSERT_EQ(0, dejitter_->InsertPacket(Header(4, 960, kDtmf), event, 4, 960, 0));
  int packets = 0, capacity = 0;
  dejitter_->PacketBufferStatistics(&packets, &capacity);
  EXPECT_EQ(2, packets);
  EXPECT_EQ(1u, dejitter_->lbr_packets());
  EXPECT_EQ(1u, dejitter_->dtmf_events());

  ASSERT_EQ(0, InsertL16(100, 90000, 2));
  dejitter_->PacketBufferStatistics(&packets, &capacity);
  EXPECT_EQ(1, packets);
  EXPECT_EQ(0u, dejitter_->lbr_packets());
  EXPECT_EQ(0u, dejitter_->dtmf_events());
}

TEST_F(DejitterImplTest, LowRatePacketBeforeTheFirstMainPacketIsDropped) {
  Make();
  ASSERT_EQ(0, InsertL16(1, 0, 1, kL16 | 0x80));
  EXPECT_EQ(0u, dejitter_->lbr_packets());
  int packets = 0, capacity = 0;
  dejitter_->PacketBufferStatistics(&packets, &capacity);
  EXPECT_EQ(0, packets);
}

TEST_F(DejitterImplTest, MinimumAndMaximumDelayLimits) {
  struct Case {
    bool delay_tune;
    int request;
    bool ok;
    int stored;  // -1: not checked
  };
  const Case cases[] = {
      {false, 50, true, 100}, {true, 50, true, 50},    {false, 300, true, 300},
      {false, 10000, false, -1}, {true, -5, false, -1}, {false, 1500, true, 1500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    context_.bools["che.audio.dejitter.delay_tune"] = c.delay_tune;
    Make();
    EXPECT_EQ(c.ok, dejitter_->SetMinimumDelay(c.request));
    if (c.stored >= 0) {
      EXPECT_EQ(c.stored, dejitter_->delay_manager()->minimum_delay_ms());
    }
  }
  Make();
  EXPECT_FALSE(dejitter_->SetMaximumDelay(10001));
  EXPECT_FALSE(dejitter_->SetMaximumDelay(-1));
  EXPECT_TRUE(dejitter_->SetMaximumDelay(3000));
}

TEST_F(DejitterImplTest, ExternalJitterIsCappedAndSmoothed) {
  Make();
  EXPECT_FALSE(dejitter_->SetExternalJitterInfo(-1, false));
  // A large first value is ignored.
  EXPECT_TRUE(dejitter_->SetExternalJitterInfo(400, false));
  EXPECT_EQ(0, dejitter_->delay_manager()->external_delay_ms());
  // 100 with refresh: smoothed halfway to 50.
  EXPECT_TRUE(dejitter_->SetExternalJitterInfo(100, true));
  EXPECT_EQ(50, dejitter_->delay_manager()->external_delay_ms());
  // 3000 is capped to 100 + 1600 = 1700, then 0.2 x 1700 + 0.8 x 50.
  EXPECT_TRUE(dejitter_->SetExternalJitterInfo(3000, true));
  EXPECT_EQ(380, dejitter_->delay_manager()->external_delay_ms());
}

TEST_F(DejitterImplTest, CurrentDelayBeyondFifteenSecondsIsRefused) {
  Make();
  int delay = 12345;
  EXPECT_EQ(0, dejitter_->CurrentDelaySamples(&delay));
  EXPECT_EQ(12345, delay);  // nothing before the first packet
  ASSERT_EQ(0, InsertL16(1, 1000));
  ASSERT_EQ(0, InsertL16(2, 1000 + 320));
  EXPECT_EQ(0, dejitter_->CurrentDelaySamples(&delay));
  EXPECT_EQ(320, delay);
  ASSERT_EQ(0, InsertL16(3, 1000 + 15 * 16000 + 320));
  EXPECT_EQ(-1, dejitter_->CurrentDelaySamples(&delay));
}

// A sender's time stamps far ahead keep the delay wrong at every 10 ms
// pull: its line comes once, then once a second with the count.
TEST_F(DejitterImplTest, AnIncorrectDelayAtEveryPullIsWrittenOnceASecond) {
  tavro::me_test::ScopedTraceCapture capture;
  Make();
  ASSERT_EQ(0, InsertL16(1, 1000));
  ASSERT_EQ(0, InsertL16(2, 1000 + 15 * 16000 + 320));
  int delay = 0;
  for (int i = 0; i < 10000; ++i) {
    ASSERT_EQ(-1, dejitter_->CurrentDelaySamples(&delay));
    clock_.AdvanceUs(50);
  }
  auto lines = [&] {
    capture.Flush();
    return capture.sink().Matching("Incorrect delayts");
  };
  EXPECT_EQ(lines().size(), 1u) << "half a second of pulls";
  clock_.AdvanceMs(500);
  EXPECT_EQ(-1, dejitter_->CurrentDelaySamples(&delay));
  const std::vector<tavro::me_test::TraceRecord> written = lines();
  ASSERT_EQ(written.size(), 2u);
  EXPECT_NE(written[1].text.find("(9999 more incorrect delays since the last line)"), std::string::npos)
      << written[1].text;
}

TEST_F(DejitterImplTest, ReceivedBitrateClassNeedsMoreThanSixSeconds) {
  Make(48000);
  EXPECT_EQ(48000, dejitter_->ReceivedBitrateClass());
  dejitter_->AddDecodedForBitrate(72000, 288000);
  dejitter_->UpdateBitrateEstimate(48000, 1);
  EXPECT_EQ(48000, dejitter_->ReceivedBitrateClass());
  dejitter_->AddDecodedForBitrate(75000 - 72000, 300000 - 288000);
  dejitter_->UpdateBitrateEstimate(48000, 1);
  EXPECT_EQ(128000, dejitter_->ReceivedBitrateClass());  // 96000 bit/s
}

TEST_F(DejitterImplTest, RegistrationErrorsMapToErrorCodes) {
  Make();
  EXPECT_EQ(-1, dejitter_->RegisterPayloadType(kDecoderPCMu, kL16));
  EXPECT_EQ(Dejitter::kDecoderExists, dejitter_->LastError());
  EXPECT_EQ(-1, dejitter_->RemovePayloadType(55));
  EXPECT_EQ(Dejitter::kDecoderNotFound, dejitter_->LastError());
  EXPECT_EQ(-1, dejitter_->RegisterExternalDecoder(nullptr, kDecoderPCMu, 0));
  EXPECT_EQ(Dejitter::kInvalidPointer, dejitter_->LastError());
  // A packet of an unregistered type is refused.
  EXPECT_EQ(-1, InsertL16(1, 0, 1, 55));
  EXPECT_EQ(Dejitter::kUnknownRtpPayloadType, dejitter_->LastError());
  EXPECT_EQ(-1, dejitter_->InsertPacket(Header(1, 0), nullptr, 10, 0, 0));
  EXPECT_EQ(Dejitter::kInvalidPointer, dejitter_->LastError());
}

TEST_F(DejitterImplTest, PacketBehindThePlayoutPointReportsLate) {
  Make();
  ASSERT_EQ(0, InsertL16(10, 3200));
  for (int k = 0; k < 4; ++k) ASSERT_EQ(0, Pull());
  EXPECT_EQ(1, InsertL16(9, 2880));
}

// A 48 kHz AAC decoder whose first frame only fills its delay line, as a
// real one does; every later payload gives 960 samples of 1000.
class DelayedAacDecoder : public AudioDecoder {
 public:
  DelayedAacDecoder() : AudioDecoder(kDecoderAacLc) {}
  int Decode(const uint8_t*, size_t, int16_t* decoded, SpeechType* type) override {
    *type = kSpeechFrame;
    if (calls_++ == 0) return 0;
    for (int i = 0; i < 960; ++i) decoded[i] = 1000;
    return 960;
  }
  int Init() override { return 0; }
  int PayloadDuration(const uint8_t*, size_t) override { return 960; }

 private:
  int calls_ = 0;
};

TEST_F(DejitterImplTest, AacLossUnderflowsTheReframingFifoIntoOneFrameOfSilence) {
  tavro::me_test::ScopedTraceCapture capture;
  Make(48000);
  DelayedAacDecoder decoder;
  ASSERT_EQ(0, dejitter_->RegisterExternalDecoder(&decoder, kDecoderAacLc, 75));
  std::vector<int16_t> out;
  const uint8_t aac[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  for (int k = 0; k < 8; ++k) {
    // Packet 5 is a loss: an empty payload.
    const int length = k == 5 ? 0 : 8;
    ASSERT_EQ(0, dejitter_->InsertPacket(Header(static_cast<uint16_t>(k), 960u * k, 75), aac,
                                         length, 960u * k, 0));
    for (int b = 0; b < 2; ++b) {
      int16_t block[960];
      int samples = 0, channels = 0, carried = 0;
      bool first = false;
      ASSERT_EQ(0, dejitter_->GetAudio(960, block, &samples, &channels, nullptr, &carried,
                                       &first));
      ASSERT_EQ(480, samples);
      out.insert(out.end(), block, block + samples);
    }
  }
  capture.Flush();
  EXPECT_EQ(1u, capture.sink().Matching("Underflow in Dejitter for AAC decoder").size());
  // After the start-up zeros (the primed frame, the sync buffer's overlap)
  // the audio holds exactly one run of zeros: the lost frame's 960.
  size_t a = 0;
  while (a < out.size() && out[a] == 0) ++a;
  ASSERT_LT(a, out.size());
  std::vector<size_t> zero_runs;
  for (size_t i = a; i < out.size();) {
    if (out[i] != 0) {
      EXPECT_EQ(1000, out[i]) << i;
      ++i;
      continue;
    }
    size_t run = 0;
    while (i < out.size() && out[i] == 0) ++run, ++i;
    zero_runs.push_back(run);
  }
  EXPECT_EQ(std::vector<size_t>{960}, zero_runs);
}

// A stream whose RTP clock runs at another rate than its decoded samples
// (G.722: 8 kHz stamps, 16 kHz audio) next to one whose clocks agree. The
// insert path judges each packet on one clock: an on-time stream is on
// time, not late, and its delay target is that of any other on-time stream.
struct ClockCase {
  const char* name;
  DejitterDecoder kind;
  uint8_t payload_type;
  int channels;
  uint32_t stamps_per_packet;  // 20 ms on the wire
};

void PrintTo(const ClockCase& c, std::ostream* os) { *os << c.name; }

class InsertPathClocks : public DejitterImplTest, public ::testing::WithParamInterface<ClockCase> {
 protected:
  ~InsertPathClocks() override {
    if (encoder_) TavroRtcG722_FreeEncoder(encoder_);
  }

  // The next 20 ms of a 440 Hz tone coded by the real G.722 encoder, once
  // per channel (any bytes are valid G.722: the stereo split takes them as
  // they are).
  std::vector<uint8_t> G722Packet(int index, int channels) {
    if (!encoder_ && (TavroRtcG722_CreateEncoder(&encoder_) != 0 ||
                      TavroRtcG722_EncoderInit(encoder_) != 0)) {
      return {};
    }
    std::vector<int16_t> pcm(320);
    for (int i = 0; i < 320; ++i)
      pcm[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * (index * 320 + i) / 16000.0));
    std::vector<uint8_t> coded(160);
    if (TavroRtcG722_Encode(encoder_, pcm.data(), 320, reinterpret_cast<int16_t*>(coded.data())) != 160)
      return {};
    std::vector<uint8_t> payload;
    for (int c = 0; c < channels; ++c) payload.insert(payload.end(), coded.begin(), coded.end());
    return payload;
  }

  TavroRtcG722EncInst* encoder_ = nullptr;
};

TEST_P(InsertPathClocks, AnOnTimeStreamIsOnTimeWhateverItsRtpClock) {
  const ClockCase& c = GetParam();
  Make(16000);  // L16 is registered there
  if (c.payload_type != kL16) {
    ASSERT_EQ(0, dejitter_->RegisterPayloadType(c.kind, c.payload_type));
  }
  int late_results = 0;
  for (int k = 0; k < 250; ++k) {  // 5 s, two 10 ms pulls a packet
    std::vector<uint8_t> payload;
    if (c.kind == kDecoderPCM16Bwb) {
      payload.assign(640, 0);
      for (int i = 0; i < 320; ++i) {
        const auto v = static_cast<uint16_t>(8000 * std::sin(2 * M_PI * 440 * (k * 320 + i) / 16000.0));
        payload[2 * i] = static_cast<uint8_t>(v >> 8);
        payload[2 * i + 1] = static_cast<uint8_t>(v & 0xFF);
      }
    } else {
      payload = G722Packet(k, c.channels);
    }
    ASSERT_FALSE(payload.empty());
    const uint32_t ts = 90000u + c.stamps_per_packet * static_cast<uint32_t>(k);
    // The receiver stamps arrivals at the codec's 16 kHz.
    const uint32_t arrival = 5000u + 320u * static_cast<uint32_t>(k);
    const int ret = dejitter_->InsertPacket(Header(static_cast<uint16_t>(500 + k), ts, c.payload_type),
                                            payload.data(), static_cast<int>(payload.size()), arrival, 0);
    ASSERT_GE(ret, 0) << "packet " << k << ", error " << dejitter_->LastError();
    if (ret == 1) ++late_results;
    ASSERT_EQ(0, Pull());
    ASSERT_EQ(0, Pull());
    clock_.AdvanceMs(20);
  }
  EXPECT_EQ(0, late_results) << "on-time packets said to be behind the playout point";
  DejitterNetworkStatistics stats;
  ASSERT_EQ(0, dejitter_->NetworkStatistics(&stats));
  EXPECT_EQ(0, stats.accepted_late_packets);
  EXPECT_EQ(100, stats.on_time_percent);
  // Packets of 20 ms, one a packet time apart (the mean inter-arrival time
  // less one packet, in ppm), and one of them is what such a stream needs.
  EXPECT_EQ(20, dejitter_->delay_manager()->packet_len_ms());
  EXPECT_LT(std::abs(stats.drift_ppm), 50000);
  EXPECT_LE(stats.target_buffer_ms, 20);
  // The receive report: one index a packet, none lost, no jitter.
  RtcpReceiveReport report;
  dejitter_->GetRtcpStatistics(&report);
  EXPECT_EQ(0u, report.cumulative_loss);
  EXPECT_EQ(0, report.loss_fraction);
  EXPECT_LT(report.jitter, 16u) << "timestamp units";
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, InsertPathClocks,
    ::testing::Values(ClockCase{"L16At16kHz", kDecoderPCM16Bwb, kL16, 1, 320},
                      ClockCase{"G722", kDecoderG722, 9, 1, 160},
                      ClockCase{"G722Stereo", kDecoderG722_2ch, 119, 2, 160}),
    [](const ::testing::TestParamInfo<ClockCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace TavroRTC
