// The paced sender as the video send side drives it. The pacer's provider
// installs a creator; without one the send side runs unpaced.
#pragma once

#include <cstdint>
#include <memory>

#include "modules/utility/interface/module.h"

namespace TavroRTC {

class ViEPacer : public Module {
 public:
  // What the pacer calls back when a packet or padding is due.
  class Callback {
   public:
    virtual bool TimeToSendPacket(uint32_t ssrc, uint16_t sequenceNumber, int64_t captureTimeMs,
                                  bool retransmission) = 0;
    virtual int TimeToSendPadding(int bytes) = 0;

   protected:
    virtual ~Callback() {}
  };
  using Creator = std::unique_ptr<ViEPacer> (*)(Callback* callback, int32_t kbps,
                                                float multiplier);
  // Null restores "none installed".
  static void SetCreator(Creator creator);
  static std::unique_ptr<ViEPacer> Create(Callback* callback, int32_t kbps, float multiplier);

  ~ViEPacer() override = default;
  virtual void UpdateBitrate(int32_t targetKbps, int32_t maxPaddingKbps, int32_t padUpToKbps) = 0;
  virtual void Pause() = 0;
  virtual void Resume() = 0;
  // Age in ms of the oldest queued packet.
  virtual int64_t QueueInMs() const = 0;
  // Time in ms the queue needs at the current rate.
  virtual int64_t ExpectedQueueTimeMs() const = 0;
};

}  // namespace TavroRTC
