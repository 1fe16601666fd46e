// What the VUR statistics need of the media-server link that owns them.
#pragma once

namespace tavro {
namespace rtc {

class IVurStatLink {
 public:
  virtual ~IVurStatLink() {}
  virtual int linkId() const = 0;
  // The round-trip time changed: the call manager copies it into the call.
  virtual void refreshRtt() = 0;
};

}  // namespace rtc
}  // namespace tavro
