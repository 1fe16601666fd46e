#include "system_wrappers/interface/aligned_malloc.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace TavroRTC {

void* AlignedMalloc(size_t size, size_t alignment) {
  if (size == 0 || alignment == 0 || (alignment & (alignment - 1)) != 0) return nullptr;
  void* block = malloc(size + alignment + sizeof(uintptr_t) - 1);
  if (block == nullptr) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(block);
  const uintptr_t aligned = (start + alignment + sizeof(uintptr_t) - 1) & ~(alignment - 1);
  memcpy(reinterpret_cast<void*>(aligned - sizeof(uintptr_t)), &start, sizeof(start));
  return reinterpret_cast<void*>(aligned);
}

void AlignedFree(void* mem_block) {
  if (mem_block == nullptr) return;
  uintptr_t start;
  memcpy(&start, static_cast<char*>(mem_block) - sizeof(uintptr_t), sizeof(start));
  free(reinterpret_cast<void*>(start));
}

}  // namespace TavroRTC
