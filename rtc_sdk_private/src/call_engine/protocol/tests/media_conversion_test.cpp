// Media records to packets and back, as both links send and receive them.
#include <gtest/gtest.h>

#include "rtc_sdk_private/src/call_engine/protocol/media_conversion.h"
#include "rtc_sdk_private/src/call_engine/protocol/tests/wire_support.h"

namespace tavro {
namespace rtc {
namespace protocol {
namespace {

using testing::packed;

video_packet_t sample_record() {
  video_packet_t r;
  r.uid = 1001;
  r.seq = 0x1A0B;
  r.sentTs = 0x123456789ull;
  r.frameId = 77;
  r.frameType = 2;
  r.streamType = video_packet_t::VIDEO_STREAM_LOW;
  r.packetCount = 300;
  r.packetIndex = 258;
  r.codec = 4;
  r.videoFlag = 5;
  r.codecVariant = 1;
  r.fecFlags = 0x0311;
  r.payload = "frame";
  return r;
}

// Sends through the wire and reads back into a fresh packet.
template <typename P>
P over_the_wire(const P& sent) {
  const auto b = packed(sent);
  const std::vector<char> data(b.begin(), b.end());
  P got;
  commons::unpacker u(data.data(), data.size());
  got.unmarshall(u);
  EXPECT_TRUE(u.ok());
  return got;
}

TEST(MediaConversion, VideoRecordTravelsInTheCurrentVideoPacket) {
  struct Case {
    const char* what;
    bool fec;
    bool encrypted;
    uint32_t flags;
  };
  const Case cases[] = {
      {"plain", false, false, 0x0311},
      {"with FEC extension", true, false, 0x0351},
      {"encrypted", false, true, 0x0313},
      {"both", true, true, 0x0353},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    video_packet_t rec = sample_record();
    rec.hasFecExtension = c.fec;
    rec.fecValue = -2;
    rec.fecList = {9, 8};
    PVideoData4 pkt;
    fillVideoData4(7, 1001, rec, c.encrypted, pkt);
    EXPECT_TRUE(rec.payload.empty()) << "moved, not copied";
    EXPECT_EQ(pkt.flags, c.flags);
    EXPECT_EQ(pkt.streamInfo, 0x21);
    EXPECT_EQ(pkt.sentTs, 0x6789);
    EXPECT_EQ(pkt.videoInfo1, 4);

    PVideoData4 got = over_the_wire(pkt);
    video_packet_t back;
    readVideoData4(got, back);
    EXPECT_EQ(back.uid, 1001u);
    EXPECT_EQ(back.seq, 0x1A0Bu);
    EXPECT_EQ(back.sentTs, 0x6789u);
    EXPECT_EQ(back.frameType, 2);
    EXPECT_EQ(back.streamType, video_packet_t::VIDEO_STREAM_LOW);
    EXPECT_EQ(back.packetCount, 300);
    EXPECT_EQ(back.packetIndex, 258);
    EXPECT_EQ(back.codec, 4);
    EXPECT_EQ(back.videoFlag, 5);
    EXPECT_EQ(back.codecVariant, 1);
    EXPECT_EQ(back.fecFlags, static_cast<uint16_t>(c.flags));
    EXPECT_EQ(back.hasFecExtension, c.fec);
    EXPECT_EQ(back.fecValue, c.fec ? -2 : 0);
    EXPECT_EQ(back.fecList, c.fec ? std::vector<uint32_t>({9, 8}) : std::vector<uint32_t>());
    EXPECT_EQ(back.payload, "frame");
    EXPECT_EQ(back.length, 5);
  }
}

TEST(MediaConversion, RetransmittedVideoCarriesTheEcho) {
  video_packet_t rec = sample_record();
  PVideo4RexferRes pkt;
  fillVideoData4(7, 1001, rec, false, pkt);
  pkt.echoTs = 4242;
  video_packet_t back;
  PVideo4RexferRes got = over_the_wire(pkt);
  readVideoData4(got, back);
  EXPECT_EQ(back.echoTs, 4242u);
  EXPECT_EQ(back.frameId, 77u);
}

TEST(MediaConversion, CompactVideoCarriesLowBytesAndNoFec) {
  video_packet_t rec = sample_record();
  rec.hasFecExtension = true;
  rec.fecList = {1};
  PVideoData3 pkt;
  fillVideoData3(7, 1001, rec, true, pkt);
  EXPECT_EQ(pkt.packetCount, 44);
  EXPECT_EQ(pkt.packetIndex, 2);
  EXPECT_EQ(pkt.fecFlags, 0x0313);
  EXPECT_EQ(packed(pkt).size(), 6u + 28u + 7u);
  PVideoData3 got = over_the_wire(pkt);
  video_packet_t back;
  back.hasFecExtension = true;
  readVideoData3(got, back);
  EXPECT_EQ(back.packetCount, 44);
  EXPECT_FALSE(back.hasFecExtension);
  EXPECT_TRUE(back.fecList.empty());
  EXPECT_EQ(back.streamType, 1);
  EXPECT_EQ(back.frameType, 2);
  EXPECT_EQ(back.payload, "frame");
}

TEST(MediaConversion, LegacyFlagByteGivesFrameTypeAndCodec) {
  struct Case {
    uint8_t flags;
    uint8_t frameType;
    uint8_t codec;
  };
  const Case cases[] = {
      {0x00, 0, 3}, {0x80, 0, 3}, {0x10, 2, 3}, {0x90, 0, 3}, {0x08, 0, 1}, {0x18, 2, 1}, {0x98, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.flags));
    PVideoDataMedium pkt;
    pkt.uid = 5;
    pkt.flags = c.flags;
    pkt.payload = "p";
    video_packet_t rec = sample_record();
    readLegacyVideo(pkt, rec);
    EXPECT_EQ(rec.frameType, c.frameType);
    EXPECT_EQ(rec.codec, c.codec);
    EXPECT_EQ(rec.streamType, 2);
    EXPECT_EQ(rec.packetCount, 0);
    EXPECT_EQ(rec.fecFlags, 0);
    EXPECT_FALSE(rec.hasFecExtension);
  }
}

TEST(MediaConversion, OneFrameAudio) {
  audio_packet_t rec;
  rec.seq = 0x10002;
  rec.sentTs = 0x10405;
  rec.codec = 98;
  rec.mediaTs = 960;
  rec.payload = "opus";
  PAudioData_v2 pkt;
  fillAudioData(7, 1001, rec, pkt);
  EXPECT_EQ(pkt.len, 11);
  EXPECT_EQ(pkt.seq, 2);
  EXPECT_EQ(pkt.sentTs, 0x0405);
  PAudioData_v2 got = over_the_wire(pkt);
  audio_packet_t back;
  readAudioData(got, back);
  EXPECT_EQ(back.uid, 1001u);
  EXPECT_EQ(back.codec, 98);
  EXPECT_EQ(back.mediaTs, 960u);
  EXPECT_EQ(back.payload, "opus");
  EXPECT_EQ(back.length, 4);
}

TEST(MediaConversion, MultiFrameAudio) {
  SAudioPacket sending;
  sending.audioStreamId = 3;
  for (int i = 0; i < 2; ++i) {
    auto f = std::make_shared<SAudioFrame>();
    f->seq = static_cast<uint16_t>(20 + i);
    f->sentTs = 0x70000 + i;
    f->codec = 98;
    f->mediaTs = 480u * i;
    f->flags = static_cast<uint8_t>(1 << i);
    f->payload = std::string(3 + i, 'a');
    sending.frames.push_back(f);
  }
  PAudioData_v3 pkt;
  fillAudioData3(7, 1001, 40, 0x1234, sending, pkt);
  EXPECT_EQ(pkt.flags, 3);
  ASSERT_EQ(pkt.frames.size(), 2u);
  EXPECT_EQ(pkt.frames.front().len, 10);
  EXPECT_EQ(pkt.frames.back().sentTs, 1);
  EXPECT_TRUE(sending.frames.front()->payload.empty()) << "moved in for the send";
  PAudioData_v3 got = over_the_wire(pkt);
  returnAudioPayloads(pkt, sending);
  EXPECT_EQ(sending.frames.back()->payload, "aaaa");

  SAudioPacket rec;
  readAudioData3(got, 555, SOURCE_KIND_VUR, rec);
  EXPECT_EQ(rec.packetSeq, 40);
  EXPECT_EQ(rec.audioStreamId, 3);
  EXPECT_EQ(rec.sourceKind, SOURCE_KIND_VUR);
  EXPECT_EQ(rec.size, 37 + (13 + 3) + (13 + 4));
  ASSERT_EQ(rec.frames.size(), 2u);
  const SAudioFrame& f = *rec.frames.back();
  EXPECT_EQ(f.uid, 1001u);
  EXPECT_EQ(f.streamId, 3);
  EXPECT_EQ(f.packetSentTs, 0x1234u);
  EXPECT_EQ(f.flags, 3);
  EXPECT_EQ(f.seq, 21);
  EXPECT_EQ(f.mediaTs, 480u);
  EXPECT_EQ(f.recvTs, 555);
  EXPECT_EQ(f.sourceKind, SOURCE_KIND_VUR);
  EXPECT_EQ(f.payload, "aaaa");
}

}  // namespace
}  // namespace protocol
}  // namespace rtc
}  // namespace tavro
