// Graph node that decodes encoded video (and audio) of each user stream;
// records it does not decode pass through unchanged.
#pragma once

#include "core_service/codec/AVIO.h"

namespace tavro {
namespace Corvel2 {

class AVDecoder : public AVIO {
 public:
  AVDecoder();
  ~AVDecoder() override;

  // A stream's decoder (an AVCodecContext) lives in its state's context.
  int process(StreamInfo* si, AVData* inData, AVData* outData) override;
};

}  // namespace Corvel2
}  // namespace tavro
