#include "system_wrappers/interface/sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace TavroRTC {
namespace {

TEST(SortTest, SmallArraysAscendByTheirType) {
  int8_t signed_bytes[] = {3, -1, 2};
  ASSERT_EQ(0, Sort(signed_bytes, 3, kSortInt8));
  EXPECT_EQ((std::vector<int8_t>{-1, 2, 3}), std::vector<int8_t>(signed_bytes, signed_bytes + 3));

  int8_t same_bytes[] = {3, -1, 2};
  ASSERT_EQ(0, Sort(same_bytes, 3, kSortUint8));
  uint8_t as_unsigned[3];
  std::memcpy(as_unsigned, same_bytes, 3);
  EXPECT_EQ((std::vector<uint8_t>{2, 3, 255}), std::vector<uint8_t>(as_unsigned, as_unsigned + 3));

  double doubles[] = {2.5, -1.0, 0.0};
  ASSERT_EQ(0, Sort(doubles, 3, kSortFloat64));
  EXPECT_EQ((std::vector<double>{-1.0, 0.0, 2.5}), std::vector<double>(doubles, doubles + 3));

  uint64_t wide[] = {~0ULL, 1, 0};
  ASSERT_EQ(0, Sort(wide, 3, kSortUint64));
  EXPECT_EQ((std::vector<uint64_t>{0, 1, ~0ULL}), std::vector<uint64_t>(wide, wide + 3));
}

TEST(SortTest, EmptyNullAndUnknownType) {
  int32_t one = 5;
  EXPECT_EQ(0, Sort(&one, 0, kSortInt32));
  EXPECT_EQ(-1, Sort(nullptr, 3, kSortInt32));
  int32_t values[] = {3, 1, 2};
  EXPECT_EQ(0, Sort(values, 3, static_cast<Type>(10)));
  EXPECT_EQ((std::vector<int32_t>{3, 1, 2}), std::vector<int32_t>(values, values + 3));
}

// Both the comparison and the spread method (1000 or more) must agree
// with std::sort, signed values and extremes included.
template <typename T>
void CheckAgainstStdSort(Type type, uint32_t count) {
  std::mt19937 rng(count);
  std::vector<T> values(count);
  for (T& v : values) v = static_cast<T>(rng());
  if (count > 2) {
    values[0] = std::numeric_limits<T>::min();
    values[1] = std::numeric_limits<T>::max();
  }
  std::vector<T> expected = values;
  std::sort(expected.begin(), expected.end());
  ASSERT_EQ(0, Sort(values.data(), count, type));
  EXPECT_EQ(expected, values) << "type " << type << " count " << count;
}

TEST(SortTest, EveryIntegerTypeMatchesAReferenceBelowAndAboveTheSpreadThreshold) {
  for (uint32_t count : {1u, 17u, 999u, 1000u, 5000u}) {
    CheckAgainstStdSort<int8_t>(kSortInt8, count);
    CheckAgainstStdSort<uint8_t>(kSortUint8, count);
    CheckAgainstStdSort<int16_t>(kSortInt16, count);
    CheckAgainstStdSort<uint16_t>(kSortUint16, count);
    CheckAgainstStdSort<int32_t>(kSortInt32, count);
    CheckAgainstStdSort<uint32_t>(kSortUint32, count);
    CheckAgainstStdSort<int64_t>(kSortInt64, count);
    CheckAgainstStdSort<uint64_t>(kSortUint64, count);
  }
}

TEST(KeySortTest, RecordsFollowTheirKeysAndKeysStay) {
  double records[] = {111.0, 222.0};
  double keys[] = {2.5, 1.0};
  ASSERT_EQ(0, KeySort(records, keys, 2, sizeof(double), kSortFloat64));
  EXPECT_EQ(222.0, records[0]);
  EXPECT_EQ(111.0, records[1]);
  EXPECT_EQ(2.5, keys[0]);
  EXPECT_EQ(1.0, keys[1]);
}

TEST(KeySortTest, LargeIntegerKeysCarryOddSizedRecords) {
  struct Record {
    char bytes[3];
  };
  const uint32_t n = 3000;
  std::mt19937 rng(7);
  std::vector<int16_t> keys(n);
  std::vector<Record> records(n);
  for (uint32_t i = 0; i < n; ++i) {
    keys[i] = static_cast<int16_t>(rng());
    std::memcpy(records[i].bytes, &keys[i], 2);
    records[i].bytes[2] = static_cast<char>(i);
  }
  const std::vector<int16_t> original_keys = keys;
  ASSERT_EQ(0, KeySort(records.data(), keys.data(), n, sizeof(Record), kSortInt16));
  EXPECT_EQ(original_keys, keys);
  int16_t previous = std::numeric_limits<int16_t>::min();
  for (const Record& r : records) {
    int16_t k;
    std::memcpy(&k, r.bytes, 2);
    EXPECT_LE(previous, k);
    previous = k;
  }
}

TEST(KeySortTest, RefusesNullAndOversizedArrays) {
  int32_t data[2] = {1, 2};
  int32_t keys[2] = {2, 1};
  EXPECT_EQ(-1, KeySort(nullptr, keys, 2, 4, kSortInt32));
  EXPECT_EQ(-1, KeySort(data, nullptr, 2, 4, kSortInt32));
  EXPECT_EQ(-1, KeySort(data, keys, 0x10000, 0x10000, kSortInt32));
  EXPECT_EQ(0, KeySort(data, keys, 0, 4, kSortInt32));
}

TEST(KeySortDeathTest, UnknownKeyTypeStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  int32_t data[2] = {1, 2};
  int32_t keys[2] = {2, 1};
  EXPECT_DEATH(KeySort(data, keys, 2, 4, static_cast<Type>(12)), "Check failed: false");
}

}  // namespace
}  // namespace TavroRTC
