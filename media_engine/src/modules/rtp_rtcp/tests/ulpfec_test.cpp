#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <vector>

#include "media_engine/recording_trace_sink.h"
#include "media_engine/rtp_packet_builder.h"
#include "modules/rtp_rtcp/interface/fec_receiver.h"
#include "modules/rtp_rtcp/source/fec_packet_masks.h"
#include "modules/rtp_rtcp/source/forward_error_correction.h"
#include "modules/rtp_rtcp/source/producer_fec.h"
#include "modules/rtp_rtcp/source/rtp_utility.h"

namespace TavroRTC {
namespace {

using Bytes = std::vector<uint8_t>;
using FEC = ForwardErrorCorrection;
using tavro::me_test::RtpPacketBuilder;
using tavro::me_test::ScopedTraceCapture;

constexpr uint8_t kRedPt = 116;
constexpr uint8_t kFecPt = 117;
constexpr uint8_t kMediaPt = 100;

Bytes MediaPacket(uint16_t seq, uint32_t ts, size_t payload, bool marker, std::mt19937& rng) {
  RtpPacketBuilder b;
  b.payload_type = kMediaPt;
  b.sequence_number = seq;
  b.timestamp = ts;
  b.ssrc = 0x11223344;
  b.marker = marker;
  b.payload.resize(payload);
  for (auto& x : b.payload) x = static_cast<uint8_t>(rng());
  return b.Build();
}

struct Generation {
  std::vector<std::unique_ptr<FEC::Packet>> media;
  FEC::PacketList list;
  void Add(const Bytes& bytes) {
    media.emplace_back(new FEC::Packet);
    media.back()->length = static_cast<uint16_t>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), media.back()->data);
    list.push_back(media.back().get());
  }
};

Bytes Mask(const FEC::Packet* fec) {
  const int size = (fec->data[0] & 0x40) ? 6 : 2;
  return Bytes(fec->data + 12, fec->data + 12 + size);
}

TEST(UlpfecGenerateTest, FourPacketsAtHalfProtection) {
  std::mt19937 rng(1);
  Generation g;
  std::vector<Bytes> media;
  for (uint16_t s = 0; s < 4; ++s) {
    media.push_back(MediaPacket(static_cast<uint16_t>(1000 + s), 5000 + s, 20 + s * 10, s == 3, rng));
    g.Add(media.back());
  }
  FEC fec(0);
  FEC::PacketList out;
  ASSERT_EQ(0, fec.GenerateFEC(g.list, 128, 0, false, kFecMaskRandom, &out));
  ASSERT_EQ(2u, out.size());
  EXPECT_EQ((Bytes{0xc0, 0x00}), Mask(out.front()));
  EXPECT_EQ((Bytes{0xb0, 0x00}), Mask(out.back()));
  const FEC::Packet* first = out.front();  // protects 0 and 1
  EXPECT_EQ(0, first->data[0] & 0xC0);  // E and L clear
  EXPECT_EQ((media[0][0] ^ media[1][0]) & 0x3F, first->data[0] & 0x3F);
  EXPECT_EQ(media[0][1] ^ media[1][1], first->data[1]);
  EXPECT_EQ(1000, RtpUtility::ReadUWord16(first->data + 2));
  EXPECT_EQ(5000u ^ 5001u, RtpUtility::ReadUWord32(first->data + 4));
  EXPECT_EQ(20 ^ 30, RtpUtility::ReadUWord16(first->data + 8));
  EXPECT_EQ(30, RtpUtility::ReadUWord16(first->data + 10));  // the longer payload
  EXPECT_EQ(14 + 30, first->length);
  for (int i = 0; i < 30; ++i) {
    const uint8_t a = i < 20 ? media[0][12 + static_cast<size_t>(i)] : 0;
    ASSERT_EQ(a ^ media[1][12 + static_cast<size_t>(i)], first->data[14 + i]) << i;
  }
}

TEST(UlpfecGenerateTest, CountsMasksAndRefusals) {
  struct Row {
    const char* name;
    std::vector<uint16_t> seqs;
    uint8_t factor;
    size_t fec_count;
    Bytes first_mask;  // empty: not checked
    bool l_bit;
  };
  std::vector<uint16_t> seventeen;
  for (uint16_t s = 0; s < 17; ++s) seventeen.push_back(static_cast<uint16_t>(65530 + s));
  std::vector<uint16_t> ten;
  for (uint16_t s = 0; s < 10; ++s) ten.push_back(s);
  const Row rows[] = {
      {"factor_1_raised_to_one", ten, 1, 1, {0xff, 0xc0}, false},
      {"gap_for_12", {10, 11, 13}, 85, 1, {0xd0, 0x00}, false},
      {"seventeen_long_masks", seventeen, 15, 1, {0xff, 0xff, 0x80, 0, 0, 0}, true},
      {"gap_widens_mask", {0, 1, 2, 20}, 64, 1, {0xe0, 0x00, 0x08, 0, 0, 0}, true},
  };
  for (const Row& row : rows) {
    std::mt19937 rng(2);
    Generation g;
    for (uint16_t s : row.seqs) g.Add(MediaPacket(s, 1, 50, false, rng));
    FEC fec(0);
    FEC::PacketList out;
    ASSERT_EQ(0, fec.GenerateFEC(g.list, row.factor, 0, false, kFecMaskRandom, &out)) << row.name;
    ASSERT_EQ(row.fec_count, out.size()) << row.name;
    EXPECT_EQ(row.l_bit, (out.front()->data[0] & 0x40) != 0) << row.name;
    EXPECT_EQ(row.first_mask, Mask(out.front())) << row.name;
    EXPECT_EQ(row.seqs.front(), RtpUtility::ReadUWord16(out.front()->data + 2));
  }

  ScopedTraceCapture capture;
  std::mt19937 rng(3);
  FEC fec(7);
  FEC::PacketList out;
  Generation empty;
  EXPECT_EQ(-1, fec.GenerateFEC(empty.list, 128, 0, false, kFecMaskRandom, &out));
  Generation big;
  big.Add(MediaPacket(1, 1, 1355 - 12, false, rng));
  EXPECT_EQ(-1, fec.GenerateFEC(big.list, 128, 0, false, kFecMaskRandom, &out));
  Generation ok;
  ok.Add(MediaPacket(1, 1, 1354 - 12, false, rng));
  EXPECT_EQ(0, fec.GenerateFEC(ok.list, 128, 0, false, kFecMaskRandom, &out));
  EXPECT_EQ(1u, out.size());
  Generation important;
  important.Add(MediaPacket(1, 1, 10, false, rng));
  FEC::PacketList fresh;
  EXPECT_EQ(-1, fec.GenerateFEC(important.list, 128, 2, false, kFecMaskRandom, &fresh));
  EXPECT_EQ(-1, fec.GenerateFEC(important.list, 128, -1, false, kFecMaskRandom, &fresh));
  Generation too_many;
  for (uint16_t s = 0; s < 49; ++s) too_many.Add(MediaPacket(s, 1, 10, false, rng));
  EXPECT_EQ(-1, fec.GenerateFEC(too_many.list, 128, 0, false, kFecMaskRandom, &fresh));
  EXPECT_EQ(0, fec.GenerateFEC(important.list, 0, 0, false, kFecMaskRandom, &fresh));
  EXPECT_TRUE(fresh.empty());
  capture.Flush();
  EXPECT_EQ(1u, capture.sink().Matching("media packet (1355 bytes) with overhead is larger than MTU(1400)").size());
  EXPECT_EQ(1u, capture.sink().Matching("media packet list is empty").size());
  EXPECT_EQ(1u, capture.sink().Matching("can only protect 48 media packets per frame; 49 requested").size());
}

TEST(UlpfecMaskTableTest, EverySetCoversItsPacketsAndKnownRowsStand) {
  for (FecMaskType type : {kFecMaskRandom, kFecMaskBursty}) {
    for (int m = 1; m <= 48; ++m) {
      internal::PacketMaskTable table(type, m);
      const int width = internal::PacketMaskSize(m);
      for (int k = 1; k <= m; ++k) {
        Bytes masks(static_cast<size_t>(k * width));
        table.MaskSet(m, k, masks.data());
        std::vector<bool> covered(static_cast<size_t>(m), false);
        for (int j = 0; j < k; ++j) {
          bool any = false;
          for (int bit = 0; bit < width * 8; ++bit) {
            if (!(masks[static_cast<size_t>(j * width + bit / 8)] & (0x80 >> (bit % 8)))) continue;
            ASSERT_LT(bit, m) << "type " << type << " m " << m << " k " << k;
            covered[static_cast<size_t>(bit)] = true;
            any = true;
          }
          ASSERT_TRUE(any) << "empty mask, m " << m << " k " << k;
        }
        for (int i = 0; i < m; ++i) ASSERT_TRUE(covered[static_cast<size_t>(i)]) << m << "/" << k;
        if (k == 1) {
          for (int i = 0; i < m; ++i) ASSERT_TRUE(masks[static_cast<size_t>(i / 8)] & (0x80 >> (i % 8)));
        }
      }
    }
  }
  struct Known {
    FecMaskType type;
    int m;
    int k;
    Bytes masks;
  };
  const Known known[] = {
      {kFecMaskRandom, 1, 1, {0x80, 0x00}},
      {kFecMaskRandom, 2, 2, {0xc0, 0x00, 0x80, 0x00}},
      {kFecMaskRandom, 3, 3, {0xc0, 0x00, 0xa0, 0x00, 0x60, 0x00}},
      {kFecMaskRandom, 4, 4, {0xc0, 0x00, 0xa0, 0x00, 0x30, 0x00, 0x50, 0x00}},
      {kFecMaskRandom, 16, 2, {0xae, 0xae, 0x79, 0x79}},
      {kFecMaskRandom, 17, 1, {0xff, 0xff, 0x80, 0x00, 0x00, 0x00}},
      {kFecMaskRandom, 48, 2, {0xec, 0xce, 0xcc, 0xec, 0xce, 0xcc, 0x93, 0xb9, 0x3b, 0x93, 0xb9, 0x3b}},
      {kFecMaskBursty, 2, 2, {0x80, 0x00, 0xc0, 0x00}},
      {kFecMaskBursty, 3, 3, {0x80, 0x00, 0xc0, 0x00, 0x60, 0x00}},
      {kFecMaskBursty, 12, 2, {0xaa, 0xa0, 0xd5, 0x50}},
  };
  for (const Known& row : known) {
    internal::PacketMaskTable table(row.type, row.m);
    Bytes masks(row.masks.size());
    table.MaskSet(row.m, row.k, masks.data());
    EXPECT_EQ(row.masks, masks) << row.m << "/" << row.k;
  }
  // The bursty table serves 12 packets at most.
  EXPECT_EQ(kFecMaskBursty, internal::PacketMaskTable(kFecMaskBursty, 12).fec_mask_type());
  EXPECT_EQ(kFecMaskRandom, internal::PacketMaskTable(kFecMaskBursty, 13).fec_mask_type());
}

// The unpacker's side: every media packet handed back, by sequence number.
class Sink : public RecoveredPacketReceiver {
 public:
  bool OnRecoveredPacket(const uint8_t* packet, size_t length) override {
    const uint16_t seq = RtpUtility::ReadUWord16(packet + 2);
    packets[seq].push_back(Bytes(packet, packet + length));
    ++count;
    return accept;
  }
  std::map<uint16_t, std::vector<Bytes>> packets;
  int count = 0;
  bool accept = true;
};

RTPHeader HeaderOf(const uint8_t* packet, size_t length) {
  RTPHeader h{};
  EXPECT_TRUE(RtpUtility::RTPHeaderParser(packet, length).Parse(h));
  return h;
}

struct ProtectedStream {
  std::vector<Bytes> media;  // plain media packets
  std::vector<Bytes> red;    // media in RED, in sending order
  std::vector<Bytes> fec;    // FEC in RED
};

ProtectedStream Protect(int packets, int factor, unsigned seed, uint16_t first_seq) {
  std::mt19937 rng(seed);
  FEC fec(0);
  ProducerFec producer(&fec);
  FecProtectionParams params;
  params.fec_rate = factor;
  params.max_fec_frames = 1;
  producer.SetFecParameters(&params, 0);
  ProtectedStream s;
  for (int i = 0; i < packets; ++i) {
    const size_t payload = 1 + rng() % 1000;
    const bool marker = i == packets - 1;
    s.media.push_back(MediaPacket(static_cast<uint16_t>(first_seq + i), 9000u * static_cast<uint32_t>(seed),
                                  payload, marker, rng));
    const Bytes& m = s.media.back();
    std::unique_ptr<RedPacket> red(producer.BuildRedPacket(m.data(), m.size() - 12, 12, kRedPt));
    s.red.emplace_back(red->data(), red->data() + red->length());
    EXPECT_EQ(0, producer.AddRtpPacketAndGenerateFec(m.data(), m.size() - 12, 12));
  }
  EXPECT_TRUE(producer.FecAvailable());
  for (auto& r : producer.GetFecPackets(kRedPt, kFecPt, static_cast<uint16_t>(first_seq + packets), 12)) {
    s.fec.emplace_back(r->data(), r->data() + r->length());
  }
  EXPECT_FALSE(producer.FecAvailable());
  return s;
}

void Feed(FecReceiver* receiver, const Bytes& packet) {
  const RTPHeader h = HeaderOf(packet.data(), packet.size());
  EXPECT_EQ(0, receiver->AddReceivedRedPacket(h, packet.data(), packet.size(), kFecPt));
  EXPECT_EQ(0, receiver->ProcessReceivedFec());
}

TEST(UlpfecRecoveryTest, EveryCoveredSingleLossIsRebuiltAndDeliveredOnce) {
  std::mt19937 pick(4);
  for (unsigned seed = 1; seed <= 12; ++seed) {
    const int n = 1 + static_cast<int>(pick() % 48);
    const int factor = 1 + static_cast<int>(pick() % 255);
    const uint16_t first_seq = static_cast<uint16_t>(65500 + seed * 3);  // some wrap
    const ProtectedStream s = Protect(n, factor, seed, first_seq);
    ASSERT_FALSE(s.fec.empty());
    for (int lost = 0; lost < n; ++lost) {
      Sink sink;
      std::unique_ptr<FecReceiver> receiver(FecReceiver::Create(0, &sink));
      for (int i = 0; i < n; ++i) {
        if (i != lost) Feed(receiver.get(), s.red[static_cast<size_t>(i)]);
      }
      for (const Bytes& f : s.fec) Feed(receiver.get(), f);
      const uint16_t seq = static_cast<uint16_t>(first_seq + lost);
      ASSERT_EQ(1u, sink.packets.count(seq)) << "seed " << seed << " n " << n << " lost " << lost;
      ASSERT_EQ(1u, sink.packets[seq].size());
      EXPECT_EQ(s.media[static_cast<size_t>(lost)], sink.packets[seq][0]) << "seed " << seed << " lost " << lost;
      EXPECT_EQ(n, sink.count);
    }
  }
}

TEST(UlpfecRecoveryTest, TruncatedFecPacketsAreDroppedCleanly) {
  const ProtectedStream s = Protect(6, 255, 9, 100);
  const Bytes& fec = s.fec.front();
  for (size_t cut = 12; cut < fec.size(); ++cut) {
    Sink sink;
    std::unique_ptr<FecReceiver> receiver(FecReceiver::Create(0, &sink));
    for (int i = 1; i < 6; ++i) Feed(receiver.get(), s.red[static_cast<size_t>(i)]);
    std::unique_ptr<uint8_t[]> copy(new uint8_t[cut]);
    std::copy(fec.begin(), fec.begin() + static_cast<long>(cut), copy.get());
    const RTPHeader h = HeaderOf(copy.get(), cut);
    receiver->AddReceivedRedPacket(h, copy.get(), cut, kFecPt);
    receiver->ProcessReceivedFec();
    EXPECT_EQ(5, sink.count) << "cut " << cut;
    EXPECT_EQ(0u, sink.packets.count(100)) << "cut " << cut;
  }
}

TEST(UlpfecReceiverTest, RedPacketTable) {
  struct Row {
    const char* name;
    Bytes red_payload;  // behind a 12-byte RTP header with PT 116
    int32_t result;
    const char* message;
    int deliveries;
  };
  Bytes two_block = {0x80 | kMediaPt, 0x00, 0x00, 100, kFecPt};
  for (int i = 0; i < 100; ++i) two_block.push_back(static_cast<uint8_t>(i));
  // An FEC block too short for its mask: dropped when decoded.
  for (int i = 0; i < 6; ++i) two_block.push_back(0);
  const Row rows[] = {
      {"empty", {}, -1, "Corrupt/truncated FEC packet.", 0},
      {"f_bit_short", {0x80 | kMediaPt, 0, 0}, -1, "Corrupt/truncated FEC packet.", 0},
      {"timestamp_offset", {0x80 | kMediaPt, 0x00, 0x04, 1, kFecPt, 0}, -1, "Corrupt payload found in AddReceivedRedPacket", 0},
      {"three_blocks", {0x80 | kMediaPt, 0, 0, 1, 0x80 | kFecPt, 0}, -1, "More than 2 blocks in packet not supported.", 0},
      {"block_too_long", {0x80 | kMediaPt, 0, 0, 2, kFecPt, 0}, -1, "Block length longer than packet.", 0},
      {"two_blocks", two_block, 0, nullptr, 1},
      {"single_media", {kMediaPt, 1, 2, 3}, 0, nullptr, 1},
      {"single_media_empty", {kMediaPt}, 0, nullptr, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScopedTraceCapture capture;
    Sink sink;
    std::unique_ptr<FecReceiver> receiver(FecReceiver::Create(3, &sink));
    RtpPacketBuilder b;
    b.payload_type = kRedPt;
    b.marker = true;
    b.sequence_number = 77;
    b.payload = row.red_payload;
    const Bytes packet = b.Build();
    const RTPHeader h = HeaderOf(packet.data(), packet.size());
    EXPECT_EQ(row.result, receiver->AddReceivedRedPacket(h, packet.data(), packet.size(), kFecPt));
    EXPECT_EQ(0, receiver->ProcessReceivedFec());
    EXPECT_EQ(row.deliveries, sink.count);
    capture.Flush();
    if (row.message) {
      EXPECT_EQ(1u, capture.sink().Matching(row.message).size());
    }
    if (sink.count == 1) {
      const Bytes& got = sink.packets[77][0];
      EXPECT_EQ(0x80 | kMediaPt, got[1]);  // marker kept, media type restored
      if (std::string(row.name) == "two_blocks") {
        ASSERT_EQ(112u, got.size());
        EXPECT_EQ(Bytes(two_block.begin() + 5, two_block.begin() + 105), Bytes(got.begin() + 12, got.end()));
      }
    }
  }
}

TEST(UlpfecReceiverTest, AllZeroMaskAndFailingSink) {
  ScopedTraceCapture capture;
  Sink sink;
  std::unique_ptr<FecReceiver> receiver(FecReceiver::Create(3, &sink));
  RtpPacketBuilder b;
  b.payload_type = kRedPt;
  b.sequence_number = 5;
  b.payload = {kFecPt, 0x00, 0x00, 0x00, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 1};
  const Bytes fec = b.Build();
  Feed(receiver.get(), fec);
  capture.Flush();
  EXPECT_EQ(1u, capture.sink().Matching("FEC packet 5 has an all-zero packet mask.").size());

  sink.accept = false;
  b.sequence_number = 6;
  b.payload = {kMediaPt, 1, 2};
  const Bytes media = b.Build();
  const RTPHeader h = HeaderOf(media.data(), media.size());
  ASSERT_EQ(0, receiver->AddReceivedRedPacket(h, media.data(), media.size(), kFecPt));
  EXPECT_EQ(-1, receiver->ProcessReceivedFec());
  capture.Flush();
  EXPECT_EQ(1u, capture.sink().Matching("Receive video packet failed under FEC. Clear recved packets.").size());
}

TEST(ProducerFecTest, RedPacketsAndGenerationPolicy) {
  std::mt19937 rng(5);
  const Bytes m = MediaPacket(10, 90, 20, true, rng);
  FEC fec(0);
  ProducerFec producer(&fec);
  std::unique_ptr<RedPacket> red(producer.BuildRedPacket(m.data(), 20, 12, kRedPt));
  ASSERT_EQ(33u, red->length());
  EXPECT_EQ(0x80 | kRedPt, red->data()[1]);
  EXPECT_EQ(kMediaPt, red->data()[12]);
  EXPECT_EQ(Bytes(m.begin() + 12, m.end()), Bytes(red->data() + 13, red->data() + 33));

  // Two frames allowed: the first frame alone reaches the minimum at a low
  // rate, so FEC comes after it.
  FecProtectionParams params;
  params.fec_rate = 50;
  params.max_fec_frames = 2;
  producer.SetFecParameters(&params, 0);
  EXPECT_EQ(1, producer.PredictFecPackets(3));
  for (uint16_t s = 0; s < 3; ++s) {
    const Bytes p = MediaPacket(s, 90, 100, s == 2, rng);
    EXPECT_EQ(0, producer.AddRtpPacketAndGenerateFec(p.data(), 100, 12));
  }
  EXPECT_EQ(1, producer.NumAvailableFecPackets());
  std::vector<std::unique_ptr<RedPacket>> out = producer.GetFecPackets(kRedPt, kFecPt, 3, 12);
  ASSERT_EQ(1u, out.size());
  EXPECT_EQ(kRedPt, out[0]->data()[1]);  // marker cleared
  EXPECT_EQ(kFecPt, out[0]->data()[12]);
  EXPECT_EQ(3, RtpUtility::ReadUWord16(out[0]->data() + 2));

  // A high rate needs four media packets unless the frame limit is hit.
  params.fec_rate = 200;
  params.max_fec_frames = 3;
  producer.SetFecParameters(&params, 0);
  const Bytes a = MediaPacket(20, 1, 50, true, rng);
  EXPECT_EQ(0, producer.AddRtpPacketAndGenerateFec(a.data(), 50, 12));
  EXPECT_FALSE(producer.FecAvailable());
  const Bytes c = MediaPacket(21, 2, 50, true, rng);
  EXPECT_EQ(0, producer.AddRtpPacketAndGenerateFec(c.data(), 50, 12));
  EXPECT_FALSE(producer.FecAvailable());
  const Bytes d = MediaPacket(22, 3, 50, true, rng);
  EXPECT_EQ(0, producer.AddRtpPacketAndGenerateFec(d.data(), 50, 12));
  EXPECT_TRUE(producer.FecAvailable());  // third frame: the limit
  EXPECT_EQ(2, producer.NumAvailableFecPackets());
}

}  // namespace
}  // namespace TavroRTC
