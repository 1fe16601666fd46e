// Outgoing video rate control: the paced sender that spreads queued video
// retransmissions over a byte budget, the bitrate controller that follows
// the media server's presenter reports, and the video retransmission
// controller that answers the server's requests from the video cache.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <set>
#include <unordered_set>

#include "rtc_sdk/src/base/rtc_clock.h"
#include "rtc_sdk/src/base/sigslot.h"
#include "rtc_sdk/src/call/call_filters.h"
#include "rtc_sdk/src/call/call_signal_records.h"
#include "rtc_sdk/src/call/transport_interfaces.h"
#include "rtc_sdk_private/src/call_engine/protocol/media_packets.h"
#include "rtc_sdk_private/src/call_engine/protocol/stream_packets.h"

namespace tavro {
namespace rtc {
class CallContext;
}  // namespace rtc

namespace pacing {

class PacedSender {
 public:
  enum Priority : int { kHighPriority = 0, kNormalPriority = 2, kLowPriority = 3 };

  class Callback {
   public:
    virtual bool TimeToSendPacket(uint32_t ssrc, uint32_t seq, int64_t captureMs, bool rexferOn) = 0;
    virtual bool IsRexferNeeded(int32_t) { return true; }
    virtual ~Callback() = default;
  };

  struct Packet {
    uint32_t ssrc = 0;
    uint32_t seq = 0;
    int64_t captureMs = 0;
    int32_t size = 0;
  };
  struct PacketList {
    std::list<Packet> packets;
    std::set<uint32_t> seqs;
  };

  // `clock` gives the wall-clock ms the budget runs on and outlives the pacer.
  PacedSender(Callback* callback, int bitrateKbps, float multiplier, const base::IRtcClock& clock);
  virtual ~PacedSender() = default;

  // True: not queued, send at once (disabled). False: queued, or already
  // queued under that number in that list.
  virtual bool SendPacket(int priority, uint32_t ssrc, uint32_t seq, int64_t captureMs, int size);
  virtual int64_t QueueInMs() const;
  int Process();
  void Pause() { paused_ = true; }
  void Resume() { paused_ = false; }
  void SetStatus(bool enabled) { enabled_ = enabled; }
  bool Enabled() const { return enabled_; }
  void UpdateBitrate(int bitrateKbps, int = 0, int = 0);
  void SetRexferStatus(bool on, int bitrateKbps);

  // The budget steps, exposed for the owner's figures and for tests.
  void UpdateBytesPerInterval(int64_t elapsedMs);
  void UpdateMediaBytesSent(int32_t bytes);
  int32_t targetKbps() const { return targetKbps_; }
  int32_t bytesRemaining() const { return bytesRemaining_; }
  size_t queued(int priority) const;
  bool rexferOn() const { return rexferOn_; }

 private:
  PacketList* ShouldSendNextPacket();
  PacketList* listOf(int priority);
  int64_t nowMs() const { return static_cast<int64_t>(clock_.wallMs()); }

  Callback* callback_;
  float multiplier_;
  bool enabled_ = true;
  bool paused_ = false;
  int32_t targetKbps_ = 0;
  int32_t bytesRemaining_ = 0;
  int64_t lastUpdateMs_ = 0;
  int64_t lastSendMs_ = 0;
  PacketList high_, normal_, low_;
  bool rexferOn_ = true;
  const base::IRtcClock& clock_;
};

class BitrateController : public sigslot::has_slots<>, public rtc::VideoPacketFilter, public rtc::IBitrateController {
 public:
  explicit BitrateController(rtc::CallContext& cc);
  ~BitrateController() override;

  void onVideoStat(int, const rtc::protocol::PPresenterReport& report);
  void setTargetBitrate(int kbps);
  int onFilterVideoPacket(rtc::video_packet_t&) override { return 0; }

  int targetBitrate() const { return target_; }
  int currentBitrate() const { return current_; }

 private:
  void applyBitrate(int kbps);

  rtc::CallContext& ctx_;
  int32_t target_ = 1000000;
  int32_t current_ = 1000000;
};

// What the retransmission controller needs of its media-server link.
class IRexferLink {
 public:
  virtual ~IRexferLink() = default;
  // Sends one answer; true when it went out.
  virtual bool SendRexferPacket(rtc::protocol::PVideo4RexferRes& answer, uint32_t size) = 0;
  virtual uint64_t rexferVideoBytes() const = 0;
  virtual uint64_t rexferAudioBytes() const = 0;
  virtual int linkId() const = 0;
  virtual uint32_t cid() const = 0;
  virtual uint32_t uid() const = 0;
};

class RexferController : public PacedSender::Callback, public sigslot::has_slots<> {
 public:
  RexferController(IRexferLink* link, rtc::CallContext& cc, bool paced);
  ~RexferController() override;

  void onVideoRexferReq4(rtc::protocol::PVideoRexferReq4& request);
  bool TimeToSendPacket(uint32_t ssrc, uint32_t key, int64_t captureMs, bool on) override;
  bool SendPacketPending(uint32_t ssrc, uint32_t key, uint32_t size);
  void UpdateBitrate(int bitsPerSecond, bool boost);
  int Process();
  void SetVideoRexferStatus(bool on, int kbps);
  void onLocalVideoStat(const rtc::protocol::PVideoStats& stats);
  bool Enabled() const { return paced_ && pacer_ && pacer_->Enabled(); }

  PacedSender* pacer() { return pacer_.get(); }
  double smoothedBitrate() const { return smoothed_; }
  uint32_t pendingBytes() const { return pendingBytes_; }
  size_t pendingCount() const { return pending_.size(); }

  static uint32_t sizeOf(const rtc::protocol::PVideo4RexferRes& answer) {
    return static_cast<uint32_t>(answer.payload.size() + 88);
  }

 private:
  int64_t steadyMs() const;
  // The pacer's target: the share of the send rate, raised while answers
  // are queued so that they leave within kDrainMs.
  void applyTarget();

  static constexpr int64_t kDrainMs = 200;

  bool paced_;
  std::unique_ptr<PacedSender> pacer_;
  IRexferLink* link_;
  rtc::CallContext& ctx_;
  double smoothed_ = 500000;
  int baseKbps_ = static_cast<int>(0.65 * 500000 / 1000);
  std::list<rtc::protocol::PVideo4RexferRes> pending_;
  std::unordered_set<uint32_t> pendingKeys_;
  uint32_t pendingBytes_ = 0;
  int64_t logStepMs_ = -1;
  int64_t prevVideoBytes_ = 0;
  int64_t prevAudioBytes_ = 0;
  uint32_t localVideoStat_ = 0;
  int64_t rexferOffMs_ = 0;
};

}  // namespace pacing
}  // namespace tavro
