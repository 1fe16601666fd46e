// Interface of the library's media applications.
#pragma once

#include <cstdint>

#include "cloud_application_library/avcodec/common/media_packet.h"

namespace tavro {
namespace avcodec {

class IAVAPP {
 public:
  virtual ~IAVAPP() = default;
  virtual int32_t start() = 0;
  virtual int32_t stop() = 0;
  virtual int32_t reserved1() = 0;
  virtual int32_t reserved2() = 0;
  virtual void reserved3() = 0;
  // The caller keeps the packet and may reuse it when the call returns.
  virtual int32_t pushMediaPacket(const MediaPacket* packet) = 0;
};

}  // namespace avcodec
}  // namespace tavro
