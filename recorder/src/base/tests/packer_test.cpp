#include "base/packer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavro {
namespace base {
namespace {

using bytes = std::vector<uint8_t>;

bytes frame_of(const packer& p) { return bytes(p.buffer(), p.buffer() + p.length()); }

template <typename F>
std::string overflow_text(F&& f) {
  try {
    f();
  } catch (const std::overflow_error& e) {
    return e.what();
  }
  return "no exception";
}

// A message with one 32-bit field, as every derived message is built.
struct one_field_packet : packet {
  one_field_packet() : packet(7) {}
  void marshall(packer& p) const override {
    packet::marshall(p);
    p << value;
  }
  void unmarshall(unpacker& u) override {
    packet::unmarshall(u);
    u >> value;
  }
  uint32_t value = 0;
};

struct golden_row {
  const char* name;
  std::function<void(packer&)> write;
  std::function<void(unpacker&)> read_and_check;
  bytes frame;  // whole frame, length field included
};

std::vector<golden_row> golden_rows() {
  return {
      {"nothing", [](packer&) {}, [](unpacker&) {}, {0x04, 0, 0, 0}},
      {"u8", [](packer& p) { p << uint8_t{0xAB}; },
       [](unpacker& u) { EXPECT_EQ(u.pop_uint8(), 0xAB); },
       {0x05, 0, 0, 0, /*value*/ 0xAB}},
      {"i8", [](packer& p) { p << int8_t{-1}; },
       [](unpacker& u) { int8_t v; u >> v; EXPECT_EQ(v, -1); },
       {0x05, 0, 0, 0, 0xFF}},
      {"u16", [](packer& p) { p << uint16_t{0x1234}; },
       [](unpacker& u) { EXPECT_EQ(u.pop_uint16(), 0x1234); },
       {0x06, 0, 0, 0, 0x34, 0x12}},
      {"i16", [](packer& p) { p << int16_t{-2}; },
       [](unpacker& u) { int16_t v; u >> v; EXPECT_EQ(v, -2); },
       {0x06, 0, 0, 0, 0xFE, 0xFF}},
      {"u32", [](packer& p) { p << uint32_t{0xDEADBEEF}; },
       [](unpacker& u) { EXPECT_EQ(u.pop_uint32(), 0xDEADBEEFu); },
       {0x08, 0, 0, 0, 0xEF, 0xBE, 0xAD, 0xDE}},
      {"i32", [](packer& p) { p << int32_t{-1}; },
       [](unpacker& u) { int32_t v; u >> v; EXPECT_EQ(v, -1); },
       {0x08, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"u64", [](packer& p) { p << uint64_t{0x0102030405060708ULL}; },
       [](unpacker& u) { EXPECT_EQ(u.pop_uint64(), 0x0102030405060708ULL); },
       {0x0C, 0, 0, 0, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}},
      {"i64", [](packer& p) { p << int64_t{-3}; },
       [](unpacker& u) { int64_t v; u >> v; EXPECT_EQ(v, -3); },
       {0x0C, 0, 0, 0, 0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"double", [](packer& p) { p << 1.0; },
       [](unpacker& u) { EXPECT_EQ(u.pop_double(), 1.0); },
       {0x0C, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
      {"string", [](packer& p) { p << std::string("abc"); },
       [](unpacker& u) { EXPECT_EQ(u.pop_string(), "abc"); },
       {0x0B, 0, 0, 0, /*count*/ 3, 0, 0, 0, 'a', 'b', 'c'}},
      {"empty string", [](packer& p) { p << std::string(); },
       [](unpacker& u) { EXPECT_EQ(u.pop_string(), ""); },
       {0x08, 0, 0, 0, 0, 0, 0, 0}},
      {"vector of u16", [](packer& p) { p << std::vector<uint16_t>{1, 2}; },
       [](unpacker& u) {
         std::vector<uint16_t> v;
         u >> v;
         EXPECT_EQ(v, (std::vector<uint16_t>{1, 2}));
       },
       {0x0C, 0, 0, 0, /*count*/ 2, 0, 0, 0, 1, 0, 2, 0}},
      {"vector of strings", [](packer& p) { p << std::vector<std::string>{"a", ""}; },
       [](unpacker& u) {
         std::vector<std::string> v;
         u >> v;
         EXPECT_EQ(v, (std::vector<std::string>{"a", ""}));
       },
       {0x11, 0, 0, 0, /*count*/ 2, 0, 0, 0, /*"a"*/ 1, 0, 0, 0, 'a', /*""*/ 0, 0, 0, 0}},
      {"packet with one u32 field",
       [](packer& p) {
         one_field_packet m;
         m.value = 5;
         m.marshall(p);
       },
       [](unpacker& u) {
         one_field_packet m;
         m.unmarshall(u);
         EXPECT_EQ(m.uri, 7);
         EXPECT_EQ(m.value, 5u);
       },
       {0x0A, 0, 0, 0, /*uri*/ 7, 0, /*value*/ 5, 0, 0, 0}},
  };
}

TEST(PackerGolden, WritesAndReadsEveryRow) {
  for (const golden_row& row : golden_rows()) {
    SCOPED_TRACE(row.name);
    packer p;
    row.write(p);
    p.pack();
    EXPECT_EQ(frame_of(p), row.frame);

    unpacker u(row.frame.data(), static_cast<uint32_t>(row.frame.size()));
    EXPECT_EQ(u.pop_uint32(), row.frame.size());
    row.read_and_check(u);
    EXPECT_EQ(u.position(), row.frame.size());
  }
}

TEST(PackerGolden, TruncatedFramesAreRefused) {
  for (const golden_row& row : golden_rows()) {
    if (row.frame.size() <= 4) continue;
    for (size_t cut = 4; cut < row.frame.size(); ++cut) {
      SCOPED_TRACE(std::string(row.name) + " cut at " + std::to_string(cut));
      unpacker u(row.frame.data(), static_cast<uint32_t>(cut));
      u.pop_uint32();
      EXPECT_EQ(overflow_text([&] { row.read_and_check(u); }), "unpacker buffer overflow!");
    }
  }
}

TEST(PackerGolden, PacketPackMatchesMarshallThenPack) {
  one_field_packet m;
  m.value = 5;
  packer p;
  m.pack(p);
  EXPECT_EQ(frame_of(p), (bytes{0x0A, 0, 0, 0, 7, 0, 5, 0, 0, 0}));
  EXPECT_EQ(p.body(), std::string("\x07\x00\x05\x00\x00\x00", 6));
}

TEST(Packer, NewPackerHoldsKilobyteOfZeros) {
  packer p;
  EXPECT_EQ(p.capacity(), 1024u);
  EXPECT_EQ(p.position(), 4u);
  EXPECT_EQ(p.length(), 0u);
  for (size_t i = 0; i < p.capacity(); ++i) ASSERT_EQ(p.buffer()[i], 0);
}

TEST(Packer, GrowsByDoubling) {
  packer p;
  std::string chunk(1023, 'x');
  p.push(chunk.data(), 1020);  // fills exactly 1024
  EXPECT_EQ(p.capacity(), 1024u);
  p << uint8_t{1};
  EXPECT_EQ(p.capacity(), 2048u);
  p.push(chunk.data(), 1023);  // position 2048
  EXPECT_EQ(p.capacity(), 2048u);
  p << uint8_t{1};
  EXPECT_EQ(p.capacity(), 4096u);
  // A value bigger than the buffer grows by its own size.
  std::string big(10000, 'y');
  p.push(big.data(), big.size());
  EXPECT_EQ(p.capacity(), 4096u + 10000u);
}

TEST(Packer, BoundIsExactlySixtyFourMebibytes) {
  const size_t max = packer::kMaxBufferSize;
  ASSERT_EQ(max, 67108864u);
  {
    packer p;
    std::vector<char> fill(max - 4, 'z');
    p.push(fill.data(), fill.size());  // ends exactly at 64 MiB
    EXPECT_EQ(p.position(), max);
    EXPECT_EQ(p.capacity(), max);
    EXPECT_EQ(overflow_text([&] { p << uint8_t{1}; }), "packer buffer overflow!");
    EXPECT_EQ(p.position(), max);
    EXPECT_EQ(p.capacity(), max);
  }
  {
    packer p;
    std::vector<char> fill(max - 3, 'z');  // one byte past
    EXPECT_EQ(overflow_text([&] { p.push(fill.data(), fill.size()); }),
              "packer buffer overflow!");
    EXPECT_EQ(p.position(), 4u);
    EXPECT_EQ(p.capacity(), 1024u);
  }
  {
    // Reached in several growths, then one more value past it.
    packer p;
    std::vector<char> half(max / 2 - 4, 'h');
    p.push(half.data(), half.size());
    p.push(half.data(), half.size());
    p << uint32_t{1};  // position max - 4 + 4 = max
    EXPECT_EQ(p.capacity(), max);
    EXPECT_EQ(overflow_text([&] { p << std::string("a"); }), "packer buffer overflow!");
  }
}

TEST(Packer, WriteAtOffsetKeepsPosition) {
  packer p;
  p << uint32_t{0} << uint16_t{0};
  p.write(uint16_t{0xBEEF}, 8);
  p.write(uint32_t{0x11223344}, 4);
  EXPECT_EQ(p.position(), 10u);
  p.pack();
  EXPECT_EQ(frame_of(p), (bytes{10, 0, 0, 0, 0x44, 0x33, 0x22, 0x11, 0xEF, 0xBE}));
}

TEST(Packer, TakeBufferReturnsFrameAndResets) {
  packer p;
  EXPECT_TRUE(p.take_buffer().empty());  // nothing packed yet
  p << uint16_t{3} << std::string("hi");
  p.pack();
  EXPECT_EQ(p.take_buffer(), (bytes{12, 0, 0, 0, 3, 0, 2, 0, 0, 0, 'h', 'i'}));
  EXPECT_EQ(p.position(), 4u);
  EXPECT_EQ(p.length(), 0u);
  p << uint8_t{9};
  p.pack();
  EXPECT_EQ(frame_of(p), (bytes{5, 0, 0, 0, 9}));
}

TEST(Unpacker, OverrunLeavesPositionUnchanged) {
  const uint8_t three[] = {1, 2, 3};
  unpacker u(three, 3);
  EXPECT_EQ(overflow_text([&] { u.pop_uint32(); }), "unpacker buffer overflow!");
  EXPECT_EQ(u.position(), 0u);
  EXPECT_EQ(u.pop_uint16(), 0x0201);
}

TEST(Unpacker, StringCountPastEndThrowsBeforeCopying) {
  bytes b = {0xE8, 0x03, 0, 0};  // count 1000
  b.resize(14, 'x');             // ten bytes follow
  unpacker u(b.data(), static_cast<uint32_t>(b.size()));
  EXPECT_EQ(overflow_text([&] { u.pop_string(); }), "unpacker buffer overflow!");
}

TEST(Unpacker, VectorKeepsElementsReadBeforeOverrun) {
  bytes b = {3, 0, 0, 0, 1, 0, 2, 0};  // says three u16, holds two
  unpacker u(b.data(), static_cast<uint32_t>(b.size()));
  std::vector<uint16_t> v;
  EXPECT_EQ(overflow_text([&] { u >> v; }), "unpacker buffer overflow!");
  EXPECT_EQ(v, (std::vector<uint16_t>{1, 2}));
}

TEST(Unpacker, RewindReadsUriAgain) {
  bytes frame = {0x0A, 0, 0, 0, 7, 0, 5, 0, 0, 0};
  unpacker u(frame.data(), static_cast<uint32_t>(frame.size()));
  EXPECT_EQ(u.pop_uint32(), 10u);
  EXPECT_EQ(u.pop_uint16(), 7u);
  u.rewind();
  EXPECT_EQ(u.pop_uint16(), 7u);
}

TEST(Unpacker, RewindOnShortFrameReadsNothing) {
  bytes frame = {2, 0};
  unpacker u(frame.data(), 2);
  u.rewind();
  EXPECT_EQ(overflow_text([&] { u.pop_uint8(); }), "unpacker buffer overflow!");
}

TEST(Unpacker, CopyOwnsBytesAndMovesTransferThem) {
  bytes frame = {1, 2, 3, 4};
  unpacker a(frame.data(), 4, /*copy=*/true);
  frame.assign(4, 0);  // the copy must not see this
  unpacker b(std::move(a));
  EXPECT_EQ(a.buffer(), nullptr);
  EXPECT_EQ(b.pop_uint32(), 0x04030201u);

  const uint8_t other[] = {9, 9};
  unpacker c(other, 2);
  c = std::move(b);  // exchange: c owns the copy now, b borrows other
  EXPECT_EQ(c.length(), 4u);
  EXPECT_EQ(b.buffer(), other);
  unpacker& self = c;
  c = std::move(self);
  EXPECT_EQ(c.length(), 4u);
}

}  // namespace
}  // namespace base
}  // namespace tavro
