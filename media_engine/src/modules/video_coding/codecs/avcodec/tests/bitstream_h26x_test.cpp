#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "media_engine/recording_trace_sink.h"
#include "modules/video_coding/codecs/avcodec/bitstream_h26x.h"
#include "modules/video_coding/codecs/avcodec/nalu_h264.h"

namespace TavroRTC {
namespace {

using tavro::me_test::ScopedTraceCapture;

BitstreamH26X Bits(std::vector<uint8_t> bytes) {
  BitstreamH26X bs;
  bs.bytes = std::move(bytes);
  return bs;
}

std::string BitString(const BitstreamH26X& bs) {
  std::string s;
  for (int i = 0; i < bs.position; ++i) s += ((bs.bytes[i / 8] >> (7 - i % 8)) & 1) ? '1' : '0';
  return s;
}

TEST(VlcH26XReadTest, FixedWidthReadsAndTheirFailure) {
  ScopedTraceCapture capture;
  BitstreamH26X bs = Bits({0x80});
  EXPECT_EQ(1, VlcH26X::BitsLeft(&bs));
  EXPECT_EQ(0x80u, VlcH26X::ReadBits(&bs, 8));
  EXPECT_EQ(8, bs.position);
  EXPECT_EQ(0xFFFFFFFFu, VlcH26X::ReadBits(&bs, 1));
  EXPECT_EQ(8, bs.position);
  EXPECT_EQ(1u, VlcH26X::ReadFlag(&bs));  // a failed flag reads as 1
  EXPECT_TRUE(bs.failed);
  capture.Flush();
  EXPECT_FALSE(capture.sink().Matching("Fail to parse: GetBits exceeds bitcount.").empty());
  EXPECT_FALSE(capture.sink().Matching("Fail to parse: GetBits Failed.").empty());
}

TEST(VlcH26XReadTest, ExpGolombVectors) {
  BitstreamH26X a = Bits({0x40, 0x80});
  EXPECT_EQ(1u, VlcH26X::ReadUe(&a));
  EXPECT_EQ(3, a.position);
  BitstreamH26X b = Bits({0x60});
  EXPECT_EQ(2u, VlcH26X::ReadUe(&b));
  BitstreamH26X c = Bits({0x60});
  EXPECT_EQ(-1, VlcH26X::ReadSe(&c));
  BitstreamH26X d = Bits({0x40});
  EXPECT_EQ(1, VlcH26X::ReadSe(&d));
  BitstreamH26X e = Bits({0x20});  // 00100 = ue 3 = se 2
  EXPECT_EQ(2, VlcH26X::ReadSe(&e));
}

TEST(VlcH26XReadTest, CodeWordsThatDoNotFitFail) {
  ScopedTraceCapture capture;
  BitstreamH26X cut = Bits({0x00, 0x01});  // 15 zeros, then the info bits are missing
  EXPECT_EQ(0xFFFFFFFFu, VlcH26X::ReadUe(&cut));
  EXPECT_EQ(0, cut.position);
  BitstreamH26X zeros = Bits({0, 0, 0, 0, 0x80, 0, 0, 0, 0});
  EXPECT_EQ(0xFFFFFFFFu, VlcH26X::ReadUe(&zeros));
  EXPECT_EQ(-1, VlcH26X::ReadSe(&zeros));
  BitstreamH26X empty;
  EXPECT_EQ(0xFFFFFFFFu, VlcH26X::ReadUe(&empty));
  capture.Flush();
  EXPECT_FALSE(capture.sink().Matching("Fail to parse: GetVlcSymbol Failed.").empty());
}

TEST(VlcH26XWriteTest, CodeWordsAndPartialBytes) {
  struct Row {
    int64_t value;
    bool is_signed;
    const char* bits;
  } rows[] = {{0, false, "1"},       {1, false, "010"},     {2, false, "011"},
              {3, false, "00100"},   {7, false, "0001000"}, {1, true, "010"},
              {-1, true, "011"},     {0, true, "1"},        {-3, true, "00111"}};
  for (const Row& r : rows) {
    BitstreamH26X bs;
    if (r.is_signed) {
      VlcH26X::WriteSvlcSymbol(&bs, r.value);
    } else {
      VlcH26X::WriteVlcSymbol(&bs, r.value);
    }
    EXPECT_EQ(r.bits, BitString(bs)) << r.value;
  }
  BitstreamH26X bs;
  VlcH26X::WriteBits(&bs, 6, 0);
  VlcH26X::WriteBits(&bs, 3, 5);
  EXPECT_EQ("000000101", BitString(bs));
  ASSERT_EQ(2u, bs.bytes.size());
  EXPECT_EQ(0x02, bs.bytes[0]);
  EXPECT_EQ(0x80, bs.bytes[1]);
  VlcH26X::WriteBits(&bs, 0, 0);
  EXPECT_EQ(9, bs.position);
}

TEST(VlcH26XWriteTest, RandomValuesRoundTrip) {
  std::mt19937 rng(11);
  std::vector<int64_t> ue, se;
  BitstreamH26X bs;
  for (int i = 0; i < 2000; ++i) {
    const int64_t u = rng() >> (rng() % 32);
    const int64_t s = static_cast<int32_t>(rng()) >> (rng() % 31 + 1);
    ue.push_back(u);
    se.push_back(s);
    VlcH26X::WriteVlcSymbol(&bs, u);
    VlcH26X::WriteSvlcSymbol(&bs, s);
  }
  bs.position = 0;
  for (size_t i = 0; i < ue.size(); ++i) {
    ASSERT_EQ(static_cast<uint32_t>(ue[i]), VlcH26X::ReadUe(&bs));
    ASSERT_EQ(se[i], VlcH26X::ReadSe(&bs));
  }
}

TEST(VlcH26XReadTest, MoreRbspData) {
  struct Row {
    std::vector<uint8_t> bytes;
    int position;
    bool more;
  } rows[] = {
      {{0x80}, 0, false}, {{0x40}, 0, true},  {{0x40}, 1, false}, {{0x41}, 1, true},
      {{0x12, 0x80}, 0, true}, {{0x80}, 8, false}, {{}, 0, false},
  };
  for (const Row& r : rows) {
    BitstreamH26X bs = Bits(r.bytes);
    bs.position = r.position;
    EXPECT_EQ(r.more, VlcH26X::MoreRbspData(&bs)) << r.position;
    EXPECT_EQ(r.position, bs.position);
  }
}

TEST(NaluH264Test, ReadOneNaluFindsUnitsAndRefusesBadFraming) {
  ScopedTraceCapture capture;
  const std::vector<uint8_t> two = {0, 0, 1, 0x65, 0x88, 0, 0, 1, 0x41, 0x9A};
  NaluH264 nalu;
  EXPECT_EQ(5, nalu.ReadOneNalu(two.data(), static_cast<int>(two.size()), 0));
  EXPECT_EQ(5, nalu.nal_unit_type);
  EXPECT_EQ(3, nalu.nal_ref_idc);
  EXPECT_EQ(std::vector<uint8_t>{0x88}, nalu.bitstream.bytes);
  EXPECT_EQ(10, nalu.ReadOneNalu(two.data(), static_cast<int>(two.size()), 5));
  EXPECT_EQ(1, nalu.nal_unit_type);

  struct Bad {
    std::vector<uint8_t> bytes;
    int value;
    const char* text;
  } bad[] = {
      {{0, 1, 0x65}, 114, "Incorrect bitstream. (114)"},
      {{0, 0, 0}, 114, "Incorrect bitstream. (114)"},
      {{0, 0, 1}, 124, "Incorrect bitstream. (124)"},
      {{0, 0, 1, 0xE5, 0x88}, 154, "Nalu forbidden bit is 1. (154)"},
      {{0, 0, 1, 0x65}, 161, "Nalu is empty. (161)"},
      {{0, 0, 1, 0x65, 0, 0, 1, 0x41}, 161, "Nalu is empty. (161)"},
      {{7, 0, 0, 1, 0x65, 1}, 114, "Incorrect bitstream. (114)"},
  };
  for (const Bad& b : bad) {
    capture.sink().Clear();
    EXPECT_EQ(-1, nalu.ReadOneNalu(b.bytes.data(), static_cast<int>(b.bytes.size()), 0));
    capture.Flush();
    EXPECT_FALSE(capture.sink().Matching(b.text).empty()) << b.text;
  }
}

TEST(NaluH264Test, EbspToRbspAndSodb) {
  ScopedTraceCapture capture;
  struct Row {
    std::vector<uint8_t> in;
    std::vector<uint8_t> rbsp;
    int result;
  } rows[] = {
      {{0x00, 0x00, 0x03, 0x01}, {0x00, 0x00, 0x01}, 3},
      {{0x65, 0x00, 0x00, 0x00}, {0x65}, 0},
      {{0x65, 0x00, 0x00, 0x03, 0x07}, {0x65}, 0},
      {{0x65, 0x00, 0x00, 0x03}, {0x65, 0x00, 0x00, 0x03}, 4},
      {{0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x02}, {0, 0, 0, 0, 2}, 5},
  };
  for (const Row& r : rows) {
    NaluH264 nalu;
    nalu.bitstream.bytes = r.in;
    EXPECT_EQ(r.result, nalu.EbspToRbsp());
    EXPECT_EQ(r.rbsp, nalu.bitstream.bytes);
  }
  NaluH264 empty;
  EXPECT_EQ(-1, empty.EbspToRbsp());
  EXPECT_EQ(-1, empty.NaluToSodb());
  NaluH264 sodb;
  sodb.bitstream.bytes = {0x80, 0x00, 0x00};
  EXPECT_EQ(1, sodb.RbspToSodb());
  EXPECT_EQ(std::vector<uint8_t>{0x80}, sodb.bitstream.bytes);
  capture.Flush();
  EXPECT_FALSE(capture.sink().Matching("Incorrect bitstream. 0 0 0 (254)").empty());
  EXPECT_FALSE(capture.sink().Matching("Incorrect bitstream. 0 0 3 7 (270)").empty());
  EXPECT_FALSE(capture.sink().Matching("No EBSP bitstream. (241)").empty());
}

TEST(NaluH264Test, EmulationPreventionRoundTripsOnRandomData) {
  std::mt19937 rng(5);
  for (int round = 0; round < 200; ++round) {
    std::vector<uint8_t> rbsp(1 + rng() % 64);
    // Mostly zeros and small values, which need escaping.
    for (uint8_t& b : rbsp) b = (rng() % 3 == 0) ? static_cast<uint8_t>(rng() % 4) : 0;
    rbsp.back() = 0x80;  // a stop bit ends every RBSP
    NaluH264 nalu;
    nalu.bitstream.bytes = rbsp;
    nalu.RbspToEbsp();
    for (size_t i = 2; i < nalu.bitstream.bytes.size(); ++i) {
      const auto& e = nalu.bitstream.bytes;
      ASSERT_FALSE(e[i - 2] == 0 && e[i - 1] == 0 && e[i] <= 2) << "start code emulated";
    }
    ASSERT_GE(nalu.EbspToRbsp(), 0);
    ASSERT_EQ(rbsp, nalu.bitstream.bytes);
  }
}

TEST(NaluH264Test, AppendNalUnitAndSeiEncapsulation) {
  NaluH264 nalu;
  nalu.nal_unit_type = 7;
  nalu.nal_ref_idc = 3;
  VlcH26X::WriteBits(&nalu.bitstream, 16, 0);
  VlcH26X::WriteBits(&nalu.bitstream, 6, 0);
  uint8_t out[16] = {0xEE};
  uint32_t length = 1;
  ASSERT_FALSE(nalu.AppendNalUnit(out, &length, 8));
  EXPECT_EQ(1u, length);
  NaluH264 again;
  again.nal_unit_type = 7;
  again.nal_ref_idc = 3;
  VlcH26X::WriteBits(&again.bitstream, 16, 0);
  VlcH26X::WriteBits(&again.bitstream, 6, 0);
  ASSERT_TRUE(again.AppendNalUnit(out, &length, sizeof(out)));
  const std::vector<uint8_t> expect = {0xEE, 0, 0, 0, 1, 0x67, 0, 0, 3, 0x02};
  EXPECT_EQ(expect, std::vector<uint8_t>(out, out + length));

  std::vector<uint8_t> unit = {0, 0, 0, 1, 6};
  EncapsulateSeiRbsp(&unit, {0x00, 0x00, 0x02});
  EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 1, 6, 0, 0, 3, 2, 0x80}), unit);
}

TEST(NaluH264Test, FindNextStartCodeReturnsTheRunsFirstZero) {
  const std::vector<uint8_t> s = {0x65, 1, 0, 0, 0, 0, 1, 0x41};
  EXPECT_EQ(2, FindNextStartCode(s.data(), static_cast<int>(s.size()), 0));
  EXPECT_EQ(8, FindNextStartCode(s.data(), static_cast<int>(s.size()), 7));
  const std::vector<uint8_t> none = {0x65, 0, 1, 0, 0};
  EXPECT_EQ(5, FindNextStartCode(none.data(), static_cast<int>(none.size()), 0));
}

// The scan skips ahead with memchr; it must find what a byte-by-byte walk
// finds, from every start, in inputs dense with zeros and ones.
TEST(NaluH264Test, FindNextStartCodeAgreesWithAByteWalk) {
  auto walk = [](const uint8_t* data, int64_t length, int64_t from) -> int64_t {
    int64_t zeros = 0;
    for (int64_t i = from < 0 ? 0 : from; i < length; ++i) {
      if (data[i] == 0) {
        ++zeros;
      } else {
        if (data[i] == 1 && zeros >= 2) return i - zeros;
        zeros = 0;
      }
    }
    return length;
  };
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8_t> b(next() % 40);
    for (auto& v : b) {
      const uint32_t r = next() % 8;
      v = r < 4 ? 0 : r < 6 ? 1 : static_cast<uint8_t>(next());
    }
    const int64_t n = static_cast<int64_t>(b.size());
    for (int64_t from = -1; from <= n; ++from) {
      ASSERT_EQ(walk(b.data(), n, from), FindNextStartCode(b.data(), n, from))
          << "round " << round << " from " << from;
    }
  }
}

}  // namespace
}  // namespace TavroRTC
