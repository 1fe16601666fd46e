// Golden bytes of every packet class, written by hand from the field
// tables: each row is built and compared, read back and re-packed, and every
// strict prefix of it is refused without a handler call.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "rtc_sdk_private/src/call_engine/protocol/media_packets.h"
#include "rtc_sdk_private/src/call_engine/protocol/packet_dispatcher.h"
#include "rtc_sdk_private/src/call_engine/protocol/peer_packets.h"
#include "rtc_sdk_private/src/call_engine/protocol/session_packets.h"
#include "rtc_sdk_private/src/call_engine/protocol/stream_packets.h"
#include "rtc_sdk_private/src/call_engine/protocol/stun_packets.h"
#include "rtc_sdk_private/src/call_engine/protocol/zezi_packets.h"
#include "rtc_sdk_private/src/call_engine/protocol/tests/wire_support.h"

namespace tavro {
namespace rtc {
namespace protocol {
namespace {

using testing::bytes;
using testing::packed;
using testing::text;
using testing::wire;

constexpr uint32_t kCid = 7;
constexpr uint32_t kUid = 1001;  // E9 03 00 00

struct Row {
  std::string name;
  std::shared_ptr<commons::packet> filled;
  std::function<std::shared_ptr<commons::packet>()> fresh;
  std::function<void(PacketDispatcher&, int&)> bind;
  std::function<void(const commons::packet&)> check;
  bytes wire;
};

template <typename P>
Row row(std::string name, const P& filled, bytes w, std::function<void(const P&)> check = nullptr) {
  Row r;
  r.name = std::move(name);
  r.filled = std::make_shared<P>(filled);
  r.fresh = [] { return std::make_shared<P>(); };
  const uint16_t uri = filled.uri;
  r.bind = [uri](PacketDispatcher& d, int& calls) {
    d.add(uri, commons::bind_handler<P>([&calls](P&, const commons::ip::sockaddr_t*, bool) { ++calls; }));
  };
  if (check) r.check = [check](const commons::packet& pk) { check(static_cast<const P&>(pk)); };
  r.wire = std::move(w);
  return r;
}

simple_receive_stat_data sample_stat() {
  simple_receive_stat_data s;
  s.seqBegin = 0x10203040;
  s.seqCount = 0x11;
  s.durationMs = 1000;
  s.rtsBegin = 0x0102030405060708ull;
  s.bitrate = 100;
  s.baseDelay = 5;
  s.jitterMax = 0x30;
  s.jitter95 = 0x20;
  s.jitter90 = 0x18;
  s.jitter80 = 0x10;
  s.lossRate400 = 1;
  s.lossRate800 = 2;
  s.lossRate = 3;
  s.delay = 0x40;
  s.packetRate = 0x32;
  return s;
}

// The 37 bytes of sample_stat() (no lost sequences).
const bytes kSampleStat = {
    0x40, 0x30, 0x20, 0x10,                          // seqBegin
    0x11, 0x00,                                      // seqCount
    0xE8, 0x03,                                      // durationMs 1000
    0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,  // rtsBegin
    0x64, 0x00,                                      // bitrate
    0x05, 0x00,                                      // baseDelay
    0x30, 0x00,                                      // jitterMax
    0x20, 0x00,                                      // jitter95
    0x18, 0x00,                                      // jitter90
    0x10, 0x00,                                      // jitter80
    0x00, 0x00,                                      // lostSeqs: none
    0x01, 0x02, 0x03,                                // lossRate400, lossRate800, lossRate
    0x40, 0x00,                                      // delay
    0x32, 0x00,                                      // packetRate
};

PAudioData_v2 sample_audio(uint16_t seq, const std::string& payload) {
  PAudioData_v2 a;
  a.cid = kCid;
  a.uid = kUid;
  a.seq = seq;
  a.sentTs = 0x0405;
  a.len = static_cast<uint16_t>(payload.size() + 7);
  a.codec = 98;
  a.mediaTs = 0x01020304;
  a.payload = payload;
  return a;
}

bytes sample_audio_wire(uint16_t seq, const std::string& payload) {
  return wire(1, 25).u32(kCid).u32(kUid).u16(seq).u16(0x0405).u16(static_cast<uint16_t>(payload.size() + 7))
      .u8(98).u32(0x01020304).str(payload).done();
}

PVideoData4 sample_video(uint32_t flags) {
  PVideoData4 v;
  v.cid = kCid;
  v.uid = kUid;
  v.seq = 0x0A0B;
  v.sentTs = 0x0C0D;
  v.frameId = 0x11223344;
  v.packetCount = 3;
  v.packetIndex = 1;
  v.streamInfo = 0x01;
  v.videoInfo1 = 4;
  v.videoInfo2 = 5;
  v.videoInfo3 = 6;
  v.flags = flags;
  v.payload = "ab";
  return v;
}

std::vector<Row> session_rows() {
  std::vector<Row> rows;
  {
    PLoginVur_v7 p;
    p.cid = kCid;
    p.uid = kUid;
    p.ts = 0x0000018000000001ull;
    p.detail = {{18, "3"}, {1, "v"}};
    p.ticket = "tk";
    rows.push_back(row("PLoginVur_v7", p,
                       wire(1, 71).u32(kCid).u32(kUid).u32(12).u64(0x0000018000000001ull)
                           .u16(2).u32(1).str("v").u32(18).str("3").str("tk").done()));
  }
  {
    PLoginVurRes_v3 p;
    p.res = 0;
    p.value1 = 1;
    p.value2 = 2;
    p.ts = 99;
    p.detail = {{1, "127.0.0.1"}};
    rows.push_back(row("PLoginVurRes_v3", p,
                       wire(1, 72).u32(0).u32(1).u32(2).u64(99).u16(1).u32(1).str("127.0.0.1").done()));
  }
  {
    PPing1_v7 p;
    p.cid = kCid;
    p.uid = kUid;
    p.seq = 0x0102;
    p.sync = 5;
    p.audioCounters[9] = 101;
    p.audioCounters[8] = 100;
    p.videoCounters[3] = 50;
    p.videoCounters[2] = 50;
    p.ts = 0x1122334455667788ull;
    rows.push_back(row<PPing1_v7>("PPing1_v7, two-entry maps", p,
                                  {
                                      0x38, 0x00,              // 0 length 56
                                      0x01, 0x00, 0x92, 0x00,  // 2 service 1, 4 uri 146
                                      0x07, 0x00, 0x00, 0x00,  // 6 cid
                                      0xE9, 0x03, 0x00, 0x00,  // 10 uid
                                      0x02, 0x01,              // 14 seq
                                      0x05, 0x00, 0x00, 0x00,  // 16 sync
                                      0x02, 0x00,              // 20 audioCounters: 2
                                      0x08, 0x64, 0x00, 0x00, 0x00,  // 22 key 8 first
                                      0x09, 0x65, 0x00, 0x00, 0x00,  // 27 then key 9
                                      0x02, 0x00,              // 32 videoCounters: 2
                                      0x02, 0x32, 0x00, 0x00, 0x00,  // 34 key 2 first
                                      0x03, 0x32, 0x00, 0x00, 0x00,  // 39 then key 3
                                      0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11,  // 44 ts
                                      0x00, 0x00, 0x00, 0x00,  // 52 reserved
                                  },
                                  [](const PPing1_v7& q) {
                                    EXPECT_EQ(q.audioCounters.at(8), 100u);
                                    EXPECT_EQ(q.videoCounters.at(3), 50u);
                                    EXPECT_EQ(q.ts, 0x1122334455667788ull);
                                  }));
  }
  {
    PPong1_v7 p;
    p.cid = kCid;
    p.uid = kUid;
    p.seq = 3;
    p.sync = 4;
    p.audioCounters = {{0, 10}, {1, 9}};
    p.videoCounters = {{3, 20}, {5, 19}, {7, 30}};
    p.ts = 77;
    p.serverTs = 88;
    p.peerDelays = {{2002, 15}};
    rows.push_back(row("PPong1_v7", p,
                       wire(1, 147).u32(kCid).u32(kUid).u16(3).u32(4)
                           .u16(2).u8(0).u32(10).u8(1).u32(9)
                           .u16(3).u8(3).u32(20).u8(5).u32(19).u8(7).u32(30)
                           .u64(77).u64(88).u16(1).u32(2002).u16(15).done()));
  }
  {
    PPing2_v2 p;
    p.cid = kCid;
    p.uid = kUid;
    p.seq = 9;
    p.serverTs = 0xAABBCCDDull;
    rows.push_back(row("PPing2_v2", p, wire(1, 20).u32(kCid).u32(kUid).u16(9).u64(0xAABBCCDDull).done()));
  }
  {
    PQuitVur p;
    p.cid = kCid;
    p.uid = kUid;
    rows.push_back(row("PQuitVur", p, wire(1, 3).u32(kCid).u32(kUid).done()));
  }
  {
    PConnectionReset p;
    p.value1 = 1;
    p.value2 = 2;
    p.value3 = 3;
    p.reason = 2;
    p.addresses = {{0, "a"}, {1, "b"}};
    rows.push_back(row("PConnectionReset", p,
                       wire(1, 65535).u32(1).u32(2).u16(3).u32(2).u16(2).u32(0).str("a").u32(1).str("b").done()));
  }
  {
    PRenewTokenReq p;
    p.cid = kCid;
    p.uid = kUid;
    p.token = "new";
    rows.push_back(row("PRenewTokenReq", p, wire(1, 137).u32(kCid).u32(kUid).str("new").u16(0).done()));
  }
  {
    PRenewTokenRes p;
    p.code = 5;
    p.value1 = 1;
    p.value2 = 2;
    p.value3 = 3;
    p.value4 = 4;
    p.token = "t";
    rows.push_back(row("PRenewTokenRes", p, wire(1, 138).u32(5).u32(1).u32(2).u32(3).u64(4).str("t").done()));
  }
  {
    PPrivilegeWillExpireRes p;
    p.code = 1;
    p.token = "t";
    p.privilegeExpireInfos = {{1, 30, 1000}, {2, 60, 2000}};
    rows.push_back(row("PPrivilegeWillExpireRes, 14 bytes per entry", p,
                       wire(1, 136).u32(1).str("t").u16(2).u16(1).u32(30).u64(1000).u16(2).u32(60).u64(2000)
                           .done()));
  }
  {
    PClientRoleChangeReq p;
    p.cid = kCid;
    p.uid = kUid;
    p.ts = 5;
    p.seq = 2;
    p.role = 1;
    p.token = "k";
    rows.push_back(
        row("PClientRoleChangeReq", p, wire(1, 123).u32(kCid).u32(kUid).u64(5).u16(2).u16(1).str("k").done()));
  }
  {
    PClientRoleChangeRes p;
    p.cid = kCid;
    p.uid = kUid;
    p.seq = 2;
    p.role = 1;
    p.code = 0;
    rows.push_back(row("PClientRoleChangeRes", p, wire(1, 124).u32(kCid).u32(kUid).u16(2).u16(1).u32(0).done()));
  }
  {
    PUserNotificationRes p;
    p.code = 9;
    p.details = {{4, "x"}};
    rows.push_back(row("PUserNotificationRes", p, wire(1, 106).u32(9).u16(1).u32(4).str("x").done()));
  }
  {
    PTestCommand p;
    p.value1 = 1;
    p.value2 = 2;
    p.command = "{\"rtc.a\":1}";
    rows.push_back(row("PTestCommand", p, wire(1, 29).u32(1).u32(2).str("{\"rtc.a\":1}").done()));
  }
  return rows;
}

std::vector<Row> media_rows() {
  std::vector<Row> rows;
  rows.push_back(row<PAudioData_v2>("PAudioData_v2 without payload, len 7", sample_audio(0x0203, ""),
                                    {
                                        0x1B, 0x00,              // 0 length 27
                                        0x01, 0x00, 0x19, 0x00,  // service 1, uri 25
                                        0x07, 0x00, 0x00, 0x00,  // 6 cid
                                        0xE9, 0x03, 0x00, 0x00,  // 10 uid
                                        0x03, 0x02,              // 14 seq
                                        0x05, 0x04,              // 16 sentTs
                                        0x07, 0x00,              // 18 len = 0 + 7
                                        0x62,                    // 20 codec 98
                                        0x04, 0x03, 0x02, 0x01,  // 21 mediaTs
                                        0x00, 0x00,              // 25 payload: empty
                                    },
                                    [](const PAudioData_v2& a) { EXPECT_EQ(a.len, 7); }));
  {
    PAudioRexferRes_v2 p;
    static_cast<PAudioDataV2Body&>(p) = sample_audio(5, "pcm");
    p.uri = PAudioRexferRes_v2::kUri;
    rows.push_back(row("PAudioRexferRes_v2", p,
                       wire(1, 27).u32(kCid).u32(kUid).u16(5).u16(0x0405).u16(10).u8(98).u32(0x01020304)
                           .str("pcm").done()));
  }
  {
    PAudioData_v3 p;
    p.cid = kCid;
    p.uid = kUid;
    p.streamId = 2;
    p.seq = 40;
    p.sentTs = 0x1234;
    p.flags = 3;
    AudioFrame f1{10, 0x0101, 9, 98, 480, "ab"};
    AudioFrame f2{11, 0x0202, 8, 98, 960, "c"};
    p.frames = {f1, f2};
    rows.push_back(row("PAudioData_v3, two frames", p,
                       wire(1, 144).u32(kCid).u32(kUid).u16(2).u16(40).u16(0x1234).u8(3).u16(2)
                           .u16(10).u16(0x0101).u16(9).u8(98).u32(480).str("ab")
                           .u16(11).u16(0x0202).u16(8).u8(98).u32(960).str("c").done()));
    PAudioRexferRes_v4 q;
    static_cast<PAudioDataV3Body&>(q) = p;
    q.uri = PAudioRexferRes_v4::kUri;
    q.frames.pop_back();
    rows.push_back(row("PAudioRexferRes_v4", q,
                       wire(1, 145).u32(kCid).u32(kUid).u16(2).u16(40).u16(0x1234).u8(3).u16(1)
                           .u16(10).u16(0x0101).u16(9).u8(98).u32(480).str("ab").done()));
  }
  {
    PAudioRexferReq_v2 p;
    p.cid = kCid;
    p.uid = kUid;
    p.toUid = 2002;
    p.seqs = {9, 3, 9};
    rows.push_back(row("PAudioRexferReq_v2, set ascending", p,
                       wire(1, 26).u32(kCid).u32(kUid).u32(2002).u16(2).u16(3).u16(9).done()));
  }
  {
    PAudioRexferReq_v3 p;
    p.cid = kCid;
    p.uid = kUid;
    p.toUid = 2002;
    p.seqs = {7, 5, 5};
    p.echoTs = 0x01020304;
    rows.push_back(row("PAudioRexferReq_v3, repeated seq once", p,
                       wire(1, 129).u32(kCid).u32(kUid).u32(2002).u16(2).u16(5).u16(7).u32(0x01020304).done()));
  }
  {
    PAudioRexferRes_v3 p;
    p.items = {{11, text(sample_audio_wire(1, "x"))}, {12, text(sample_audio_wire(2, "yz"))}};
    rows.push_back(row("PAudioRexferRes_v3, two whole datagrams", p,
                       wire(1, 130).u16(2).u32(11).str(text(sample_audio_wire(1, "x")))
                           .u32(12).str(text(sample_audio_wire(2, "yz"))).done()));
  }
  rows.push_back(row<PVideoData4>("PVideoData4 without bit 6: payload length at 34", sample_video(0x0001),
                                  {
                                      0x26, 0x00,              // 0 length 38
                                      0x01, 0x00, 0x94, 0x00,  // service 1, uri 148
                                      0x07, 0x00, 0x00, 0x00,  // 6 cid
                                      0xE9, 0x03, 0x00, 0x00,  // 10 uid
                                      0x0B, 0x0A,              // 14 seq
                                      0x0D, 0x0C,              // 16 sentTs
                                      0x44, 0x33, 0x22, 0x11,  // 18 frameId
                                      0x03, 0x00,              // 22 packetCount
                                      0x01, 0x00,              // 24 packetIndex
                                      0x01,                    // 26 streamInfo
                                      0x04, 0x05, 0x06,        // 27 videoInfo1..3
                                      0x01, 0x00, 0x00, 0x00,  // 30 flags
                                      0x02, 0x00, 'a', 'b',    // 34 payload
                                  }));
  {
    PVideoData4 v = sample_video(0x0041);
    v.fecValue = 0x0201;
    rows.push_back(row<PVideoData4>("PVideoData4 with bit 6, empty list", v,
                                    {
                                        0x2A, 0x00,              // 0 length 42
                                        0x01, 0x00, 0x94, 0x00,  //
                                        0x07, 0x00, 0x00, 0x00,  // 6 cid
                                        0xE9, 0x03, 0x00, 0x00,  // 10 uid
                                        0x0B, 0x0A, 0x0D, 0x0C,  // 14 seq, 16 sentTs
                                        0x44, 0x33, 0x22, 0x11,  // 18 frameId
                                        0x03, 0x00, 0x01, 0x00,  // 22 packetCount, 24 packetIndex
                                        0x01, 0x04, 0x05, 0x06,  // 26 streamInfo, 27 videoInfo1..3
                                        0x41, 0x00, 0x00, 0x00,  // 30 flags, bit 6 set
                                        0x01, 0x02,              // 34 fecValue
                                        0x00, 0x00,              // 36 fecList: count 0
                                        0x02, 0x00, 'a', 'b',    // 38 payload
                                    },
                                    [](const PVideoData4& q) {
                                      EXPECT_EQ(q.fecValue, 0x0201);
                                      EXPECT_TRUE(q.fecList.empty());
                                      EXPECT_EQ(q.payload, "ab");
                                    }));
    v.fecList = {0x01020304, 5};
    rows.push_back(row("PVideoData4 with bit 6, two list entries", v,
                       wire(1, 148).u32(kCid).u32(kUid).u16(0x0A0B).u16(0x0C0D).u32(0x11223344).u16(3).u16(1)
                           .u8(1).u8(4).u8(5).u8(6).u32(0x41).u16(0x0201).u16(2).u32(0x01020304).u32(5).str("ab")
                           .done()));
  }
  {
    PVideo4RexferRes r;
    static_cast<PVideoData4Body&>(r) = sample_video(0x0008);
    r.uri = PVideo4RexferRes::kUri;
    r.echoTs = 0xA1A2A3A4;
    r.streamInfo = 0x10;
    r.payload = "xyz";
    rows.push_back(row<PVideo4RexferRes>("PVideo4RexferRes: echo at 18, flags at 34", r,
                                         {
                                             0x2B, 0x00,              // 0 length 43
                                             0x01, 0x00, 0x95, 0x00,  // service 1, uri 149
                                             0x07, 0x00, 0x00, 0x00,  // 6 cid
                                             0xE9, 0x03, 0x00, 0x00,  // 10 uid
                                             0x0B, 0x0A,              // 14 seq
                                             0x0D, 0x0C,              // 16 sentTs
                                             0xA4, 0xA3, 0xA2, 0xA1,  // 18 echoTs
                                             0x44, 0x33, 0x22, 0x11,  // 22 frameId
                                             0x03, 0x00,              // 26 packetCount
                                             0x01, 0x00,              // 28 packetIndex
                                             0x10,                    // 30 streamInfo
                                             0x04, 0x05, 0x06,        // 31 videoInfo1..3
                                             0x08, 0x00, 0x00, 0x00,  // 34 flags
                                             0x03, 0x00, 'x', 'y', 'z',  // 38 payload
                                         },
                                         [](const PVideo4RexferRes& q) { EXPECT_EQ(q.echoTs, 0xA1A2A3A4u); }));
  }
  {
    PVideoRexferReq4 p;
    p.cid = kCid;
    p.uid = kUid;
    p.toUid = 2002;
    p.seqs = {4, 2};
    p.echoTs = 500;
    p.streamType = 1;
    rows.push_back(row("PVideoRexferReq4", p,
                       wire(1, 107).u32(kCid).u32(kUid).u32(2002).u16(2).u16(2).u16(4).u32(500).u8(1).done()));
  }
  {
    auto legacy = [&rows](auto p, uint16_t uri, const char* name) {
      p.cid = kCid;
      p.uid = kUid;
      p.seq = 6;
      p.sentTs = 7;
      p.payload = "v";
      p.frameId = 8;
      p.flags = 0x88;
      rows.push_back(row(name, p, wire(1, uri).u32(kCid).u32(kUid).u16(6).u16(7).str("v").u32(8).u8(0x88).done()));
    };
    legacy(PVideoDataHigh(), 87, "PVideoDataHigh");
    legacy(PVideoDataLow(), 91, "PVideoDataLow");
    legacy(PVideoDataMedium(), 101, "PVideoDataMedium");
  }
  {
    PTavroRTCPToVur p;
    p.cid = kCid;
    p.uid = kUid;
    p.payload = "rtcp";
    rows.push_back(row("PTavroRTCPToVur", p, wire(1, 116).u32(kCid).u32(kUid).str("rtcp").done()));
    PTavroRTCPToClient q;
    static_cast<PTavroRTCPBody&>(q) = p;
    q.uri = PTavroRTCPToClient::kUri;
    rows.push_back(row("PTavroRTCPToClient", q, wire(1, 115).u32(kCid).u32(kUid).str("rtcp").done()));
  }
  {
    PVideoRtcpFeedback p;
    p.cid = kCid;
    p.uid = kUid;
    p.toUid = 2002;
    p.type = 3;
    p.data = {1, 2, 3};
    rows.push_back(row("PVideoRtcpFeedback", p,
                       wire(1, 143).u32(kCid).u32(kUid).u32(2002).u16(3).u16(3).u8(1).u8(2).u8(3).done()));
  }
  return rows;
}

std::vector<Row> stream_rows() {
  std::vector<Row> rows;
  {
    PStreamMessage p;
    p.cid = kCid;
    p.uid = kUid;
    p.streamId = 0x8003;
    p.seq = 12;
    p.sentTs = 13;
    p.payload = "hi";
    rows.push_back(row("PStreamMessage", p, wire(1, 119).u32(kCid).u32(kUid).u16(0x8003).u32(12).u32(13).str("hi").done()));
    PStreamMessageUnreliable q;
    static_cast<PStreamMessageBody&>(q) = p;
    q.uri = PStreamMessageUnreliable::kUri;
    rows.push_back(row("PStreamMessageUnreliable", q,
                       wire(1, 135).u32(kCid).u32(kUid).u16(0x8003).u32(12).u32(13).str("hi").done()));
  }
  {
    PStreamMessageRexferred p;
    p.cid = kCid;
    p.uid = kUid;
    p.streamId = 0x8001;
    p.seq = 3;
    p.sentTs = 4;
    p.payload = "m";
    p.nakTs = 5;
    rows.push_back(row("PStreamMessageRexferred", p,
                       wire(1, 121).u32(kCid).u32(kUid).u16(0x8001).u32(3).u32(4).str("m").u32(5).done()));
  }
  {
    PStreamMessageNak p;
    p.cid = kCid;
    p.uid = kUid;
    p.peerUid = 2002;
    p.streamId = 0x8001;
    p.seqs = {3, 1};
    p.requestTs = 9;
    rows.push_back(row("PStreamMessageNak, vector in wire order", p,
                       wire(1, 120).u32(kCid).u32(kUid).u32(2002).u16(0x8001).u16(2).u32(3).u32(1).u32(9).done()));
  }
  {
    PStreamMessageSync p;
    p.cid = kCid;
    p.uid = kUid;
    p.streamId = 0x8001;
    p.seq = 2;
    p.sentTs = 3;
    p.latestSeq = 4;
    rows.push_back(row("PStreamMessageSync", p,
                       wire(1, 122).u32(kCid).u32(kUid).u16(0x8001).u32(2).u32(3).u32(4).done()));
  }
  {
    PBroadcastPacket p;
    p.cid = kCid;
    p.uid = kUid;
    p.payload = "b";
    rows.push_back(row("PBroadcastPacket", p, wire(1, 31).u32(kCid).u32(kUid).str("b").done()));
    PBroadcastPacket3 q;
    q.cid = kCid;
    q.uid = kUid;
    q.seq = 1;
    q.sentTs = 2;
    q.payload = "b3";
    rows.push_back(row("PBroadcastPacket3", q, wire(1, 97).u32(kCid).u32(kUid).u16(1).u16(2).str("b3").done()));
  }
  {
    PListenerAudioReport_v2 inner;
    inner.cid = kCid;
    inner.uid = kUid;
    inner.peerUid = 2002;
    inner.servers = {{0x0100007F, 0x3930}};
    inner.stat = sample_stat();
    inner.peerFlag = 1;
    const bytes inner_wire = wire(1, 40).u32(kCid).u32(kUid).u32(2002).u16(1).u32(0x0100007F).u16(0x3930)
                                 .raw(kSampleStat).u8(1).done();
    rows.push_back(row("PListenerAudioReport_v2", inner, inner_wire));
    PListenerVideoReport video;
    static_cast<PListenerReportBody&>(video) = inner;
    video.uri = PListenerVideoReport::kUri;
    bytes video_wire = inner_wire;
    video_wire[4] = 73;
    rows.push_back(row("PListenerVideoReport", video, video_wire));

    PUserReport p;
    p.cid = kCid;
    p.uid = kUid;
    EXPECT_TRUE(p.setReport(inner));
    rows.push_back(row<PUserReport>("PUserReport carrying a listener report", p,
                                    wire(1, 34).u32(kCid).u32(kUid).str(text(inner_wire)).done(),
                                    [](const PUserReport& q) {
                                      EXPECT_EQ(q.reportUri(), 40);
                                      EXPECT_EQ(q.report.size(), static_cast<size_t>(static_cast<unsigned char>(q.report[0])));
                                    }));
  }
  {
    PVideoDownlinkStat p;
    p.cid = kCid;
    p.uid = kUid;
    p.peerUid = 2002;
    p.localStat = 4;
    p.receivedBytes = 5000;
    rows.push_back(row("PVideoDownlinkStat", p,
                       wire(1, 86).u32(kCid).u32(kUid).u32(2002).u8(4).u32(5000).u64(0).done()));
  }
  {
    PSpeakerReport p;
    p.value1 = 1;
    p.value2 = 2;
    p.stat = sample_stat();
    rows.push_back(row<PSpeakerReport>("PSpeakerReport: stat of 37 bytes", p,
                                       wire(1, 21).u32(1).u32(2).raw(kSampleStat).done(),
                                       [](const PSpeakerReport& q) { EXPECT_EQ(q.stat.jitter95, 0x20); }));
    p.stat.lostSeqs = {7, 9};
    bytes stat = kSampleStat;
    stat[28] = 2;  // lostSeqs count
    stat.insert(stat.begin() + 30, {0x07, 0x00, 0x09, 0x00});
    rows.push_back(row("PSpeakerReport: two lost sequences add 4 bytes", p,
                       wire(1, 21).u32(1).u32(2).raw(stat).done()));
    PVideoSpeakerReport v;
    v.stat = sample_stat();
    rows.push_back(row("PVideoSpeakerReport", v, wire(1, 125).u32(0).u32(0).raw(kSampleStat).done()));
  }
  {
    PPresenterReport p;
    p.value1 = 1;
    p.value2 = 2;
    p.value3 = 3;
    wire stats;
    stats.u16(3);
    for (uint16_t i = 0; i < 3; ++i) {
      video_stat s;
      s.value1 = i;
      s.value6 = 6;
      s.lossRate = static_cast<uint8_t>(10 + i);
      s.raiseLimit = 500;
      s.lowerLimit = 100;
      p.videoStats.push_back(s);
      stats.u16(i).u16(0).u16(0).u16(0).u16(0).u16(6).u8(static_cast<uint8_t>(10 + i)).u16(500).u16(100);
    }
    rows.push_back(row<PPresenterReport>("PPresenterReport with 3 entries: body 62", p,
                                         wire(1, 102).u32(1).u32(2).u8(3).raw(stats.body()).done(),
                                         [](const PPresenterReport& q) {
                                           EXPECT_EQ(packed(q).size(), 6u + 62u);
                                           ASSERT_EQ(q.videoStats.size(), 3u);
                                           EXPECT_EQ(q.videoStats.back().lossRate, 12);
                                         }));
  }
  {
    PVideoBitrateReq p;
    p.cid = kCid;
    p.uid = kUid;
    p.peerUid = 2002;
    p.streamType = 1;
    rows.push_back(row("PVideoBitrateReq", p, wire(1, 82).u32(kCid).u32(kUid).u32(2002).u32(1).done()));
    PVideoBitrateRes r;
    r.value1 = 1;
    r.value4 = 4;
    rows.push_back(row("PVideoBitrateRes", r, wire(1, 83).u32(1).u32(0).u32(0).u32(4).done()));
    PStreamSubscriptionRes s;
    s.value2 = 2;
    rows.push_back(row("PStreamSubscriptionRes", s, wire(1, 95).u32(0).u32(2).u32(0).u32(0).done()));
  }
  {
    PVideoStreamSwitchReq p;
    p.cid = kCid;
    p.uid = kUid;
    p.peerUid = 2002;
    p.requestId = 3;
    p.streamType = 1;
    rows.push_back(row("PVideoStreamSwitchReq", p, wire(1, 109).u32(kCid).u32(kUid).u32(2002).u16(3).u8(1).done()));
    PVideoStreamSwitchRes r;
    r.value1 = 1;
    r.peerUid = 2002;
    r.value2 = 2;
    r.requestId = 3;
    r.code = 0;
    r.streamType = 1;
    rows.push_back(row("PVideoStreamSwitchRes", r, wire(1, 110).u32(1).u32(2002).u32(2).u16(3).u32(0).u8(1).done()));
    PVideoSwitchStreamReq k;
    k.value1 = kCid;
    k.fromUid = 2002;
    k.toUid = kUid;
    k.streamType = 0;
    rows.push_back(row("PVideoSwitchStreamReq", k, wire(1, 100).u32(kCid).u32(2002).u32(kUid).u32(0).done()));
  }
  {
    PUsersStreamInfoReq p;
    p.cid = kCid;
    p.uid = kUid;
    rows.push_back(row("PUsersStreamInfoReq", p, wire(1, 133).u32(kCid).u32(kUid).done()));
    PUsersStreamInfoRes r;
    r.streams = {{kUid, 5, 1000}, {2002, 1, 2000}};
    rows.push_back(row("PUsersStreamInfoRes, 16 bytes per entry", r,
                       wire(1, 134).u16(2).u32(kUid).u32(5).u64(1000).u32(2002).u32(1).u64(2000).done()));
  }
  {
    PSyncCapabilitySetReq p;
    p.seq = 2;
    p.cid = kCid;
    p.uid = kUid;
    p.capabilities = "cap";
    rows.push_back(row("PSyncCapabilitySetReq", p, wire(1, 150).u64(2).u32(kCid).u32(kUid).str("cap").done()));
    PSyncCapabilitySetRes r;
    r.seq = 2;
    r.cid = kCid;
    r.uid = kUid;
    rows.push_back(row("PSyncCapabilitySetRes", r, wire(1, 151).u64(2).u32(kCid).u32(kUid).u32(0).done()));
    PSynchronizeStatus s;
    s.cid = kCid;
    s.uid = kUid;
    s.sync = 4;
    s.dataset = "{\"streamType\":1}";
    rows.push_back(row("PSynchronizeStatus", s,
                       wire(1, 128).u32(kCid).u32(kUid).u32(4).str("{\"streamType\":1}").done()));
  }
  return rows;
}

std::vector<Row> peer_rows() {
  std::vector<Row> rows;
  {
    PPeerTouchReq p;
    p.cid = kCid;
    p.uid = kUid;
    p.audioTx = 1;
    p.videoTx = 2;
    p.totalTx = 3;
    p.ts = 4;
    rows.push_back(row("PPeerTouchReq, 34 bytes", p, wire(200, 1).u32(kCid).u32(kUid).u32(1).u32(2).u32(3).u64(4).done()));
  }
  {
    PPeerTouchRes p;
    p.cid = kCid;
    p.uid = kUid;
    p.echoedTs = 0x0102030405060708ull;
    p.responderTs = 0x1112131415161718ull;
    p.responderUid = 2002;
    p.peerDataSetVersion = 9;
    p.audioStat = {1, 2, 3};
    p.videoStat = {4, 5, 6};
    p.totalStat = {7, 8, 9};
    rows.push_back(row<PPeerTouchRes>("PPeerTouchRes, 74 bytes", p,
                                      {
                                          0x4A, 0x00, 0xC8, 0x00, 0x02, 0x00,  // length 74, service 200, uri 2
                                          0x07, 0x00, 0x00, 0x00,              // 6 cid
                                          0xE9, 0x03, 0x00, 0x00,              // 10 uid
                                          0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,  // 14 echoedTs
                                          0x18, 0x17, 0x16, 0x15, 0x14, 0x13, 0x12, 0x11,  // 22 responderTs
                                          0xD2, 0x07, 0x00, 0x00,  // 30 responderUid
                                          0x09, 0x00, 0x00, 0x00,  // 34 peerDataSetVersion
                                          0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00,  // 38
                                          0x04, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00,  // 50
                                          0x07, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00,  // 62
                                      },
                                      [](const PPeerTouchRes& q) { EXPECT_EQ(q.totalStat.responderTx, 9u); }));
  }
  {
    PPeerSyncDataSet p;
    p.uid = kUid;
    p.version = 4;
    p.subscription = 5;
    rows.push_back(row<PPeerSyncDataSet>("PPeerSyncDataSet, 18 bytes", p,
                                         {0x12, 0x00, 0xC8, 0x00, 0x03, 0x00,  // length 18, service 200, uri 3
                                          0xE9, 0x03, 0x00, 0x00,              // 6 uid
                                          0x04, 0x00, 0x00, 0x00,              // 10 version
                                          0x05, 0x00, 0x00, 0x00}));           // 14 subscription
  }
  {
    PPeerSDPReq p;
    p.uid = kUid;
    p.seq = 3;
    rows.push_back(row<PPeerSDPReq>("PPeerSDPReq empty, 16 bytes", p,
                                    {0x10, 0x00, 0xC8, 0x00, 0x04, 0x00,  // length 16, service 200, uri 4
                                     0xE9, 0x03, 0x00, 0x00,              // 6 uid
                                     0x03, 0x00, 0x00, 0x00,              // 10 seq
                                     0x00, 0x00}));                       // 14 sdpText: empty
    PPeerSDPRes r;
    r.uid = kUid;
    r.code = 2;
    r.sdpVersion = 1;
    r.seq = 0x33;
    rows.push_back(row<PPeerSDPRes>("PPeerSDPRes empty, 24 bytes, sdpVersion before seq", r,
                                    {0x18, 0x00, 0xC8, 0x00, 0x05, 0x00,  // length 24, service 200, uri 5
                                     0xE9, 0x03, 0x00, 0x00,              // 6 uid
                                     0x02, 0x00, 0x00, 0x00,              // 10 code
                                     0x01, 0x00, 0x00, 0x00,              // 14 sdpVersion
                                     0x33, 0x00, 0x00, 0x00,              // 18 seq
                                     0x00, 0x00}));                       // 22 sdpText: empty
    r.sdpText = "v=0";
    rows.push_back(row("PPeerSDPRes with text", r, wire(200, 5).u32(kUid).u32(2).u32(1).u32(0x33).str("v=0").done()));
  }
  {
    PVideoData3 p;
    p.cid = kCid;
    p.uid = kUid;
    p.seq = 0x0102;
    p.sentTs = 0x2345;
    p.frameId = 0x0A0B0C0D;
    p.packetCount = 44;
    p.packetIndex = 2;
    p.streamInfo = 0x11;
    p.codec = 4;
    p.videoFlag = 5;
    p.codecVariant = 6;
    p.fecFlags = 0x0103;
    rows.push_back(row<PVideoData3>("PVideoData3 empty, 36 bytes", p,
                                    {
                                        0x24, 0x00, 0x01, 0x00, 0x67, 0x00,  // length 36, service 1, uri 103
                                        0x07, 0x00, 0x00, 0x00,              // 6 cid
                                        0xE9, 0x03, 0x00, 0x00,              // 10 uid
                                        0x02, 0x01,                          // 14 seq
                                        0x45, 0x23,                          // 16 sentTs
                                        0x0D, 0x0C, 0x0B, 0x0A,              // 18 frameId
                                        0x2C,                                // 22 packetCount 300 -> 44
                                        0x02,                                // 23 packetIndex 258 -> 2
                                        0x11,                                // 24 streamInfo
                                        0x04, 0x05, 0x06,                    // 25 codec, flag, variant
                                        0x03, 0x01,                          // 28 fecFlags
                                        0x00, 0x00, 0x00, 0x00,              // 30 reserved
                                        0x00, 0x00,                          // 34 payload: empty
                                    }));
  }
  return rows;
}

std::vector<Row> stun_rows() {
  std::vector<Row> rows;
  {
    PStunLoginReq p;
    p.cid = kCid;
    p.uid = kUid;
    p.ip = 0x0100007F;  // 127.0.0.1 as it lies in a socket address
    p.port = 0x3930;
    rows.push_back(row<PStunLoginReq>("PStunLoginReq, 22 bytes without ticket", p,
                                      {0x16, 0x00, 0x0F, 0x00, 0x01, 0x00,  // length 22, service 15, uri 1
                                       0x07, 0x00, 0x00, 0x00,              // 6 cid
                                       0xE9, 0x03, 0x00, 0x00,              // 10 uid
                                       0x00, 0x00,                          // 14 ticket: empty
                                       0x7F, 0x00, 0x00, 0x01,              // 16 ip
                                       0x30, 0x39}));                       // 20 port
    p.ticket = "tk";
    rows.push_back(row("PStunLoginReq with ticket", p,
                       wire(15, 1).u32(kCid).u32(kUid).str("tk").u32(0x0100007F).u16(0x3930).done()));
  }
  {
    PStunLoginRes p;
    p.code = 2;
    rows.push_back(row<PStunLoginRes>("PStunLoginRes, 10 bytes", p,
                                      {0x0A, 0x00, 0x0F, 0x00, 0x02, 0x00, 0x02, 0x00, 0x00, 0x00}));
  }
  {
    PStunStartRes p;
    p.threshold = 10;
    p.label = "L";
    rows.push_back(row<PStunStartRes>("PStunStartRes, 12 bytes plus label", p,
                                      {0x0D, 0x00, 0x0F, 0x00, 0x0C, 0x00,  // length 13, service 15, uri 12
                                       0x0A, 0x00, 0x00, 0x00,              // 6 threshold
                                       0x01, 0x00, 'L'}));                  // 10 label
  }
  rows.push_back(row("PStunQuitReq, 6 bytes", PStunQuitReq(), {0x06, 0x00, 0x0F, 0x00, 0x15, 0x00}));
  {
    PStunTouchV2 p;
    p.upBandwidth = 0x0102;
    p.downBandwidth = 0x0304;
    p.seq = 0x0A0B0C0D0E0F1011ull;
    rows.push_back(row<PStunTouchV2>("PStunTouchV2, 18 bytes", p,
                                     {0x12, 0x00, 0x0F, 0x00, 0x18, 0x00,  // length 18, service 15, uri 24
                                      0x02, 0x01, 0x04, 0x03,              // 6 up, 8 down
                                      0x11, 0x10, 0x0F, 0x0E, 0x0D, 0x0C, 0x0B, 0x0A}));  // 10 seq
  }
  {
    PStunNotifyV2 p;
    p.type = 1;
    p.uid = 2002;
    p.lanIp = 0x0100007F;
    p.lanPort = 0x1111;
    p.wanIp = 0x0200007F;
    p.wanPort = 0x2222;
    p.seq = 5;
    rows.push_back(row<PStunNotifyV2>("PStunNotifyV2, 32 bytes", p,
                                      {0x20, 0x00, 0x0F, 0x00, 0x19, 0x00,  // length 32, service 15, uri 25
                                       0x01, 0x00,                          // 6 type
                                       0xD2, 0x07, 0x00, 0x00,              // 8 uid
                                       0x7F, 0x00, 0x00, 0x01, 0x11, 0x11,  // 12 lanIp, 16 lanPort
                                       0x7F, 0x00, 0x00, 0x02, 0x22, 0x22,  // 18 wanIp, 22 wanPort
                                       0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));  // 24 seq
  }
  {
    PStunStartReq p;
    p.ip = 0x0100007F;
    p.port = 0x3930;
    rows.push_back(row<PStunStartReq>("PStunStartReq, 12 bytes", p,
                                      {0x0C, 0x00, 0x0F, 0x00, 0x1A, 0x00, 0x7F, 0x00, 0x00, 0x01, 0x30, 0x39}));
  }
  return rows;
}

std::vector<Row> zezi_rows() {
  std::vector<Row> rows;
  {
    PGetVur_v1 p;
    p.appId = "app";
    rows.push_back(row("PGetVur_v1", p, wire(0, 28).str("app").done()));
  }
  {
    PGetVur_v2 p;
    p.appId = "app";
    rows.push_back(row("PGetVur_v2", p, wire(0, 38).str("app").done()));
  }
  {
    PGetVur_Res_v1 p;
    p.entries = {vur_ipv4_entry{0x0100007F, 8000}};
    rows.push_back(row("PGetVur_Res_v1", p,
                       wire(0, 29).u32(0).u16(1).raw({0x7F, 0x00, 0x00, 0x01}).u16(8000).done(),
                       std::function<void(const PGetVur_Res_v1&)>([](const PGetVur_Res_v1& q) {
                         ASSERT_EQ(q.entries.size(), 1u);
                         EXPECT_EQ(ipv4_text(q.entries[0]), "127.0.0.1");
                       })));
  }
  {
    PGetVur_Res_v2 p;
    p.code = 5;
    p.entries = {commons::address_info_v2{"127.0.0.1", {8000, 25000}}, commons::address_info_v2{"::1", {}}};
    rows.push_back(row("PGetVur_Res_v2, the second entry without ports", p,
                       wire(0, 39).u32(5).u16(2).str("127.0.0.1").u16(2).u16(8000).u16(25000).str("::1").u16(0).done()));
  }
  {
    PCreateChannelAndGetAddrs_v5 p;
    p.ts = 0x0000018000000002ull;
    p.key = "k";
    p.channelName = "c";
    p.uid = kUid;
    // No details: the count 0 stands directly before the uid.
    rows.push_back(row("PCreateChannelAndGetAddrs_v5, no details", p,
                       wire(0, 42).u64(0x0000018000000002ull).str("k").str("c").str("").u16(0).u32(kUid).done()));
    p.info = "i";
    p.details = {{9, "0"}, {6, "alice"}, {7, "450"}};
    rows.push_back(row("PCreateChannelAndGetAddrs_v5, details in ascending key order", p,
                       wire(0, 42).u64(0x0000018000000002ull).str("k").str("c").str("i")
                           .u16(3).u32(6).str("alice").u32(7).str("450").u32(9).str("0").u32(kUid).done()));
  }
  {
    PCreateChannelAndGetAddrs_Res_v5 p;
    p.cid = kCid;
    p.uid = kUid;
    p.serverTs = 0x0000018000000003ull;
    const std::vector<unsigned char> v6 = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};
    p.addresses = {vur_address_info_v2{0, {127, 0, 0, 1}, 4001, "t1"},
                   vur_address_info_v2{0, {1, 2, 3, 4, 5}, 4002, "t2"},
                   vur_address_info_v2{0, v6, 4003, "t3"}};
    p.details = {{1, "127.0.0.1"}, {8, "1234"}};
    rows.push_back(row("PCreateChannelAndGetAddrs_Res_v5, a 4-, a 5- and a 16-byte address", p,
                       wire(0, 43).u32(0).u32(kCid).u32(kUid).u64(0x0000018000000003ull).str("")
                           .u16(3)
                           .u16(0).u16(4).raw({127, 0, 0, 1}).u16(4001).str("t1")
                           .u16(0).u16(5).raw({1, 2, 3, 4, 5}).u16(4002).str("t2")
                           .u16(0).u16(16).raw(v6).u16(4003).str("t3")
                           .u16(2).u32(1).str("127.0.0.1").u32(8).str("1234").done(),
                       std::function<void(const PCreateChannelAndGetAddrs_Res_v5&)>(
                           [](const PCreateChannelAndGetAddrs_Res_v5& q) {
                             ASSERT_EQ(q.addresses.size(), 3u);
                             EXPECT_EQ(address_text(q.addresses[0].address), "127.0.0.1");
                             EXPECT_EQ(address_text(q.addresses[1].address), "");  // skipped by the client
                             EXPECT_EQ(q.addresses[2].port, 4003);
                             EXPECT_EQ(address_text(q.addresses[2].address), "2001:db8::1");
                             EXPECT_EQ(q.addresses[2].ticket, "t3");
                           })));
  }
  return rows;
}

std::vector<Row> all_rows() {
  std::vector<Row> rows;
  for (auto* part : {&session_rows, &media_rows, &stream_rows, &peer_rows, &stun_rows, &zezi_rows})
    for (Row& r : (*part)()) rows.push_back(std::move(r));
  return rows;
}

const commons::ip::sockaddr_t kFrom = commons::ip::to_address("127.0.0.1", 5000);

TEST(WireTable, EveryRowBuildsReadsBackAndRepacks) {
  for (const Row& r : all_rows()) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(packed(*r.filled), r.wire);
    auto parsed = r.fresh();
    parsed->service_id = parsed->uri = 0;
    const std::vector<char> data(r.wire.begin(), r.wire.end());
    commons::unpacker u(data.data(), data.size());
    parsed->unmarshall(u);
    ASSERT_TRUE(u.ok());
    EXPECT_EQ(u.remaining(), 0u);
    EXPECT_EQ(parsed->service_id, r.filled->service_id);
    EXPECT_EQ(parsed->uri, r.filled->uri);
    EXPECT_EQ(packed(*parsed), r.wire);
    if (r.check) r.check(*parsed);
  }
}

TEST(WireTable, EveryStrictPrefixIsRefusedWithoutAHandlerCall) {
  for (const Row& r : all_rows()) {
    SCOPED_TRACE(r.name);
    PacketDispatcher d;
    int calls = 0;
    r.bind(d, calls);
    {
      const std::vector<char> whole(r.wire.begin(), r.wire.end());
      EXPECT_EQ(d.dispatch(whole.data(), whole.size(), &kFrom), PacketDispatcher::Result::handled);
      ASSERT_EQ(calls, 1);
    }
    for (size_t cut = 0; cut < r.wire.size(); ++cut) {
      // An exact heap copy, so a read past its end shows under ASan.
      std::vector<char> prefix(r.wire.begin(), r.wire.begin() + cut);
      EXPECT_EQ(d.dispatch(prefix.data(), prefix.size(), &kFrom), PacketDispatcher::Result::damaged) << cut;
      if (cut >= 2) {
        // The same bytes claiming to be whole: the fields must not fit.
        prefix[0] = static_cast<char>(cut & 0xFF);
        prefix[1] = static_cast<char>(cut >> 8);
        EXPECT_NE(d.dispatch(prefix.data(), prefix.size(), &kFrom), PacketDispatcher::Result::handled) << cut;
      }
    }
    EXPECT_EQ(calls, 1);
  }
}

TEST(WireTable, SimpleReceiveStatTakes37BytesPlusTwoPerLostSeq) {
  for (size_t lost : {0, 1, 3}) {
    simple_receive_stat_data s = sample_stat();
    s.lostSeqs.assign(lost, 1);
    commons::packer p;
    p << s;
    EXPECT_EQ(p.position() - 2u, 37 + 2 * lost);
  }
}

// Nested datagrams get their own bounded reader and must fill their string.
TEST(WireTable, NestedDatagramsThatDoNotFillTheirStringAreRefused) {
  const bytes first = sample_audio_wire(1, "x");
  const bytes second = sample_audio_wire(2, "yz");
  bytes cut_keeping_length(second.begin(), second.end() - 1);
  bytes cut_with_length = cut_keeping_length;
  cut_with_length[0] = static_cast<unsigned char>(cut_with_length.size());
  bytes trailing = second;
  trailing.push_back(0);
  trailing[0] = static_cast<unsigned char>(trailing.size());
  bytes not_audio = second;
  not_audio[4] = 27;

  PListenerAudioReport_v2 inner;
  inner.peerUid = 2002;
  const bytes report = packed(inner);
  bytes longer = report, shorter = report;
  longer[0] = static_cast<unsigned char>(report.size() + 1);
  shorter[0] = static_cast<unsigned char>(report.size() - 1);

  struct Case {
    const char* what;
    bytes datagram;
  };
  const Case cases[] = {
      {"second item cut, its length kept",
       wire(1, 130).u16(2).u32(1).str(text(first)).u32(2).str(text(cut_keeping_length)).done()},
      {"second item cut, its length matching",
       wire(1, 130).u16(2).u32(1).str(text(first)).u32(2).str(text(cut_with_length)).done()},
      {"second item with a byte its fields do not take",
       wire(1, 130).u16(2).u32(1).str(text(first)).u32(2).str(text(trailing)).done()},
      {"second item of another uri", wire(1, 130).u16(2).u32(1).str(text(first)).u32(2).str(text(not_audio)).done()},
      {"report length says one more", wire(1, 34).u32(kCid).u32(kUid).str(text(longer)).done()},
      {"report length says one less", wire(1, 34).u32(kCid).u32(kUid).str(text(shorter)).done()},
      {"report shorter than a header", wire(1, 34).u32(kCid).u32(kUid).str(std::string("\x04\x00\x01\x00", 4)).done()},
  };
  PacketDispatcher d;
  int calls = 0;
  d.onAudioRexferRes3 = [&calls](PAudioRexferRes_v3&) { ++calls; };
  d.add(std::function<void(PUserReport&)>([&calls](PUserReport&) { ++calls; }));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<char> data(c.datagram.begin(), c.datagram.end());
    EXPECT_EQ(d.dispatch(data.data(), data.size(), &kFrom), PacketDispatcher::Result::refused);
  }
  EXPECT_EQ(calls, 0);

  PAudioRexferRes_v3 good;
  good.items = {{1, text(first)}, {2, text(second)}};
  PAudioData_v2 item;
  ASSERT_TRUE(PAudioRexferRes_v3::decodeItem(good.items[1], item));
  EXPECT_EQ(item.seq, 2);
  EXPECT_EQ(item.payload, "yz");
}

TEST(Records, PrivilegeNotificationsAreDuplicatesByTokenPrivilegeAndExpiry) {
  PPrivilegeWillExpireRes a;
  a.token = "t";
  a.privilegeExpireInfos = {{1, 30, 1000}, {2, 60, 2000}};
  struct Case {
    const char* what;
    std::function<void(PPrivilegeWillExpireRes&)> change;
    bool duplicate;
  };
  const Case cases[] = {
      {"identical", [](PPrivilegeWillExpireRes&) {}, true},
      {"other remaining time", [](PPrivilegeWillExpireRes& b) { b.privilegeExpireInfos[0].remainingTime = 1; }, true},
      {"other code", [](PPrivilegeWillExpireRes& b) { b.code = 9; }, true},
      {"other token", [](PPrivilegeWillExpireRes& b) { b.token = "u"; }, false},
      {"other privilege", [](PPrivilegeWillExpireRes& b) { b.privilegeExpireInfos[1].privilege = 3; }, false},
      {"other expiry", [](PPrivilegeWillExpireRes& b) { b.privilegeExpireInfos[1].expireTs = 1; }, false},
      {"one entry fewer", [](PPrivilegeWillExpireRes& b) { b.privilegeExpireInfos.pop_back(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PPrivilegeWillExpireRes b = a;
    c.change(b);
    EXPECT_EQ(a.isDuplicateOf(b), c.duplicate);
    EXPECT_EQ(b.isDuplicateOf(a), c.duplicate);
  }
}

TEST(Records, ZeziDetailsKeepTheFirstValueOfARepeatedKeyAndAddressTextsHaveTwoForms) {
  const bytes w = wire(0, 43).u32(0).u32(kCid).u32(kUid).u64(1).str("").u16(0)
                      .u16(2).u32(1).str("first").u32(1).str("second").done();
  PCreateChannelAndGetAddrs_Res p;
  ASSERT_TRUE(commons::unpack_whole(reinterpret_cast<const char*>(w.data()), w.size(), p));
  EXPECT_EQ(p.details, (zezi_details{{1, "first"}}));

  EXPECT_EQ(address_text({0, 0, 0, 0}), "");
  EXPECT_EQ(address_text(std::vector<unsigned char>(16, 0)), "");
  EXPECT_EQ(address_text({}), "");
  EXPECT_EQ(address_text({10, 1, 2, 3}), "10.1.2.3");
}

TEST(Records, AddressInfoKeepsNetworkOrderAndHasNoRoomForIpv6) {
  struct Case {
    const char* what;
    commons::ip::sockaddr_t address;
    bytes expected;
  };
  commons::ip::sockaddr_t unknown{};
  const Case cases[] = {
      {"IPv4", commons::ip::to_address("10.1.2.3", 0x1234), {10, 1, 2, 3, 0x12, 0x34}},
      {"IPv6: port only", commons::ip::to_address("::1", 0x1234), {0, 0, 0, 0, 0x12, 0x34}},
      {"no family", unknown, {0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    commons::packer p;
    p << make_address_info(c.address);
    EXPECT_EQ(bytes(p.buffer() + 2, p.buffer() + p.position()), c.expected);
  }
}

}  // namespace
}  // namespace protocol
}  // namespace rtc
}  // namespace tavro
