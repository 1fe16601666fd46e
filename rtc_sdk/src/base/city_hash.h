// The published CityHash of version 1.1: the 32-bit hash picks a channel's
// allocation host, the 128-bit one makes the device id, the seeded 64-bit
// one keys reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace tavro {
namespace base {

uint32_t cityHash32(const std::string& text);
// First the low half, then the high.
std::pair<uint64_t, uint64_t> cityHash128(const std::string& text);
uint64_t CityHash64(const char* data, size_t length);
uint64_t CityHash64WithSeed(const char* data, size_t length, uint64_t seed);

}  // namespace base
}  // namespace tavro
