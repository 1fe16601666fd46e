// The time of an information file's line: seconds with three decimals,
// computed in single precision as the readers of these files expect.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace tavro {
namespace recording {

inline std::string info_seconds_text(uint64_t ms) {
  const float seconds = static_cast<float>(ms) / 1000.0f;
  char buf[64];
  std::snprintf(buf, sizeof(buf), "%.3f", static_cast<double>(seconds));
  return buf;
}

}  // namespace recording
}  // namespace tavro
