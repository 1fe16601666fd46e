// What the peer layer needs of the local data set, which the media-server
// session keeps: the subscribed-streams mask and a version bump.
#pragma once

#include <cstdint>

namespace tavro {
namespace rtc {

class IPeerDataSet {
 public:
  virtual ~IPeerDataSet() = default;
  // Bits 1 audio, 2 low video, 4 high video.
  virtual uint32_t subscribedStreams() const = 0;
  // Raises the version by one and announces the change.
  virtual void incVersion() = 0;
};

}  // namespace rtc
}  // namespace tavro
