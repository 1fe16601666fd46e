// Ascending sorts over untyped memory, selected by an element-type code.
#pragma once

#include <cstdint>

namespace TavroRTC {

enum Type {
  kSortInt8 = 0,
  kSortUint8,
  kSortInt16,
  kSortUint16,
  kSortInt32,
  kSortUint32,
  kSortInt64,
  kSortUint64,
  kSortFloat32,
  kSortFloat64,
};

// Sorts `count` elements in place. -1 for null data; a type code above 9
// leaves the data as it is and returns 0.
int32_t Sort(void* data, uint32_t count, Type type);

// Reorders `count` records of `element_size` bytes by the parallel key array
// (left unchanged). -1 for null pointers, a total size above 0xffffffff or a
// failed allocation. A key type code above 9 stops the process.
int32_t KeySort(void* data, void* key, uint32_t count, uint32_t element_size, Type key_type);

}  // namespace TavroRTC
