// One audio codec setting, as the coding module and the chat engine pass it.
#pragma once

#include <cstdint>

namespace TavroRTC {

struct CodecInst {
  int32_t payload_type;  // -1 in a cleared record
  char plname[32];       // NUL-terminated, compared ignoring case
  int32_t plfreq;        // Hz
  int32_t pacsize;       // samples per packet per channel
  int32_t channels;
  int32_t rate;  // bit/s; 0 for CN and RED
};
static_assert(sizeof(CodecInst) == 52, "CodecInst is 52 bytes");

}  // namespace TavroRTC
