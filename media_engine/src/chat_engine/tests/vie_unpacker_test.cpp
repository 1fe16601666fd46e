#include "chat_engine/vie/vie_unpacker.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <set>
#include <thread>
#include <vector>

#include "media_engine/engine_call_log.h"
#include "media_engine/fake_back_channel.h"
#include "media_engine/fake_rtp_rtcp.h"
#include "media_engine/fake_video_coding.h"
#include "media_engine/recording_trace_sink.h"
#include "media_engine/recording_unpacker_observer.h"
#include "media_engine/rtp_packet_builder.h"
#include "modules/utility/interface/codec_mode.h"
#include "modules/vbfec/fec_encoder.h"
#include "modules/video_coding/interface/video_codec.h"

namespace TavroRTC {
namespace {

using tavro::media::IVideoListener;
using tavro::me_test::EngineCallLog;
using tavro::me_test::FakeBcManager;
using tavro::me_test::FakeRtpRtcp;
using tavro::me_test::RecordingUnpackerObserver;
using tavro::me_test::RtpPacketBuilder;
using tavro::me_test::ScopedTraceCapture;
using Payloads = std::vector<RecordingUnpackerObserver::Payload>;

constexpr uint32_t kUid = 4242;
constexpr uint8_t kVp8 = 100;
constexpr uint8_t kH264 = 107;
constexpr uint8_t kH265 = 109;
constexpr uint8_t kRed = 116;
constexpr uint8_t kUlpfec = 117;
constexpr uint8_t kRtx = 96;

VideoCodec Codec(const char* name, uint8_t payload_type) {
  VideoCodec codec{};
  std::strncpy(codec.plName, name, kPayloadNameSize - 1);
  codec.plType = payload_type;
  codec.maxBitrate = 2000;
  return codec;
}

// What the transport tells about a packet.
struct Desc {
  uint32_t frameNumber = 0;
  uint16_t passValue16 = 0;
  uint16_t packetIndex = 0;
  uint8_t fecByte = 0;
  uint8_t fecMode = 0;
  uint32_t passValue32 = 0;
  uint32_t streamId = 0;
  uint32_t flags = 0;
  uint32_t version = 10;
  bool interop = false;
};

IVideoListener::PacketInfo Info(const std::vector<uint8_t>& packet, const Desc& d) {
  IVideoListener::PacketInfo info{};
  info.payload = packet.data();
  info.length = static_cast<uint16_t>(packet.size());
  info.frameNumber = d.frameNumber;
  info.packetizerWord1 = d.passValue16;
  info.packetizerWord2 = d.packetIndex;
  info.packetizerByte = d.fecByte;
  info.fecMethod = d.fecMode;
  info.frameKind = d.passValue32;
  info.streamType = d.streamId;
  info.senderFlags = d.flags;
  info.sendMode = d.version;
  info.wireWord = d.interop ? 1 : 0;
  return info;
}

RtpPacketBuilder Media(uint8_t payload_type, uint16_t sequence, std::vector<uint8_t> payload,
                       uint32_t ssrc = 0x1111) {
  RtpPacketBuilder b;
  b.payload_type = payload_type;
  b.sequence_number = sequence;
  b.timestamp = 3000u * sequence;
  b.ssrc = ssrc;
  b.payload = std::move(payload);
  return b;
}

// Sets the process-wide codec mode for a scope; the process starts in EVP mode.
class CodecModeScope {
 public:
  explicit CodecModeScope(bool evp) { SetEvpCodecMode(evp); }
  ~CodecModeScope() { SetEvpCodecMode(true); }
};

class UnpackerTest : public ::testing::Test {
 protected:
  explicit UnpackerTest(bool evp) : mode_(evp) {
    unpacker_.SetPacketObserver(static_cast<UnpackerObserver*>(&observer_));
  }
  int Send(const std::vector<uint8_t>& packet, const Desc& d = Desc(), uint32_t uid = kUid,
           void* vcm = nullptr) {
    return unpacker_.IncomingVideoPacket(uid, packet.data(), static_cast<int>(packet.size()), 0,
                                         vcm, 0, Info(packet, d));
  }

  CodecModeScope mode_;
  ScopedTraceCapture trace_;
  EngineCallLog log_;
  FakeRtpRtcp rtp_{&log_};
  FakeBcManager bc_;
  RecordingUnpackerObserver observer_;
  ViEUnpackerImpl unpacker_{7, &bc_};
};

class StandardUnpackerTest : public UnpackerTest {
 protected:
  StandardUnpackerTest() : UnpackerTest(false) {
    for (const VideoCodec& codec : {Codec("VP8", kVp8), Codec("H264", kH264), Codec("H265", kH265),
                                    Codec("ulpfec", kUlpfec), Codec("red", kRed)}) {
      EXPECT_EQ(0, unpacker_.RegisterReceiveCodec(codec)) << codec.plName;
    }
    unpacker_.StartReceive();
  }
  size_t TraceCount(const char* text) {
    trace_.Flush();
    return trace_.sink().Matching(text).size();
  }
};

TEST_F(StandardUnpackerTest, PayloadTypeAliasesReachTheReceiverRewritten) {
  struct Case {
    const char* name;
    uint8_t payload_type;
    uint8_t first_byte;
    uint8_t fec_mode;
    uint32_t version;
    int result;
    uint8_t delivered_type;
    int delivered_mode;
    int fec_byte;    // -1: not checked
    int size_delta;  // delivered size minus sent payload size; 99: not checked
  };
  const Case cases[] = {
      {"44 below 0x80", 44, 0x7F, 0, 10, 0, kH264, 2, 0x7F, -1},
      {"44 at 0x80", 44, 0x80, 0, 10, -1, 0, 0, -1, 99},
      {"45", 45, 0x65, 0, 10, 0, kH264, 3, -1, 0},
      {"47", 47, 0x26, 0, 10, 0, kH265, 3, -1, 0},
      {"mode 2 from version 10", kH264, 0x65, 2, 10, 0, kH264, 3, -1, 0},
      // Read as the engine's own payload: a key frame's first generic byte.
      {"mode 2 up to version 9", kH264, 0x03, 2, 9, 0, kH264, 2, -1, 99},
  };
  uint16_t sequence = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    observer_.Clear();
    const std::vector<uint8_t> payload = {c.first_byte, 0x01, 0x02, 0x03, 0x04};
    Desc d;
    d.fecMode = c.fec_mode;
    d.version = c.version;
    ASSERT_EQ(c.result, Send(Media(c.payload_type, sequence++, payload).Build(), d));
    const Payloads got = observer_.payloads();
    if (c.result != 0) {
      EXPECT_TRUE(got.empty());
      continue;
    }
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(c.delivered_type, got[0].header.header.payloadType);
    EXPECT_EQ(c.delivered_mode, got[0].header.transport.receiveMode);
    if (c.fec_byte >= 0) {
      EXPECT_EQ(c.fec_byte, got[0].header.transport.tailLength);
      EXPECT_EQ(c.fec_byte, got[0].header.fec.fecByte);
      EXPECT_EQ(c.delivered_mode, got[0].header.fec.mode);
    }
    if (c.size_delta != 99) {
      EXPECT_EQ(static_cast<int>(payload.size()) + c.size_delta, static_cast<int>(got[0].bytes.size()));
      EXPECT_EQ(c.size_delta == -1 ? payload[1] : payload[0], got[0].bytes[0]);
    }
  }
  EXPECT_EQ(1u, TraceCount("Recving mode 3 fec"));
}

TEST_F(StandardUnpackerTest, InteropPacketsCarryNoFrameFields) {
  Desc d;
  d.frameNumber = 77;
  d.passValue16 = 4;
  d.packetIndex = 2;
  d.fecByte = 4;
  d.fecMode = 3;
  d.passValue32 = 1;
  d.flags = 1u << 2;
  ASSERT_EQ(0, Send(Media(kH264, 20, {0x65, 1, 2, 3}).Build(), d));
  d.interop = true;
  ASSERT_EQ(0, Send(Media(kH264, 21, {0x65, 1, 2, 3}).Build(), d));
  const Payloads got = observer_.payloads();
  ASSERT_EQ(2u, got.size());

  const TavroRtcRTPHeader& framed = got[0].header;
  EXPECT_EQ(4, framed.transport.groupLength);
  EXPECT_EQ(2, framed.transport.packetPosition);
  EXPECT_EQ(4, framed.transport.tailLength);
  EXPECT_EQ(3, framed.transport.receiveMode);
  EXPECT_EQ(1, framed.transport.transportFlag);
  EXPECT_EQ(kVideoFrameDelta, framed.frameType);
  EXPECT_EQ(77u, framed.frameNumber);
  EXPECT_EQ(2, framed.packetIndex);
  EXPECT_EQ(4, framed.fec.fecByte);
  EXPECT_EQ(4, framed.passValue);
  EXPECT_EQ(3, framed.fec.mode);

  const TavroRtcRTPHeader& interop = got[1].header;
  EXPECT_EQ(0, interop.transport.groupLength);
  EXPECT_EQ(0, interop.transport.packetPosition);
  EXPECT_EQ(0, interop.transport.tailLength);
  EXPECT_EQ(0, interop.transport.receiveMode);
  EXPECT_EQ(-1, interop.transport.transportFlag);
  EXPECT_EQ(10, interop.transport.peerVersion);
  EXPECT_EQ(0, interop.packetIndex);
  EXPECT_EQ(0, interop.fec.fecByte);
  EXPECT_EQ(0, interop.passValue);
  EXPECT_EQ(0, interop.fec.mode);
}

TEST_F(StandardUnpackerTest, EveryHeaderCarriesTheUidAsSsrc) {
  // Plain, inside RED, and rebuilt from RTX.
  ASSERT_EQ(0, Send(Media(kH264, 10, {0x65, 1, 2}).Build()));
  unpacker_.SetRtxReceive(true, kUid, kRtx);
  ASSERT_EQ(0, Send(Media(kRtx, 500, {0x00, 0x0C, 0x65, 5, 6}, 0x2222).Build()));
  ASSERT_EQ(0, Send(Media(kRed, 11, {kH264, 0x65, 3, 4}).Build()));
  const Payloads got = observer_.payloads();
  ASSERT_EQ(3u, got.size());
  for (const auto& p : got) {
    EXPECT_EQ(kUid, p.uid);
    EXPECT_EQ(kUid, p.header.header.ssrc);
    EXPECT_EQ(kH264, p.header.header.payloadType);
  }
  EXPECT_EQ(12, got[1].header.header.sequenceNumber);
  EXPECT_EQ(std::vector<uint8_t>({0x65, 5, 6}), got[1].bytes);
  EXPECT_EQ(kUid, unpacker_.GetRemoteSsrc());
}

TEST_F(StandardUnpackerTest, RestoredLegacyType127BecomesH264OnlyUpToVersion9) {
  Desc d;
  d.fecMode = 3;  // payload untouched by the receiver
  d.version = 9;
  ASSERT_EQ(0, Send(Media(kRed, 1, {127, 0x01, 0x65, 1}).Build(), d));
  ASSERT_EQ(1u, observer_.payloads().size());
  EXPECT_EQ(kH264, observer_.payloads()[0].header.header.payloadType);
  d.version = 10;
  EXPECT_EQ(-1, Send(Media(kRed, 2, {127, 0x65, 1}).Build(), d));
  EXPECT_EQ(1u, observer_.payloads().size());
}

TEST_F(StandardUnpackerTest, WebRepublishIsReportedOncePerInteropSsrcChange) {
  Desc interop;
  interop.interop = true;
  struct Step {
    uint32_t ssrc;
    bool interop;
  };
  const Step steps[] = {{0xA, true}, {0xA, true}, {0xB, true}, {0xB, true},
                        {0xA, true}, {0xC, false}, {0xD, false}};
  uint16_t sequence = 1;
  for (const Step& s : steps) {
    Desc d;
    d.interop = s.interop;
    Send(Media(kH264, sequence++, {0x65, 1}, s.ssrc).Build(), d);
  }
  EXPECT_EQ(std::vector<uint32_t>({kUid, kUid}), observer_.republished());
  EXPECT_EQ(2u, TraceCount("web stream 4242 re-published, reset receiver."));
}

TEST_F(StandardUnpackerTest, EveryStreamIdChangeReplacesTheFecReceiver) {
  uint16_t sequence = 1;
  for (uint32_t stream : {0u, 1u, 0u, 0u}) {
    Desc d;
    d.streamId = stream;
    Send(Media(kH264, sequence++, {0x65, 1}).Build(), d);
  }
  EXPECT_EQ(3u, TraceCount("ResetFecReceiver triggered"));
}

TEST_F(StandardUnpackerTest, TruncatedAndLyingPacketsAreDropped) {
  ASSERT_EQ(0, unpacker_.RegisterRtpHeaderExtension(kExtFrameId, 5));
  RtpPacketBuilder full = Media(kH264, 30, {0x65, 1, 2, 3});
  full.csrcs = {1, 2};
  full.Element(5, {0, 0, 0, 9});
  const std::vector<uint8_t> packet = full.Build();
  const size_t header_length = packet.size() - 4;
  for (size_t n = 0; n < header_length; ++n) {
    std::vector<uint8_t> prefix(packet.begin(), packet.begin() + n);
    if (prefix.empty()) prefix.reserve(1);
    EXPECT_EQ(-1, unpacker_.IncomingVideoPacket(kUid, prefix.data(), static_cast<int>(n), 0, nullptr,
                                                0, Info(prefix, Desc())))
        << n;
  }

  std::vector<uint8_t> csrc_claim = Media(kH264, 31, {0x65, 1, 2, 3, 4, 5, 6, 7}).Build();
  csrc_claim[0] |= 0x0F;  // 15 CSRCs, 8 bytes present
  std::vector<uint8_t> extension_claim = Media(kH264, 32, {0xBE, 0xDE, 0x00, 0x40, 1, 2}).Build();
  extension_claim[0] |= 0x10;  // 64 words announced
  RtpPacketBuilder padded = Media(44, 33, {});
  padded.padding = 4;  // the whole payload is padding
  RtpPacketBuilder red_block = Media(kRed, 34, {0x80 | kH264, 0x00, 0x03, 0xFF, 0x65});
  const std::vector<std::vector<uint8_t>> lying = {csrc_claim, extension_claim, padded.Build(),
                                                   red_block.Build()};
  for (const auto& p : lying) EXPECT_EQ(-1, Send(p)) << p.size();
  EXPECT_TRUE(observer_.payloads().empty());
  EXPECT_EQ(0, Send(packet));
  ASSERT_EQ(1u, observer_.payloads().size());
  EXPECT_EQ(9u, observer_.payloads()[0].header.type.Video.codecHeader.H26x.frame_id);
}

// A RED packet carrying one ULPFEC packet that protects the missing packet
// `base` alone; its recovered header announces `csrcs` CSRCs.
std::vector<uint8_t> UlpfecOnly(uint16_t sequence, uint8_t base, uint8_t csrcs) {
  std::vector<uint8_t> red = {kUlpfec,
                              csrcs,  // E, L, P, X clear; CC
                              kH264,  // marker clear; payload type
                              0x00, base,  // sequence number base
                              0, 0, 0x0B, 0xB8,  // timestamp
                              0x00, 4,  // length of the recovered payload
                              0x00, 4,  // protection length
                              0x80, 0x00,  // mask: the base alone
                              0x65, 7, 8, 9};
  return Media(kRed, sequence, red).Build();
}

TEST_F(StandardUnpackerTest, UlpfecRecoveredPacketsAreCheckedLikeReceivedOnes) {
  ASSERT_EQ(0, Send(UlpfecOnly(41, 40, 0)));
  ASSERT_EQ(1u, observer_.payloads().size());
  const auto recovered = observer_.payloads()[0];
  EXPECT_EQ(kUid, recovered.header.header.ssrc);
  EXPECT_EQ(40, recovered.header.header.sequenceNumber);
  EXPECT_EQ(std::vector<uint8_t>({0x65, 7, 8, 9}), recovered.bytes);

  // Fifteen CSRCs announced, none there: dropped, not read past.
  EXPECT_EQ(-1, Send(UlpfecOnly(90, 80, 15)));
  EXPECT_EQ(1u, observer_.payloads().size());
  EXPECT_LE(1u, TraceCount("IncomingPacket invalid RTP header"));
}

TEST_F(StandardUnpackerTest, RtxRefusals) {
  ASSERT_EQ(0, Send(Media(kH264, 10, {0x65, 1}).Build()));
  unpacker_.SetRtxReceive(true, kUid, kRtx);
  EXPECT_EQ(-1, Send(Media(kRtx, 11, {0x00}).Build()));  // no room for the original sequence
  std::vector<uint8_t> large = Media(kRtx, 12, std::vector<uint8_t>(1500, 0x65)).Build();
  EXPECT_EQ(-1, Send(large));
  EXPECT_EQ(1u, observer_.payloads().size());
  EXPECT_EQ(1u, TraceCount("Incoming RTX packet: invalid RTP header"));
}

TEST_F(StandardUnpackerTest, PacketsAreRefusedWhileNotReceiving) {
  unpacker_.StopReceive();
  EXPECT_EQ(-1, Send(Media(kH264, 1, {0x65}).Build()));
  unpacker_.StartReceive();
  EXPECT_EQ(0, Send(Media(kH264, 2, {0x65}).Build()));
  unpacker_.SetPacketObserver(nullptr);
  EXPECT_EQ(-1, Send(Media(kH264, 3, {0x65}).Build()));
  EXPECT_EQ(1u, observer_.payloads().size());
}

// The packets taken while a dump runs, each as received: none before the
// start, none refused, none after the stop; a second start closes the
// first file whole.
TEST_F(StandardUnpackerTest, TakenPacketsGoIntoTheRunningDump) {
  char dir[] = "/tmp/vie_unpacker_dump_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(dir));
  const std::string first = std::string(dir) + "/first.rtpdump", second = std::string(dir) + "/second.rtpdump";
  const auto read = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  const auto records = [](const std::string& bytes) {
    std::vector<std::string> packets;
    for (size_t at = 30; at + 8 <= bytes.size();) {
      const size_t length = static_cast<uint8_t>(bytes[at]) << 8 | static_cast<uint8_t>(bytes[at + 1]);
      if (length < 8 || at + length > bytes.size()) break;
      packets.push_back(bytes.substr(at + 8, length - 8));
      at += length;
    }
    return packets;
  };
  const std::vector<uint8_t> before = Media(kH264, 1, {0x65, 1}).Build();
  const std::vector<uint8_t> taken = Media(kH264, 2, {0x65, 2}).Build();
  const std::vector<uint8_t> refused = Media(kH264, 3, {0x65, 3}).Build();
  const std::vector<uint8_t> later = Media(kH264, 4, {0x65, 4}).Build();
  const std::vector<uint8_t> after = Media(kH264, 5, {0x65, 5}).Build();
  EXPECT_EQ(0, Send(before));
  EXPECT_EQ(-1, unpacker_.StartRTPDump(nullptr));
  ASSERT_EQ(0, unpacker_.StartRTPDump(first.c_str()));
  EXPECT_EQ(0, Send(taken));
  unpacker_.StopReceive();
  EXPECT_EQ(-1, Send(refused));
  unpacker_.StartReceive();
  ASSERT_EQ(0, unpacker_.StartRTPDump(second.c_str()));
  EXPECT_EQ(0, Send(later));
  EXPECT_EQ(0, unpacker_.StopRTPDump());
  EXPECT_EQ(0, Send(after));
  EXPECT_EQ(0, unpacker_.StopRTPDump());

  const std::string a = read(first), b = read(second);
  EXPECT_EQ(a.compare(0, 14, "#!rtpplay1.0 \n"), 0);
  EXPECT_EQ(records(a), std::vector<std::string>{std::string(taken.begin(), taken.end())});
  EXPECT_EQ(records(b), std::vector<std::string>{std::string(later.begin(), later.end())});
  EXPECT_EQ(-1, unpacker_.StartRTPDump((std::string(dir) + "/missing/x.rtpdump").c_str()));
  unlink(first.c_str());
  unlink(second.c_str());
  rmdir(dir);
}

TEST_F(StandardUnpackerTest, NewSenderReachesTheSendModuleAndTheDecoderSetUp) {
  unpacker_.SetSendRtpModule(&rtp_);
  ASSERT_EQ(0, Send(Media(kH264, 1, {0x65}).Build(), Desc(), 1));
  ASSERT_EQ(0, Send(Media(kH264, 2, {0x65}).Build(), Desc(), 2));
  EXPECT_EQ(2, log_.Count("rtp:SetRemoteSSRC"));
  // Once for the first payload type, once for the second sender.
  EXPECT_EQ(std::vector<int8_t>(2, static_cast<int8_t>(kH264)), observer_.initialized());
  EXPECT_TRUE(unpacker_.HasStandardFecDecoder());
}

TEST_F(StandardUnpackerTest, BackChannelPassesTheLowByteOnlyInMediaEngineMode1) {
  const uint8_t message[] = {3, 0, 0, 0};
  EXPECT_EQ(-1, unpacker_.ReceiveBackChannelPacket(kUid, message, 4, 0));
  unpacker_.SetSendRtpModule(&rtp_);
  bc_.message_result = 0x1234;
  EXPECT_EQ(0x34, unpacker_.ReceiveBackChannelPacket(kUid, message, 4, 0));
  SetMediaEngineModeValue(0);
  EXPECT_EQ(0, unpacker_.ReceiveBackChannelPacket(kUid, message, 4, 0));
  SetMediaEngineModeValue(1);
  EXPECT_EQ(1u, bc_.messages.size());
  // Per-user FEC queries answer 0 in this mode.
  EXPECT_EQ(0, unpacker_.GetFecDelayMs(kUid));
  EXPECT_EQ(0, unpacker_.SetUserFecDelayMs(kUid, 100));
  EXPECT_EQ(0, unpacker_.GetFecRatioPercent(kUid));
}

// EVP mode: the engine's one unpacker, a video FEC decoder per user.
class EvpUnpackerTest : public UnpackerTest {
 protected:
  EvpUnpackerTest() : UnpackerTest(true) { unpacker_.StartReceive(); }

  // The packets of one frame as the sender's video FEC makes them.
  static std::vector<std::vector<uint8_t>> FramePackets(uint32_t frame_number, int size, int* k) {
    std::vector<uint8_t> frame(static_cast<size_t>(size));
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 7 + frame_number);
    FecEncoder encoder(nullptr);
    const int total = encoder.EncodeFrame(frame.data(), size, 220, 3000 * frame_number, k,
                                          frame_number, 0);
    std::vector<std::vector<uint8_t>> packets;
    for (int i = 0; i < total; ++i) {
      std::vector<uint8_t> p(static_cast<size_t>(encoder.packet_length()));
      encoder.GetPacket(p.data(), i);
      packets.push_back(p);
    }
    return packets;
  }
  int SendFrame(uint32_t uid, uint32_t frame_number) {
    int k = 0;
    const auto packets = FramePackets(frame_number, 600, &k);
    int result = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
      Desc d;
      d.frameNumber = frame_number;
      d.passValue16 = static_cast<uint16_t>(k);
      d.packetIndex = static_cast<uint16_t>(i);
      result = Send(packets[i], d, uid, vcm_);
    }
    return result;
  }
  int vcm_object_ = 0;
  void* vcm_ = &vcm_object_;
};

TEST_F(EvpUnpackerTest, OneDecoderPerUserOnceACodingModuleIsGiven) {
  int k = 0;
  const auto packets = FramePackets(0, 600, &k);
  EXPECT_EQ(0, Send(packets[0], Desc(), 1, nullptr));
  EXPECT_EQ(nullptr, unpacker_.UserFecDecoder(1));
  trace_.Flush();
  EXPECT_EQ(1u, trace_.sink().Matching("Bad FecDecoder pointer: lost one packet").size());

  unpacker_.SetSendRtpModule(&rtp_);
  const uint8_t message[] = {8, 0};
  EXPECT_EQ(0, unpacker_.ReceiveBackChannelPacket(2, message, 2, 6));
  EXPECT_EQ(nullptr, unpacker_.UserFecDecoder(2));
  EXPECT_EQ(6, bc_.user_states[2]);

  for (uint32_t uid : {1u, 2u}) {
    Send(packets[0], Desc(), uid, vcm_);
    FecDecoder* first = unpacker_.UserFecDecoder(uid);
    ASSERT_NE(nullptr, first);
    Send(packets[1], Desc(), uid, vcm_);
    EXPECT_EQ(first, unpacker_.UserFecDecoder(uid));
  }
  EXPECT_EQ(std::vector<uint32_t>({1, 2}), observer_.decoders_created());
  ASSERT_EQ(2u, bc_.registered_decoders.size());
  EXPECT_EQ(unpacker_.UserFecDecoder(1), bc_.registered_decoders[0].second);

  std::vector<uint8_t> short_packet(packets[0].begin(), packets[0].begin() + 23);
  EXPECT_EQ(-1, Send(short_packet, Desc(), 1, vcm_));
}

TEST_F(EvpUnpackerTest, EachUsersFramesArriveOnItsOwnDecodeThread) {
  for (uint32_t n = 0; n < 3; ++n) {
    SendFrame(1, n);
    SendFrame(2, n);
  }
  auto three_each = [](const Payloads& p) {
    int a = 0, b = 0;
    for (const auto& x : p) (x.uid == 1 ? a : b)++;
    return a >= 3 && b >= 3;
  };
  ASSERT_TRUE(observer_.WaitFor(three_each, 5000));
  std::set<std::thread::id> threads_of[3];
  for (const auto& p : observer_.payloads()) {
    ASSERT_TRUE(p.uid == 1 || p.uid == 2);
    EXPECT_EQ("videoDecodeThre", p.thread);
    EXPECT_EQ(600u, p.bytes.size());
    threads_of[p.uid].insert(p.thread_id);
  }
  EXPECT_EQ(1u, threads_of[1].size());
  EXPECT_EQ(1u, threads_of[2].size());
  EXPECT_NE(*threads_of[1].begin(), *threads_of[2].begin());
  EXPECT_EQ(0u, threads_of[1].count(std::this_thread::get_id()));
}

TEST_F(EvpUnpackerTest, KeyFrameRequestsFollowTheUsersStreamType) {
  tavro::me_test::RecordingBcMessageSender sender;
  bc_.SetMessageSender(&sender);
  EXPECT_EQ(-2, unpacker_.RequestRemoteKeyFrame(9));
  EXPECT_EQ(-2, unpacker_.UpdateUserStreamType(9, 0));
  unpacker_.SetSendRtpModule(&rtp_);
  const uint8_t message[] = {8, 0};
  unpacker_.ReceiveBackChannelPacket(9, message, 2, 0);
  EXPECT_EQ(-3, unpacker_.RequestRemoteKeyFrame(9));
  EXPECT_EQ(-3, unpacker_.UpdateUserStreamType(9, 0));

  SendFrame(9, 0);
  FecDecoder* decoder = unpacker_.UserFecDecoder(9);
  ASSERT_NE(nullptr, decoder);
  unpacker_.SetUserStreamType(9, 1);
  EXPECT_EQ(5, decoder->stream_mode());
  EXPECT_EQ(0, unpacker_.RequestRemoteKeyFrame(9));
  EXPECT_TRUE(sender.OfType(TavroRTC::kBcIntraRequest).empty());
  unpacker_.SetUserStreamType(9, 0);
  EXPECT_EQ(1, decoder->stream_mode());
  EXPECT_EQ(0, unpacker_.RequestRemoteKeyFrame(9));
  const auto requests = sender.OfType(TavroRTC::kBcIntraRequest);
  ASSERT_EQ(1u, requests.size());
  EXPECT_EQ(9u, requests[0].uid);
  bc_.SetMessageSender(nullptr);
  trace_.Flush();
  EXPECT_EQ(1u, trace_.sink().Matching("RequestRemoteKeyFrame : request key frame : uid 9 is not valid").size());
  EXPECT_EQ(1u, trace_.sink().Matching("RequestRemoteKeyFrame : the FEC decoder (9) is null").size());
  EXPECT_EQ(1u, trace_.sink().Matching("RequestRemoteKeyFrame : small stream can not send intra request (9)").size());
}

// The engine names each packet's stream before handing it over. A new
// decoder takes its first packet's stream, so naming the same stream again
// keeps the packets it holds; only a real change resets it.
TEST_F(EvpUnpackerTest, AFirstFrameSurvivesTheStreamTypeOfItsOwnPackets) {
  struct Case {
    const char* name;
    uint32_t stream;       // of the frame's packets
    int announced;         // the stream named between its packets
    bool delivered;
    int mode;              // the decoder's stream mode afterwards
  };
  const Case cases[] = {
      {"master named master", 0, 0, true, 1},
      {"small named small", 1, 1, true, 5},
      {"master named small", 0, 1, false, 5},
  };
  uint32_t uid = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++uid;
    int k = 0;
    const auto packets = FramePackets(0, 2000, &k);
    ASSERT_GE(packets.size(), 2u);
    for (size_t i = 0; i < packets.size(); ++i) {
      if (i == 1) {
        EXPECT_EQ(0, unpacker_.UpdateUserStreamType(uid, c.announced));
      }
      Desc d;
      d.passValue16 = static_cast<uint16_t>(k);
      d.packetIndex = static_cast<uint16_t>(i);
      d.streamId = c.stream;
      Send(packets[i], d, uid, vcm_);
    }
    ASSERT_NE(nullptr, unpacker_.UserFecDecoder(uid));
    EXPECT_EQ(c.mode, unpacker_.UserFecDecoder(uid)->stream_mode());
    auto mine = [uid](const Payloads& p) {
      for (const auto& x : p) {
        if (x.uid == uid) return true;
      }
      return false;
    };
    EXPECT_EQ(c.delivered, observer_.WaitFor(mine, c.delivered ? 3000 : 300));
  }
}

TEST_F(EvpUnpackerTest, PerUserOperations) {
  const uint8_t message[] = {8, 0};
  EXPECT_EQ(-1, unpacker_.ReceiveBackChannelPacket(3, message, 2, 0));
  EXPECT_TRUE(bc_.messages.empty());
  SendFrame(3, 0);
  EXPECT_EQ(0, unpacker_.SetUserFecDelayMs(3, 120));
  EXPECT_EQ(0, unpacker_.SetUserFecDelayMs(3, -5));
  EXPECT_EQ(120, unpacker_.GetFecDelayMs(3));
  EXPECT_EQ(0, unpacker_.GetFecDelayMs(4));
  EXPECT_EQ(0, unpacker_.GetFecRatioPercent(3));

  EXPECT_EQ(1, unpacker_.StopUserFecDecoding(4));
  EXPECT_EQ(1, unpacker_.StopUserFecDecoding(3));
  EXPECT_FALSE(unpacker_.UserFecDecoder(3)->has_thread());
  unpacker_.RemoveUser(3);
  EXPECT_EQ(nullptr, unpacker_.UserFecDecoder(3));
  EXPECT_EQ(std::vector<uint32_t>({3}), bc_.removed_users);
}

TEST_F(EvpUnpackerTest, RemovingAUserWhileItsFramesAreDeliveredIsSafe) {
  for (int round = 0; round < 5; ++round) {
    for (uint32_t n = 0; n < 4; ++n) SendFrame(8, n);
    observer_.WaitFor([](const Payloads& p) { return !p.empty(); }, 2000);
    unpacker_.RemoveUser(8);
    EXPECT_EQ(nullptr, unpacker_.UserFecDecoder(8));
    observer_.Clear();
  }
  EXPECT_EQ(5u, bc_.removed_users.size());
}

TEST(EvpUnpackerLifetimeTest, DestructionRemovesEveryUserFromTheBackChannel) {
  CodecModeScope mode(true);
  FakeBcManager bc;
  RecordingUnpackerObserver observer;
  {
    ViEUnpackerImpl unpacker(1, &bc);
    unpacker.SetPacketObserver(static_cast<UnpackerObserver*>(&observer));
    unpacker.StartReceive();
    int vcm = 0;
    for (uint32_t uid : {5u, 6u}) {
      const std::vector<uint8_t> p = Media(kH264, 1, std::vector<uint8_t>(20, 0)).Build();
      unpacker.IncomingVideoPacket(uid, p.data(), static_cast<int>(p.size()), 0, &vcm, 0,
                                   Info(p, Desc()));
    }
  }
  EXPECT_EQ(std::vector<uint32_t>({5, 6}), bc.removed_users);
}

}  // namespace
}  // namespace TavroRTC
