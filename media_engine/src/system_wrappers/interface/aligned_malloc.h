// Aligned allocation: the block's own address sits in the 8 bytes below the
// returned pointer.
#pragma once

#include <cstddef>

namespace TavroRTC {

void* AlignedMalloc(size_t size, size_t alignment);
void AlignedFree(void* mem_block);

}  // namespace TavroRTC
