// The video back channel between a sender and its receivers. So far only
// what the video decoders call: the result of every decode attempt.
#pragma once

#include <cstdint>

namespace TavroRTC {

class BcManager {
 public:
  virtual ~BcManager() = default;
  // result: -1 decoding error, 0 decoded; frameIndex from the codec-specific
  // record of the decoded frame.
  virtual void OnDecodingResult(int32_t uid, bool isIntra, int32_t result, int32_t frameIndex) {
    (void)uid;
    (void)isIntra;
    (void)result;
    (void)frameIndex;
  }
};

}  // namespace TavroRTC
