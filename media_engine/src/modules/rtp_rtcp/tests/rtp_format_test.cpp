#include "modules/rtp_rtcp/source/rtp_format.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "media_engine/coded_streams.h"
#include "modules/rtp_rtcp/source/rtp_format_vp8.h"
#include "modules/rtp_rtcp/source/vp8_partition_aggregator.h"
#include "modules/rtp_rtcp/source/rtp_utility.h"

namespace TavroRTC {
namespace {

using Bytes = std::vector<uint8_t>;

struct Frame {
  Bytes data;
  RTPFragmentationHeader fragmentation;
};

Frame MakeFrame(const std::vector<Bytes>& nals) {
  Frame f;
  f.fragmentation.VerifyAndAllocateFragmentationHeader(nals.size());
  for (size_t i = 0; i < nals.size(); ++i) {
    f.fragmentation.fragmentationOffset[i] = static_cast<uint32_t>(f.data.size());
    f.fragmentation.fragmentationLength[i] = static_cast<uint32_t>(nals[i].size());
    f.data.insert(f.data.end(), nals[i].begin(), nals[i].end());
  }
  return f;
}

Bytes Nal(uint8_t header, size_t size, uint8_t seed = 1) {
  Bytes b(size);
  b[0] = header;
  for (size_t i = 1; i < size; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
  return b;
}

Bytes Nal265(uint8_t type, size_t size, uint8_t seed = 1) {
  Bytes b = Nal(static_cast<uint8_t>(type << 1), size, seed);
  b[1] = 0x01;
  return b;
}

std::vector<Bytes> Packetize(RtpVideoCodecTypes type, size_t max_payload, const Frame& frame,
                             int alignment = 0) {
  std::unique_ptr<RtpPacketizer> p(RtpPacketizer::Create(type, max_payload, nullptr, kVideoFrameKey));
  EXPECT_NE(nullptr, p);
  p->SetPayloadData(frame.data.data(), frame.data.size(), alignment, &frame.fragmentation);
  std::vector<Bytes> out;
  Bytes buffer(max_payload);
  size_t bytes = 0;
  bool last = false;
  while (p->NextPacket(buffer.data(), &bytes, &last)) {
    out.emplace_back(buffer.begin(), buffer.begin() + static_cast<long>(bytes));
    if (last) break;
  }
  EXPECT_EQ(static_cast<int32_t>(out.size()), p->PacketCount());
  EXPECT_FALSE(p->NextPacket(buffer.data(), &bytes, &last));
  EXPECT_EQ(0u, bytes);
  EXPECT_TRUE(last);
  return out;
}

// Depacketizes packets in order and returns the NAL units they carry.
std::vector<Bytes> Depacketize(RtpVideoCodecTypes type, std::vector<Bytes> packets,
                               std::vector<RtpDepacketizer::ParsedPayload>* parsed_out = nullptr) {
  std::unique_ptr<RtpDepacketizer> d(RtpDepacketizer::Create(type));
  std::vector<Bytes> nals;
  const size_t ap_header = type == kRtpVideoH264 ? 1 : 2;
  for (Bytes& packet : packets) {
    RtpDepacketizer::ParsedPayload parsed;
    EXPECT_TRUE(d->Parse(&parsed, packet.data(), packet.size(), false));
    if (parsed_out) parsed_out->push_back(parsed);
    const auto& h = parsed.video_header.codecHeader.H26x;
    if (h.packetization_type == kH26xAggregated) {
      size_t off = ap_header;
      while (off + 2 <= parsed.payload_length) {
        const size_t len = (parsed.payload[off] << 8) | parsed.payload[off + 1];
        nals.emplace_back(parsed.payload + off + 2, parsed.payload + off + 2 + len);
        off += 2 + len;
      }
    } else if (h.packetization_type == kH26xFragmented && !parsed.video_header.isFirstPacket) {
      nals.back().insert(nals.back().end(), parsed.payload, parsed.payload + parsed.payload_length);
    } else {
      nals.emplace_back(parsed.payload, parsed.payload + parsed.payload_length);
    }
  }
  return nals;
}

std::vector<size_t> Sizes(const std::vector<Bytes>& packets) {
  std::vector<size_t> s;
  for (const Bytes& p : packets) s.push_back(p.size());
  return s;
}

TEST(H264PacketizerTest, FragmentSizesFollowTheCountAndAlignment) {
  struct Row {
    int alignment;
    std::vector<size_t> sizes;
  };
  const Row rows[] = {
      {0, {1002, 1002, 1001}},
      {4, {752, 752, 752, 751}},
      {200, {1002, 1002, 1001}},  // aligned pieces would be too small
  };
  const Bytes idr = Nal(0x65, 3000);
  const Frame frame = MakeFrame({idr});
  for (const Row& row : rows) {
    const std::vector<Bytes> packets = Packetize(kRtpVideoH264, 1200, frame, row.alignment);
    EXPECT_EQ(row.sizes, Sizes(packets)) << row.alignment;
    for (size_t i = 0; i < packets.size(); ++i) {
      EXPECT_EQ(0x60 | 28, packets[i][0]);
      const uint8_t se = (i == 0 ? 0x80 : 0) | (i + 1 == packets.size() ? 0x40 : 0);
      EXPECT_EQ(se | 5, packets[i][1]) << i;
    }
    EXPECT_EQ(std::vector<Bytes>{idr}, Depacketize(kRtpVideoH264, packets));
  }
}

TEST(H264PacketizerTest, SmallUnitsAggregateAndSeiClosesItsAggregate) {
  const Bytes sps = Nal(0x67, 20), pps = Nal(0x68, 5), idr = Nal(0x65, 800), sei = Nal(0x06, 10);
  std::vector<Bytes> packets = Packetize(kRtpVideoH264, 1200, MakeFrame({sps, pps, idr}));
  ASSERT_EQ(1u, packets.size());
  EXPECT_EQ(832u, packets[0].size());
  EXPECT_EQ(0x60 | 24, packets[0][0]);
  EXPECT_EQ((std::vector<uint8_t>{0, 20}), Bytes(packets[0].begin() + 1, packets[0].begin() + 3));
  EXPECT_EQ((std::vector<Bytes>{sps, pps, idr}), Depacketize(kRtpVideoH264, packets));

  packets = Packetize(kRtpVideoH264, 1200, MakeFrame({sei, sps, pps, idr}));
  EXPECT_EQ((std::vector<size_t>{10, 832}), Sizes(packets));
  EXPECT_EQ(sei, packets[0]);  // a lone unit goes out as it is

  // The next unit does not fit: the aggregate closes.
  packets = Packetize(kRtpVideoH264, 1200, MakeFrame({sps, pps, Nal(0x65, 1170), Nal(0x41, 1201)}));
  EXPECT_EQ((std::vector<size_t>{1 + 2 + 20 + 2 + 5, 1170, 602, 602}), Sizes(packets));
}

TEST(H264DepacketizerTest, PayloadTable) {
  struct Row {
    const char* name;
    Bytes payload;
    bool ok;
    FrameType frame;
    int packetization;
    int nal_type;
    bool first;
  };
  const Row rows[] = {
      {"empty", {}, false, kFrameEmpty, 0, 0, false},
      {"single_idr", {0x65, 1, 2}, true, kVideoFrameKey, kH26xSingleNalu, 5, true},
      {"single_p", {0x41, 1, 2}, true, kVideoFrameDelta, kH26xSingleNalu, 1, true},
      {"single_sei", {0x06, 1}, true, kVideoFrameKey, kH26xSingleNalu, 6, true},
      {"fu_start", {0x7C, 0x85, 9, 9}, true, kVideoFrameKey, kH26xFragmented, 5, true},
      {"fu_middle_p", {0x5C, 0x01, 9}, true, kVideoFrameDelta, kH26xFragmented, 1, false},
      {"fu_one_byte", {0x7C}, false, kFrameEmpty, 0, 0, false},
      {"stap_zero_length_unit", {0x78, 0, 0, 0, 1, 0x68}, true, kVideoFrameDelta, kH26xAggregated, 0, true},
      {"stap_three_bytes", {0x78, 0, 1}, false, kFrameEmpty, 0, 0, false},
      {"stap_past_end", {0x78, 0, 2, 0x68, 1, 0, 3, 0x65, 1}, false, kFrameEmpty, 0, 0, false},
      {"stap_trailing_byte", {0x78, 0, 2, 0x68, 1, 0}, false, kFrameEmpty, 0, 0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::unique_ptr<RtpDepacketizer> d(RtpDepacketizer::Create(kRtpVideoH264));
    std::unique_ptr<uint8_t[]> copy(new uint8_t[row.payload.size() + 1]);
    std::copy(row.payload.begin(), row.payload.end(), copy.get());
    RtpDepacketizer::ParsedPayload parsed;
    ASSERT_EQ(row.ok, d->Parse(&parsed, copy.get(), row.payload.size(), false));
    if (!row.ok) continue;
    EXPECT_EQ(row.frame, parsed.frame_type);
    EXPECT_EQ(row.packetization, parsed.video_header.codecHeader.H26x.packetization_type);
    EXPECT_EQ(row.nal_type, parsed.video_header.codecHeader.H26x.nalu_type);
    EXPECT_EQ(row.first, parsed.video_header.isFirstPacket);
    EXPECT_EQ(kRtpVideoH264, parsed.video_header.codec);
  }
  // A fragment start is rewritten to carry the unit's header, unless kept.
  for (bool keep : {false, true}) {
    std::unique_ptr<RtpDepacketizer> d(RtpDepacketizer::Create(kRtpVideoH264));
    uint8_t fu[] = {0x7C, 0x85, 9, 9};
    RtpDepacketizer::ParsedPayload parsed;
    ASSERT_TRUE(d->Parse(&parsed, fu, sizeof(fu), keep));
    if (keep) {
      EXPECT_EQ(fu, parsed.payload);
      EXPECT_EQ(4u, parsed.payload_length);
      EXPECT_EQ(0x85, fu[1]);
    } else {
      EXPECT_EQ(fu + 1, parsed.payload);
      EXPECT_EQ(0x65, fu[1]);
    }
  }
}

TEST(H265PacketizerTest, FragmentsAndAggregatesCarryTheirHeaders) {
  const Bytes idr = Nal265(19, 3000);
  std::vector<Bytes> packets = Packetize(kRtpVideoH265, 1200, MakeFrame({idr}));
  // F = (3000 + 1194) / 1197 = 3, S = ceil(2998 / 3) = 1000.
  EXPECT_EQ((std::vector<size_t>{1003, 1003, 1001}), Sizes(packets));
  EXPECT_EQ((Bytes{0x62, 0x01, 0x80 | 19}), Bytes(packets[0].begin(), packets[0].begin() + 3));
  EXPECT_EQ(0x40 | 19, packets[2][2]);
  std::vector<RtpDepacketizer::ParsedPayload> parsed;
  EXPECT_EQ(std::vector<Bytes>{idr}, Depacketize(kRtpVideoH265, packets, &parsed));
  EXPECT_EQ(kVideoFrameKey, parsed[1].frame_type);

  const Bytes vps = Nal265(32, 20), sps = Nal265(33, 30), pps = Nal265(34, 6), sei = Nal265(39, 8);
  packets = Packetize(kRtpVideoH265, 1200, MakeFrame({vps, sei, sps, pps}));
  ASSERT_EQ(1u, packets.size());  // no SEI rule here
  EXPECT_EQ(2u + 4 * 2 + 20 + 8 + 30 + 6, packets[0].size());
  EXPECT_EQ(0x60, packets[0][0]);
  EXPECT_EQ((std::vector<Bytes>{vps, sei, sps, pps}), Depacketize(kRtpVideoH265, packets, &parsed));
}

TEST(H265DepacketizerTest, PayloadTable) {
  struct Row {
    const char* name;
    Bytes payload;
    bool ok;
    FrameType frame;
    int packetization;
    int nal_type;
  };
  const Row rows[] = {
      {"empty", {}, false, kFrameEmpty, 0, 0},
      {"idr", {19 << 1, 1, 5}, true, kVideoFrameKey, kH26xSingleNalu, 19},
      {"trail", {1 << 1, 1, 5}, true, kVideoFrameDelta, kH26xSingleNalu, 1},
      {"vps", {32 << 1, 1, 5}, true, kVideoFrameKey, kH26xSingleNalu, 32},
      {"sei_prefix", {39 << 1, 1, 5}, true, kVideoFrameKey, kH26xSingleNalu, 39},
      {"fu_two_bytes", {0x62, 0x01}, false, kFrameEmpty, 0, 0},
      {"fu_cra", {0x62, 0x01, 0x80 | 21, 7}, true, kVideoFrameKey, kH26xFragmented, 21},
      {"fu_trail", {0x62, 0x01, 0x01, 7}, true, kVideoFrameDelta, kH26xFragmented, 1},
      {"ap_four_bytes", {0x60, 0x01, 0, 0}, false, kFrameEmpty, 0, 0},
      {"ap_past_end", {0x60, 0x01, 0, 3, 0x40, 1}, false, kFrameEmpty, 0, 0},
      {"ap_trailing", {0x60, 0x01, 0, 2, 0x40, 1, 9}, false, kFrameEmpty, 0, 0},
      {"ap_vps_first", {0x60, 0x01, 0, 2, 0x40, 1, 0, 2, 0x02, 1}, true, kVideoFrameKey, kH26xAggregated, 32},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::unique_ptr<RtpDepacketizer> d(RtpDepacketizer::Create(kRtpVideoH265));
    std::unique_ptr<uint8_t[]> copy(new uint8_t[row.payload.size() + 1]);
    std::copy(row.payload.begin(), row.payload.end(), copy.get());
    RtpDepacketizer::ParsedPayload parsed;
    ASSERT_EQ(row.ok, d->Parse(&parsed, copy.get(), row.payload.size(), false));
    if (!row.ok) continue;
    EXPECT_EQ(row.frame, parsed.frame_type);
    EXPECT_EQ(row.packetization, parsed.video_header.codecHeader.H26x.packetization_type);
    EXPECT_EQ(row.nal_type, parsed.video_header.codecHeader.H26x.nalu_type);
  }
  // A fragment start with the header kept is returned untouched from byte 0.
  std::unique_ptr<RtpDepacketizer> d(RtpDepacketizer::Create(kRtpVideoH265));
  uint8_t fu[] = {0x62, 0x01, 0x80 | 19, 7, 8};
  const Bytes before(fu, fu + 5);
  RtpDepacketizer::ParsedPayload parsed;
  ASSERT_TRUE(d->Parse(&parsed, fu, 5, true));
  EXPECT_EQ(fu, parsed.payload);
  EXPECT_EQ(5u, parsed.payload_length);
  EXPECT_EQ(before, Bytes(fu, fu + 5));
}

TEST(RtpFormatFactoryTest, OnlyH26xKindsAreMade) {
  for (RtpVideoCodecTypes t : {kRtpVideoNone, kRtpVideoGeneric, kRtpVideoVp8}) {
    EXPECT_EQ(nullptr, RtpPacketizer::Create(t, 1200, nullptr, kVideoFrameKey));
    EXPECT_EQ(nullptr, RtpDepacketizer::Create(t));
  }
  std::unique_ptr<RtpPacketizer> p(RtpPacketizer::Create(kRtpVideoH265, 1200, nullptr, kVideoFrameKey));
  EXPECT_STREQ("RtpPacketizerH265", p->Name());
  EXPECT_EQ(1, p->ProtectionKind());
  EXPECT_EQ(kAllowRetransmission, p->StorageKind());
}

RTPVideoHeaderVP8 NoVp8Fields() {
  RTPVideoHeaderVP8 h{};
  h.pictureId = kNoPictureId;
  h.tl0PicIdx = kNoTl0PicIdx;
  h.temporalIdx = kNoTemporalIdx;
  h.keyIdx = kNoKeyIdx;
  return h;
}

std::vector<Bytes> Vp8Packets(RtpFormatVp8& packetizer, int max) {
  std::vector<Bytes> out;
  Bytes buffer(static_cast<size_t>(max));
  int bytes = 0, left = -1;
  bool last = false;
  while (packetizer.NextPacket(buffer.data(), &bytes, &last, &left) >= 0) {
    out.emplace_back(buffer.begin(), buffer.begin() + bytes);
    EXPECT_EQ(last, left == 0);
  }
  return out;
}

TEST(Vp8PacketizerTest, SinglePartitionIsCutIntoBalancedPieces) {
  const Bytes frame = Nal(0x10, 2500);
  RtpFormatVp8 packetizer(frame.data(), 2500, NoVp8Fields(), 1000);
  const std::vector<Bytes> packets = Vp8Packets(packetizer, 1000);
  EXPECT_EQ((std::vector<size_t>{834, 835, 834}), Sizes(packets));
  EXPECT_EQ(0x10, packets[0][0]);
  EXPECT_EQ(0x00, packets[1][0]);
  EXPECT_EQ(0x00, packets[2][0]);
  Bytes joined;
  for (const Bytes& p : packets) joined.insert(joined.end(), p.begin() + 1, p.end());
  EXPECT_EQ(frame, joined);
}

TEST(Vp8PacketizerTest, DescriptorFieldsRoundTripThroughTheReader) {
  struct Row {
    int16_t picture_id;
    int16_t tl0;
    uint8_t tid;
    bool sync;
    int32_t key;
    size_t descriptor;
  };
  const Row rows[] = {{5, kNoTl0PicIdx, kNoTemporalIdx, false, kNoKeyIdx, 3},
                      {300, 7, 2, true, 0x13, 6},
                      {kNoPictureId, kNoTl0PicIdx, 1, false, kNoKeyIdx, 3},
                      {kNoPictureId, 9, kNoTemporalIdx, false, 4, 4}};
  for (const Row& row : rows) {
    RTPVideoHeaderVP8 h = NoVp8Fields();
    h.pictureId = row.picture_id;
    h.tl0PicIdx = row.tl0;
    h.temporalIdx = row.tid;
    h.layerSync = row.sync;
    h.keyIdx = row.key;
    h.nonReference = true;
    const Bytes frame = Nal(0x01, 50);  // a delta frame's first byte
    RtpFormatVp8 packetizer(frame.data(), 50, h, 200);
    const std::vector<Bytes> packets = Vp8Packets(packetizer, 200);
    ASSERT_EQ(1u, packets.size());
    ASSERT_EQ(row.descriptor + 50, packets[0].size());
    RtpUtility::VideoPayloadInfo info{};
    ASSERT_TRUE(RtpUtility::VideoPayloadParser(0, packets[0].data(),
                                               static_cast<uint16_t>(packets[0].size()), kRtpVideoVp8)
                    .Parse(info));
    EXPECT_TRUE(info.nonReferenceFrame);
    EXPECT_TRUE(info.beginningOfPartition);
    EXPECT_EQ(row.picture_id, info.pictureID);
    EXPECT_EQ(row.tl0, info.tl0PicIdx);
    EXPECT_EQ(row.tid == kNoTemporalIdx ? -1 : row.tid, info.tID);
    EXPECT_EQ(row.sync, info.layerSync);
    if (row.key != kNoKeyIdx) {
      EXPECT_EQ(row.key, info.keyIdx);
    }
    EXPECT_EQ(50u, info.dataLength);
  }
  // No room for anything behind the descriptor.
  RTPVideoHeaderVP8 h = NoVp8Fields();
  h.pictureId = 300;
  const Bytes frame = Nal(0x01, 10);
  RtpFormatVp8 packetizer(frame.data(), 10, h, 4);
  uint8_t buffer[4];
  int bytes = 0;
  bool last = false;
  EXPECT_EQ(-1, packetizer.NextPacket(buffer, &bytes, &last, nullptr));
}

TEST(Vp8PacketizerTest, PartitionModes) {
  const Frame frame = MakeFrame({Nal(0x10, 300, 1), Nal(0x22, 500, 2), Nal(0x33, 150, 3)});
  struct Row {
    VP8PacketizerMode mode;
    std::vector<size_t> sizes;
    std::vector<int> first_partition;
  };
  const Row rows[] = {
      {kStrict, {301, 251, 251, 151}, {0, 1, 1, 2}},
      // 300 fills the first packet's room to 99, the next partition gives
      // it round(500 / 6) = 83; then round(417 / 2) = 209; then 208 + 150.
      {kEqualSize, {384, 210, 359}, {0, 1, 1}},
      // Small partitions alone, the large one in two equal halves.
      {kAggregate, {301, 251, 251, 151}, {0, 1, 1, 2}},
  };
  for (const Row& row : rows) {
    RtpFormatVp8 packetizer(frame.data.data(), static_cast<uint32_t>(frame.data.size()), NoVp8Fields(),
                            400, frame.fragmentation, row.mode);
    std::vector<Bytes> packets;
    std::vector<int> parts;
    Bytes buffer(400);
    int bytes = 0;
    bool last = false;
    int ix = 0;
    while ((ix = packetizer.NextPacket(buffer.data(), &bytes, &last, nullptr)) >= 0) {
      packets.emplace_back(buffer.begin(), buffer.begin() + bytes);
      parts.push_back(ix);
    }
    EXPECT_EQ(row.sizes, Sizes(packets)) << row.mode;
    EXPECT_EQ(row.first_partition, parts) << row.mode;
    Bytes joined;
    for (const Bytes& p : packets) joined.insert(joined.end(), p.begin() + 1, p.end());
    EXPECT_EQ(frame.data, joined) << row.mode;
  }
}

TEST(Vp8PacketizerTest, BalancedAggregatesGroupSmallPartitions) {
  // 100 + 120 + 90 share one packet; 700 is cut to match its size best.
  const Frame frame = MakeFrame({Nal(0x10, 100, 1), Nal(0x20, 120, 2), Nal(0x30, 90, 3), Nal(0x40, 700, 4)});
  RtpFormatVp8 packetizer(frame.data.data(), static_cast<uint32_t>(frame.data.size()), NoVp8Fields(), 400,
                          frame.fragmentation, kAggregate);
  std::vector<size_t> sizes;
  std::vector<int> parts;
  std::vector<uint8_t> s_bits;
  Bytes buffer(400);
  int bytes = 0;
  bool last = false;
  int ix = 0;
  while ((ix = packetizer.NextPacket(buffer.data(), &bytes, &last, nullptr)) >= 0) {
    sizes.push_back(static_cast<size_t>(bytes));
    parts.push_back(ix);
    s_bits.push_back(buffer[0] & 0x10);
  }
  EXPECT_EQ((std::vector<size_t>{311, 351, 351}), sizes);
  EXPECT_EQ((std::vector<int>{0, 3, 3}), parts);
  EXPECT_EQ((std::vector<uint8_t>{0x10, 0x10, 0x00}), s_bits);
}

TEST(Vp8PartitionAggregatorTest, PenaltyTradesPacketsAgainstSpread) {
  const Frame frame = MakeFrame({Nal(0, 200), Nal(0, 200), Nal(0, 200)});
  Vp8PartitionAggregator low(frame.fragmentation, 0, 2);
  EXPECT_EQ((Vp8PartitionAggregator::ConfigVec{0, 1, 2}), low.FindOptimalConfiguration(450, 10));
  Vp8PartitionAggregator high(frame.fragmentation, 0, 2);
  const auto config = high.FindOptimalConfiguration(450, 1000);
  EXPECT_EQ(1u, config.back());  // two packets
  int min_size = -1, max_size = -1;
  high.ComputeMinMaxSize(config, &min_size, &max_size);
  EXPECT_EQ(200, min_size);
  EXPECT_EQ(400, max_size);
  // A prior spread makes an uneven grouping cheaper.
  Vp8PartitionAggregator prior(frame.fragmentation, 0, 2);
  prior.SetPriorMinMax(200, 400);
  EXPECT_EQ(1u, prior.FindOptimalConfiguration(450, 10).back());
  EXPECT_EQ(3u, Vp8PartitionAggregator::CalcNumberOfFragments(1000, 400, 1, -1, -1));
  EXPECT_EQ(4u, Vp8PartitionAggregator::CalcNumberOfFragments(1000, 400, 1, 250, 260));
}

TEST(Vp8PartitionAggregatorTest, ConfigurationsAndFragmentCounts) {
  struct Case {
    std::vector<size_t> sizes;
    size_t max_size;
    size_t penalty;
    Vp8PartitionAggregator::ConfigVec expected;
  };
  const Case cases[] = {
      // 1000 and 1200 beat groupings that exceed the maximum.
      {{1000, 1000, 200}, 1200, 0, {0, 1, 1}},
      {{700}, 1200, 0, {0}},
      {{300, 300, 300, 300}, 600, 0, {0, 0, 1, 1}},  // two even packets
      {{300, 300, 300, 300}, 1200, 400, {0, 0, 0, 0}},  // one packet is cheapest
      {{500, 100, 100, 500}, 600, 10, {0, 0, 1, 1}},
  };
  for (const Case& c : cases) {
    std::vector<Bytes> nals;
    for (size_t size : c.sizes) nals.push_back(Nal(0, size));
    const Frame frame = MakeFrame(nals);
    Vp8PartitionAggregator aggregator(frame.fragmentation, 0, c.sizes.size() - 1);
    EXPECT_EQ(c.expected, aggregator.FindOptimalConfiguration(c.max_size, c.penalty))
        << c.sizes.size() << " partitions, penalty " << c.penalty;
  }
  // 4 fragments of 750 cost as much as 3 of 1000; the smaller count wins.
  EXPECT_EQ(3u, Vp8PartitionAggregator::CalcNumberOfFragments(3000, 1200, 0, -1, -1));
  EXPECT_EQ(3u, Vp8PartitionAggregator::CalcNumberOfFragments(3000, 1200, 0, 700, 1000));
  EXPECT_EQ(5u, Vp8PartitionAggregator::CalcNumberOfFragments(3000, 1200, 0, 600, 600));
}

}  // namespace
}  // namespace TavroRTC
