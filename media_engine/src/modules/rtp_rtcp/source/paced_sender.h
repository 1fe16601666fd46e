// The media engine's paced sender: queues references to the video packets
// of one send side in three priority lists and releases them against a byte
// budget of target bitrate x multiplier, every 5 ms on the tick clock.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <set>

#include "modules/utility/interface/module.h"

namespace TavroRTC {

class CriticalSectionWrapper;

namespace paced_sender {

class IntervalBudget {
 public:
  explicit IntervalBudget(int target_kbps) : target_kbps_(target_kbps) {}
  void set_target_rate_kbps(int kbps) { target_kbps_ = kbps; }
  int target_rate_kbps() const { return target_kbps_; }
  // Unspent bytes do not carry over; a debt does.
  void IncreaseBudget(int delta_ms);
  // The debt never exceeds 100 ms of the target rate.
  void UseBudget(int bytes);
  int bytes_remaining() const { return bytes_remaining_; }

 private:
  int target_kbps_;
  int bytes_remaining_ = 0;
};

struct QueuedPacket {
  uint32_t ssrc;
  uint16_t sequence_number;
  int64_t capture_time_ms;
  int bytes;
};

// FIFO of references plus the sequence numbers it holds (each once).
class PacketList {
 public:
  bool empty() const { return packets_.empty(); }
  const QueuedPacket& front() const { return packets_.front(); }
  void pop_front();
  void push_back(const QueuedPacket& packet);
  bool HasSequenceNumber(uint16_t sequence_number) const {
    return sequence_numbers_.count(sequence_number) != 0;
  }
  void clear();

 private:
  std::deque<QueuedPacket> packets_;
  std::set<uint16_t> sequence_numbers_;
};

}  // namespace paced_sender

class PacedSender : public Module {
 public:
  enum Priority { kHighPriority = 0, kNormalPriority = 2, kLowPriority = 3 };
  // TimeUntilNextProcess while a pass would have nothing to do, when the
  // owner gave a wake-up (the process thread's) for the moment that ends:
  // not asked until then.
  static constexpr int32_t kIdleProcessIntervalMs = 1 << 30;

  class Callback {
   public:
    // True when the packet is done with (sent or gone); false stops the pass.
    virtual bool TimeToSendPacket(uint32_t ssrc, uint16_t sequence_number,
                                  int64_t capture_time_ms) = 0;
    // The padding bytes actually sent.
    virtual int TimeToSendPadding(int bytes) = 0;

   protected:
    virtual ~Callback() = default;
  };

  // The callback is borrowed and outlives the pacer.
  PacedSender(Callback* callback, int target_bitrate_kbps, float pace_multiplier);
  ~PacedSender() override;
  PacedSender(const PacedSender&) = delete;
  PacedSender& operator=(const PacedSender&) = delete;

  int32_t ChangeId(const int32_t) override { return 0; }
  int32_t TimeUntilNextProcess() override;
  int32_t Process() override;

  // True: send now. False: queued (or queued already under that number).
  virtual bool SendPacket(int priority, uint32_t ssrc, uint16_t sequence_number,
                          int64_t capture_time_ms, int bytes);
  virtual int QueueAgeMs() const;

  void SetStatus(bool enable);
  bool Enabled() const;
  void SetMode(bool fixed);
  void SetRateMultiplier(float multiplier);
  void UpdateBitrate(int target_kbps, int padding_kbps, int pad_up_to_kbps);
  void Pause();
  void Resume();
  bool RateControlOn() const;
  // Called (under the pacer's lock) when work comes to an idle pacer; null:
  // the pacer never idles and is asked every 5 ms.
  void SetWakeUp(std::function<void()> wake);

  // Read-outs for the owner's statistics and for tests.
  float RateMultiplier() const;
  int MediaBudgetTargetKbps() const;
  int PaddingBudgetTargetKbps() const;
  int PadUpToBudgetTargetKbps() const;
  bool Paused() const;
  int MediaBytesRemaining() const;
  int PendingBytes() const;
  bool RapidFlushing() const;

 private:
  paced_sender::PacketList* PickNextList(int64_t now_ns);
  paced_sender::PacketList* ListOf(int priority);
  void ChargeMediaBytes(int bytes, int64_t now_ns);
  void RefillBudgets(int delta_ms);
  void UpdateBitrateLocked(int target_kbps, int padding_kbps, int pad_up_to_kbps);
  void AfterRelease(paced_sender::PacketList* list, int priority, int64_t capture_time_ms);
  bool IdleLocked() const;
  void SetRateMultiplierLocked(float multiplier);
  // Idle but for the switch of rate control off after a quiet while.
  bool RateControlMayGoOffLocked() const;
  // Not idle, or idle with that switch ahead: the thread must ask.
  bool WantsPassLocked() const;
  void WakeLocked();

  Callback* const callback_;
  float multiplier_;
  const float initial_multiplier_;
  bool rate_control_on_ = false;
  bool enabled_ = false;
  bool fixed_mode_ = false;
  bool paused_ = false;
  std::unique_ptr<CriticalSectionWrapper> lock_;
  paced_sender::IntervalBudget media_budget_;
  paced_sender::IntervalBudget padding_budget_;
  paced_sender::IntervalBudget pad_up_to_budget_;
  int64_t last_process_ns_;
  int64_t last_send_ns_ = 0;
  int64_t newest_queued_capture_ms_ = 0;
  int64_t newest_sent_capture_ms_ = 0;
  int64_t rate_control_switch_ns_;
  paced_sender::PacketList high_;
  paced_sender::PacketList normal_;
  paced_sender::PacketList low_;
  int accepted_target_kbps_ = 0;
  int pending_bytes_ = 0;
  bool rapid_flushing_ = false;
  std::function<void()> wake_;
};

}  // namespace TavroRTC
