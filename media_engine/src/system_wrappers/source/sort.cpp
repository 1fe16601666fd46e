#include "system_wrappers/interface/sort.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

#include "system_wrappers/interface/checks.h"

namespace TavroRTC {
namespace {

// Below this many elements the comparison sort is faster than the spread.
constexpr uint32_t kSpreadSortMin = 1000;

template <typename T>
constexpr bool kSpreadable = std::is_integral<T>::value && sizeof(T) <= 4;

// Maps a value onto an unsigned key of the same order.
template <typename T>
uint32_t RadixKey(T value) {
  using U = typename std::make_unsigned<T>::type;
  U u = static_cast<U>(value);
  if (std::is_signed<T>::value) u = static_cast<U>(u ^ (U(1) << (sizeof(T) * 8 - 1)));
  return static_cast<uint32_t>(u);
}

// Stable byte-wise radix pass over items with a key accessor; `scratch`
// has room for n items.
template <typename Item, typename KeyOf>
void RadixSort(Item* items, Item* scratch, size_t n, int bytes, KeyOf key_of) {
  Item* from = items;
  Item* to = scratch;
  for (int pass = 0; pass < bytes; ++pass) {
    size_t counts[257] = {0};
    const int shift = pass * 8;
    for (size_t i = 0; i < n; ++i) ++counts[((key_of(from[i]) >> shift) & 0xff) + 1];
    if (counts[1 + ((key_of(from[0]) >> shift) & 0xff)] == n) continue;  // one bucket
    for (int b = 0; b < 256; ++b) counts[b + 1] += counts[b];
    for (size_t i = 0; i < n; ++i) to[counts[(key_of(from[i]) >> shift) & 0xff]++] = from[i];
    std::swap(from, to);
  }
  if (from != items) std::copy(from, from + n, items);
}

template <typename T>
int32_t SortTyped(void* data, uint32_t count) {
  T* values = static_cast<T*>(data);
  if constexpr (kSpreadable<T>) {
    if (count >= kSpreadSortMin) {
      std::vector<T> scratch;
      try {
        scratch.resize(count);
      } catch (const std::bad_alloc&) {
        std::sort(values, values + count);
        return 0;
      }
      RadixSort(values, scratch.data(), count, sizeof(T), [](T v) { return RadixKey(v); });
      return 0;
    }
  }
  std::sort(values, values + count);
  return 0;
}

template <typename T>
struct KeyPos {
  T key;
  uint32_t pos;
};

template <typename T>
int32_t KeySortTyped(void* data, const void* key, uint32_t count, uint32_t element_size) {
  const T* keys = static_cast<const T*>(key);
  const size_t bytes = static_cast<size_t>(count) * element_size;
  KeyPos<T>* pairs = new (std::nothrow) KeyPos<T>[count ? count : 1];
  uint8_t* buffer = new (std::nothrow) uint8_t[bytes ? bytes : 1];
  if (pairs == nullptr || buffer == nullptr) {
    delete[] pairs;
    delete[] buffer;
    return -1;
  }
  for (uint32_t i = 0; i < count; ++i) pairs[i] = {keys[i], i};
  bool sorted = false;
  if constexpr (kSpreadable<T>) {
    if (count >= kSpreadSortMin) {
      KeyPos<T>* scratch = new (std::nothrow) KeyPos<T>[count];
      if (scratch != nullptr) {
        RadixSort(pairs, scratch, count, sizeof(T),
                  [](const KeyPos<T>& p) { return RadixKey(p.key); });
        delete[] scratch;
        sorted = true;
      }
    }
  }
  if (!sorted) {
    std::sort(pairs, pairs + count,
              [](const KeyPos<T>& a, const KeyPos<T>& b) { return a.key < b.key; });
  }
  uint8_t* records = static_cast<uint8_t*>(data);
  for (uint32_t i = 0; i < count; ++i) {
    std::memcpy(buffer + static_cast<size_t>(i) * element_size,
                records + static_cast<size_t>(pairs[i].pos) * element_size, element_size);
  }
  if (bytes > 0) std::memcpy(records, buffer, bytes);
  delete[] pairs;
  delete[] buffer;
  return 0;
}

}  // namespace

int32_t Sort(void* data, uint32_t count, Type type) {
  if (data == nullptr) return -1;
  switch (type) {
    case kSortInt8: return SortTyped<int8_t>(data, count);
    case kSortUint8: return SortTyped<uint8_t>(data, count);
    case kSortInt16: return SortTyped<int16_t>(data, count);
    case kSortUint16: return SortTyped<uint16_t>(data, count);
    case kSortInt32: return SortTyped<int32_t>(data, count);
    case kSortUint32: return SortTyped<uint32_t>(data, count);
    case kSortInt64: return SortTyped<int64_t>(data, count);
    case kSortUint64: return SortTyped<uint64_t>(data, count);
    case kSortFloat32: return SortTyped<float>(data, count);
    case kSortFloat64: return SortTyped<double>(data, count);
  }
  return 0;
}

int32_t KeySort(void* data, void* key, uint32_t count, uint32_t element_size, Type key_type) {
  if (data == nullptr || key == nullptr) return -1;
  if (static_cast<uint64_t>(count) * element_size > 0xffffffffULL) return -1;
  switch (key_type) {
    case kSortInt8: return KeySortTyped<int8_t>(data, key, count, element_size);
    case kSortUint8: return KeySortTyped<uint8_t>(data, key, count, element_size);
    case kSortInt16: return KeySortTyped<int16_t>(data, key, count, element_size);
    case kSortUint16: return KeySortTyped<uint16_t>(data, key, count, element_size);
    case kSortInt32: return KeySortTyped<int32_t>(data, key, count, element_size);
    case kSortUint32: return KeySortTyped<uint32_t>(data, key, count, element_size);
    case kSortInt64: return KeySortTyped<int64_t>(data, key, count, element_size);
    case kSortUint64: return KeySortTyped<uint64_t>(data, key, count, element_size);
    case kSortFloat32: return KeySortTyped<float>(data, key, count, element_size);
    case kSortFloat64: return KeySortTyped<double>(data, key, count, element_size);
  }
  TAVRO_CHECK(false);
  return -1;
}

}  // namespace TavroRTC
