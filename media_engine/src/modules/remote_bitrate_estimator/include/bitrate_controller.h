// The send side's bitrate: the receiver's estimate (REMB) and the loss and
// round-trip time of its reports, divided among the encoders.
#pragma once

#include <cstdint>

#include "modules/utility/interface/module.h"

namespace TavroRTC {

class Clock;
class RtcpRateObserver;

class BitrateObserver {
 public:
  virtual void OnNetworkChanged(uint32_t target_bitrate, uint8_t fraction_loss, uint32_t rtt) = 0;

 protected:
  virtual ~BitrateObserver() = default;
};

class BitrateController : public Module {
 public:
  // clock is borrowed. enforce_min_bitrate: below the observers' minimums
  // each still gets its minimum.
  static BitrateController* Create(Clock* clock, bool enforce_min_bitrate);
  ~BitrateController() override = default;

  // Owned by the caller; must not outlive the controller.
  virtual RtcpRateObserver* CreateRtcpRateObserver() = 0;
  // False while the estimate is 0.
  virtual bool AvailableBandwidth(uint32_t* bandwidth) const = 0;
  // A registered observer gets the new values; no observer is notified here.
  virtual void SetBitrateObserver(BitrateObserver* observer, uint32_t start_bitrate,
                                  uint32_t min_bitrate, uint32_t max_bitrate) = 0;
  virtual void RemoveBitrateObserver(BitrateObserver* observer) = 0;
  // Kept for the video engine's callers; they do nothing here.
  virtual void EnforceMinBitrate(bool enforce_min_bitrate) = 0;
  virtual void SetCodecMode(int mode) = 0;
};

}  // namespace TavroRTC
