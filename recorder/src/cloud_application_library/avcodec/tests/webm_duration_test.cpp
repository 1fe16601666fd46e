#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "cloud_application_library/avcodec/common/webm_duration.h"
#include "cloud_application_library/avcodec/tests/support/test_media.h"

namespace tavro {
namespace avcodec {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The start of a file as the writer leaves it, with `info` as the
// segment information's payload.
Bytes Head(const Bytes& info) {
  return Cat({
      {0x1A, 0x45, 0xDF, 0xA3, 0x84, 0x42, 0x86, 0x81, 0x01},  // EBML header, version 1
      {0x18, 0x53, 0x80, 0x67, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},  // segment, size unknown
      {0xEC, 0x82, 0x00, 0x00},  // void of 4 bytes (the seek head's room)
      {0x15, 0x49, 0xA9, 0x66, static_cast<uint8_t>(0x80 | info.size())},  // segment information
      info,
  });
}

const Bytes kScaleMs = {0x2A, 0xD7, 0xB1, 0x83, 0x0F, 0x42, 0x40};  // timecode scale 1,000,000
const Bytes kScaleUs = {0x2A, 0xD7, 0xB1, 0x82, 0x03, 0xE8};        // 1,000
const Bytes kVoid11 = {0xEC, 0x01, 0, 0, 0, 0, 0, 0, 0x02, 0, 0};    // the duration's place
const Bytes kDuration8 = {0x44, 0x89, 0x88, 0x40, 0x8F, 0x40, 0, 0, 0, 0, 0};  // 1000.0
const Bytes kDuration4 = {0x44, 0x89, 0x84, 0x44, 0x7A, 0, 0};                  // a float: no room
constexpr int64_t kInfoAt = 9 + 12 + 4 + 5;

TEST(WebmDuration, FindsThePlaceInTheSegmentInformation) {
  struct Row {
    const char* name;
    Bytes head;
    bool found;
    int64_t offset;
    uint64_t scale;
  };
  const std::vector<Row> rows = {
      {"placeholder after the scale", Head(Cat({kScaleMs, kVoid11})), true, kInfoAt + 7,
       1000000},
      {"duration already written", Head(Cat({kScaleMs, kDuration8})), true, kInfoAt + 7,
       1000000},
      {"placeholder first, other scale", Head(Cat({kVoid11, kScaleUs})), true, kInfoAt, 1000},
      {"no placeholder", Head(kScaleMs), false, -1, 0},
      {"a 4-byte duration has no room", Head(Cat({kScaleMs, kDuration4})), false, -1, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WebmDurationSlot slot;
    EXPECT_EQ(FindWebmDurationSlot(row.head.data(), row.head.size(), &slot), row.found);
    if (!row.found) continue;
    EXPECT_EQ(slot.offset, row.offset);
    EXPECT_EQ(slot.timecode_scale, row.scale);
    // Cut anywhere before the end of the information: refused, never read past.
    for (size_t n = 0; n < row.head.size(); ++n) {
      const Bytes cut(row.head.begin(), row.head.begin() + static_cast<long>(n));
      WebmDurationSlot none;
      EXPECT_FALSE(FindWebmDurationSlot(cut.data(), cut.size(), &none)) << n << " bytes";
    }
  }
  const Bytes not_webm = {0x00, 0x00, 0x00, 0x18, 'f', 't', 'y', 'p'};
  WebmDurationSlot slot;
  EXPECT_FALSE(FindWebmDurationSlot(not_webm.data(), not_webm.size(), &slot));
  EXPECT_FALSE(FindWebmDurationSlot(nullptr, 0, &slot));
}

TEST(WebmDuration, WritesTheDurationInTheFilesTicks) {
  test::TempDir dir;
  const std::string path = dir.Path("d.webm");
  const Bytes head = Head(Cat({kScaleUs, kVoid11}));
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
  WebmDurationSlot slot;
  ASSERT_TRUE(FindWebmDurationSlot(head.data(), head.size(), &slot));
  EXPECT_EQ(WriteWebmDuration(fd, slot, 2500), 0);
  Bytes back(head.size());
  ASSERT_EQ(::pread(fd, back.data(), back.size(), 0), static_cast<ssize_t>(back.size()));
  ::close(fd);
  // 2.5 s in ticks of 1 us: 2,500,000.0 as a big-endian double.
  const double ticks = 2500000.0;
  uint64_t bits;
  std::memcpy(&bits, &ticks, sizeof bits);
  Bytes want = {0x44, 0x89, 0x88};
  for (int i = 0; i < 8; ++i) want.push_back(static_cast<uint8_t>(bits >> (56 - 8 * i)));
  EXPECT_EQ(Bytes(back.begin() + slot.offset, back.begin() + slot.offset + 11), want);
  // The bytes before it stay.
  EXPECT_EQ(Bytes(back.begin(), back.begin() + slot.offset),
            Bytes(head.begin(), head.begin() + slot.offset));
  WebmDurationSlot unset;
  EXPECT_NE(WriteWebmDuration(-1, slot, 1), 0);
  EXPECT_NE(WriteWebmDuration(fd, unset, 1), 0);
}

}  // namespace
}  // namespace avcodec
}  // namespace tavro
