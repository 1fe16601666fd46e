// The engine as the product assembles it (its call-service creators and the
// ZEZI client's environment), joining a channel of the loopback ZEZI and
// VUR stand-ins; a scripted member is there before the join.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "IMediaEngine.h"
#include "IRtcEngineEx.h"
#include "ITavroService.h"
#include "media_engine/coded_audio_payloads.h"
#include "media_engine/coded_rtp_packets.h"
#include "media_engine/coded_streams.h"
#include "media_engine/recording_audio_frame_observer.h"
#include "media_engine/recording_video_observers.h"
#include "rtc_sdk/src/call/call_context.h"
#include "rtc_sdk/src/call/call_signal_collection.h"
#include "rtc_sdk/src/chat_engine/media_engine_facade.h"
#include "rtc_sdk/src/main/engine_assembly.h"
#include "rtc_sdk/src/main/rtc_context.h"
#include "rtc_sdk/src/main/rtc_engine.h"
#include "rtc_sdk/src/main/tests/support/member_audio.h"
#include "rtc_sdk/src/main/tests/support/recording_engine_handler.h"
#include "rtc_sdk/src/plugin_manager/program_symbols.h"
#include "rtc_sdk_private/src/call_engine/protocol/media_packets.h"
#include "rtc_sdk_private/src/call_engine/protocol/session_packets.h"
#include "rtc_sdk_private/src/call_engine/protocol/stream_packets.h"
#include "tests/support/network/ap_standin.h"
#include "tests/support/network/proxy_standin.h"
#include "tests/support/network/report_standin.h"
#include "tests/support/network/scripted_vur_client.h"
#include "tests/support/network/vur_standin.h"
#include "tests/support/network/zezi_standin.h"

namespace tavro {
namespace rtc {
namespace {

using test_support::ScriptedVurClient;
using test_support::VurStandIn;
using test_support::ZeziStandIn;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kUid = 4242;

using Handler = test_support::RecordingEngineHandler;

class AssembledEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/engine_assembly_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ASSERT_TRUE(zezi_.ok() && vur_.ok());
    zezi_.setVurPort(vur_.port());
    engine_ = dynamic_cast<IRtcEngineEx*>(createTavroRtcEngine());
    ASSERT_NE(engine_, nullptr);
    RtcEngineContextEx r{};
    r.eventHandler = &handler_;
    r.isExHandler = true;
    r.appId = "0123456789abcdef0123456789abcdef";
    r.configDir = dir_.c_str();
    r.dataDir = dir_.c_str();
    ASSERT_EQ(engine_->initializeEx(r), 0);
    // No gateway pings from a test: only the loopback ZEZI stand-in is pinged.
    const std::string servers = "{\"rtc.zezi_list\":[\"127.0.0.1\"],\"rtc.zezi_port\":" +
                                std::to_string(zezi_.port()) + ",\"rtc.ping_gateway\":false}";
    ASSERT_EQ(engine_->setParameters(servers.c_str()), 0);
  }
  void TearDown() override {
    if (engine_) engine_->release(true);
    const std::string cmd = "rm -rf '" + dir_ + "'";
    if (system(cmd.c_str()) != 0) {
    }
  }

  void pushedToneReachesTheMember(CHANNEL_PROFILE_TYPE profile, int encryptionMode = 0);

  std::string dir_;
  ZeziStandIn zezi_;
  VurStandIn vur_;
  Handler handler_;
  IRtcEngineEx* engine_ = nullptr;
};

TEST_F(AssembledEngine, JoinsWithinTwoSecondsAndLeavesWithTheQuitAndTheCallsEnd) {
  // A member already in the channel, announced by a state broadcast.
  ScriptedVurClient member(vur_.address(), ZeziStandIn::cidFor("room"), 101);
  ASSERT_TRUE(member.login({}));
  // As the recorder joins: a server has no sound card, and the dummy device
  // refuses playout and recording (errors 1008 and 1011).
  ASSERT_EQ(engine_->setParameters("{\"che.audio.external_device\":true}"), 0);

  const auto start = Clock::now();
  ASSERT_EQ(engine_->joinChannel(nullptr, "room", nullptr, kUid), 0);
  const int elapsed = handler_.waitFor("join room " + std::to_string(kUid), 2000);
  const auto joinedAfter = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  ASSERT_GE(elapsed, 0) << handler_.dump();
  EXPECT_LT(elapsed, 2000);
  EXPECT_LT(joinedAfter, 2000);
  // Asked once over UDP and once over the TCP link, with the uid.
  EXPECT_EQ(zezi_.count(42), 2u);
  for (const auto& r : zezi_.requests()) {
    if (r.uri == 42) {
      EXPECT_EQ(r.create.uid, kUid);
    }
  }
  EXPECT_GE(handler_.waitFor("user 101", 3000), 0) << handler_.dump();

  EXPECT_EQ(engine_->leaveChannel(), 0);
  EXPECT_GE(handler_.waitFor("leave", 3000), 0) << handler_.dump();
  EXPECT_TRUE(VurStandIn::waitUntil(
      [&] {
        int quits = 0;
        for (const auto& d : vur_.record())
          if (d.direction == VurStandIn::kToServer && d.uid == kUid && d.uri == 3) ++quits;
        return quits == 2;
      },
      2000));
  EXPECT_EQ(handler_.dump().find("error "), std::string::npos) << handler_.dump();
}

// A peer's stream request that the media server relays reaches the media
// engine, which tells the call the requested type; one for another user
// is not ours.
TEST_F(AssembledEngine, APeersStreamRequestFromTheMediaServerReachesTheMediaEngine) {
  constexpr uint32_t kMember = 101;
  struct Heard : sigslot::has_slots<> {
    std::mutex lock;
    std::vector<int> types;
  } heard;
  ASSERT_EQ(engine_->setParameters("{\"che.audio.external_device\":true}"), 0);
  ASSERT_EQ(engine_->enableVideo(), 0);
  const uint32_t cid = ZeziStandIn::cidFor("room");
  ScriptedVurClient member(vur_.address(), cid, kMember);
  ASSERT_TRUE(member.login({}));
  ASSERT_EQ(engine_->joinChannel(nullptr, "room", nullptr, kUid), 0);
  ASSERT_GE(handler_.waitFor("join room " + std::to_string(kUid), 3000), 0) << handler_.dump();
  RtcEngine* engine = dynamic_cast<RtcEngine*>(engine_);
  ASSERT_NE(engine, nullptr);
  CallContext* call = engine->getRtcContext()->getCallContext();
  ASSERT_NE(call, nullptr);
  call->signals().videoStreamTypeRequested.connect(&heard, [&heard](int type) {
    std::lock_guard<std::mutex> guard(heard.lock);
    heard.types.push_back(type);
  });
  auto request = [&](uint32_t toUid, uint32_t type) {
    protocol::PVideoSwitchStreamReq req;
    req.value1 = cid;
    req.fromUid = kMember;
    req.toUid = toUid;
    req.streamType = type;
    return vur_.push(kUid, req);
  };
  ASSERT_TRUE(request(kUid + 1, 1));
  ASSERT_TRUE(request(kUid, 2));
  auto types = [&] {
    std::lock_guard<std::mutex> guard(heard.lock);
    return heard.types;
  };
  EXPECT_TRUE(VurStandIn::waitUntil([&] { return !types().empty(); }, 2000));
  EXPECT_EQ(types(), std::vector<int>{2});
  EXPECT_EQ(engine_->leaveChannel(), 0);
  EXPECT_GE(handler_.waitFor("leave", 3000), 0) << handler_.dump();
}

// The application's own media-server setting ("rtc.vur_list" with
// "rtc.vur_port", as the recorder's "vur" setting gives it) replaces the
// servers the channel allocator hands out.
TEST_F(AssembledEngine, TheConfiguredMediaServerReplacesTheAllocatorsOnes) {
  VurStandIn other;
  ASSERT_TRUE(other.ok());
  zezi_.setVurPort(other.port());
  const std::string configured = "{\"rtc.vur_list\":[\"127.0.0.1\"],\"rtc.vur_port\":" + std::to_string(vur_.port()) + "}";
  ASSERT_EQ(engine_->setParameters(configured.c_str()), 0);
  ASSERT_EQ(engine_->joinChannel(nullptr, "room", nullptr, kUid), 0);
  ASSERT_GE(handler_.waitFor("join room " + std::to_string(kUid), 3000), 0) << handler_.dump();
  auto logins = [&](const VurStandIn& server) {
    int n = 0;
    for (const auto& d : server.record())
      if (d.direction == VurStandIn::kToServer && d.uri == 71) ++n;
    return n;
  };
  EXPECT_GE(logins(vur_), 1);
  EXPECT_EQ(logins(other), 0);
}

// Two members' media in the engine's formats (Opus frames behind the packet
// assembler; VP8 and H.264 cut into RTP), relayed by the VUR stand-in, reach
// the frame observers through the real call's media engine as decoded PCM and
// pictures.
TEST_F(AssembledEngine, MembersAudioAndVideoComeOutOfTheRealMediaEngine) {
  struct Member {
    uint32_t uid;
    me_test::StreamCodec codec;
    uint8_t payloadType;
    uint8_t wireCodec;  // as the media server's packets name it: 1 VP8, 2 H.264
    int toneHz;
  };
  const Member members[] = {{101, me_test::StreamCodec::kVp8, 100, 1, 440},
                            {102, me_test::StreamCodec::kH264, 107, 2, 660}};
  constexpr size_t kFrames = 25;
  me_test::RecordingAudioFrameObserver audio;
  me_test::RecordingVideoFrameObserver video;
  // The recorder's settings: the engine's own audio clock, set before the
  // call has a media engine, and a live audience (standard RTP video).
  ASSERT_EQ(engine_->setParameters("{\"che.audio.external_device\":true}"), 0);
  ASSERT_EQ(engine_->setChannelProfile(CHANNEL_PROFILE_LIVE_BROADCASTING), 0);
  ASSERT_EQ(engine_->setClientRole(CLIENT_ROLE_AUDIENCE), 0);
  ASSERT_EQ(engine_->enableVideo(), 0);
  const uint32_t cid = ZeziStandIn::cidFor("room");
  std::vector<std::unique_ptr<ScriptedVurClient>> clients;
  std::vector<std::vector<me_test::RtpVideoPacket>> packets;
  std::vector<std::unique_ptr<me_test::TonePayloads>> tones;
  for (const Member& m : members) {
    clients.emplace_back(new ScriptedVurClient(vur_.address(), cid, m.uid));
    ASSERT_TRUE(clients.back()->login({}));
    me_test::StreamOptions options;
    options.codec = m.codec;
    options.frames = static_cast<int>(kFrames);
    options.profile = m.codec == me_test::StreamCodec::kH264 ? "baseline" : "";
    const auto coded = me_test::EncodeStream(options);
    ASSERT_EQ(coded.size(), kFrames);
    me_test::RtpVideoOptions rtp;
    rtp.codec = m.codec;
    rtp.payloadType = m.payloadType;
    rtp.ssrc = m.uid;
    rtp.maxPayload = 900;
    packets.push_back(me_test::PacketizeStream(coded, rtp));
    tones.emplace_back(new me_test::TonePayloads(m.toneHz, 0.25));
    ASSERT_TRUE(tones.back()->ok());
  }
  ASSERT_EQ(engine_->joinChannel(nullptr, "room", nullptr, kUid), 0);
  ASSERT_GE(handler_.waitFor("join room " + std::to_string(kUid), 3000), 0) << handler_.dump();
  for (const Member& m : members)
    ASSERT_GE(handler_.waitFor("user " + std::to_string(m.uid), 3000), 0) << handler_.dump();
  ASSERT_EQ(RegisterAudioFrameObserver(&audio), 0);
  ASSERT_EQ(RegisterVideoFrameObserver(&video), 0);

  // 2 s of audio at its pace, the video frames spread over the first second.
  const auto start = Clock::now();
  std::vector<size_t> sentVideo(clients.size(), 0);
  for (int i = 0; i < 50; ++i) {
    for (size_t n = 0; n < clients.size(); ++n) {
      const Member& m = members[n];
      EXPECT_TRUE(clients[n]->send(test_support::memberAudio(cid, m.uid, static_cast<uint16_t>(i), 0, *tones[n])));
      for (int k = 0; k < 4 && sentVideo[n] < packets[n].size(); ++k, ++sentVideo[n]) {
        const me_test::RtpVideoPacket& p = packets[n][sentVideo[n]];
        protocol::PVideoData4 v;
        v.cid = cid;
        v.uid = m.uid;
        v.seq = static_cast<uint16_t>(sentVideo[n] + 1);
        v.frameId = static_cast<uint32_t>(p.frame);
        v.packetCount = static_cast<uint16_t>(p.count);
        v.packetIndex = static_cast<uint16_t>(p.index);
        v.streamInfo = static_cast<uint8_t>((p.key ? 0 : 1) << 4);
        v.videoInfo1 = m.wireCodec;
        v.videoInfo3 = 10;
        v.payload.assign(p.bytes.begin(), p.bytes.end());
        EXPECT_TRUE(clients[n]->send(v));
      }
    }
    std::this_thread::sleep_until(start + std::chrono::milliseconds(me_test::TonePayloads::kPacketMs * (i + 1)));
  }
  for (size_t n = 0; n < clients.size(); ++n) ASSERT_EQ(sentVideo[n], packets[n].size());
  auto numbersOf = [&video](uint32_t uid) {
    std::vector<int> numbers;
    for (const auto& p : video.Pictures())
      if (p.uid == uid)
        numbers.push_back(me_test::ReadFrameNumber(p.y.data(), p.record.width, p.record.width, p.record.height));
    return numbers;
  };
  for (int i = 0; i < 400; ++i) {
    bool all = true;
    for (const Member& m : members) all = all && numbersOf(m.uid).size() + 1 >= kFrames;
    if (all) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  RegisterAudioFrameObserver(nullptr);
  RegisterVideoFrameObserver(nullptr);
  EXPECT_EQ(engine_->leaveChannel(), 0);
  EXPECT_GE(handler_.waitFor("leave", 3000), 0) << handler_.dump();

  for (const Member& m : members) {
    SCOPED_TRACE(m.uid);
    const std::vector<int> numbers = numbersOf(m.uid);
    EXPECT_GE(numbers.size() + 1, kFrames);
    for (size_t i = 0; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], static_cast<int>(i));
    std::vector<int16_t> mono;
    int rate = 0;
    for (const auto& c : audio.Calls("before")) {
      if (c.uid != m.uid) continue;
      rate = c.sampleRate;
      for (size_t i = 0; i < c.data.size(); i += static_cast<size_t>(c.channels)) mono.push_back(c.data[i]);
    }
    ASSERT_GT(rate, 0) << "no decoded audio of the member";
    // Half a second of the tone once it has settled; silence follows its end.
    size_t first = 0;
    while (first < mono.size() && std::abs(mono[first]) < 1000) ++first;
    ASSERT_GE(mono.size(), first + static_cast<size_t>(rate)) << "the tone is shorter than a second";
    const auto begin = mono.begin() + static_cast<std::ptrdiff_t>(first + rate / 4);
    const std::vector<int16_t> steady(begin, begin + rate / 2);
    EXPECT_NEAR(me_test::TonePeakHz(steady, rate, m.toneHz), m.toneHz, m.toneHz * 0.02);
    EXPECT_NEAR(me_test::ToneLevelDb(steady, rate, m.toneHz), -12, 3);
  }
}

// The engine as a broadcaster with the external device and pushed audio: its
// Opus packets reach the VUR stand-in under its uid. A member sends the
// payloads it is relayed back as its own, and the engine's receive road
// decodes them to the pushed tone.
// Pushes 3 s of a tone in a call joined with `profile` (and, in live
// broadcasting, as a broadcaster); the tone must reach the member. With an
// encryption mode every frame leaves encrypted, and the member's frames
// (the same bytes) are decrypted on their way in.
void AssembledEngine::pushedToneReachesTheMember(CHANNEL_PROFILE_TYPE profile, int encryptionMode) {
  constexpr uint32_t kMember = 101;
  constexpr int kRate = 16000;
  constexpr double kHz = 440;
  me_test::RecordingAudioFrameObserver audio;
  ASSERT_EQ(engine_->setParameters("{\"che.audio.external_device\":true}"), 0);
  ASSERT_EQ(engine_->setChannelProfile(profile), 0);
  if (profile == CHANNEL_PROFILE_LIVE_BROADCASTING) {
    ASSERT_EQ(engine_->setClientRole(CLIENT_ROLE_BROADCASTER), 0);
  }
  ASSERT_EQ(engine_->setExternalAudioSource(true, kRate, 1), 0);
  if (encryptionMode != 0) {
    // The ciphers of this program's own crypto library, as the service has them.
    setTavroSdkExternalSymbolLoader(&get_symbol_address);
    EncryptionConfig config{encryptionMode, "assembly-secret"};
    ASSERT_EQ(engine_->enableEncryption(true, config), 0);
  }
  const uint32_t cid = ZeziStandIn::cidFor("room");
  ScriptedVurClient member(vur_.address(), cid, kMember);
  ASSERT_TRUE(member.login({}));
  ASSERT_EQ(engine_->joinChannel(nullptr, "room", nullptr, kUid), 0);
  ASSERT_GE(handler_.waitFor("join room " + std::to_string(kUid), 3000), 0) << handler_.dump();
  ASSERT_GE(handler_.waitFor("user " + std::to_string(kMember), 3000), 0) << handler_.dump();
  // Opus, 16 kHz (the engine's own default is another codec).
  ASSERT_EQ(engine_->setParameters("{\"che.audio.codec.name\":\"OPUS\"}"), 0);
  ASSERT_EQ(RegisterAudioFrameObserver(&audio), 0);

  // 3 s of the tone at -12 dBFS in 10 ms blocks, at their pace.
  const auto start = Clock::now();
  long n = 0;
  uint16_t seq = 0;
  int pushed = 0;
  int opus = 0, other = 0, clear = 0;
  // The encrypted layout: 10 header bytes (the frame's seq at 4, the clear
  // length at 6, both big-endian), then whole cipher blocks.
  auto encrypted = [](const protocol::AudioFrame& f) {
    const std::string& p = f.payload;
    if (p.size() <= 10 || (p.size() - 10) % 16 != 0) return false;
    const auto byte = [&p](size_t i) { return static_cast<unsigned>(static_cast<uint8_t>(p[i])); };
    const unsigned seq = byte(4) << 8 | byte(5), length = byte(6) << 8 | byte(7);
    return seq == f.seq && length > 0 && length <= p.size() - 10;
  };
  for (int block = 0; block < 300; ++block) {
    std::vector<int16_t> pcm(kRate / 100);
    for (int16_t& v : pcm)
      v = static_cast<int16_t>(std::lround(0.25 * 32767 * std::sin(2 * 3.14159265358979323846 * kHz * n++ / kRate)));
    media::IAudioFrameObserver::AudioFrame frame{};
    frame.samples = kRate / 100;
    frame.bytesPerSample = 2;
    frame.channels = 1;
    frame.samplesPerSec = kRate;
    frame.buffer = pcm.data();
    if (PushAudioFrame(&frame) == 0) ++pushed;
    for (const std::string& bytes : member.takeAll()) {
      protocol::PAudioData_v3 a;
      if (!commons::unpack_whole(bytes.data(), bytes.size(), a) || a.uid != kUid) continue;
      a.uid = kMember;
      for (const auto& f : a.frames) {
        (f.codec == me_test::TonePayloads::kPayloadType ? opus : other)++;
        if (encryptionMode != 0 && !encrypted(f)) ++clear;
      }
      a.seq = seq++;
      EXPECT_TRUE(member.send(a));
    }
    std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * (block + 1)));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  RegisterAudioFrameObserver(nullptr);
  EXPECT_EQ(pushed, 300);
  EXPECT_EQ(clear, 0) << "frames sent in clear";
  setTavroSdkExternalSymbolLoader(nullptr);

  size_t sent = 0;
  for (const auto& d : vur_.record())
    if (d.direction == VurStandIn::kToServer && d.uid == kUid && d.uri == protocol::PAudioData_v3::kUri) ++sent;
  // 20 ms Opus frames over 3 s, the start aside.
  EXPECT_GE(sent, 100u);
  EXPECT_GE(seq, 100);
  EXPECT_GE(opus, 100);
  EXPECT_EQ(other, 0);

  std::vector<int16_t> mono;
  int rate = 0;
  for (const auto& c : audio.Calls("before")) {
    if (c.uid != kMember) continue;
    rate = c.sampleRate;
    for (size_t i = 0; i < c.data.size(); i += static_cast<size_t>(c.channels)) mono.push_back(c.data[i]);
  }
  ASSERT_GT(rate, 0) << "no decoded audio of the relayed packets";
  size_t first = 0;
  while (first < mono.size() && std::abs(mono[first]) < 1000) ++first;
  ASSERT_GE(mono.size(), first + static_cast<size_t>(rate)) << "the tone is shorter than a second";
  const auto begin = mono.begin() + static_cast<std::ptrdiff_t>(first + rate / 4);
  const std::vector<int16_t> steady(begin, begin + rate / 2);
  EXPECT_NEAR(me_test::TonePeakHz(steady, rate, kHz), kHz, kHz * 0.02);
  EXPECT_NEAR(me_test::ToneLevelDb(steady, rate, kHz), -12, 3);
  EXPECT_EQ(engine_->leaveChannel(), 0);
}

TEST_F(AssembledEngine, PushedAudioGoesOutAsOpusPacketsThatDecodeToTheTone) {
  pushedToneReachesTheMember(CHANNEL_PROFILE_LIVE_BROADCASTING);
}

// The profile the user set reaches the servers at login; the channel's
// capability set they answer with makes the call a communication call.
TEST_F(AssembledEngine, ACommunicationProfileUserSendsItsPushedAudio) {
  pushedToneReachesTheMember(CHANNEL_PROFILE_COMMUNICATION);
}

// With channel encryption the call's packet encryption is in both roads:
// SM4 of the call itself and an AES mode of the crypto plug-in.
TEST_F(AssembledEngine, EncryptedAudioLeavesEncryptedAndIsDecryptedOnArrivalSm4) {
  pushedToneReachesTheMember(CHANNEL_PROFILE_LIVE_BROADCASTING, 4);
}
TEST_F(AssembledEngine, EncryptedAudioLeavesEncryptedAndIsDecryptedOnArrivalAesXts) {
  pushedToneReachesTheMember(CHANNEL_PROFILE_LIVE_BROADCASTING, 1);
}

// A member's audio and video with a packet missing from each: the live
// audience asks the media server for both (audio by the frame's sequence,
// video by its stream's), and asks nothing for what arrived.
TEST_F(AssembledEngine, AMembersLostAudioAndVideoPacketsAreAskedFor) {
  constexpr uint32_t kMember = 101;
  constexpr uint16_t kLostAudio = 12, kLostVideo = 7;
  ASSERT_EQ(engine_->setChannelProfile(CHANNEL_PROFILE_LIVE_BROADCASTING), 0);
  ASSERT_EQ(engine_->setClientRole(CLIENT_ROLE_AUDIENCE), 0);
  ASSERT_EQ(engine_->enableVideo(), 0);
  const uint32_t cid = ZeziStandIn::cidFor("room");
  ScriptedVurClient member(vur_.address(), cid, kMember);
  ASSERT_TRUE(member.login({}));
  me_test::StreamOptions options;
  options.codec = me_test::StreamCodec::kVp8;
  options.frames = 10;
  const auto coded = me_test::EncodeStream(options);
  me_test::RtpVideoOptions rtp;
  rtp.codec = me_test::StreamCodec::kVp8;
  rtp.payloadType = 100;
  rtp.ssrc = kMember;
  rtp.maxPayload = 900;
  const std::vector<me_test::RtpVideoPacket> packets = me_test::PacketizeStream(coded, rtp);
  ASSERT_GT(packets.size(), static_cast<size_t>(kLostVideo));
  me_test::TonePayloads tone(440, 0.25);
  ASSERT_TRUE(tone.ok());
  ASSERT_EQ(engine_->joinChannel(nullptr, "room", nullptr, kUid), 0);
  ASSERT_GE(handler_.waitFor("join room " + std::to_string(kUid), 3000), 0) << handler_.dump();
  ASSERT_GE(handler_.waitFor("user " + std::to_string(kMember), 3000), 0) << handler_.dump();

  const auto start = Clock::now();
  for (int i = 0; i < 25; ++i) {
    const protocol::PAudioData_v2 a = test_support::memberAudio(cid, kMember, static_cast<uint16_t>(i), 0, tone);
    if (a.seq != kLostAudio) {
      EXPECT_TRUE(member.send(a));
    }
    const size_t n = static_cast<size_t>(i);
    if (n < packets.size() && n + 1 != kLostVideo) {
      const me_test::RtpVideoPacket& p = packets[n];
      protocol::PVideoData4 v;
      v.cid = cid;
      v.uid = kMember;
      v.seq = static_cast<uint16_t>(n + 1);
      v.frameId = static_cast<uint32_t>(p.frame);
      v.packetCount = static_cast<uint16_t>(p.count);
      v.packetIndex = static_cast<uint16_t>(p.index);
      v.streamInfo = static_cast<uint8_t>((p.key ? 0 : 1) << 4);
      v.videoInfo1 = 1;
      v.videoInfo3 = 10;
      v.payload.assign(p.bytes.begin(), p.bytes.end());
      EXPECT_TRUE(member.send(v));
    }
    std::this_thread::sleep_until(start + std::chrono::milliseconds(me_test::TonePayloads::kPacketMs * (i + 1)));
  }
  std::set<uint16_t> askedAudio, askedVideo;
  auto collect = [&] {
    askedAudio.clear();
    askedVideo.clear();
    for (const VurStandIn::Datagram& d : vur_.record()) {
      if (d.direction != VurStandIn::kToServer || d.uid != kUid) continue;
      if (d.uri == protocol::PAudioRexferReq_v3::kUri) {
        protocol::PAudioRexferReq_v3 r;
        if (commons::unpack_whole(d.bytes.data(), d.bytes.size(), r) && r.toUid == kMember)
          askedAudio.insert(r.seqs.begin(), r.seqs.end());
      } else if (d.uri == protocol::PVideoRexferReq4::kUri) {
        protocol::PVideoRexferReq4 r;
        if (commons::unpack_whole(d.bytes.data(), d.bytes.size(), r) && r.toUid == kMember)
          askedVideo.insert(r.seqs.begin(), r.seqs.end());
      }
    }
    return askedAudio.count(kLostAudio) && askedVideo.count(kLostVideo);
  };
  EXPECT_TRUE(VurStandIn::waitUntil(collect, 2000));
  EXPECT_EQ(engine_->leaveChannel(), 0);
  EXPECT_EQ(askedAudio, std::set<uint16_t>{kLostAudio});
  EXPECT_EQ(askedVideo, std::set<uint16_t>{kLostVideo});
}

// What a registered transport observer is told, as it was told.
class RecordingTransportObserver : public IRtcAvTransportPacketInfoObserver {
 public:
  void onVideoTransportPacketInfo(const video_transport_packet_info& info) override {
    std::lock_guard<std::mutex> guard(lock_);
    video_.push_back(info);
  }
  void onAudioTransportPacketInfo(const audio_transport_packet_info& info) override {
    std::lock_guard<std::mutex> guard(lock_);
    audio_.push_back(info);
  }
  std::vector<video_transport_packet_info> video() {
    std::lock_guard<std::mutex> guard(lock_);
    return video_;
  }
  std::vector<audio_transport_packet_info> audio() {
    std::lock_guard<std::mutex> guard(lock_);
    return audio_;
  }

 private:
  std::mutex lock_;
  std::vector<video_transport_packet_info> video_;
  std::vector<audio_transport_packet_info> audio_;
};

// A transport observer registered before the join (as the recorder does for
// its A/V sync) is told of each received audio packet (its media time stamp
// and send time) and video packet (its frame, send time and RTP time stamp).
TEST_F(AssembledEngine, ARegisteredTransportObserverIsToldOfEachReceivedPacket) {
  constexpr uint32_t kMember = 101;
  constexpr int kPackets = 10;
  RecordingTransportObserver observer;
  ASSERT_EQ(engine_->registerAvTransportPacketInfoObserver(&observer), 0);
  ASSERT_EQ(engine_->setChannelProfile(CHANNEL_PROFILE_LIVE_BROADCASTING), 0);
  ASSERT_EQ(engine_->setClientRole(CLIENT_ROLE_AUDIENCE), 0);
  ASSERT_EQ(engine_->enableVideo(), 0);
  const uint32_t cid = ZeziStandIn::cidFor("room");
  ScriptedVurClient member(vur_.address(), cid, kMember);
  ASSERT_TRUE(member.login({}));
  me_test::StreamOptions options;
  options.codec = me_test::StreamCodec::kVp8;
  options.frames = 5;
  me_test::RtpVideoOptions rtp;
  rtp.codec = me_test::StreamCodec::kVp8;
  rtp.payloadType = 100;
  rtp.ssrc = kMember;
  rtp.maxPayload = 900;
  const std::vector<me_test::RtpVideoPacket> packets = me_test::PacketizeStream(me_test::EncodeStream(options), rtp);
  ASSERT_GE(packets.size(), static_cast<size_t>(kPackets));
  me_test::TonePayloads tone(440, 0.25);
  ASSERT_TRUE(tone.ok());
  ASSERT_EQ(engine_->joinChannel(nullptr, "room", nullptr, kUid), 0);
  ASSERT_GE(handler_.waitFor("join room " + std::to_string(kUid), 3000), 0) << handler_.dump();
  ASSERT_GE(handler_.waitFor("user " + std::to_string(kMember), 3000), 0) << handler_.dump();

  std::map<uint16_t, uint32_t> audioSent;  // send time -> media time stamp
  std::map<uint16_t, std::pair<uint32_t, uint32_t>> videoSent;  // send time -> frame, RTP time stamp
  const auto start = Clock::now();
  for (int i = 0; i < kPackets; ++i) {
    const protocol::PAudioData_v2 a =
        test_support::memberAudio(cid, kMember, static_cast<uint16_t>(i), static_cast<uint16_t>(5000 + 20 * i), tone);
    audioSent[a.sentTs] = a.mediaTs;
    EXPECT_TRUE(member.send(a));
    const me_test::RtpVideoPacket& p = packets[static_cast<size_t>(i)];
    protocol::PVideoData4 v;
    v.cid = cid;
    v.uid = kMember;
    v.seq = static_cast<uint16_t>(i + 1);
    v.sentTs = static_cast<uint16_t>(7000 + 20 * i);
    v.frameId = static_cast<uint32_t>(p.frame);
    v.packetCount = static_cast<uint16_t>(p.count);
    v.packetIndex = static_cast<uint16_t>(p.index);
    v.streamInfo = static_cast<uint8_t>((p.key ? 0 : 1) << 4);
    v.videoInfo1 = 1;
    v.videoInfo3 = 10;
    v.payload.assign(p.bytes.begin(), p.bytes.end());
    const uint32_t rtpTs = (static_cast<uint32_t>(p.bytes[4]) << 24) | (static_cast<uint32_t>(p.bytes[5]) << 16) |
                           (static_cast<uint32_t>(p.bytes[6]) << 8) | p.bytes[7];
    videoSent[v.sentTs] = {v.frameId, rtpTs};
    EXPECT_TRUE(member.send(v));
    std::this_thread::sleep_until(start + std::chrono::milliseconds(me_test::TonePayloads::kPacketMs * (i + 1)));
  }
  EXPECT_TRUE(VurStandIn::waitUntil(
      [&] { return observer.audio().size() >= audioSent.size() && observer.video().size() >= videoSent.size(); },
      2000))
      << observer.audio().size() << " audio, " << observer.video().size() << " video";
  EXPECT_EQ(engine_->leaveChannel(), 0);

  std::set<uint16_t> audioSeen, videoSeen;
  for (const audio_transport_packet_info& info : observer.audio()) {
    ASSERT_EQ(info.uid, kMember);
    const auto it = audioSent.find(static_cast<uint16_t>(info.sent_ts));
    ASSERT_NE(it, audioSent.end()) << "audio sent at " << info.sent_ts;
    EXPECT_EQ(info.ts, it->second) << "audio sent at " << info.sent_ts;
    audioSeen.insert(it->first);
  }
  for (const video_transport_packet_info& info : observer.video()) {
    ASSERT_EQ(info.uid, kMember);
    const auto it = videoSent.find(static_cast<uint16_t>(info.sent_ts));
    ASSERT_NE(it, videoSent.end()) << "video sent at " << info.sent_ts;
    EXPECT_EQ(info.frame_num, it->second.first) << "video sent at " << info.sent_ts;
    EXPECT_EQ(info.ts, it->second.second) << "video sent at " << info.sent_ts;
    videoSeen.insert(it->first);
  }
  EXPECT_EQ(audioSeen.size(), audioSent.size());
  EXPECT_EQ(videoSeen.size(), videoSent.size());
}

// With an access point configured, the engine's start asks it for the
// server configuration before a uid join asks the channel allocator, and
// each answer goes to the report server as an access-point event.
TEST(AssembledEngineConfiguration, AccessPointAnswersOfTheConfigurationComeFirstAndAreReported) {
  test_support::ApStandIn ap;
  test_support::ReportServerStandIn reports("127.0.0.1", 0);
  ZeziStandIn zezi;
  VurStandIn vur;
  ASSERT_TRUE(ap.ok() && reports.ok() && zezi.ok() && vur.ok());
  zezi.setVurPort(vur.port());
  ap.setCdsConfig(R"({"configs":{"rtc.client_type":3},"version":"v1"})");
  char pattern[] = "/tmp/engine_assembly_test.XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  std::ofstream(dir + "/tavrosdk.json") << R"({"rtc.ap_list":["127.0.0.1"],"rtc.ap_port":)" << ap.port()
                                        << R"(,"rtc.report_server":["127.0.0.1",)" << reports.port()
                                        << R"(],"rtc.zezi_list":["127.0.0.1"],"rtc.zezi_port":)" << zezi.port()
                                        << R"(,"rtc.ping_gateway":false})";
  Handler handler;
  IRtcEngineEx* engine = dynamic_cast<IRtcEngineEx*>(createTavroRtcEngine());
  ASSERT_NE(engine, nullptr);
  RtcEngineContextEx r{};
  r.eventHandler = &handler;
  r.isExHandler = true;
  r.appId = "0123456789abcdef0123456789abcdef";
  r.configDir = dir.c_str();
  r.dataDir = dir.c_str();
  ASSERT_EQ(engine->initializeEx(r), 0);
  ASSERT_EQ(engine->joinChannel(nullptr, "room", nullptr, kUid), 0);
  EXPECT_GE(handler.waitFor("join room " + std::to_string(kUid), 3000), 0) << handler.dump();
  int64_t firstAp = -1, firstZezi = -1;
  for (const auto& q : ap.requests())
    if (firstAp < 0 || q.atMs < firstAp) firstAp = q.atMs;
  for (const auto& q : zezi.requests())
    if (q.uri == 42 && (firstZezi < 0 || q.atMs < firstZezi)) firstZezi = q.atMs;
  ASSERT_GE(firstAp, 0);
  ASSERT_GE(firstZezi, 0);
  EXPECT_LE(firstAp, firstZezi);
  auto apEvents = [&] {
    size_t n = 0;
    for (const auto& d : reports.received())
      if (d.envelope && d.reportId == 144) ++n;
    return n;
  };
  EXPECT_TRUE(test_support::ApStandIn::waitUntil([&] { return apEvents() >= 1; }, 5000))
      << "configuration requests: " << ap.count(rtc::protocol::kApCdsTdsReqUri);
  engine->release(true);
  const std::string cmd = "rm -rf '" + dir + "'";
  if (system(cmd.c_str()) != 0) {
  }
}


// The application's proxy settings reach the product's proxy manager: a
// fixed list is watched by pings through the listed proxy.
TEST(AssembledEngineConfiguration, AFixedProxyListIsPingedThroughTheProxy) {
  test_support::ProxyStandIn proxy;
  ASSERT_TRUE(proxy.ok());
  char pattern[] = "/tmp/engine_assembly_test.XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  std::ofstream(dir + "/tavrosdk.json") << R"({"rtc.ping_gateway":false})";
  Handler handler;
  IRtcEngineEx* engine = dynamic_cast<IRtcEngineEx*>(createTavroRtcEngine());
  ASSERT_NE(engine, nullptr);
  RtcEngineContextEx r{};
  r.eventHandler = &handler;
  r.isExHandler = true;
  r.appId = "0123456789abcdef0123456789abcdef";
  r.configDir = dir.c_str();
  r.dataDir = dir.c_str();
  ASSERT_EQ(engine->initializeEx(r), 0);
  const std::string list = "{\"rtc.proxy_server\":[3,\"[\\\"127.0.0.1\\\"]\"," + std::to_string(proxy.port()) + "]}";
  ASSERT_EQ(engine->setParameters("{\"rtc.enable_proxy\":true}"), 0);
  ASSERT_EQ(engine->setParameters(list.c_str()), 0);
  EXPECT_TRUE(test_support::ProxyStandIn::waitUntil([&] { return proxy.pings() >= 1; }, 5000));
  if (proxy.pings() >= 1) {
    EXPECT_EQ(proxy.received()[0].destination, "127.0.0.1:" + std::to_string(proxy.port()));
  }
  engine->release(true);
  const std::string cmd = "rm -rf '" + dir + "'";
  if (system(cmd.c_str()) != 0) {
  }
}

// The engine as a live broadcaster with an external video source: pushed
// pictures of the moving pattern leave as its video packets; a member sends
// them back as its own and the engine's receive road decodes them. In an
// encrypted channel every packet leaves flagged as encrypted and is
// decrypted on its way back in.
struct PushedVideoCase {
  const char* codec;
  int wireCodec;  // as the packets name it: 1 VP8, 2 H.264
  bool encoderConfiguration;  // sized by the encoder configuration, else by the profile
  int encryptionMode;  // 0: in clear
  const char* name;
};
void PrintTo(const PushedVideoCase& c, std::ostream* out) { *out << c.name; }

class PushedVideo : public AssembledEngine, public ::testing::WithParamInterface<PushedVideoCase> {};

TEST_P(PushedVideo, PicturesGoOutAndDecodeToThePattern) {
  constexpr uint32_t kMember = 101;
  constexpr int kWidth = 320, kHeight = 240, kFps = 15, kFrames = 45;
  {
    const PushedVideoCase& c = GetParam();
    me_test::RecordingVideoFrameObserver video;
    const std::string codec = std::string("{\"rtc.video.codec\":\"") + c.codec + "\"}";
    ASSERT_EQ(engine_->setParameters("{\"che.audio.external_device\":true}"), 0);
    ASSERT_EQ(engine_->setParameters(codec.c_str()), 0);
    ASSERT_EQ(engine_->setChannelProfile(CHANNEL_PROFILE_LIVE_BROADCASTING), 0);
    ASSERT_EQ(engine_->setClientRole(CLIENT_ROLE_BROADCASTER), 0);
    ASSERT_EQ(engine_->enableVideo(), 0);
    if (c.encoderConfiguration) {
      const VideoEncoderConfiguration config{kWidth, kHeight, kFps, -1, 300, -1, 0, 0};
      ASSERT_EQ(engine_->setVideoEncoderConfiguration(config), 0);
    } else {
      ASSERT_EQ(engine_->setVideoProfile(VIDEO_PROFILE_320x240_15, false), 0);
    }
    void* p = nullptr;
    ASSERT_EQ(engine_->queryInterface(static_cast<tavro::INTERFACE_ID_TYPE>(4), &p), 0);
    media::IMediaEngine* mediaEngine = static_cast<media::IMediaEngine*>(p);
    ASSERT_EQ(mediaEngine->setExternalVideoSource(true, false), 0);
    if (c.encryptionMode != 0) {
      setTavroSdkExternalSymbolLoader(&get_symbol_address);
      EncryptionConfig config{c.encryptionMode, "assembly-secret"};
      ASSERT_EQ(engine_->enableEncryption(true, config), 0);
    }

    const uint32_t cid = ZeziStandIn::cidFor("room");
    ScriptedVurClient member(vur_.address(), cid, kMember);
    ASSERT_TRUE(member.login({}));
    ASSERT_EQ(engine_->joinChannel(nullptr, "room", nullptr, kUid), 0);
    ASSERT_GE(handler_.waitFor("join room " + std::to_string(kUid), 3000), 0) << handler_.dump();
    ASSERT_GE(handler_.waitFor("user " + std::to_string(kMember), 3000), 0) << handler_.dump();
    ASSERT_EQ(mediaEngine->registerVideoFrameObserver(&video), 0);

    std::vector<uint8_t> picture(kWidth * kHeight * 3 / 2);
    uint8_t* planes[3] = {picture.data(), picture.data() + kWidth * kHeight,
                          picture.data() + kWidth * kHeight * 5 / 4};
    const int strides[3] = {kWidth, kWidth / 2, kWidth / 2};
    const auto start = Clock::now();
    uint16_t seq = 0;
    int pushed = 0, relayed = 0, unflagged = 0;
    std::map<int, int> codecs;
    std::map<int, int> payloadTypes;
    auto relay = [&] {
      for (const std::string& bytes : member.takeAll()) {
        uint16_t service = 0, uri = 0;
        if (!commons::peek_header(bytes.data(), bytes.size(), &service, &uri) ||
            uri != protocol::PVideoData4::kUri)
          continue;
        protocol::PVideoData4 v;
        if (!commons::unpack_whole(bytes.data(), bytes.size(), v) || v.uid != kUid) continue;
        ++codecs[v.videoInfo1];
        v.uid = kMember;
        if (c.encryptionMode != 0) {
          // The encrypted payload names its own sequence number.
          if ((v.flags & protocol::kVideoFlagEncrypted) == 0) ++unflagged;
        } else {
          if (v.payload.size() > 1) ++payloadTypes[static_cast<uint8_t>(v.payload[1]) & 0x7F];
          v.seq = ++seq;
        }
        if (member.send(v)) ++relayed;
      }
    };
    for (int i = 0; i < kFrames; ++i) {
      me_test::DrawTestPicture(planes, strides, kWidth, kHeight, i);
      media::ExternalVideoFrame frame{};
      frame.type = media::ExternalVideoFrame::VIDEO_BUFFER_RAW_DATA;
      frame.format = media::ExternalVideoFrame::VIDEO_PIXEL_I420;
      frame.buffer = picture.data();
      frame.width = kWidth;
      frame.height = kHeight;
      frame.timestamp = 1000 + i * 1000 / kFps;
      if (mediaEngine->pushVideoFrame(&frame) == 0) ++pushed;
      relay();
      std::this_thread::sleep_until(start + std::chrono::milliseconds(1000 * (i + 1) / kFps));
    }
    for (int i = 0; i < 50; ++i) {
      relay();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    mediaEngine->registerVideoFrameObserver(nullptr);
    EXPECT_EQ(mediaEngine->setExternalVideoSource(false, false), 0);
    EXPECT_EQ(engine_->leaveChannel(), 0);
    EXPECT_GE(handler_.waitFor("leave", 3000), 0) << handler_.dump();
    EXPECT_EQ(pushed, kFrames);
    EXPECT_GT(relayed, kFrames) << "packets of our uid at the stand-in";
    EXPECT_EQ(unflagged, 0) << "packets not flagged as encrypted";
    setTavroSdkExternalSymbolLoader(nullptr);
    std::string seen;
    for (const auto& kv : codecs) seen += std::to_string(kv.first) + ":" + std::to_string(kv.second) + " ";
    for (const auto& kv : payloadTypes) seen += "pt" + std::to_string(kv.first) + ":" + std::to_string(kv.second) + " ";
    EXPECT_EQ(codecs.size(), 1u) << seen;
    if (!codecs.empty()) {
      EXPECT_EQ(codecs.begin()->first, c.wireCodec);
    }

    std::vector<int> numbers;
    double worstPsnr = 100;
    std::vector<uint8_t> expected(kWidth * kHeight * 3 / 2);
    uint8_t* ePlanes[3] = {expected.data(), expected.data() + kWidth * kHeight,
                           expected.data() + kWidth * kHeight * 5 / 4};
    for (const auto& pic : video.Pictures()) {
      if (pic.uid != kMember) continue;
      ASSERT_EQ(pic.record.width, kWidth);
      ASSERT_EQ(pic.record.height, kHeight);
      const int n = me_test::ReadFrameNumber(pic.y.data(), kWidth, kWidth, kHeight);
      numbers.push_back(n);
      if (n < 0) continue;
      me_test::DrawTestPicture(ePlanes, strides, kWidth, kHeight, n);
      double sum = 0;
      for (int k = 0; k < kWidth * kHeight; ++k) {
        const double d = static_cast<double>(pic.y[k]) - expected[k];
        sum += d * d;
      }
      const double mse = sum / (kWidth * kHeight);
      worstPsnr = std::min(worstPsnr, mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 100.0);
    }
    std::string got;
    for (int n : numbers) got += std::to_string(n) + " ";
    ASSERT_GE(numbers.size(), static_cast<size_t>(kFrames * 3 / 4)) << "decoded pictures: " << got << " sent " << seen;
    for (size_t i = 1; i < numbers.size(); ++i) {
      EXPECT_GT(numbers[i], numbers[i - 1]) << i;
      EXPECT_LE(numbers[i] - numbers[i - 1], 3) << "a gap over 2 frames at " << i;
    }
    EXPECT_GT(worstPsnr, 30.0);
  }
}

INSTANTIATE_TEST_SUITE_P(Codecs, PushedVideo,
                         ::testing::Values(PushedVideoCase{"h264", 2, true, 0, "h264"},
                                           PushedVideoCase{"vp8", 1, false, 0, "vp8"},
                                           PushedVideoCase{"h264", 2, false, 1, "h264_aes_128_xts"},
                                           PushedVideoCase{"vp8", 1, false, 4, "vp8_sm4_128_ecb"}),
                         [](const ::testing::TestParamInfo<PushedVideoCase>& info) {
                           return std::string(info.param.name);
                         });

// The media engine's parameter collection is made once, with the call
// context, and every media engine the context makes reads that one.
TEST(AssembledEngineMediaParameters, OneCollectionServesEveryMediaEngineOfTheCall) {
  int made = 0;
  CallServiceCreators creators = assembledCallServiceCreators();
  auto make = creators.mediaEngineParameters;
  ASSERT_TRUE(make);
  creators.mediaEngineParameters = [&made, make](CallContext& call) {
    ++made;
    return make(call);
  };
  installCallServiceCreators(creators);

  char pattern[] = "/tmp/engine_assembly_test.XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  Handler handler;
  RtcEngine* engine = static_cast<RtcEngine*>(createTavroRtcEngine());
  RtcEngineContextEx r{};
  r.eventHandler = &handler;
  r.isExHandler = true;
  r.appId = "0123456789abcdef0123456789abcdef";
  r.configDir = dir.c_str();
  r.dataDir = dir.c_str();
  ASSERT_EQ(engine->initializeEx(r), 0);
  RtcContext* context = engine->getRtcContext();
  ASSERT_NE(context, nullptr);
  auto onWorker = [context](std::function<void()> fn) {
    context->worker()->await_async_call(
        [&fn] {
          fn();
          return commons::cjson::JsonWrapper();
        },
        nullptr, -1);
  };

  bool started = false;
  for (int i = 0; i < 200 && !started; ++i) {
    onWorker([&] { started = context->getCallContext() != nullptr; });
    if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(started);
  config::IParameterCollection* atStart = nullptr;
  bool engineAtStart = true;
  std::vector<config::IParameterCollection*> read;
  onWorker([&] {
    CallContext& call = *context->getCallContext();
    atStart = call.mediaEngineParameters();
    engineAtStart = call.getMediaEngine() != nullptr;
    // Two media engines one after the other: the reference rule destroys the
    // first before the second is made.
    commons::cjson::JsonWrapper answer;
    for (int round = 0; round < 2; ++round) {
      context->parameters().onGetParameters(R"(["rtc.addref_media_engine"])", answer);
      MediaEngine* media = call.getMediaEngine();
      read.push_back(media ? media->mediaParameters() : nullptr);
      context->parameters().onGetParameters(R"(["rtc.delref_media_engine"])", answer);
    }
    read.push_back(call.mediaEngineParameters());
  });
  engine->release(true);
  installEngineAssembly();
  const std::string cmd = "rm -rf '" + dir + "'";
  if (system(cmd.c_str()) != 0) {
  }

  EXPECT_EQ(made, 1);
  ASSERT_NE(atStart, nullptr) << "the collection exists before any media engine";
  EXPECT_FALSE(engineAtStart);
  ASSERT_EQ(read.size(), 3u);
  for (config::IParameterCollection* p : read) EXPECT_EQ(p, atStart);
}

}  // namespace
}  // namespace rtc
}  // namespace tavro
