#include "modules/vbfec/fec_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "modules/vbfec/fec_rtp.h"
#include "modules/vbfec/rs_coder.h"
#include "system_wrappers/interface/clock.h"
#include "media_engine/recording_trace_sink.h"
#include <cstring>

namespace TavroRTC {
namespace {

using Packets = std::map<int, std::vector<uint8_t>>;

std::vector<uint8_t> Frame(int length, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> f(static_cast<size_t>(length));
  for (auto& b : f) b = static_cast<uint8_t>(rng());
  return f;
}

Packets AllPackets(const FecEncoder& enc) {
  Packets out;
  for (int i = 0; i < enc.total_packets(); ++i) {
    std::vector<uint8_t> p(static_cast<size_t>(enc.packet_length()));
    EXPECT_EQ(enc.packet_length(), enc.GetPacket(p.data(), i));
    out[i] = p;
  }
  return out;
}

// Rebuilds the k chunks of a frame from whichever packets arrived, column
// by column, as a receiver does. Empty when too few arrived.
std::vector<uint8_t> Restore(const Packets& got, int k, int m, int packet_length) {
  std::vector<int> missing;
  for (int i = 0; i < k + m; ++i) {
    if (!got.count(i)) missing.push_back(i);
  }
  if (static_cast<int>(missing.size()) > m) return {};
  const int s = packet_length - kFecHeaderLength;
  std::vector<uint8_t> out(static_cast<size_t>(k * s));
  std::vector<uint8_t> word(static_cast<size_t>(k + m));
  for (int c = 0; c < s; ++c) {
    for (int i = 0; i < k + m; ++i) {
      auto it = got.find(i);
      word[static_cast<size_t>(i)] =
          it == got.end() ? 0 : it->second[static_cast<size_t>(kFecHeaderLength + c)];
    }
    if (!missing.empty() && m > 0) {
      EXPECT_GE(rs_decode_with_erasures(word.data(), missing.data(),
                                        static_cast<int>(missing.size()), k, m),
                0);
    }
    for (int i = 0; i < k; ++i) out[static_cast<size_t>(i * s + c)] = word[static_cast<size_t>(i)];
  }
  return out;
}

std::vector<uint8_t> WithZeroTail(const std::vector<uint8_t>& frame, size_t size) {
  std::vector<uint8_t> v = frame;
  v.resize(size, 0);
  return v;
}

TEST(FecEncoderTest, SmallFrameWithoutParityIsOnePacketWithMarker) {
  FecEncoder enc(nullptr);
  const uint32_t base = enc.sequence_base();
  const std::vector<uint8_t> frame = Frame(1000, 1);
  int k = -1;
  EXPECT_EQ(1, enc.EncodeFrame(frame.data(), 1000, 1383, 90000, &k, 5, 0));
  EXPECT_EQ(1, k);
  EXPECT_EQ(1020, enc.packet_length());
  Packets p = AllPackets(enc);
  uint32_t fn = 0, ts = 0, ssrc = 0;
  int kk = 0, m = -1, idx = -1;
  uint16_t seq = 0;
  bool marker = false;
  uint8_t pt = 0;
  FEC_RTP_get_info(p[0].data(), &fn, &kk, &m, &idx, &ts, &seq, &ssrc, &marker, &pt);
  EXPECT_EQ(5u, fn);
  EXPECT_EQ(1, kk);
  EXPECT_EQ(0, m);
  EXPECT_TRUE(marker);
  EXPECT_EQ(36, pt);
  EXPECT_EQ(enc.ssrc(), ssrc);
  EXPECT_EQ(base + 1, enc.sequence_base());
  // A maximum of 20 or less means 1383.
  EXPECT_EQ(1, enc.EncodeFrame(frame.data(), 1000, 20, 90000, &k, 6, 0));
  EXPECT_EQ(1020, enc.packet_length());
}

TEST(FecEncoderTest, HeaderBytesAreGolden) {
  uint8_t storage[3][kFecBufferSize];
  uint8_t* buffers[255] = {storage[0], storage[1], storage[2]};
  const std::vector<uint8_t> frame = {1, 2, 3, 4, 5};
  int total = 0, plen = 0, k = 0;
  // Two source chunks behind the header and one parity at level 2.
  ASSERT_EQ(0, FEC_RTP_encode(frame.data(), 5, 0x01020304, 23, 2, &total, buffers, &plen,
                              0xA1B2C3D4, 0x11223344, 0x0001FFFF, &k));
  EXPECT_EQ(2, k);
  EXPECT_EQ(3, total);
  EXPECT_EQ(23, plen);
  const uint8_t first[20] = {0x80, 0x80 | 36, 0xFF, 0xFF, 0x11, 0x22, 0x33, 0x44, 0xA1, 0xB2,
                             0xC3, 0xD4, 0x01, 0x02, 0x03, 0x04, 2, 1, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(first, first + 20), std::vector<uint8_t>(storage[0], storage[0] + 20));
  // The sequence number wraps; the marker sits on packet 0 only.
  const uint8_t third[20] = {0x80, 36, 0x00, 0x01, 0x11, 0x22, 0x33, 0x44, 0xA1, 0xB2,
                             0xC3, 0xD4, 0x01, 0x02, 0x03, 0x04, 2, 1, 2, 0};
  EXPECT_EQ(std::vector<uint8_t>(third, third + 20), std::vector<uint8_t>(storage[2], storage[2] + 20));
  EXPECT_EQ(std::vector<uint8_t>({1, 2, 3}), std::vector<uint8_t>(storage[0] + 20, storage[0] + 23));
  EXPECT_EQ(std::vector<uint8_t>({4, 5, 0}), std::vector<uint8_t>(storage[1] + 20, storage[1] + 23));
  // m = 1: parity is the XOR-free alpha-weighted sum; check it restores.
  Packets got;
  got[0] = std::vector<uint8_t>(storage[0], storage[0] + 23);
  got[2] = std::vector<uint8_t>(storage[2], storage[2] + 23);
  EXPECT_EQ(std::vector<uint8_t>({1, 2, 3, 4, 5, 0}), Restore(got, 2, 1, 23));
}

struct CountCase {
  int length;
  int max_packet;
  int level;
  int k;
  int m;
};

TEST(FecEncoderTest, LevelsGiveTheSourceAndParityCounts) {
  const CountCase cases[] = {
      {7 * 1363 - 100, 1383, 2, 8, 4},   // n = 7 rounds k up to a multiple of 2
      {20000, 120, 1, 200, 50},          // levels rise until k + m fits
      {255 * 100, 120, 3, 255, 0},       // n = 255: no parity
      {170 * 100, 120, 2, 170, 85},      // exactly 255 packets
      {3 * 100, 120, 9, 20, 1},          // one parity per twenty
  };
  for (const CountCase& c : cases) {
    FecEncoder enc(nullptr);
    const std::vector<uint8_t> frame = Frame(c.length, static_cast<unsigned>(c.length));
    int k = 0;
    EXPECT_EQ(c.k + c.m, enc.EncodeFrame(frame.data(), c.length, c.max_packet, 1, &k, 1, c.level))
        << c.length;
    EXPECT_EQ(c.k, k) << c.length;
    const int s = (c.length + c.k - 1) / c.k;
    EXPECT_EQ(s + 20, enc.packet_length());
  }
}

TEST(FecEncoderTest, FramesOverTwoHundredFiftyFivePacketsAreRefused) {
  tavro::me_test::ScopedTraceCapture capture;
  FecEncoder enc(nullptr);
  const uint32_t base = enc.sequence_base();
  const std::vector<uint8_t> frame = Frame(25501, 3);
  int k = 7;
  EXPECT_EQ(0, enc.EncodeFrame(frame.data(), 25501, 120, 1, &k, 1, 0));
  EXPECT_EQ(0, k);
  EXPECT_EQ(0, enc.packet_length());
  EXPECT_EQ(base, enc.sequence_base());
  capture.Flush();
  EXPECT_FALSE(capture.sink().Matching("Could not send out video frame whose packet num is > 255").empty());
  // Packets over the 1400-byte buffers are refused too.
  EXPECT_EQ(0, enc.EncodeFrame(frame.data(), 2000, 1500, 1, &k, 1, 0));
}

TEST(FecEncoderTest, ParityCountsPerLevel) {
  EXPECT_EQ(3, FecEncoder::FecPacketCount(10, 4));
  EXPECT_EQ(0, FecEncoder::FecPacketCount(10, 0));
  EXPECT_EQ(0, FecEncoder::FecPacketCount(10, 10));
  EXPECT_EQ(5, FecEncoder::FecPacketCount(10, 2));
  EXPECT_EQ(10, FecEncoder::FecPacketCount(10, 1));
  EXPECT_EQ(1, FecEncoder::FecPacketCount(1, 9));
  // 200 at level 1 rises through 2 (300) and 3 (267) to 4 (250).
  EXPECT_EQ(50, FecEncoder::FecPacketCount(200, 1));
  // Raised levels from 4 up use 256 / level: 230 from level 3 walks 307,
  // 288 (f 64), 276, 268 (f 42), 262 (f 36) to 253 at level 8.
  EXPECT_EQ(23, FecEncoder::FecPacketCount(230, 3));
  // 251 still overflows at level 9 (f 28): the caller checks the total.
  EXPECT_EQ(27, FecEncoder::FecPacketCount(251, 4));
}

TEST(FecEncoderTest, PlainFormCountsAndChunks) {
  FecEncoder enc(nullptr);
  const std::vector<uint8_t> frame = Frame(250, 4);
  int k = 0;
  EXPECT_EQ(4, enc.EncodeFramePlain(frame.data(), 250, 100, &k, 4));  // n = 3: m = 1
  EXPECT_EQ(3, k);
  EXPECT_EQ(84, enc.packet_length());
  EXPECT_EQ(12, enc.EncodeFramePlain(frame.data(), 250, 40, &k, 2));  // n = 7 > 5: m = 4, k = 8
  EXPECT_EQ(8, k);
  EXPECT_EQ(0, enc.EncodeFramePlain(frame.data(), 250, 0, &k, 2));
}

TEST(FecEncoderTest, LostPacketsAtAKnownPatternAreRebuilt) {
  FecEncoder enc(nullptr);
  const int length = 7 * 1363 - 100;
  const std::vector<uint8_t> frame = Frame(length, 5);
  int k = 0;
  ASSERT_EQ(12, enc.EncodeFrame(frame.data(), length, 1383, 3000, &k, 9, 2));
  Packets got = AllPackets(enc);
  for (int lost : {1, 4, 7, 9}) got.erase(lost);
  const std::vector<uint8_t> rebuilt = Restore(got, 8, 4, enc.packet_length());
  EXPECT_EQ(WithZeroTail(frame, rebuilt.size()), rebuilt);
  EXPECT_EQ(static_cast<size_t>(8 * (enc.packet_length() - 20)), rebuilt.size());
}

TEST(FecEncoderTest, EveryLossSubsetOfSmallFramesIsRebuilt) {
  struct Small {
    int length;
    int max_packet;
    int level;
  };
  for (const Small& sm : {Small{250, 120, 1}, Small{390, 120, 2}, Small{61, 40, 1}}) {
    FecEncoder enc(nullptr);
    const std::vector<uint8_t> frame = Frame(sm.length, static_cast<unsigned>(sm.length));
    int k = 0;
    const int total = enc.EncodeFrame(frame.data(), sm.length, sm.max_packet, 1, &k, 1, sm.level);
    const int m = total - k;
    ASSERT_GT(m, 0);
    const Packets all = AllPackets(enc);
    for (unsigned mask = 0; mask < (1u << total); ++mask) {
      if (__builtin_popcount(mask) != m) continue;
      Packets got = all;
      for (int i = 0; i < total; ++i) {
        if (mask & (1u << i)) got.erase(i);
      }
      const std::vector<uint8_t> rebuilt = Restore(got, k, m, enc.packet_length());
      ASSERT_EQ(WithZeroTail(frame, rebuilt.size()), rebuilt) << sm.length << " mask " << mask;
    }
  }
}

TEST(FecEncoderTest, FullGroupOfTwoHundredFiftyFiveCarriesRealParity) {
  FecEncoder enc(nullptr);
  const std::vector<uint8_t> frame = Frame(17000, 6);
  int k = 0;
  ASSERT_EQ(255, enc.EncodeFrame(frame.data(), 17000, 120, 1, &k, 1, 2));
  Packets got = AllPackets(enc);
  for (int i = 0; i < 85; ++i) got.erase(i * 2);  // 85 source packets lost
  const std::vector<uint8_t> rebuilt = Restore(got, 170, 85, enc.packet_length());
  EXPECT_EQ(WithZeroTail(frame, rebuilt.size()), rebuilt);
}

TEST(FecEncoderTest, ConsecutiveFramesNumberOnAndEncodersDiffer) {
  FecEncoder a(nullptr);
  FecEncoder b(nullptr);
  EXPECT_TRUE(a.ssrc() != b.ssrc() || a.sequence_base() != b.sequence_base());
  const std::vector<uint8_t> frame = Frame(3000, 8);
  int k = 0;
  const uint32_t base = a.sequence_base();
  const int first = a.EncodeFrame(frame.data(), 3000, 1383, 1, &k, 1, 1);
  EXPECT_EQ(base + static_cast<uint32_t>(first), a.sequence_base());
  a.EncodeFrame(frame.data(), 3000, 1383, 2, &k, 2, 1);
  std::vector<uint8_t> p(1400);
  a.GetPacket(p.data(), 0);
  EXPECT_EQ((base + static_cast<uint32_t>(first)) & 0xFFFF, static_cast<uint32_t>((p[2] << 8) | p[3]));
}

TEST(FecEncoderTest, RangeParityAndReleasedBuffers) {
  FecEncoder enc(nullptr);
  for (int i = 0; i < 4; ++i) {
    for (int c = 0; c < 1400; ++c) enc.GetBuffer(i)[c] = static_cast<uint8_t>(i * 31 + c);
  }
  EXPECT_EQ(100, enc.EncodeRange(4, 2, 100, 1300));
  EXPECT_EQ(-1, enc.EncodeRange(4, 2, 101, 1300));
  EXPECT_EQ(-1, enc.EncodeRange(2, 3, 10, 0));
  uint8_t word[6];
  for (int i = 0; i < 6; ++i) word[i] = enc.GetBuffer(i)[1350];
  uint8_t expect[6] = {word[0], word[1], word[2], word[3], 0, 0};
  rs_encode_shortened(expect, 4, 2);
  EXPECT_EQ(std::vector<uint8_t>(expect, expect + 6), std::vector<uint8_t>(word, word + 6));
  EXPECT_EQ(nullptr, enc.GetBuffer(255));
  enc.ReleaseBuffers();
  EXPECT_EQ(nullptr, enc.GetBuffer(0));
  EXPECT_EQ(-1, enc.EncodeRange(4, 2, 10, 0));
  int k = 0;
  EXPECT_EQ(0, enc.EncodeFrame(expect, 6, 1383, 1, &k, 1, 0));
}

TEST(FecRtpTest, PairsRoundTripAndShortBuffersAreRefused) {
  const uint8_t a[] = {1, 2, 3};
  const uint8_t b[] = {9, 8};
  uint8_t packed[16];
  int len = 0;
  ASSERT_EQ(0, FEC_RTP_pack_pair(a, 3, b, 2, packed, &len));
  EXPECT_EQ(7, len);
  EXPECT_EQ(std::vector<uint8_t>({0, 3, 1, 2, 3, 9, 8}), std::vector<uint8_t>(packed, packed + 7));
  uint8_t x[8], y[8];
  int xl = 0, yl = 0;
  ASSERT_EQ(0, FEC_RTP_unpack_pair(packed, 7, x, &xl, y, &yl));
  EXPECT_EQ(3, xl);
  EXPECT_EQ(2, yl);
  EXPECT_EQ(9, y[0]);
  for (int cut = 0; cut < 5; ++cut) EXPECT_EQ(-1, FEC_RTP_unpack_pair(packed, cut, x, &xl, y, &yl)) << cut;
}

TEST(FecRtpTest, SplitZeroesGapsAndTails) {
  uint8_t storage[3][32];
  std::memset(storage, 0xEE, sizeof(storage));
  uint8_t* buffers[255] = {storage[0], storage[1], storage[2]};
  const uint8_t frame[] = {1, 2, 3, 4};
  EXPECT_EQ(2, FEC_RTP_split_frame(frame, 4, 3, buffers, 2));
  EXPECT_EQ(std::vector<uint8_t>({0, 0, 1, 2}), std::vector<uint8_t>(storage[0], storage[0] + 4));
  EXPECT_EQ(std::vector<uint8_t>({0, 0, 3, 4}), std::vector<uint8_t>(storage[1], storage[1] + 4));
  EXPECT_EQ(std::vector<uint8_t>({0, 0, 0, 0}), std::vector<uint8_t>(storage[2], storage[2] + 4));
  EXPECT_EQ(-1, FEC_RTP_split_frame(frame, 4, 256, buffers, 0));
  EXPECT_EQ(-1, FEC_RTP_split_frame(frame, 4, 0, buffers, 0));
}

TEST(FecRtpTest, RestoreFrameRebuildsFromAnyKPackets) {
  std::mt19937 rng(77);
  std::vector<uint8_t> frame(1700);
  for (uint8_t& b : frame) b = static_cast<uint8_t>(rng());
  FecEncoder encoder(nullptr);
  int k = 0;
  const int total =
      encoder.EncodeFrame(frame.data(), static_cast<int>(frame.size()), 300, 90000, &k, 4, 3);
  const int m = total - k;
  ASSERT_GE(m, 1);
  const int length = encoder.packet_length();
  std::vector<std::vector<uint8_t>> packets(total, std::vector<uint8_t>(length));
  for (int i = 0; i < total; ++i) encoder.GetPacket(packets[i].data(), i);
  std::vector<std::vector<uint8_t>> work_store(kFecMaxPackets, std::vector<uint8_t>(length));
  std::vector<uint8_t*> work;
  for (auto& w : work_store) work.push_back(w.data());
  std::vector<uint8_t> out(static_cast<size_t>(k * length));

  struct Case {
    const char* name;
    int first_lost;
    int lost;
    bool all_source;
    int result;
  } cases[] = {
      {"all sources", k, m, true, 0},
      {"m sources lost", 0, m, false, 0},
      {"m + 1 lost", 0, m + 1, false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<const uint8_t*> received;
    for (int i = 0; i < total; ++i) {
      if (i >= c.first_lost && i < c.first_lost + c.lost) continue;
      received.push_back(packets[i].data());
    }
    int out_length = 0;
    ASSERT_EQ(c.result, FEC_RTP_restore_frame(received.data(), static_cast<int>(received.size()),
                                              work.data(), length, c.all_source, out.data(),
                                              &out_length));
    if (c.result != 0) continue;
    EXPECT_EQ(k * (length - kFecHeaderLength), out_length);
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), out.begin()));
  }
}

// The library assembler: frames out in order, a gap waited for 30 ms, and
// packets outside the window refused with 3.
TEST(FecRtpTest, AssemblerOutputsFramesInOrderAndWaitsAtAGap) {
  SimulatedClock clock(1000000);
  FecRtpAssembler assembler;
  FecEncoder encoder(nullptr);
  std::mt19937 rng(5);
  std::vector<std::vector<uint8_t>> frames;
  std::vector<std::vector<std::vector<uint8_t>>> packets;
  for (uint32_t n = 0; n < 4; ++n) {
    frames.emplace_back(900 + 10 * n);
    for (uint8_t& b : frames.back()) b = static_cast<uint8_t>(rng());
    int k = 0;
    const int total = encoder.EncodeFrame(frames.back().data(),
                                          static_cast<int>(frames.back().size()), 300, 90000, &k,
                                          n, 2);
    packets.emplace_back();
    for (int i = 0; i < total; ++i) {
      packets.back().emplace_back(encoder.packet_length());
      encoder.GetPacket(packets.back().back().data(), i);
    }
  }
  std::vector<uint8_t*> work;
  std::vector<std::vector<uint8_t>> work_store(kFecMaxPackets, std::vector<uint8_t>(1500));
  for (auto& w : work_store) work.push_back(w.data());
  auto insert = [&](const std::vector<uint8_t>& p, int* slot) {
    return FEC_RTP_insert_packet(&assembler, p.data(), static_cast<int>(p.size()), &clock, slot);
  };
  auto restored = [&](int slot) {
    const std::vector<const uint8_t*> got = FEC_RTP_slot_packets(assembler, slot);
    std::vector<uint8_t> out(64 * 1024);
    int length = 0;
    EXPECT_EQ(0, FEC_RTP_restore_frame(got.data(), static_cast<int>(got.size()), work.data(),
                                       assembler.slots[slot].length, false, out.data(), &length));
    out.resize(static_cast<size_t>(length));
    FEC_RTP_release_slot(&assembler, slot);
    return out;
  };
  auto same = [](const std::vector<uint8_t>& frame, const std::vector<uint8_t>& out) {
    return out.size() >= frame.size() && std::equal(frame.begin(), frame.end(), out.begin());
  };

  int slot = -1;
  std::vector<int> results;
  for (size_t i = 1; i < packets[0].size(); ++i) results.push_back(insert(packets[0][i], &slot));
  EXPECT_EQ(1, std::count(results.begin(), results.end(), 1)) << "out once, at its k-th packet";
  EXPECT_TRUE(same(frames[0], restored(slot)));

  // Frame 2 completes while 1 is missing: it waits.
  for (const auto& p : packets[2]) EXPECT_EQ(0, insert(p, &slot));
  clock.AdvanceMs(30);
  EXPECT_EQ(0, insert(packets[2][0], &slot)) << "30 ms is not yet past the wait";
  clock.AdvanceMs(1);
  ASSERT_EQ(1, insert(packets[2][0], &slot));
  EXPECT_EQ(2u, assembler.slots[slot].frame_number);
  EXPECT_TRUE(same(frames[2], restored(slot)));
  EXPECT_EQ(0, insert(packets[1][0], &slot)) << "frame 1 is behind the output now";
  // Frame 3 is next in order: out at once.
  results.clear();
  for (const auto& p : packets[3]) results.push_back(insert(p, &slot));
  EXPECT_EQ(1, std::count(results.begin(), results.end(), 1));
  EXPECT_TRUE(same(frames[3], restored(slot)));
  EXPECT_EQ(1, assembler.good[0]);
  EXPECT_EQ(0, assembler.good[1]);
  EXPECT_EQ(1, assembler.good[3]);

  std::vector<uint8_t> far = packets[3][0];
  far[12] = 0x00, far[13] = 0x00, far[14] = 0x04, far[15] = 0x00;  // frame 1024
  EXPECT_EQ(3, insert(far, &slot));
  std::vector<uint8_t> bad = packets[3][0];
  bad[18] = 200;  // index past k + m
  EXPECT_EQ(3, insert(bad, &slot));
  EXPECT_EQ(-1, FEC_RTP_insert_packet(&assembler, far.data(), 1501, &clock, &slot));
}

}  // namespace
}  // namespace TavroRTC
