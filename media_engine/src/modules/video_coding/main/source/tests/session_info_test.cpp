// Frames assembled from real encoded streams: packet order, start codes,
// aggregation splitting, completeness, trimming, the size and range refusals
// and the Reed-Solomon repair of FEC modes 2 and 3.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>

#include "modules/video_coding/main/source/frame_buffer.h"
#include "modules/video_coding/main/source/tests/frame_test_util.h"

namespace TavroRTC {
namespace test {
namespace {

using tavro::me_test::CodedFrame;
using tavro::me_test::StreamCodec;

const FrameData kNoFrameData{};

std::vector<CodedFrame> Stream(StreamCodec codec, int frames) {
  tavro::me_test::StreamOptions options;
  options.codec = codec;
  options.frames = frames;
  // No B-frames: decode order is frame order.
  options.params = codec == StreamCodec::kH265 ? "bframes=0" : "bframes=0";
  return tavro::me_test::EncodeStream(options);
}

Bytes FrameBytes(const VCMFrameBuffer& frame) {
  return Bytes(frame.Buffer(), frame.Buffer() + frame.Length());
}

std::vector<int> DecodedNumbers(StreamCodec codec, const std::vector<Bytes>& frames) {
  std::vector<CodedFrame> coded;
  for (size_t i = 0; i < frames.size(); ++i) {
    CodedFrame f;
    f.data = frames[i];
    f.pts = static_cast<int64_t>(i);
    coded.push_back(f);
  }
  bool ok = false;
  std::vector<int> numbers;
  for (const auto& picture : tavro::me_test::DecodeStream(codec, coded, &ok)) {
    numbers.push_back(picture.frame_number);
  }
  EXPECT_TRUE(ok);
  return numbers;
}

struct CodecCase {
  const char* name;
  StreamCodec codec;
};

class RealStreamAssembly : public ::testing::TestWithParam<CodecCase> {};

TEST_P(RealStreamAssembly, ShuffledPacketsWithDuplicatesGiveTheAnnexBFrame) {
  const StreamCodec codec = GetParam().codec;
  const std::vector<CodedFrame> stream = Stream(codec, 8);
  ASSERT_EQ(8u, stream.size());
  std::mt19937 rng(7);
  std::vector<Bytes> assembled;
  bool saw_aggregation = false;
  bool saw_fragment = false;
  bool saw_single = false;
  uint16_t seq = 65500;  // runs across the wrap
  for (size_t f = 0; f < stream.size(); ++f) {
    std::vector<WirePacket> wire = CutFrame(RtpKind(codec), stream[f].data, f % 2 ? 1200 : 300);
    ASSERT_FALSE(wire.empty());
    std::vector<VCMPacket> packets;
    for (size_t i = 0; i < wire.size(); ++i) {
      const int kind = wire[i].header.codecHeader.H26x.packetization_type;
      saw_aggregation |= kind == kH26xAggregated;
      saw_fragment |= kind == kH26xFragmented;
      saw_single |= kind == kH26xSingleNalu;
      VCMPacket packet = MakePacket(wire[i], seq++, 3000 * static_cast<uint32_t>(f + 1),
                                    stream[f].key);
      packet.fecIndex = static_cast<int32_t>(i);
      packets.push_back(packet);
    }
    std::vector<VCMPacket> order = packets;
    order.push_back(packets[rng() % packets.size()]);
    order.push_back(packets.back());
    std::shuffle(order.begin(), order.end(), rng);

    VCMFrameBuffer frame;
    int duplicates = 0;
    for (size_t i = 0; i < order.size(); ++i) {
      const VCMFrameBufferEnum result = frame.InsertPacket(order[i], 0, kToleranceNone, kNoFrameData);
      ASSERT_TRUE(result == kFrameIncomplete || result == kFrameComplete ||
                  result == kPacketDuplicate)
          << result;
      duplicates += result == kPacketDuplicate;
    }
    EXPECT_EQ(2, duplicates);
    ASSERT_TRUE(frame.IsSessionComplete());
    frame.MarkForDecode(true);
    EXPECT_EQ(AnnexB4(stream[f].data), FrameBytes(frame));
    EXPECT_EQ(stream[f].key ? kKeyFrame : kDeltaFrame, frame.frame_type);
    assembled.push_back(FrameBytes(frame));
  }
  EXPECT_TRUE(saw_aggregation);
  EXPECT_TRUE(saw_fragment);
  EXPECT_TRUE(saw_single);
  const std::vector<int> numbers = DecodedNumbers(codec, assembled);
  ASSERT_EQ(stream.size(), numbers.size());
  for (size_t i = 0; i < numbers.size(); ++i) EXPECT_EQ(static_cast<int>(i), numbers[i]);
}

INSTANTIATE_TEST_SUITE_P(Codecs, RealStreamAssembly,
                         ::testing::Values(CodecCase{"H264", StreamCodec::kH264},
                                           CodecCase{"H265", StreamCodec::kH265}),
                         [](const ::testing::TestParamInfo<CodecCase>& info) {
                           return info.param.name;
                         });

WirePacket H264Wire(const Bytes& payload, int kind, bool first, bool marker) {
  WirePacket wire;
  wire.payload = payload;
  wire.header.codec = kRtpVideoH264;
  wire.header.isFirstPacket = first;
  wire.header.codecHeader.H26x.packetization_type = kind;
  wire.marker = marker;
  return wire;
}

TEST(SessionInfo, AggregationOfThreeUnitsGivesTheirSizesPlusTwelve) {
  const Bytes stap = {0x18, 0, 3, 0x67, 1, 2, 0, 2, 0x68, 3, 0, 4, 0x65, 4, 5, 6};
  VCMFrameBuffer frame;
  const WirePacket wire = H264Wire(stap, kH26xAggregated, true, true);
  VCMPacket packet = MakePacket(wire, 1, 90, true);
  EXPECT_EQ(kFrameComplete, frame.InsertPacket(packet, 0, kToleranceNone, kNoFrameData));
  const Bytes expected = {0, 0, 0, 1, 0x67, 1, 2, 0, 0, 0, 1, 0x68, 3,
                          0, 0, 0, 1, 0x65, 4, 5, 6};
  EXPECT_EQ(3u + 2u + 4u + 12u, frame.Length());
  EXPECT_EQ(expected, FrameBytes(frame));
}

TEST(SessionInfo, OlderPacketisationIsPlacedUnchanged) {
  const Bytes payload = {0, 0, 0, 1, 0x65, 9, 9};
  VCMFrameBuffer frame;
  const WirePacket wire = H264Wire(payload, kH26xSingleNalu, true, true);
  VCMPacket packet = MakePacket(wire, 1, 90, true, 3);
  EXPECT_EQ(kFrameComplete, frame.InsertPacket(packet, 0, kToleranceNone, kNoFrameData));
  EXPECT_EQ(payload, FrameBytes(frame));
}

struct RefusalCase {
  const char* name;
  Bytes payload;
  int kind;
  VCMFrameBufferEnum expected;
};

TEST(SessionInfo, MalformedAggregationIsRefusedBeforeAnythingIsWritten) {
  const RefusalCase cases[] = {
      {"unit past the end", {0x18, 0, 9, 0x67, 1}, kH26xAggregated, kFrameTooLarge},
      {"size field cut", {0x18, 0, 1, 0x67, 0}, kH26xAggregated, kFrameTooLarge},
      {"zero-size unit", {0x18, 0, 0, 0, 1, 0x67}, kH26xAggregated, kFrameTooLarge},
      {"header only", {0x18}, kH26xAggregated, kFrameTooLarge},
  };
  for (const RefusalCase& c : cases) {
    VCMFrameBuffer frame;
    const WirePacket wire = H264Wire(c.payload, c.kind, true, true);
    VCMPacket packet = MakePacket(wire, 1, 90, true);
    EXPECT_EQ(c.expected, frame.InsertPacket(packet, 0, kToleranceNone, kNoFrameData)) << c.name;
    EXPECT_EQ(0u, frame.Length()) << c.name;
  }
}

TEST(SessionInfo, RangeDuplicateAndSizeRefusals) {
  TavroRtcRTPHeader rtp{};
  rtp.header.timestamp = 90;
  rtp.frameType = kVideoFrameDelta;
  rtp.type.Video.codec = kRtpVideoVp8;
  const Bytes data(100, 7);

  VCMFrameBuffer frame;
  rtp.header.sequenceNumber = 10;
  rtp.type.Video.isFirstPacket = true;
  VCMPacket first(data.data(), 100, rtp);
  EXPECT_EQ(kFrameIncomplete, frame.InsertPacket(first, 0, kToleranceNone, kNoFrameData));
  EXPECT_EQ(kPacketDuplicate, frame.InsertPacket(first, 0, kToleranceNone, kNoFrameData));
  rtp.type.Video.isFirstPacket = false;
  rtp.header.sequenceNumber = 9;
  EXPECT_EQ(kPacketOutOfRange,
            frame.InsertPacket(VCMPacket(data.data(), 100, rtp), 0, kToleranceNone, kNoFrameData));
  rtp.header.sequenceNumber = 12;
  rtp.header.markerBit = true;
  EXPECT_EQ(kFrameIncomplete,
            frame.InsertPacket(VCMPacket(data.data(), 100, rtp), 0, kToleranceNone, kNoFrameData));
  rtp.header.sequenceNumber = 13;
  rtp.header.markerBit = false;
  EXPECT_EQ(kPacketOutOfRange,
            frame.InsertPacket(VCMPacket(data.data(), 100, rtp), 0, kToleranceNone, kNoFrameData));
  rtp.header.sequenceNumber = 11;
  EXPECT_EQ(kFrameComplete,
            frame.InsertPacket(VCMPacket(data.data(), 100, rtp), 0, kToleranceNone, kNoFrameData));
  rtp.header.timestamp = 180;
  EXPECT_EQ(kTimestampMismatch,
            frame.InsertPacket(VCMPacket(data.data(), 100, rtp), 0, kToleranceNone, kNoFrameData));
  rtp.header.timestamp = 90;
  EXPECT_EQ(kFrameTooLarge,
            frame.InsertPacket(VCMPacket(nullptr, 100, rtp), 0, kToleranceNone, kNoFrameData));
}

TEST(SessionInfo, The801stPacketAndTheFourMegabyteLimitAreRefused) {
  TavroRtcRTPHeader rtp{};
  rtp.header.timestamp = 90;
  rtp.frameType = kVideoFrameDelta;
  rtp.type.Video.codec = kRtpVideoVp8;
  const Bytes small(10, 1);
  VCMFrameBuffer many;
  for (int i = 0; i < 800; ++i) {
    rtp.header.sequenceNumber = static_cast<uint16_t>(i);
    ASSERT_EQ(kFrameIncomplete, many.InsertPacket(VCMPacket(small.data(), 10, rtp), 0,
                                                  kToleranceNone, kNoFrameData));
  }
  rtp.header.sequenceNumber = 800;
  EXPECT_EQ(kFrameTooLarge,
            many.InsertPacket(VCMPacket(small.data(), 10, rtp), 0, kToleranceNone, kNoFrameData));

  const Bytes big(60000, 2);
  VCMFrameBuffer large;
  VCMFrameBufferEnum result = kFrameIncomplete;
  int inserted = 0;
  for (int i = 0; i < 100 && result == kFrameIncomplete; ++i) {
    rtp.header.sequenceNumber = static_cast<uint16_t>(i);
    result = large.InsertPacket(VCMPacket(big.data(), 60000, rtp), 0, kToleranceNone, kNoFrameData);
    inserted += result == kFrameIncomplete;
  }
  EXPECT_EQ(kFrameTooLarge, result);
  EXPECT_LE(static_cast<uint64_t>(inserted) * 60000, 4000000u);
  EXPECT_LE(large.Size(), 4000000u);
}

TEST(SessionInfo, MarkForDecodeRemovesAUnitThatLostItsStart) {
  // Fragments 2 and 3 of a unit whose first fragment is lost, then a whole unit.
  VCMFrameBuffer frame;
  const WirePacket wires[] = {H264Wire({0x65, 1, 1}, kH26xFragmented, false, false),
                              H264Wire({0x65, 2, 2}, kH26xFragmented, false, false),
                              H264Wire({0x41, 7, 7, 7}, kH26xSingleNalu, true, true)};
  VCMPacket middle = MakePacket(wires[0], 2, 90, false);
  VCMPacket end = MakePacket(wires[1], 3, 90, false);
  middle.completeNALU = kNaluIncomplete;
  end.completeNALU = kNaluEnd;
  VCMPacket whole = MakePacket(wires[2], 4, 90, false);
  frame.InsertPacket(middle, 0, kToleranceNone, kNoFrameData);
  frame.InsertPacket(end, 0, kToleranceNone, kNoFrameData);
  frame.InsertPacket(whole, 0, kToleranceNone, kNoFrameData);
  frame.MarkForDecode(false);
  EXPECT_EQ(Bytes({0, 0, 0, 1, 0x41, 7, 7, 7}), FrameBytes(frame));
  EXPECT_TRUE(frame.MissingFrame());
  EXPECT_FALSE(frame.Complete());
}

// FEC groups: k = 4 media packets and 2 parity packets.
class FecGroup : public ::testing::Test {
 protected:
  static constexpr int kMedia = 4;
  static constexpr int kParity = 2;

  void SetUp() override {
    rs_init_with_roots(kParity);
    stream_ = Stream(StreamCodec::kH264, 2);
    ASSERT_EQ(2u, stream_.size());
    rows_.reset(new VCMFecRows);
  }

  VCMPacket GroupPacket(const Bytes& payload, int index, int mode, const RTPVideoHeader& header,
                        bool marker) {
    wires_.emplace_back();
    WirePacket& wire = wires_.back();
    wire.payload = payload;
    wire.header = header;
    wire.marker = marker;
    VCMPacket packet = MakePacket(wire, static_cast<uint16_t>(100 + index), 9000, false);
    packet.fecIndex = index;
    packet.fecMode = mode;
    packet.fecPkgs = kParity;
    packet.fecTotal = kMedia + kParity;
    return packet;
  }

  std::vector<int> DecodeWithKeyFrame(const Bytes& delta) {
    return DecodedNumbers(StreamCodec::kH264, {AnnexB4(stream_[0].data), delta});
  }

  std::vector<CodedFrame> stream_;
  std::unique_ptr<VCMFecRows> rows_;
  std::deque<WirePacket> wires_;  // the packets point into these
};

TEST_F(FecGroup, Mode2RestoresLostMediaAndIgnoresLateParity) {
  // Whole-packet coding: the frame cut into equal rows, the last zero-padded.
  const Bytes frame_bytes = AnnexB4(stream_[1].data);
  const size_t length = (frame_bytes.size() + kMedia - 1) / kMedia;
  ASSERT_LE(length, 1400u);
  std::vector<Bytes> media(kMedia, Bytes(length, 0));
  for (size_t i = 0; i < frame_bytes.size(); ++i) media[i / length][i % length] = frame_bytes[i];
  const std::vector<Bytes> parity = ParityRows(media, kParity, length);
  RTPVideoHeader header{};
  header.codec = kRtpVideoH264;

  VCMFrameBuffer frame;
  VCMPacket packets[kMedia + kParity] = {
      GroupPacket(media[0], 0, 2, header, false), GroupPacket(media[1], 1, 2, header, false),
      GroupPacket(media[2], 2, 2, header, false), GroupPacket(media[3], 3, 2, header, true),
      GroupPacket(parity[0], 4, 2, header, false), GroupPacket(parity[1], 5, 2, header, false)};
  for (VCMPacket& p : packets) p.packetizationVersion = 0;  // placed as they are
  EXPECT_EQ(kFrameIncomplete, frame.InsertPacket(packets[0], 0, kToleranceNone, kNoFrameData));
  EXPECT_EQ(kFrameIncomplete, frame.InsertPacket(packets[2], 0, kToleranceNone, kNoFrameData));
  EXPECT_EQ(kFrameIncomplete, frame.InsertPacket(packets[4], 0, kToleranceNone, kNoFrameData));
  EXPECT_EQ(kFrameComplete, frame.InsertPacket(packets[5], 0, kToleranceNone, kNoFrameData));

  frame.CompleteFec(rows_.get());
  ASSERT_TRUE(frame.IsSessionComplete());
  Bytes out = FrameBytes(frame);
  ASSERT_EQ(length * kMedia, out.size());
  for (int i = 0; i < kMedia; ++i) {
    EXPECT_EQ(media[i], Bytes(out.begin() + static_cast<long>(i * length),
                              out.begin() + static_cast<long>((i + 1) * length)));
  }
  out.resize(frame_bytes.size());
  EXPECT_EQ(frame_bytes, out);
  EXPECT_EQ(std::vector<int>({0, 1}), DecodeWithKeyFrame(FrameBytes(frame)));
}

// Mode 3: raw RTP payloads, each row its 2-byte length (low byte first) and
// the payload; parity over the longest row.
struct Mode3Group {
  std::vector<WirePacket> wire;
  std::vector<Bytes> rows;
  size_t length = 0;
};

Mode3Group MakeMode3Group(const Bytes& annexb, int k) {
  Mode3Group group;
  for (size_t max_payload = 100; max_payload <= 1398; max_payload += 4) {
    group.wire = CutFrame(kRtpVideoH264, annexb, max_payload, true);
    if (static_cast<int>(group.wire.size()) == k) break;
  }
  for (const WirePacket& w : group.wire) {
    Bytes row = {static_cast<uint8_t>(w.payload.size() & 0xFF),
                 static_cast<uint8_t>(w.payload.size() >> 8)};
    row.insert(row.end(), w.payload.begin(), w.payload.end());
    group.length = std::max(group.length, row.size());
    group.rows.push_back(row);
  }
  return group;
}

TEST_F(FecGroup, Mode3RestoresLostMediaFromParityAfterTheMarker) {
  Mode3Group group = MakeMode3Group(stream_[1].data, kMedia);
  ASSERT_EQ(static_cast<size_t>(kMedia), group.wire.size());
  const std::vector<Bytes> parity = ParityRows(group.rows, kParity, group.length);
  RTPVideoHeader parity_header{};
  parity_header.codec = kRtpVideoH264;

  VCMFrameBuffer frame;
  std::vector<VCMPacket> packets;
  for (int i = 0; i < kMedia; ++i) {
    packets.push_back(GroupPacket(group.wire[i].payload, i, 3, group.wire[i].header,
                                  group.wire[i].marker));
  }
  packets.push_back(GroupPacket(parity[0], 4, 3, parity_header, false));
  packets.push_back(GroupPacket(parity[1], 5, 3, parity_header, false));
  // Media 1 and 3 (the marker packet) are lost; parity comes after the marker.
  for (int i : {0, 2, 4}) {
    EXPECT_EQ(kFrameIncomplete, frame.InsertPacket(packets[i], 0, kToleranceNone, kNoFrameData));
  }
  EXPECT_EQ(kFrameComplete, frame.InsertPacket(packets[5], 0, kToleranceNone, kNoFrameData));
  frame.CompleteFec(rows_.get());
  ASSERT_TRUE(frame.IsSessionComplete());
  EXPECT_EQ(AnnexB4(stream_[1].data), FrameBytes(frame));
  EXPECT_EQ(std::vector<int>({0, 1}), DecodeWithKeyFrame(FrameBytes(frame)));
}

TEST_F(FecGroup, Mode3WithoutLossOutputsTheFrame) {
  Mode3Group group = MakeMode3Group(stream_[1].data, kMedia);
  ASSERT_EQ(static_cast<size_t>(kMedia), group.wire.size());
  VCMFrameBuffer frame;
  VCMFrameBufferEnum result = kFrameIncomplete;
  for (int i = 0; i < kMedia; ++i) {
    result = frame.InsertPacket(GroupPacket(group.wire[i].payload, i, 3, group.wire[i].header,
                                            group.wire[i].marker),
                                0, kToleranceNone, kNoFrameData);
  }
  EXPECT_EQ(kFrameComplete, result);
  // Parity after completion changes nothing.
  const Bytes parity(group.length, 0x5A);
  RTPVideoHeader parity_header{};
  parity_header.codec = kRtpVideoH264;
  const uint32_t length_before = frame.Length();
  EXPECT_EQ(kFrameComplete, frame.InsertPacket(GroupPacket(parity, 4, 3, parity_header, false), 0,
                                               kToleranceNone, kNoFrameData));
  EXPECT_EQ(length_before, frame.Length());
  EXPECT_EQ(kMedia, frame.NumPackets());
  frame.CompleteFec(rows_.get());
  EXPECT_TRUE(frame.IsSessionComplete());
  EXPECT_EQ(AnnexB4(stream_[1].data), FrameBytes(frame));
}

TEST_F(FecGroup, Mode3ForgedRecoveredLengthFailsThePass) {
  // A group whose parity claims a length longer than a row can hold.
  Mode3Group group = MakeMode3Group(stream_[1].data, kMedia);
  ASSERT_EQ(static_cast<size_t>(kMedia), group.wire.size());
  std::vector<Bytes> forged_rows = group.rows;
  forged_rows[1][0] = 0xFF;
  forged_rows[1][1] = 0x05;  // 1535 bytes
  const std::vector<Bytes> parity = ParityRows(forged_rows, kParity, group.length);
  RTPVideoHeader parity_header{};
  parity_header.codec = kRtpVideoH264;
  VCMFrameBuffer frame;
  frame.InsertPacket(GroupPacket(group.wire[0].payload, 0, 3, group.wire[0].header, false), 0,
                     kToleranceNone, kNoFrameData);
  frame.InsertPacket(GroupPacket(group.wire[2].payload, 2, 3, group.wire[2].header, false), 0,
                     kToleranceNone, kNoFrameData);
  frame.InsertPacket(GroupPacket(parity[0], 4, 3, parity_header, false), 0, kToleranceNone,
                     kNoFrameData);
  EXPECT_EQ(kFrameComplete, frame.InsertPacket(GroupPacket(parity[1], 5, 3, parity_header, false),
                                               0, kToleranceNone, kNoFrameData));
  frame.CompleteFec(rows_.get());
  EXPECT_FALSE(frame.IsSessionComplete());
  EXPECT_EQ(0u, frame.Length());
}

TEST_F(FecGroup, Mode2UnequalSizesFailThePass) {
  RTPVideoHeader header{};
  header.codec = kRtpVideoH264;
  VCMFrameBuffer frame;
  const Bytes a(50, 1), b(40, 2), p(50, 3);
  VCMPacket packets[] = {GroupPacket(a, 0, 2, header, false), GroupPacket(b, 1, 2, header, false),
                         GroupPacket(a, 2, 2, header, false), GroupPacket(p, 4, 2, header, false)};
  for (VCMPacket& packet : packets) {
    packet.packetizationVersion = 0;
    frame.InsertPacket(packet, 0, kToleranceNone, kNoFrameData);
  }
  ASSERT_TRUE(frame.IsSessionComplete());
  frame.CompleteFec(rows_.get());
  EXPECT_FALSE(frame.IsSessionComplete());
  EXPECT_EQ(0u, frame.Length());
}

}  // namespace
}  // namespace test
}  // namespace TavroRTC
