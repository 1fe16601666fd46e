// Broadcast payloads and billing reports: bytes built by hand from the field
// tables, round trips, and every strict prefix refused by the bounded reader.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "rtc_sdk/src/call/billing_packets.h"
#include "rtc_sdk/src/call/broadcast_packets.h"

namespace tavro {
namespace rtc {
namespace {

namespace bc = protocol::broadcast;
using Bytes = std::vector<unsigned char>;

Bytes packBytes(const commons::packet& p) {
  commons::packer k;
  p.pack(k);
  return Bytes(k.buffer(), k.buffer() + k.length());
}

// Reads `bytes` from a heap copy of exactly their size (ASan sees any read
// past the end); whether the reader stayed within them.
bool unpackExact(const Bytes& bytes, commons::packet& out) {
  std::unique_ptr<unsigned char[]> heap(new unsigned char[bytes.empty() ? 1 : bytes.size()]);
  if (!bytes.empty()) std::memcpy(heap.get(), bytes.data(), bytes.size());
  commons::unpacker u(reinterpret_cast<const char*>(heap.get()), bytes.size());
  out.unmarshall(u);
  return u.ok();
}

template <class P>
void expectPrefixesRefused(const Bytes& whole) {
  for (size_t n = 0; n < whole.size(); ++n) {
    P p;
    EXPECT_FALSE(unpackExact(Bytes(whole.begin(), whole.begin() + n), p)) << "prefix of " << n << " bytes";
  }
}

TEST(CallPacketsTest, PeerStateGoldenRows) {
  const struct {
    uint32_t flags;
    uint8_t networkType;
    Bytes bytes;
  } rows[] = {
      {0x1, 2, {0x0c, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00}},
      {0x2, 1, {0x0c, 0x00, 0x00, 0x00, 0x02, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00}},
      {0x10, 5, {0x0c, 0x00, 0x00, 0x00, 0x02, 0x00, 0x10, 0x00, 0x00, 0x00, 0x05, 0x00}},
      {0x220, 2, {0x0c, 0x00, 0x00, 0x00, 0x02, 0x00, 0x20, 0x02, 0x00, 0x00, 0x02, 0x00}},
      {0x80, 0, {0x0c, 0x00, 0x00, 0x00, 0x02, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {0x100, 0xFF, {0x0c, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x01, 0x00, 0x00, 0xFF, 0x00}},
  };
  for (const auto& row : rows) {
    bc::PPeerState state;
    state.state = row.flags;
    state.networkType = row.networkType;
    EXPECT_EQ(packBytes(state), row.bytes) << row.flags;
    bc::PPeerState back;
    ASSERT_TRUE(unpackExact(row.bytes, back)) << row.flags;
    EXPECT_EQ(back.state, row.flags);
    EXPECT_EQ(back.networkType, row.networkType);
    EXPECT_EQ(back.service_id, 0);
    EXPECT_EQ(back.uri, 2);
    expectPrefixesRefused<bc::PPeerState>(row.bytes);
  }
}

TEST(CallPacketsTest, HeaderOnlyAndListPayloads) {
  const struct {
    const char* name;
    Bytes packed;
    Bytes bytes;
  } rows[] = {
      {"mute audio", packBytes(bc::PMuteAudio()), {0x06, 0x00, 0x01, 0x00, 0x00, 0x00}},
      {"mute video", packBytes(bc::PMuteVideo()), {0x06, 0x00, 0x04, 0x00, 0x00, 0x00}},
      {"quit", packBytes(bc::PQuit()), {0x06, 0x00, 0x05, 0x00, 0x00, 0x00}},
      {"unmute audio", packBytes(bc::PUnmuteAudio()), {0x06, 0x00, 0x06, 0x00, 0x00, 0x00}},
      {"unmute video", packBytes(bc::PUnmuteVideo()), {0x06, 0x00, 0x07, 0x00, 0x00, 0x00}},
  };
  for (const auto& row : rows) EXPECT_EQ(row.packed, row.bytes) << row.name;

  bc::PUnsupportedAudioCodec codecs;
  codecs.codecs = {'x', 'U'};
  const Bytes codecBytes = {0x0a, 0x00, 0x0a, 0x00, 0x00, 0x00, 0x02, 0x00, 'x', 'U'};
  EXPECT_EQ(packBytes(codecs), codecBytes);
  expectPrefixesRefused<bc::PUnsupportedAudioCodec>(codecBytes);

  bc::PVideoRtcp rtcp;
  rtcp.targetUid = 0x01020304;
  rtcp.payload = "ab";
  const Bytes rtcpBytes = {0x0e, 0x00, 0x03, 0x00, 0x00, 0x00, 0x04, 0x03, 0x02, 0x01, 0x02, 0x00, 'a', 'b'};
  EXPECT_EQ(packBytes(rtcp), rtcpBytes);
  bc::PVideoRtcp back;
  ASSERT_TRUE(unpackExact(rtcpBytes, back));
  EXPECT_EQ(back.targetUid, 0x01020304u);
  EXPECT_EQ(back.payload, "ab");
  expectPrefixesRefused<bc::PVideoRtcp>(rtcpBytes);
}

TEST(CallPacketsTest, VideoBillingWithoutPeersIs31Bytes) {
  protocol::PVideoBilling_v4 report;
  report.cid = 0x11223344;
  report.uid = 7;
  report.flags = protocol::kBillingVideoMuted | protocol::kBillingMutePeers;
  report.localStream.width = 640;
  report.localStream.height = 360;
  report.localStream.frameRate = 15;
  report.localStream.figure = 2;
  const Bytes bytes = {
      0x1f, 0x00, 0x01, 0x00, 0x7e, 0x00,  // length 31, service 1, uri 126
      0x44, 0x33, 0x22, 0x11,              // cid
      0x07, 0x00, 0x00, 0x00,              // uid
      0x03, 0x00, 0x00, 0x00,              // flags
      0x80, 0x02, 0x68, 0x01, 0x0f, 0x00,  // 640 x 360, 15 fps
      0x02, 0x00, 0x00,                    // fourth figure 2, stream type 0
      0x00, 0x00,                          // no send states
      0x00, 0x00,                          // no peer states
  };
  EXPECT_EQ(packBytes(report), bytes);
  protocol::PVideoBilling_v4 back;
  ASSERT_TRUE(unpackExact(bytes, back));
  EXPECT_EQ(back.localStream.height, 360);
  EXPECT_TRUE(back.peerStates.empty());
  expectPrefixesRefused<protocol::PVideoBilling_v4>(bytes);
}

TEST(CallPacketsTest, VideoBillingWithOnePeerAndOneSendState) {
  protocol::PVideoBilling_v4 report;
  report.sendStates.push_back(protocol::PStreamInfo{320, 180, 30, 2, 1});
  protocol::PPeerState_v3 peer;
  peer.uid = 9;
  peer.state = 0x10;
  peer.width = 1;
  peer.height = 2;
  peer.frameRate = 3;
  peer.figure = 4;
  peer.extra = 5;
  report.peerStates.push_back(peer);
  const Bytes bytes = packBytes(report);
  ASSERT_EQ(bytes.size(), 31u + 9 + 17);
  const Bytes peerBytes = {0x09, 0, 0, 0, 0x10, 0, 0, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5};
  EXPECT_EQ(Bytes(bytes.end() - 17, bytes.end()), peerBytes);
  protocol::PVideoBilling_v4 back;
  ASSERT_TRUE(unpackExact(bytes, back));
  ASSERT_EQ(back.peerStates.size(), 1u);
  EXPECT_EQ(back.peerStates[0].extra, 5);
  EXPECT_EQ(back.sendStates[0].streamType, 1);
  expectPrefixesRefused<protocol::PVideoBilling_v4>(bytes);
}

TEST(CallPacketsTest, PeerToPeerBillingIs50Bytes) {
  protocol::PP2pBilling report;
  report.cid = 1;
  report.uid = 2;
  report.seq = 3;
  report.bytes[0] = 0x0102030405060708ULL;
  report.bytes[1] = 10;
  report.bytes[2] = 11;
  report.bytes[3] = 12;
  Bytes bytes = {0x32, 0x00, 0x01, 0x00, 0x8e, 0x00, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0,
                 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01};
  for (uint8_t v : {10, 11, 12}) {
    bytes.push_back(v);
    bytes.insert(bytes.end(), 7, 0);
  }
  ASSERT_EQ(bytes.size(), 50u);
  EXPECT_EQ(packBytes(report), bytes);
  protocol::PP2pBilling back;
  ASSERT_TRUE(unpackExact(bytes, back));
  EXPECT_EQ(back.bytes[0], 0x0102030405060708ULL);
  EXPECT_EQ(back.bytes[3], 12u);
  expectPrefixesRefused<protocol::PP2pBilling>(bytes);
}

TEST(CallPacketsTest, SilentAudioSizeIsPayloadPlusSeven) {
  protocol::PAudioData_v2 data;
  data.cid = 5;
  data.uid = 6;
  data.seq = 0x0102;
  data.sentTs = 0x0304;
  data.payload = "abc";
  data.len = static_cast<uint16_t>(data.payload.size() + 7);
  data.codec = 9;
  data.mediaTs = 0x0A0B0C0D;
  const Bytes bytes = {
      0x1e, 0x00, 0x01, 0x00, 0x19, 0x00,  // length 30, service 1, uri 25
      5, 0, 0, 0, 6, 0, 0, 0,              // cid, uid
      0x02, 0x01, 0x04, 0x03,              // sequence, time stamp
      0x0a, 0x00,                          // size 3 + 7
      0x09,                                // codec
      0x0d, 0x0c, 0x0b, 0x0a,              // media time stamp
      0x03, 0x00, 'a', 'b', 'c',           // payload
  };
  EXPECT_EQ(packBytes(data), bytes);
  protocol::PAudioData_v2 back;
  ASSERT_TRUE(unpackExact(bytes, back));
  EXPECT_EQ(back.len, 10);
  EXPECT_EQ(back.payload, "abc");
  EXPECT_EQ(back.mediaTs, 0x0A0B0C0Du);
  expectPrefixesRefused<protocol::PAudioData_v2>(bytes);
}

}  // namespace
}  // namespace rtc
}  // namespace tavro
