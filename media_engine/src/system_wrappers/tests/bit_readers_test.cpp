#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "system_wrappers/interface/bit_buffer.h"
#include "system_wrappers/interface/bitstream.h"
#include "system_wrappers/interface/byte_buffer.h"

namespace TavroRTC {
namespace {

TEST(BitstreamTTest, StepsOverEmulationPreventionBytes) {
  const uint8_t data[] = {0x00, 0x00, 0x03, 0x01};
  bitstream_t s;
  bitstream_init(&s, data, sizeof(data));
  EXPECT_EQ(0, bitstream_read_bits(&s, 16));
  EXPECT_EQ(3u, s.byte_pos);  // the 03 was passed
  EXPECT_EQ(0x01, bitstream_read_bits(&s, 8));
  EXPECT_EQ(-1, bitstream_read_bit(&s));
  EXPECT_EQ(-1, bitstream_next_bit(&s));
  EXPECT_TRUE(s.failed);
}

TEST(BitstreamTTest, A03AfterTheFirstByteIsData) {
  // 00 03: only one zero byte before the 03.
  const uint8_t data[] = {0x00, 0x03};
  bitstream_t s;
  bitstream_init(&s, data, sizeof(data));
  EXPECT_EQ(0x0003, bitstream_read_bits(&s, 16));
}

TEST(BitstreamTTest, ExpGolombAndPeek) {
  // 1 | 010 | 011 | 00100 | 00101  -> ue 0, 1, 2, 3, se of ue 4 = -2
  const uint8_t data[] = {0xA6, 0x42, 0x80};
  bitstream_t s;
  bitstream_init(&s, data, sizeof(data));
  EXPECT_EQ(0xA6, bitstream_peek_bits(&s, 8));
  EXPECT_EQ(0u, s.byte_pos);
  EXPECT_EQ(0, bitstream_read_ue(&s));
  EXPECT_EQ(1, bitstream_read_ue(&s));
  EXPECT_EQ(2, bitstream_read_ue(&s));
  EXPECT_EQ(3, bitstream_read_ue(&s));
  EXPECT_EQ(-2, bitstream_read_se(&s));
  EXPECT_FALSE(s.failed);
}

TEST(BitstreamTTest, ReadsReturnErrorsInsteadOfStopping) {
  bitstream_t s;
  bitstream_init(&s, nullptr, 0);
  EXPECT_EQ(-1, bitstream_read_bit(&s));
  EXPECT_EQ(-1, bitstream_read_bits(&s, 4));
  EXPECT_EQ(-1, bitstream_read_ue(&s));
  EXPECT_EQ(0, bitstream_read_se(&s));
  EXPECT_TRUE(s.failed);
  const uint8_t data[] = {0xFF};
  bitstream_init(&s, data, 1);
  EXPECT_EQ(-1, bitstream_read_bits(&s, 0));
  EXPECT_EQ(-1, bitstream_read_bits(&s, 33));
  bitstream_init(&s, data, 1);
  EXPECT_EQ(-1, bitstream_read_bits(&s, 9));  // past the end
  // 32 leading zeros: rejected, not a 33-bit value.
  const uint8_t zeros[] = {0, 0, 0, 0, 0x80};
  bitstream_init(&s, zeros, sizeof(zeros));
  EXPECT_EQ(-1, bitstream_read_ue(&s));
  EXPECT_TRUE(s.failed);
}

TEST(BitBufferTest, ReadsAndOffsets) {
  const uint8_t data[] = {0x40, 0x80, 0xFF, 0x01};
  BitBuffer b(data, sizeof(data));
  EXPECT_EQ(32u, b.RemainingBits());
  uint32_t v = 0;
  ASSERT_TRUE(b.ReadUe(&v));  // 010
  EXPECT_EQ(1u, v);
  size_t byte = 9, bit = 9;
  b.GetOffset(&byte, &bit);
  EXPECT_EQ(0u, byte);
  EXPECT_EQ(3u, bit);
  EXPECT_FALSE(b.PeekBits(nullptr, 1));
  EXPECT_FALSE(b.ReadBits(&v, 33));
  EXPECT_FALSE(b.ReadBits(&v, 30));  // 29 left
  ASSERT_TRUE(b.Seek(1, 0));
  uint8_t u8 = 0;
  ASSERT_TRUE(b.ReadUint8(&u8));
  EXPECT_EQ(0x80, u8);
  uint16_t u16 = 0;
  ASSERT_TRUE(b.ReadUint16(&u16));
  EXPECT_EQ(0xFF01, u16);
  EXPECT_FALSE(b.ReadUint8(&u8));
  EXPECT_FALSE(b.Seek(4, 1));
  EXPECT_TRUE(b.Seek(4, 0));
  EXPECT_FALSE(b.Seek(0, 8));
  EXPECT_FALSE(b.Seek(5, 0));
  ASSERT_TRUE(b.Seek(0, 0));
  EXPECT_FALSE(b.SkipBytes(5));
  EXPECT_TRUE(b.SkipBits(31));
  EXPECT_FALSE(b.SkipBits(2));
}

TEST(BitBufferTest, UeWithThirtyTwoZerosFailsAndKeepsTheOffsets) {
  const uint8_t data[] = {0, 0, 0, 0, 0x80};
  BitBuffer b(data, sizeof(data));
  ASSERT_TRUE(b.SkipBits(0));
  uint32_t v = 7;
  EXPECT_FALSE(b.ReadUe(&v));
  EXPECT_EQ(7u, v);
  EXPECT_EQ(40u, b.RemainingBits());
  // The same code word cut short.
  BitBuffer cut(data, 3);
  EXPECT_FALSE(cut.ReadUe(&v));
  EXPECT_EQ(24u, cut.RemainingBits());
  int32_t s = 0;
  const uint8_t minus_two[] = {0x28};  // 00101
  BitBuffer b2(minus_two, 1);
  ASSERT_TRUE(b2.ReadSe(&s));
  EXPECT_EQ(-2, s);
}

TEST(BitBufferTest, WriterKeepsOtherBitsAndRoundTripsUe) {
  uint8_t bytes[4] = {0xFF, 0xFF, 0x00, 0x00};
  WritableBitBuffer w(bytes, sizeof(bytes));
  ASSERT_TRUE(w.SkipBits(3));
  ASSERT_TRUE(w.WriteBits(0, 2));
  EXPECT_EQ(0xE7, bytes[0]);
  ASSERT_TRUE(w.WriteBits(0x5, 3));
  EXPECT_EQ(0xE5, bytes[0]);
  ASSERT_TRUE(w.WriteUint8(0x12));
  EXPECT_EQ(0x12, bytes[1]);
  EXPECT_FALSE(w.WriteUint32(0));  // 16 bits left
  EXPECT_FALSE(w.WriteUe(0xFFFFFFFFu));
  ASSERT_TRUE(w.WriteUe(6));  // 00111
  BitBuffer r(bytes, sizeof(bytes));
  ASSERT_TRUE(r.Seek(2, 0));
  uint32_t v = 0;
  ASSERT_TRUE(r.ReadUe(&v));
  EXPECT_EQ(6u, v);
}

TEST(BitBufferTest, UeRoundTripsOverRandomValues) {
  std::mt19937 rng(7);
  std::vector<uint32_t> values;
  for (int i = 0; i < 500; ++i) values.push_back(rng() >> (rng() % 32));
  std::vector<uint8_t> bytes(500 * 8);
  WritableBitBuffer w(bytes.data(), bytes.size());
  for (uint32_t v : values) ASSERT_TRUE(w.WriteUe(v));
  BitBuffer r(bytes.data(), bytes.size());
  for (uint32_t v : values) {
    uint32_t got = 0;
    ASSERT_TRUE(r.ReadUe(&got));
    ASSERT_EQ(v, got);
  }
}

TEST(ByteWriterTest, GrowsByHalfOrCompacts) {
  std::vector<uint8_t> chunk(4000, 0xAB);
  ByteWriter grow;
  EXPECT_EQ(4096u, grow.Capacity());
  grow.WriteBytes(chunk.data(), chunk.size());
  grow.WriteBytes(chunk.data(), 200);
  EXPECT_EQ(6144u, grow.Capacity());
  EXPECT_EQ(4200u, grow.Length());

  ByteWriter compact;
  compact.WriteBytes(chunk.data(), chunk.size());
  ASSERT_TRUE(compact.Consume(3000));
  std::vector<uint8_t> tail(200, 0xCD);
  compact.WriteBytes(tail.data(), tail.size());
  EXPECT_EQ(4096u, compact.Capacity());
  EXPECT_EQ(1200u, compact.Length());
  EXPECT_EQ(0xAB, compact.Data()[999]);
  EXPECT_EQ(0xCD, compact.Data()[1000]);
  compact.Resize(10);
  EXPECT_EQ(10u, compact.Length());
  compact.Clear();
  EXPECT_EQ(0u, compact.Length());
}

TEST(ByteWriterTest, IntegersInBothOrdersAndUvarint) {
  ByteWriter net;
  net.WriteUint16(0x0102);
  net.WriteUint24(0xFF030405);
  net.WriteUint32(0x06070809);
  net.WriteUint64(0x0A0B0C0D0E0F1011ull);
  net.WriteUvarint(300);
  net.WriteString("hi");
  const std::vector<uint8_t> expect = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0x0A, 0x0B, 0x0C, 0x0D,
                                       0x0E, 0x0F, 0x10, 0x11, 0xAC, 0x02, 'h', 'i'};
  EXPECT_EQ(expect, std::vector<uint8_t>(net.Data(), net.Data() + net.Length()));

  ByteReader r(net);
  uint16_t u16;
  uint32_t u24, u32;
  uint64_t u64, var;
  std::string s;
  ASSERT_TRUE(r.ReadUint16(&u16));
  ASSERT_TRUE(r.ReadUint24(&u24));
  ASSERT_TRUE(r.ReadUint32(&u32));
  ASSERT_TRUE(r.ReadUint64(&u64));
  ASSERT_TRUE(r.ReadUvarint(&var));
  ASSERT_TRUE(r.ReadString(&s, 2));
  EXPECT_EQ(0x0102, u16);
  EXPECT_EQ(0x030405u, u24);
  EXPECT_EQ(0x06070809u, u32);
  EXPECT_EQ(0x0A0B0C0D0E0F1011ull, u64);
  EXPECT_EQ(300u, var);
  EXPECT_EQ("hi", s);
  EXPECT_FALSE(r.ReadUint8(nullptr));
  uint8_t u8;
  EXPECT_FALSE(r.ReadUint8(&u8));

  const uint8_t three[] = {1, 2, 3};
  ByteReader host(three, 3, ByteBuffer::ORDER_HOST);
  ASSERT_TRUE(host.ReadUint24(&u24));
  EXPECT_EQ(0x030201u, u24);
  ByteWriter hw(ByteBuffer::ORDER_HOST);
  hw.WriteUint16(0x0102);
  EXPECT_EQ(0x02, hw.Data()[0]);
}

TEST(ByteReaderTest, ShortAndBadInputIsRefused) {
  const uint8_t two[] = {1, 2};
  ByteReader r(two, 2);
  uint32_t u32 = 9;
  EXPECT_FALSE(r.ReadUint32(&u32));
  EXPECT_EQ(9u, u32);
  EXPECT_FALSE(r.Consume(3));
  uint8_t out[3];
  EXPECT_FALSE(r.ReadBytes(out, 3));
  ASSERT_TRUE(r.ReadBytes(out, 2));
  // Ten bytes that all carry 0x80: no value, the bytes stay consumed.
  const std::vector<uint8_t> endless(10, 0x80);
  ByteReader v(endless.data(), endless.size());
  uint64_t value = 5;
  EXPECT_FALSE(v.ReadUvarint(&value));
  EXPECT_EQ(5u, value);
  EXPECT_EQ(0u, v.Length());
  const uint8_t cut[] = {0x80};
  ByteReader c(cut, 1);
  EXPECT_FALSE(c.ReadUvarint(&value));
  ByteReader text("abc");
  EXPECT_EQ(3u, text.Length());
  Buffer buffer(two, 2);
  ByteReader from_buffer(buffer);
  uint16_t u16 = 0;
  ASSERT_TRUE(from_buffer.ReadUint16(&u16));
  EXPECT_EQ(0x0102, u16);
}

}  // namespace
}  // namespace TavroRTC
