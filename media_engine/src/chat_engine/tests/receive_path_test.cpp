// The engine's audio payload unpack and the network sub-interface's checks,
// over the kit's fake modules (the fake mixer records every framing report
// and every pushed frame).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "chat_engine/audio_engine/audio_engine_impl.h"
#include "chat_engine/audio_engine/received_packet_unpacker.h"
#include "media_engine/fake_engine_modules.h"
#include "media_engine/recording_che_transport.h"
#include "media_engine/recording_trace_sink.h"

namespace TavroRTC {
namespace {

using tavro::me_test::FakeEngineOutputMixer;
using tavro::me_test::ScopedFakeEngineModules;
using tavro::me_test::ScopedTraceCapture;

constexpr uint32_t kUid = 3;
constexpr uint32_t kT = 1000;

CodecInst Codec(int pt, const char* name, int freq, int pacsize) {
  CodecInst c{pt, "", freq, pacsize, 1, 32000};
  std::strncpy(c.plname, name, sizeof(c.plname) - 1);
  return c;
}

// Engine payload: flags, level, frame byte, then the frames (length-prefixed
// when there are several).
std::vector<uint8_t> Packet(uint8_t frameByte, const std::vector<int>& frameLengths) {
  std::vector<uint8_t> p = {0xff, 0x2a, frameByte};
  uint8_t fill = 1;
  for (int len : frameLengths) {
    if (frameLengths.size() > 1) p.push_back(static_cast<uint8_t>(len));
    for (int i = 0; i < len; ++i) p.push_back(fill);
    ++fill;
  }
  return p;
}

class ReceivePathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    installAudioEngineCreator();
    modules_.script.use_codecs = true;
    modules_.script.codecs = {Codec(103, "ISAC", 16000, 480), Codec(9, "G722", 16000, 320),
                              Codec(13, "CN", 8000, 240), Codec(0, "PCMU", 8000, 160)};
    engine_ = AudioEngine::Create(nullptr);
    ASSERT_NE(nullptr, engine_);
    base_ = ChEBase::GetInterface(engine_);
    network_ = ChENetwork::GetInterface(engine_);
    impl_ = dynamic_cast<AudioEngineImpl*>(engine_);
    ASSERT_TRUE(base_ && network_ && impl_);
  }
  void TearDown() override {
    if (network_) network_->Release();
    if (base_) base_->Release();
    if (engine_) AudioEngine::Delete(engine_);
    AudioEngine::SetCreator(nullptr);
  }
  void Start() {
    ASSERT_EQ(0, base_->Init(false));
    ASSERT_EQ(0, base_->StartReceive());
    ASSERT_NE(nullptr, modules_.mixer);
    mixer_ = modules_.mixer;
  }
  int Receive(const std::vector<uint8_t>& p, int payloadType) {
    // A heap copy of exactly the packet's size, so a read past the end trips ASan.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[p.size() ? p.size() : 1]);
    if (!p.empty()) std::memcpy(exact.get(), p.data(), p.size());
    return network_->ReceivedRawPacket(kUid, exact.get(), static_cast<int>(p.size()), payloadType,
                                       kT, 77);
  }

  ScopedFakeEngineModules modules_;
  AudioEngine* engine_ = nullptr;
  ChEBase* base_ = nullptr;
  ChENetwork* network_ = nullptr;
  AudioEngineImpl* impl_ = nullptr;
  FakeEngineOutputMixer* mixer_ = nullptr;
};

struct Expected {
  size_t offset;
  size_t length;
  uint32_t timestampStep;
};

struct UnpackRow {
  const char* name;
  int payloadType;
  std::vector<uint8_t> packet;
  int result;
  std::vector<Expected> frames;
  int framingSamples;  // -1: no framing report
  int framingFrames;
  int framingInterleave;
};

TEST_F(ReceivePathTest, UnpacksEveryPacketShapeOfTheTable) {
  std::vector<uint8_t> truncated = Packet(0x20, {40, 41});
  truncated.resize(4 + 40 + 1 + 10);  // ends inside the second frame
  std::vector<uint8_t> red = {0x01, 0x10, 0x80 | 103, 0xaa, 0xbb, 0xcc};
  const std::vector<UnpackRow> rows = {
      {"three frames", 103, Packet(0x30, {40, 41, 42}), 0,
       {{4, 40, 0}, {45, 41, 480}, {87, 42, 960}}, 1440, 3, 0},
      {"payload type 9 steps half", 9, Packet(0x30, {40, 41, 42}), 0,
       {{4, 40, 0}, {45, 41, 160}, {87, 42, 320}}, 960, 3, 0},
      {"interleave depth", 103, Packet(0x22, {5, 6}), 0, {{4, 5, 0}, {10, 6, 480}}, 960, 2, 2},
      {"ends inside the second frame", 103, truncated, -1, {{4, 40, 0}}, 960, 2, 0},
      {"single frame", 0, Packet(0x10, {20}), 0, {{3, 20, 0}}, 160, 1, 0},
      {"no frames", 103, Packet(0x00, {}), 1, {}, 0, 0, 0},
      {"RED carries data + 2", 127, red, 0, {{2, 4, 0}}, 480, 1, 0},
  };
  Start();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    mixer_->pushed.clear();
    mixer_->framings.clear();
    EXPECT_EQ(row.result, Receive(row.packet, row.payloadType));
    ASSERT_EQ(row.frames.size(), mixer_->pushed.size());
    for (size_t i = 0; i < row.frames.size(); ++i) {
      const auto& got = mixer_->pushed[i];
      const auto& want = row.frames[i];
      const std::vector<uint8_t> bytes(row.packet.begin() + want.offset,
                                       row.packet.begin() + want.offset + want.length);
      EXPECT_EQ(bytes, got.bytes) << "frame " << i;
      EXPECT_EQ(kT + want.timestampStep, got.timeStamp) << "frame " << i;
      EXPECT_EQ(row.payloadType, got.payloadType);
      EXPECT_EQ(row.packet[1], got.level);
      EXPECT_EQ(row.packet[0] & 3, got.flags);
      EXPECT_EQ(77, got.sequenceNumber);
      EXPECT_EQ(kUid, got.uid);
    }
    ASSERT_EQ(1u, mixer_->framings.size());
    EXPECT_EQ(row.framingSamples, mixer_->framings[0].frameSamples);
    EXPECT_EQ(row.framingFrames, mixer_->framings[0].frames);
    EXPECT_EQ(row.framingInterleave, mixer_->framings[0].interleave);
  }
}

TEST_F(ReceivePathTest, NoStrictPrefixOfAMultiFramePacketIsReadPastItsEnd) {
  Start();
  const std::vector<uint8_t> full = Packet(0x30, {40, 41, 42});
  for (size_t n = 3; n < full.size(); ++n) {
    SCOPED_TRACE(n);
    mixer_->pushed.clear();
    EXPECT_EQ(-1, Receive(std::vector<uint8_t>(full.begin(), full.begin() + n), 103));
    // Only whole frames before the damage are pushed.
    EXPECT_EQ(n < 44 ? 0u : n < 86 ? 1u : 2u, mixer_->pushed.size());
  }
}

TEST_F(ReceivePathTest, ComfortNoiseAndUnknownTypesKeepTheSpeechFrameSize) {
  Start();
  EXPECT_EQ(0, Receive(Packet(0x10, {30}), 103));
  EXPECT_EQ(0, Receive(Packet(0x10, {3}), 13));   // CN
  EXPECT_EQ(0, Receive(Packet(0x10, {3}), 55));   // not in the table
  EXPECT_EQ(0, Receive(Packet(0x10, {30}), 0));   // PCMU
  ASSERT_EQ(4u, mixer_->framings.size());
  EXPECT_EQ(480, mixer_->framings[0].frameSamples);
  EXPECT_EQ(480, mixer_->framings[1].frameSamples);
  EXPECT_EQ(480, mixer_->framings[2].frameSamples);
  EXPECT_EQ(160, mixer_->framings[3].frameSamples);
}

TEST_F(ReceivePathTest, PacketsOutsideReceivingAreIgnoredAndPushFailuresPassThrough) {
  ASSERT_EQ(0, base_->Init(false));
  mixer_ = modules_.mixer;
  const auto packet = Packet(0x20, {4, 5});
  EXPECT_EQ(0, Receive(packet, 103)) << "before StartReceive";
  EXPECT_TRUE(mixer_->pushed.empty());

  ASSERT_EQ(0, base_->StartReceive());
  mixer_->push_result = 1;
  EXPECT_EQ(1, Receive(packet, 103)) << "no push answered 0";
  modules_.script.failing.insert("PushPacket");
  mixer_->pushed.clear();
  EXPECT_EQ(-1, Receive(packet, 103));
  EXPECT_EQ(1u, mixer_->pushed.size()) << "stops at the failed frame";
  modules_.script.failing.clear();

  ASSERT_EQ(0, base_->StopReceive());
  mixer_->pushed.clear();
  EXPECT_EQ(0, Receive(packet, 103));
  EXPECT_TRUE(mixer_->pushed.empty());
}

// The receive entry's counters over a run of packets (cumulative), and the
// mixer's refusal of a packet's only frame answered as a refusal.
TEST(ReceivedPacketUnpackerTest, CountsThePacketsItRefusedAndThoseItHandedOn) {
  tavro::me_test::EngineCallLog log;
  tavro::me_test::EngineModuleScript script;
  FakeEngineOutputMixer mixer(&log, &script);
  ReceivedPacketUnpacker unpacker(1);
  std::vector<uint8_t> cut = Packet(0x20, {40, 41});
  cut.resize(50);  // ends inside the second frame
  const std::vector<uint8_t> red = {0x01, 0x10, 0x80 | 103, 0xaa, 0xbb};
  struct Row {
    const char* name;
    std::vector<uint8_t> packet;
    uint8_t payloadType;
    bool mixerRefuses;
    int result;
    uint64_t refused, inserted;  // so far
  };
  const Row rows[] = {
      {"two frames", Packet(0x20, {4, 5}), 103, false, 0, 0, 1},
      {"one frame", Packet(0x10, {9}), 103, false, 0, 0, 2},
      {"RED", red, 127, false, 0, 0, 3},
      {"no frames", Packet(0x00, {}), 103, false, 1, 0, 3},
      {"two bytes", {0x01, 0x10}, 103, false, -1, 1, 3},
      {"cut inside the second frame", cut, 103, false, -1, 2, 3},
      {"one frame the mixer refuses", Packet(0x10, {9}), 103, true, -1, 3, 3},
      {"RED the mixer refuses", red, 127, true, -1, 4, 3},
      {"two frames the mixer refuses", Packet(0x20, {4, 5}), 103, true, -1, 5, 3},
  };
  uint64_t packets = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    script.failing.clear();
    if (row.mixerRefuses) script.failing.insert("PushPacket");
    std::unique_ptr<uint8_t[]> exact(new uint8_t[row.packet.size()]);
    std::memcpy(exact.get(), row.packet.data(), row.packet.size());
    EXPECT_EQ(row.result, unpacker.Unpack(nullptr, mixer, kUid, exact.get(),
                                          static_cast<uint16_t>(row.packet.size()), row.payloadType,
                                          kT, 77));
    EXPECT_EQ(++packets, unpacker.counts().packets);
    EXPECT_EQ(row.refused, unpacker.counts().refused);
    EXPECT_EQ(row.inserted, unpacker.counts().inserted);
  }
}

TEST_F(ReceivePathTest, NetworkRefusesBadArgumentsBeforeTheEngine) {
  const std::vector<uint8_t> buffer(1400, 0x10);
  const uint8_t* data = buffer.data();
  struct Row {
    const char* name;
    std::function<int()> call;
    int result;
    int error;  // 0: not checked
  };
  ChENetwork* n = network_;
  const std::vector<Row> before = {
      {"RTP", [&] { return n->ReceivedRTPPacket(data, 100); }, -1, 8026},
      {"RTCP", [&] { return n->ReceivedRTCPPacket(data, 100); }, -1, 8026},
      {"raw", [&] { return n->ReceivedRawPacket(1, data, 100, 103, 0, 0); }, -1, 8026},
  };
  for (const auto& row : before) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.result, row.call());
    EXPECT_EQ(row.error, base_->LastError());
  }
  Start();
  const std::vector<Row> after = {
      {"RTP 11", [&] { return n->ReceivedRTPPacket(data, 11); }, -1, 8032},
      {"RTP 12", [&] { return n->ReceivedRTPPacket(data, 12); }, 0, 0},
      {"RTP 1292", [&] { return n->ReceivedRTPPacket(data, 1292); }, 0, 0},
      {"RTP 1293", [&] { return n->ReceivedRTPPacket(data, 1293); }, -1, 8032},
      {"RTP negative", [&] { return n->ReceivedRTPPacket(data, -5); }, -1, 8032},
      {"RTP null", [&] { return n->ReceivedRTPPacket(nullptr, 100); }, -1, 8005},
      {"RTCP 3", [&] { return n->ReceivedRTCPPacket(data, 3); }, -1, 8032},
      {"RTCP 4", [&] { return n->ReceivedRTCPPacket(data, 4); }, 0, 0},
      {"RTCP null", [&] { return n->ReceivedRTCPPacket(nullptr, 4); }, -1, 8005},
      {"raw 2", [&] { return n->ReceivedRawPacket(1, data, 2, 103, 0, 0); }, -1, 8032},
      {"raw 3 null", [&] { return n->ReceivedRawPacket(1, nullptr, 3, 103, 0, 0); }, -1, 8005},
  };
  for (const auto& row : after) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.result, row.call());
    if (row.error) {
      EXPECT_EQ(row.error, base_->LastError());
    }
  }
  EXPECT_EQ(1, impl_->rtcpPlayoutUpdates()) << "only the 4-byte RTCP packet reached the engine";
  EXPECT_TRUE(mixer_->pushed.empty());
}

TEST_F(ReceivePathTest, AnRtcpPacketRefreshesThePlayoutTimeStampLessTheDeviceDelay) {
  Start();
  const std::vector<uint8_t> rtcp(8, 0x80);
  struct Row {
    const char* name;
    CodecInst receive;  // payload type -1: none known
    int deviceDelay;    // negative: the device cannot tell
    bool acmFails;
    uint32_t expected;  // 0: not refreshed
    int error;
  };
  const Row rows[] = {
      {"16 kHz ISAC", Codec(103, "ISAC", 16000, 480), 50, false, 100000 - 50 * 16, 0},
      {"G722 counts 8 kHz", Codec(9, "G722", 16000, 320), 50, false, 100000 - 50 * 8, 0},
      {"opus counts 48 kHz", Codec(120, "opus", 48000, 960), 10, false, 100000 - 10 * 48, 0},
      {"no device delay", Codec(103, "ISAC", 16000, 480), -1, false, 0, 9033},
      {"no coding-module time stamp", Codec(103, "ISAC", 16000, 480), 50, true, 0, 9033},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    modules_.coding->receive_codec = row.receive;
    modules_.coding->playout_timestamp = 100000;
    modules_.device->playout_delay_ms = row.deviceDelay;
    if (row.acmFails) modules_.script.failing.insert("PlayoutTimestamp");
    impl_->SetLastError(0);
    const uint32_t before = impl_->rtcpPlayoutTimestamp();
    EXPECT_EQ(0, network_->ReceivedRTCPPacket(rtcp.data(), static_cast<int>(rtcp.size())));
    EXPECT_EQ(row.expected ? row.expected : before, impl_->rtcpPlayoutTimestamp());
    if (row.expected) {
      EXPECT_EQ(row.deviceDelay, impl_->playoutDelayMs());
    }
    EXPECT_EQ(row.error, base_->LastError());
    modules_.script.failing.clear();
  }
}

TEST_F(ReceivePathTest, DejitterPlayoutModeIsMappedBothWaysAndOnHoldIsStateOnly) {
  int mode = -1;
  bool enabled = true;
  EXPECT_EQ(-1, base_->SetDejitterPlayoutMode(1));
  EXPECT_EQ(8026, base_->LastError());
  EXPECT_EQ(-1, base_->GetOnHoldStatus(enabled, mode));
  EXPECT_EQ(8026, base_->LastError());
  Start();
  struct ModeRow {
    int asked;
    int module;
  };
  for (const ModeRow row : {ModeRow{1, 2}, ModeRow{2, 1}, ModeRow{3, 3}, ModeRow{0, 0},
                            ModeRow{7, 0}}) {
    SCOPED_TRACE(row.asked);
    ASSERT_EQ(0, base_->SetDejitterPlayoutMode(row.asked));
    EXPECT_EQ(row.module, modules_.coding->playout_mode);
    ASSERT_EQ(0, base_->GetDejitterPlayoutMode(mode));
    EXPECT_EQ(row.asked == 7 ? 0 : row.asked, mode);
  }
  modules_.script.failing.insert("SetPlayoutMode");
  EXPECT_EQ(-1, base_->SetDejitterPlayoutMode(2));
  EXPECT_EQ(10027, base_->LastError());
  modules_.script.failing.clear();

  struct HoldRow {
    bool enable;
    int mode;
    bool enabled;
    int reported;
  };
  // Applied in order: both on, play off (send only), play on again with
  // send off (play only), everything off.
  const HoldRow holds[] = {{true, 0, true, 0},
                           {false, 2, true, 1},
                           {true, 2, true, 0},
                           {false, 1, true, 2},
                           {false, 0, false, 0}};
  for (const HoldRow& row : holds) {
    SCOPED_TRACE(std::to_string(row.enable) + std::to_string(row.mode));
    ASSERT_EQ(0, base_->SetOnHoldStatus(row.enable, row.mode));
    ASSERT_EQ(0, base_->GetOnHoldStatus(enabled, mode));
    EXPECT_EQ(row.enabled, enabled);
    EXPECT_EQ(row.reported, mode);
  }
}

struct NullTransport : public RtpTransport {
  int SendPacket(int, const void*, int) override { return 0; }
  int SendRTCPPacket(int, const void*, int) override { return 0; }
};

TEST_F(ReceivePathTest, TransportsAreRegisteredOnceEach) {
  ScopedTraceCapture trace;
  NullTransport rtp;
  tavro::me_test::RecordingCheTransport che;
  EXPECT_EQ(0, network_->SetExternalTransport(&rtp));
  EXPECT_EQ(-1, network_->SetExternalTransport(&rtp));
  EXPECT_EQ(8088, base_->LastError());
  EXPECT_EQ(0, network_->DeRegisterExternalTransport());
  EXPECT_EQ(0, network_->SetExternalTransport(&rtp)) << "free again after deregistering";

  EXPECT_EQ(0, network_->RegisterChETransport(&che));
  EXPECT_EQ(-1, network_->RegisterChETransport(&che));
  EXPECT_EQ(8088, base_->LastError());
  EXPECT_EQ(0, network_->DeRegisterChETransport());
  EXPECT_EQ(0, network_->DeRegisterChETransport()) << "a second deregistration only warns";
  bool warned = false;
  for (const auto& r : trace.Flush())
    warned |= r.text.find("DeRegisterChETransport() external transport already disabled") !=
              std::string::npos;
  EXPECT_TRUE(warned);
}

}  // namespace
}  // namespace TavroRTC

namespace TavroRTC {
namespace {

TEST_F(ReceivePathTest, ReceiveSettingsGoToTheMixerWithTheirErrors) {
  struct Row {
    const char* mixerName;  // the fake's operation name
    std::function<int(ChEBase*)> call;
    const char* expectedCall;
    int failureError;  // last error when the mixer refuses (0: just -1)
  };
  const std::vector<Row> rows = {
      {"SetMaximumPlayoutDelay", [](ChEBase* b) { return b->SetDejitterMaximumPlayoutDelay(3, 700); },
       "mixer:SetMaximumPlayoutDelay(3,700)", 10027},
      {"SetMinimumPlayoutDelay", [](ChEBase* b) { return b->SetDejitterMinimumPlayoutDelay(0, 300); },
       "mixer:SetMinimumPlayoutDelay(0,300)", 10027},
      {"SetAudioRouting", [](ChEBase* b) { return b->SetAudioRouting(2); },
       "mixer:SetAudioRouting(2)", 10027},
      {"SetDtxMode", [](ChEBase* b) { return b->SetDtxMode(1); }, "mixer:SetDtxMode(1)", 10027},
      {"SetExternalJitterInfo(on)", [](ChEBase* b) { return b->SetExternalJitterInfo(7, 40, true); },
       "mixer:SetExternalJitterInfo(on)(7,40)", 0},
      // A flush hands out what the user's buffer holds (a user unknown to the mixer: -1).
      {"DrainUser", [](ChEBase* b) { return b->FlushUserJitterBuffer(7); }, "mixer:DrainUser(7)", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.mixerName);
    EXPECT_EQ(-1, row.call(base_)) << "not initialised";
    EXPECT_EQ(8026, base_->LastError());
  }
  Start();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.mixerName);
    const int before = modules_.log().Count(row.expectedCall);
    EXPECT_EQ(0, row.call(base_));
    EXPECT_EQ(before + 1, modules_.log().Count(row.expectedCall));
    modules_.script.failing.insert(row.mixerName);
    EXPECT_EQ(-1, row.call(base_));
    if (row.failureError) {
      EXPECT_EQ(row.failureError, base_->LastError());
    }
    modules_.script.failing.clear();
  }
}

TEST_F(ReceivePathTest, ReceiverNoticesGoToTheMixer) {
  // Before the mixer exists they are dropped.
  base_->SetUserReceiverOption(7, true);
  base_->NotifyUserReceiver(7);
  base_->NotifyAllUserReceivers();
  Start();
  const std::pair<std::function<void()>, const char*> rows[] = {
      {[&] { base_->SetUserReceiverOption(7, true); }, "mixer:SetUserReceiverOption(7,1)"},
      {[&] { base_->SetUserReceiverOption(3, false); }, "mixer:SetUserReceiverOption(3,0)"},
      {[&] { base_->NotifyUserReceiver(7); }, "mixer:NotifyUserReceiver(7)"},
      {[&] { base_->NotifyAllUserReceivers(); }, "mixer:NotifyAllUserReceivers(0)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.second);
    const int before = modules_.log().Count(row.second);
    row.first();
    EXPECT_EQ(before + 1, modules_.log().Count(row.second));
  }
}

}  // namespace
}  // namespace TavroRTC
