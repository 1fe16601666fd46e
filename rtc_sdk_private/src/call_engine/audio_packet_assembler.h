// Packs the local user's encoded audio frames into packets of one or more
// frames, optionally repeating the last frames of a packet in the next, and
// keeps the frames so that retransmission requests can be answered.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <set>

#include "packet_cache_base.h"
#include "rtc_sdk/src/base/rtc_clock.h"
#include "rtc_sdk/src/call/transport_interfaces.h"

namespace tavro {
namespace rtc {

class AudioPacketAssembler : public IAudioPacketAssembler {
 public:
  explicit AudioPacketAssembler(const base::IRtcClock& clock);

  // Accepted only when frames is not 0 and interleave is below it.
  bool applyMultiFrameAndInterleave(uint8_t frames, uint8_t interleave);
  void setMultiFrameAndInterleave(unsigned char frames, unsigned char interleave) override {
    applyMultiFrameAndInterleave(frames, interleave);
  }
  void getMultiFrameAndInterleave(unsigned char& frames, unsigned char& interleave) override;
  void feedAudioFrame(std::shared_ptr<SAudioFrame> frame) override;
  bool getAudioSendingPacket(SAudioPacket& packet) override;
  bool getAudioSendingPacket(SAudioPacket* packet);
  bool getAudioResendPackets(std::set<uint16_t> seqs, std::list<SAudioPacket>& packets) override;
  void sweep(uint64_t nowMs) override;
  void clear();
  void audioStreamChanged() override;

  uint16_t audioStreamId() const { return audioStreamId_; }
  int codec() const { return codec_; }
  size_t pendingCount() const { return pending_.size(); }
  size_t cachedCount() const { return frames_.size(); }
  void setResendRepack(bool on) { resendRepack_ = on; }

 private:
  bool resendDirect(const std::set<uint16_t>& seqs, std::list<SAudioPacket>& packets);

  const base::IRtcClock& clock_;
  commons::packet_cache<uint16_t, std::shared_ptr<SAudioFrame>> frames_;
  int32_t codec_ = -1;
  uint16_t audioStreamId_ = 1;
  uint8_t framesPerPacket_ = 1;
  uint8_t interleave_ = 0;
  std::list<uint16_t> pending_;
  int32_t maxPacketBytes_ = 1200;
  bool resendRepack_ = true;
  int64_t frameOverhead_ = 13;
  int32_t packetOverhead_ = 37;
  bool flush_ = false;
};

}  // namespace rtc
}  // namespace tavro
