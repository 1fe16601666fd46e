// Plane sizes of an I420 picture, one formula for the service that packs
// raw frames and the library that unpacks them: an odd height has its last
// chroma row too.
#pragma once

#include <cstdint>

namespace tavro {
namespace base {

inline uint64_t i420_chroma_rows(uint64_t height) { return (height + 1) / 2; }

}  // namespace base
}  // namespace tavro
