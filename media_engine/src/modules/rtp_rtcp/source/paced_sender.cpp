#include "modules/rtp_rtcp/source/paced_sender.h"

#include <algorithm>

#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/event_tracer.h"
#include "system_wrappers/interface/tick_util.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {
namespace {

constexpr int64_t kNsPerMs = 1000000;
constexpr int kMinProcessIntervalMs = 5;
constexpr int kMaxIntervalMs = 30;
constexpr int64_t kTrickleIntervalNs = 31 * kNsPerMs;
constexpr int64_t kIdleBeforeRateControlOffMs = 30000;

void PacedSendEvent(char phase, int64_t capture_time_ms, bool with_argument) {
  static const unsigned char* category = EventTracer::CategoryEnabledFlag("tavrortc_rtp");
  if (!category || !*category) return;
  const char* names[1] = {"capture_time_ms"};
  const unsigned char types[1] = {3};
  const unsigned long long values[1] = {static_cast<unsigned long long>(capture_time_ms)};
  EventTracer::EmitTraceEvent(phase, category, "PacedSend",
                              static_cast<unsigned long long>(capture_time_ms),
                              with_argument ? 1 : 0, with_argument ? names : nullptr,
                              with_argument ? types : nullptr, with_argument ? values : nullptr, 2);
}

}  // namespace

namespace paced_sender {

void IntervalBudget::IncreaseBudget(int delta_ms) {
  const int add = delta_ms * target_kbps_ / 8;
  bytes_remaining_ = bytes_remaining_ < 0 ? bytes_remaining_ + add : add;
}

void IntervalBudget::UseBudget(int bytes) {
  bytes_remaining_ = std::max(bytes_remaining_ - bytes, target_kbps_ * -100 / 8);
}

void PacketList::pop_front() {
  sequence_numbers_.erase(packets_.front().sequence_number);
  packets_.pop_front();
}

void PacketList::push_back(const QueuedPacket& packet) {
  packets_.push_back(packet);
  sequence_numbers_.insert(packet.sequence_number);
}

void PacketList::clear() {
  packets_.clear();
  sequence_numbers_.clear();
}

}  // namespace paced_sender

PacedSender::PacedSender(Callback* callback, int target_bitrate_kbps, float pace_multiplier)
    : callback_(callback),
      multiplier_(pace_multiplier),
      initial_multiplier_(pace_multiplier),
      lock_(CriticalSectionWrapper::CreateCriticalSection()),
      media_budget_(static_cast<int>(target_bitrate_kbps * pace_multiplier)),
      padding_budget_(0),
      pad_up_to_budget_(0),
      last_process_ns_(TickTime::Now()),
      rate_control_switch_ns_(last_process_ns_) {
  RefillBudgets(kMinProcessIntervalMs);
}

PacedSender::~PacedSender() = default;

void PacedSender::SetStatus(bool enable) {
  CriticalSectionScoped cs(lock_.get());
  const bool wanted = WantsPassLocked();
  enabled_ = enable;
  if (!enable) {
    high_.clear();
    normal_.clear();
    low_.clear();
    pending_bytes_ = 0;
  }
  if (!wanted && WantsPassLocked()) WakeLocked();
}

bool PacedSender::Enabled() const {
  CriticalSectionScoped cs(lock_.get());
  return enabled_;
}

void PacedSender::SetMode(bool fixed) {
  CriticalSectionScoped cs(lock_.get());
  const bool wanted = WantsPassLocked();
  fixed_mode_ = fixed;
  if (fixed) {
    multiplier_ = initial_multiplier_;
    rate_control_on_ = true;
  }
  if (!wanted && WantsPassLocked()) WakeLocked();
}

void PacedSender::SetRateMultiplier(float multiplier) {
  CriticalSectionScoped cs(lock_.get());
  const bool wanted = WantsPassLocked();
  SetRateMultiplierLocked(multiplier);
  if (!wanted && WantsPassLocked()) WakeLocked();
}

void PacedSender::SetRateMultiplierLocked(float multiplier) {
  if (fixed_mode_) {
    rate_control_on_ = true;
    return;
  }
  if (multiplier > 20.0f) {
    multiplier_ = 20.0f;
    return;
  }
  multiplier_ = multiplier < 1.0f ? 1.0f : multiplier;
  if (!rate_control_on_ && multiplier_ < 3.0f) {
    Trace::Add(kTraceStateInfo, kTraceRtpRtcp, 0,
               "[PacedSender] Enable rate control, current multiplier %f.\n",
               static_cast<double>(multiplier_));
    rate_control_switch_ns_ = TickTime::Now();
    rate_control_on_ = true;
  }
}

void PacedSender::UpdateBitrate(int target_kbps, int padding_kbps, int pad_up_to_kbps) {
  CriticalSectionScoped cs(lock_.get());
  UpdateBitrateLocked(target_kbps, padding_kbps, pad_up_to_kbps);
}

void PacedSender::UpdateBitrateLocked(int target_kbps, int padding_kbps, int pad_up_to_kbps) {
  const bool wanted = WantsPassLocked();
  if (!rapid_flushing_ || target_kbps > accepted_target_kbps_) {
    media_budget_.set_target_rate_kbps(static_cast<int>(static_cast<float>(target_kbps) * multiplier_));
    accepted_target_kbps_ = target_kbps;
  }
  padding_budget_.set_target_rate_kbps(padding_kbps);
  pad_up_to_budget_.set_target_rate_kbps(pad_up_to_kbps);
  if (!wanted && WantsPassLocked()) WakeLocked();
}

void PacedSender::Pause() {
  CriticalSectionScoped cs(lock_.get());
  paused_ = true;
}

void PacedSender::Resume() {
  CriticalSectionScoped cs(lock_.get());
  const bool wanted = WantsPassLocked();
  paused_ = false;
  if (!wanted && WantsPassLocked()) WakeLocked();
}

bool PacedSender::RateControlOn() const {
  CriticalSectionScoped cs(lock_.get());
  return rate_control_on_;
}

float PacedSender::RateMultiplier() const {
  CriticalSectionScoped cs(lock_.get());
  return multiplier_;
}

int PacedSender::MediaBudgetTargetKbps() const {
  CriticalSectionScoped cs(lock_.get());
  return media_budget_.target_rate_kbps();
}

int PacedSender::PaddingBudgetTargetKbps() const {
  CriticalSectionScoped cs(lock_.get());
  return padding_budget_.target_rate_kbps();
}

int PacedSender::PadUpToBudgetTargetKbps() const {
  CriticalSectionScoped cs(lock_.get());
  return pad_up_to_budget_.target_rate_kbps();
}

bool PacedSender::Paused() const {
  CriticalSectionScoped cs(lock_.get());
  return paused_;
}

int PacedSender::MediaBytesRemaining() const {
  CriticalSectionScoped cs(lock_.get());
  return media_budget_.bytes_remaining();
}

int PacedSender::PendingBytes() const {
  CriticalSectionScoped cs(lock_.get());
  return pending_bytes_;
}

bool PacedSender::RapidFlushing() const {
  CriticalSectionScoped cs(lock_.get());
  return rapid_flushing_;
}

paced_sender::PacketList* PacedSender::ListOf(int priority) {
  switch (priority) {
    case kHighPriority:
      return &high_;
    case kLowPriority:
      return &low_;
    default:
      // No caller passes another value; it is treated as media.
      return &normal_;
  }
}

bool PacedSender::SendPacket(int priority, uint32_t ssrc, uint16_t sequence_number,
                             int64_t capture_time_ms, int bytes) {
  CriticalSectionScoped cs(lock_.get());
  if (!enabled_ || !rate_control_on_) return true;
  if (capture_time_ms < 0) capture_time_ms = TickTime::Now() / kNsPerMs;
  if (static_cast<double>(pending_bytes_) * 8 / 1000 > 5.0 * accepted_target_kbps_) {
    Trace::Add(kTraceWarning, kTraceRtpRtcp, 0,
               "[PacedSender] too many packets pending, start rapid flushing. Pending %d kb, "
               "target %d kbps.\n",
               pending_bytes_ / 125, accepted_target_kbps_);
    UpdateBitrateLocked(static_cast<int>(static_cast<double>(pending_bytes_) * 8 / 2000), 0, 0);
    rapid_flushing_ = true;
  }
  if (priority != kHighPriority && capture_time_ms > newest_queued_capture_ms_) {
    newest_queued_capture_ms_ = capture_time_ms;
    PacedSendEvent('S', capture_time_ms, true);
  }
  paced_sender::PacketList* list = ListOf(priority);
  if (list->HasSequenceNumber(sequence_number)) return false;
  const bool wanted = WantsPassLocked();
  list->push_back({ssrc, sequence_number, capture_time_ms, bytes});
  pending_bytes_ += bytes;
  if (!wanted) WakeLocked();
  return false;
}

int PacedSender::QueueAgeMs() const {
  CriticalSectionScoped cs(lock_.get());
  const int64_t now_ms = TickTime::Now() / kNsPerMs;
  int64_t oldest = now_ms;
  for (const paced_sender::PacketList* list : {&high_, &normal_, &low_}) {
    if (!list->empty()) oldest = std::min(oldest, list->front().capture_time_ms);
  }
  return static_cast<int>(now_ms - oldest);
}

void PacedSender::SetWakeUp(std::function<void()> wake) {
  CriticalSectionScoped cs(lock_.get());
  wake_ = std::move(wake);
}

// Nothing a pass could do: switched off, paused, or nothing queued, no
// debt to pay off and no padding wanted. Only with a wake-up, which every
// change that ends the idle calls.
bool PacedSender::IdleLocked() const {
  if (!wake_) return false;
  if (!enabled_ || paused_) return true;
  return high_.empty() && normal_.empty() && low_.empty() && media_budget_.bytes_remaining() >= 0 &&
         (padding_budget_.target_rate_kbps() == 0 || pad_up_to_budget_.target_rate_kbps() == 0);
}

bool PacedSender::RateControlMayGoOffLocked() const {
  return enabled_ && !paused_ && !fixed_mode_ && rate_control_on_ && multiplier_ > 9.5f;
}

bool PacedSender::WantsPassLocked() const { return !IdleLocked() || RateControlMayGoOffLocked(); }

void PacedSender::WakeLocked() {
  if (wake_) wake_();
}

int32_t PacedSender::TimeUntilNextProcess() {
  CriticalSectionScoped cs(lock_.get());
  if (IdleLocked()) {
    if (!RateControlMayGoOffLocked()) return kIdleProcessIntervalMs;
    // Due once rate control has been on for more than the quiet while.
    const int64_t left_ns =
        rate_control_switch_ns_ + (kIdleBeforeRateControlOffMs + 1) * kNsPerMs - TickTime::Now();
    return left_ns <= 0 ? 0 : static_cast<int32_t>((left_ns + kNsPerMs - 1) / kNsPerMs);
  }
  const int64_t elapsed_ms = (TickTime::Now() - last_process_ns_) / kNsPerMs;
  if (elapsed_ms <= 0) return kMinProcessIntervalMs;
  if (elapsed_ms >= kMinProcessIntervalMs) return 0;
  return static_cast<int32_t>(kMinProcessIntervalMs - elapsed_ms);
}

paced_sender::PacketList* PacedSender::PickNextList(int64_t now_ns) {
  if (media_budget_.bytes_remaining() > 0) {
    for (paced_sender::PacketList* list : {&high_, &normal_, &low_}) {
      if (!list->empty()) return list;
    }
    return nullptr;
  }
  if (now_ns - last_send_ns_ < kTrickleIntervalNs) return nullptr;
  for (paced_sender::PacketList* list : {&high_, &normal_}) {
    if (!list->empty()) return list;
  }
  return nullptr;
}

void PacedSender::ChargeMediaBytes(int bytes, int64_t now_ns) {
  last_send_ns_ = now_ns;
  media_budget_.UseBudget(bytes);
  pad_up_to_budget_.UseBudget(bytes);
}

void PacedSender::RefillBudgets(int delta_ms) {
  media_budget_.IncreaseBudget(delta_ms);
  padding_budget_.IncreaseBudget(delta_ms);
  pad_up_to_budget_.IncreaseBudget(delta_ms);
}

void PacedSender::AfterRelease(paced_sender::PacketList* list, int priority,
                               int64_t capture_time_ms) {
  if (priority == kHighPriority) return;
  if (capture_time_ms > newest_sent_capture_ms_) {
    newest_sent_capture_ms_ = capture_time_ms;
    return;
  }
  if (capture_time_ms == newest_sent_capture_ms_ &&
      (list->empty() || list->front().capture_time_ms > capture_time_ms)) {
    PacedSendEvent('F', capture_time_ms, false);
  }
}

int32_t PacedSender::Process() {
  const int64_t now_ns = TickTime::Now();
  CriticalSectionScoped cs(lock_.get());
  const int64_t previous_ns = last_process_ns_;
  last_process_ns_ = now_ns;
  if (!enabled_ || paused_) return 0;
  const int64_t elapsed_ms = (now_ns - previous_ns) / kNsPerMs;
  if (elapsed_ms > 0) RefillBudgets(static_cast<int>(std::min<int64_t>(elapsed_ms, kMaxIntervalMs)));

  while (true) {
    paced_sender::PacketList* list = PickNextList(now_ns);
    if (!list) break;
    const paced_sender::QueuedPacket packet = list->front();
    const int priority = list == &high_ ? kHighPriority : list == &normal_ ? kNormalPriority
                                                                           : kLowPriority;
    ChargeMediaBytes(packet.bytes, now_ns);
    lock_->Leave();
    const bool done =
        callback_->TimeToSendPacket(packet.ssrc, packet.sequence_number, packet.capture_time_ms);
    lock_->Enter();
    if (!done) return 0;
    if (list->empty()) return 0;
    list->pop_front();
    pending_bytes_ -= packet.bytes;
    AfterRelease(list, priority, packet.capture_time_ms);
  }

  if (!high_.empty() || !normal_.empty() || !low_.empty()) return 0;
  if (rapid_flushing_) {
    Trace::Add(kTraceStateInfo, kTraceRtpRtcp, 0, "[PacedSender] queue empty, stop flushing flow.\n");
    rapid_flushing_ = false;
  }
  if (!fixed_mode_ && rate_control_on_ && multiplier_ > 9.5f) {
    const int64_t idle_now_ns = TickTime::Now();
    const int64_t idle_ms = (idle_now_ns - rate_control_switch_ns_) / kNsPerMs;
    if (idle_ms > kIdleBeforeRateControlOffMs) {
      Trace::Add(kTraceStateInfo, kTraceRtpRtcp, 0,
                 "[PacedSender] disable rate controling, current multiplier %f, elapsed %lld ms.\n",
                 static_cast<double>(multiplier_), static_cast<long long>(idle_ms));
      rate_control_switch_ns_ = idle_now_ns;
      rate_control_on_ = false;
    }
  }
  if (padding_budget_.bytes_remaining() >= 1 && pad_up_to_budget_.bytes_remaining() >= 1) {
    const int bytes = std::min(padding_budget_.bytes_remaining(), pad_up_to_budget_.bytes_remaining());
    lock_->Leave();
    const int sent = callback_->TimeToSendPadding(bytes);
    lock_->Enter();
    if (sent > 0) {
      media_budget_.UseBudget(sent);
      padding_budget_.UseBudget(sent);
      pad_up_to_budget_.UseBudget(sent);
    }
  }
  return 0;
}

}  // namespace TavroRTC
