#include "modules/rtp_rtcp/source/rtp_sender_audio.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media_engine/recording_event_tracer.h"
#include "media_engine/recording_rtp_transport.h"
#include "modules/rtp_rtcp/source/rtp_sender.h"
#include "system_wrappers/interface/clock.h"

namespace TavroRTC {
namespace {

using tavro::me_test::RecordingEventTracer;
using tavro::me_test::RecordingRtpTransport;
using Bytes = std::vector<uint8_t>;

constexpr int8_t kSpeechType = 103;
constexpr int8_t kAudioRedType = 127;
constexpr int8_t kCnType = 13;
constexpr int8_t kEventType = 106;

class RtpSenderAudioTest : public ::testing::Test {
 protected:
  RtpSenderAudioTest()
      : clock_(1000000000), sender_(0, true, false, &clock_, &transport_, nullptr, nullptr, nullptr) {
    EXPECT_EQ(0, sender_.RegisterPayload("ISAC", kSpeechType, 16000, 1, 32000));
    EXPECT_EQ(0, sender_.RegisterPayload("CN", kCnType, 8000, 1, 0));
    EXPECT_EQ(0, sender_.RegisterPayload("telephone-event", kEventType, 8000, 1, 0));
  }
  int32_t Send(FrameType type, int8_t payload_type, uint32_t timestamp, const Bytes& data,
               const RTPFragmentationHeader* fragmentation = nullptr) {
    return sender_.SendOutgoingData(type, payload_type, timestamp, -1, data.data(),
                                    static_cast<uint32_t>(data.size()), fragmentation, nullptr,
                                    nullptr, -1, 0);
  }
  Bytes Last() const { return transport_.packets().back().bytes; }

  SimulatedClock clock_;
  RecordingRtpTransport transport_;
  RTPSender sender_;
};

TEST_F(RtpSenderAudioTest, MarkerOnFirstPacketAndOnChangesButNotOnComfortNoise) {
  struct Step {
    FrameType type;
    int8_t payload_type;
    bool marker;
  };
  const Step steps[] = {
      {kAudioFrameSpeech, kSpeechType, true},   // first packet
      {kAudioFrameSpeech, kSpeechType, false},
      {kAudioFrameCN, kCnType, false},          // switch to a CN type
      {kAudioFrameSpeech, kSpeechType, true},   // back
      {kAudioFrameCN, kSpeechType, false},      // the codec's own CN
      {kAudioFrameSpeech, kSpeechType, true},   // first speech after it
  };
  uint32_t ts = 0;
  for (const Step& s : steps) {
    ASSERT_EQ(0, Send(s.type, s.payload_type, ts += 160, Bytes(20, 1)));
    EXPECT_EQ(s.marker, (Last()[1] & 0x80) != 0) << ts;
  }
}

TEST_F(RtpSenderAudioTest, RedCarriesTheOlderBlockFirst) {
  ASSERT_EQ(0, sender_.SetRED(kAudioRedType));
  ASSERT_EQ(0, Send(kAudioFrameSpeech, kSpeechType, 0, Bytes(10, 1)));  // marker: plain
  Bytes data(100, 0xA0);
  data.insert(data.end(), 1023, 0xB1);
  RTPFragmentationHeader fragmentation;
  fragmentation.VerifyAndAllocateFragmentationHeader(2);
  fragmentation.fragmentationOffset[0] = 0;
  fragmentation.fragmentationLength[0] = 100;
  fragmentation.fragmentationPlType[0] = kSpeechType;
  fragmentation.fragmentationOffset[1] = 100;
  fragmentation.fragmentationLength[1] = 1023;
  fragmentation.fragmentationPlType[1] = kSpeechType;
  ASSERT_EQ(0, Send(kAudioFrameSpeech, kSpeechType, 960, data, &fragmentation));
  const Bytes p = Last();
  EXPECT_EQ(kAudioRedType, p[1] & 0x7F);
  ASSERT_EQ(12u + 5 + 1023 + 100, p.size());
  const uint32_t bits = (uint32_t{p[13]} << 16) | (uint32_t{p[14]} << 8) | p[15];
  EXPECT_EQ(0x80 | kSpeechType, p[12]);
  EXPECT_EQ((960u << 10) | 1023u, bits);
  EXPECT_EQ(kSpeechType, p[16]);
  EXPECT_EQ(0xB1, p[17]);
  EXPECT_EQ(0xA0, p[17 + 1023]);

  fragmentation.fragmentationLength[1] = 1024;
  data.push_back(0xB1);
  EXPECT_EQ(-1, Send(kAudioFrameSpeech, kSpeechType, 1920, data, &fragmentation));
}

TEST_F(RtpSenderAudioTest, RoomCheckCountsTheRedBlockHeader) {
  ASSERT_EQ(0, sender_.SetRED(kAudioRedType));
  ASSERT_EQ(0, sender_.SetMaxPayloadLength(112, 28));
  ASSERT_EQ(0, Send(kAudioFrameSpeech, kSpeechType, 0, Bytes(10, 1)));
  RTPFragmentationHeader one;
  one.VerifyAndAllocateFragmentationHeader(1);
  one.fragmentationLength[0] = 100;
  one.fragmentationPlType[0] = kSpeechType;
  // 12 + 100 fits, 12 + 1 + 100 does not.
  EXPECT_EQ(-1, Send(kAudioFrameSpeech, kSpeechType, 160, Bytes(100, 2), &one));
  one.fragmentationLength[0] = 99;
  EXPECT_EQ(0, Send(kAudioFrameSpeech, kSpeechType, 320, Bytes(99, 2), &one));
  EXPECT_EQ(112u, Last().size());
}

TEST_F(RtpSenderAudioTest, AudioLevelElement) {
  ASSERT_EQ(0, sender_.SetAudioLevelIndicationStatus(true, 3));
  ASSERT_EQ(0, sender_.SetAudioLevel(40));
  ASSERT_EQ(0, Send(kAudioFrameSpeech, kSpeechType, 160, Bytes(20, 1)));
  Bytes p = Last();
  EXPECT_EQ(0x90, p[0]);
  EXPECT_EQ((Bytes{0xBE, 0xDE, 0x00, 0x01, 0x30, 0xA8, 0x00, 0x00}), Bytes(p.begin() + 12, p.begin() + 20));
  ASSERT_EQ(0, Send(kAudioFrameCN, kSpeechType, 320, Bytes(20, 1)));
  EXPECT_EQ(0x28, Last()[17]);

  struct Case {
    bool enable;
    uint8_t id;
    int32_t result;
  };
  for (const Case& c : {Case{true, 0, -1}, Case{true, 15, -1}, Case{false, 0, 0}, Case{true, 14, 0}}) {
    EXPECT_EQ(c.result, sender_.SetAudioLevelIndicationStatus(c.enable, c.id)) << int(c.id);
  }
  EXPECT_EQ(-1, sender_.SetAudioLevel(128));
  EXPECT_EQ(-1, sender_.SetRED(-2));
  EXPECT_EQ(0, sender_.SetRED(-1));
  int8_t red = 0;
  EXPECT_EQ(-1, sender_.RED(&red));
}

TEST_F(RtpSenderAudioTest, TelephoneEventOf100MsAt8kHz) {
  ASSERT_EQ(0, sender_.SendTelephoneEvent(5, 100, 10));
  uint32_t ts = 8000;
  ASSERT_EQ(0, Send(kAudioFrameSpeech, kSpeechType, ts, Bytes(20, 1)));  // starts the event
  EXPECT_TRUE(transport_.packets().empty());
  for (int step = 1; step <= 5; ++step) {
    ASSERT_EQ(0, Send(kAudioFrameSpeech, kSpeechType, ts + 160u * static_cast<uint32_t>(step), Bytes(20, 1)));
  }
  const auto sent = transport_.packets();
  ASSERT_EQ(7u, sent.size());
  for (size_t i = 0; i < sent.size(); ++i) {
    const Bytes& p = sent[i].bytes;
    ASSERT_EQ(16u, p.size());
    EXPECT_EQ(kEventType, p[1] & 0x7F);
    EXPECT_EQ(i == 0, (p[1] & 0x80) != 0);
    EXPECT_EQ(8000u, (uint32_t{p[4]} << 24) | (uint32_t{p[5]} << 16) | (uint32_t{p[6]} << 8) | p[7]);
    EXPECT_EQ(5, p[12]);
    const int duration = (p[14] << 8) | p[15];
    if (i < 4) {
      EXPECT_EQ(160 * static_cast<int>(i + 1), duration);
      EXPECT_EQ(10, p[13]);
    } else {
      EXPECT_EQ(800, duration);
      EXPECT_EQ(0x80 | 10, p[13]);
    }
    if (i > 0) {
      EXPECT_EQ(static_cast<uint16_t>(sent[i - 1].sequence_number() + 1), sent[i].sequence_number());
    }
  }
  int8_t key = 0;
  EXPECT_TRUE(sender_.SendTelephoneEventActive(&key));
  clock_.AdvanceMs(100);
  EXPECT_FALSE(sender_.SendTelephoneEventActive(&key));
}

TEST_F(RtpSenderAudioTest, TelephoneEventQueueLimits) {
  RTPSender fresh(0, true, false, &clock_, &transport_, nullptr, nullptr, nullptr);
  EXPECT_EQ(-1, fresh.SendTelephoneEvent(1, 100, 0));  // no payload type yet
  for (int i = 0; i < 20; ++i) EXPECT_EQ(0, sender_.SendTelephoneEvent(1, 100, 0));
  EXPECT_EQ(-1, sender_.SendTelephoneEvent(1, 100, 0));
}

TEST_F(RtpSenderAudioTest, ComfortNoiseRegistration) {
  EXPECT_EQ(-1, sender_.RegisterPayload("CN", 14, 44100, 1, 0));
  EXPECT_EQ(0, sender_.RegisterPayload("CN", 98, 16000, 1, 0));
  ASSERT_EQ(0, Send(kAudioFrameSpeech, kSpeechType, 160, Bytes(20, 1)));
  ASSERT_EQ(0, Send(kAudioFrameCN, 98, 320, Bytes(2, 1)));
  EXPECT_EQ(0, Last()[1] & 0x80);  // a CN payload type never carries the marker
  // The event type creates no record, so frames cannot name it.
  EXPECT_EQ(0, sender_.RegisterPayload("telephone-event", 110, 8000, 1, 0));
  RtpVideoCodecTypes kind;
  EXPECT_EQ(-1, sender_.CheckPayloadType(110, &kind));
}

TEST_F(RtpSenderAudioTest, EachFrameTracesItsSendStep) {
  RecordingEventTracer tracer;
  ASSERT_EQ(0, Send(kAudioFrameSpeech, kSpeechType, 160, Bytes(20, 1)));
  ASSERT_EQ(0, Send(kAudioFrameCN, kCnType, 320, Bytes(2, 1)));
  EXPECT_EQ((std::vector<std::string>{
                "T Audio #160 step=Send type=audio_speech",
                "I RTPSender::SendPacketToNetwork size=32 sent=32",
                "T Audio #320 step=Send type=audio_cn",
                "I RTPSender::SendPacketToNetwork size=14 sent=14",
            }),
            tracer.events());
}

}  // namespace
}  // namespace TavroRTC
