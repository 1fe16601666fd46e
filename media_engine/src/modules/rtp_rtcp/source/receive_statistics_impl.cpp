#include "modules/rtp_rtcp/source/receive_statistics_impl.h"

#include <cmath>
#include <cstdlib>

#include "system_wrappers/interface/checks.h"
#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/critical_section_wrapper.h"

namespace TavroRTC {

namespace {
constexpr int64_t kStatisticsTimeoutMs = 8000;
constexpr int64_t kStatisticsProcessIntervalMs = 1000;

uint32_t NtpToRtp(uint32_t secs, uint32_t frac, uint32_t frequency) {
  const float f = static_cast<float>(frac) / 4294967296.0f * static_cast<float>(frequency);
  return secs * frequency + static_cast<uint32_t>(f);
}
}  // namespace

StreamStatisticianImpl::StreamStatisticianImpl(Clock* clock)
    : clock_(clock),
      lock_(CriticalSectionWrapper::CreateCriticalSection()),
      incoming_bitrate_(1000, 8000.0f) {}

StreamStatisticianImpl::~StreamStatisticianImpl() = default;

void StreamStatisticianImpl::ResetStatistics() {
  CriticalSectionScoped cs(lock_.get());
  ResetStatisticsInternal();
}

void StreamStatisticianImpl::ResetStatisticsInternal() {
  last_reported_statistics_ = RtcpStatistics();
  reported_ = false;
  last_report_inorder_packets_ = 0;
  last_report_old_packets_ = 0;
  last_report_seq_max_ = 0;
  jitter_q4_ = 0;
  jitter_max_q4_ = 0;
  cumulative_loss_ = 0;
  received_seq_wraps_ = 0;
  received_seq_max_ = 0;
  received_seq_first_ = 0;
  received_byte_count_ = 0;
  received_retransmitted_packets_ = 0;
  received_inorder_packet_count_ = 0;
  first_packet_ = true;
}

void StreamStatisticianImpl::IncomingPacket(const RTPHeader& header, size_t bytes,
                                            bool retransmitted) {
  CriticalSectionScoped cs(lock_.get());
  const bool in_order = first_packet_ || InOrderPacketInternal(header.sequenceNumber);
  const int64_t now_ms = clock_->TimeInMilliseconds();
  incoming_bitrate_.Update(bytes, now_ms);
  received_byte_count_ += static_cast<uint32_t>(bytes);

  if (first_packet_) {
    first_packet_ = false;
    received_inorder_packet_count_ = 1;
    received_seq_first_ = header.sequenceNumber;
    received_seq_max_ = header.sequenceNumber;
    clock_->NtpNow(&last_receive_time_secs_, &last_receive_time_frac_);
    last_receive_time_ms_ = now_ms;
    return;
  }
  if (in_order) {
    uint32_t secs = 0;
    uint32_t frac = 0;
    clock_->NtpNow(&secs, &frac);
    ++received_inorder_packet_count_;
    if (header.sequenceNumber < received_seq_max_) ++received_seq_wraps_;
    received_seq_max_ = header.sequenceNumber;
    if (header.timestamp != last_received_timestamp_ && received_inorder_packet_count_ > 1) {
      const uint32_t rate = static_cast<uint32_t>(header.payload_type_frequency);
      const uint32_t arrival = NtpToRtp(secs, frac, rate);
      const uint32_t last_arrival =
          NtpToRtp(last_receive_time_secs_, last_receive_time_frac_, rate);
      const int32_t d = static_cast<int32_t>((arrival - last_arrival) -
                                             (header.timestamp - last_received_timestamp_));
      const uint32_t abs_d = static_cast<uint32_t>(std::abs(static_cast<int64_t>(d)));
      if (abs_d <= 449999) {
        const int32_t diff = static_cast<int32_t>(16 * abs_d) - static_cast<int32_t>(jitter_q4_);
        jitter_q4_ = static_cast<uint32_t>(static_cast<int32_t>(jitter_q4_) + ((diff + 8) >> 4));
      }
    }
    last_received_timestamp_ = header.timestamp;
    last_receive_time_secs_ = secs;
    last_receive_time_frac_ = frac;
    last_receive_time_ms_ = now_ms;
  } else if (retransmitted) {
    ++received_retransmitted_packets_;
  } else {
    ++received_inorder_packet_count_;
  }
}

void StreamStatisticianImpl::SetMaxReorderingThreshold(int max_reordering_threshold) {
  CriticalSectionScoped cs(lock_.get());
  max_reordering_threshold_ = max_reordering_threshold;
}

bool StreamStatisticianImpl::GetStatistics(RtcpStatistics* statistics, bool reset) {
  CriticalSectionScoped cs(lock_.get());
  if (received_seq_first_ == 0 && received_byte_count_ == 0) return false;
  if (!reset) {
    if (!reported_) return false;
    *statistics = last_reported_statistics_;
    return true;
  }
  if (!reported_) last_report_seq_max_ = static_cast<uint16_t>(received_seq_first_ - 1);
  reported_ = true;
  uint16_t expected = 0;
  if (received_seq_max_ >= last_report_seq_max_) {
    expected = static_cast<uint16_t>(received_seq_max_ - last_report_seq_max_);
  }
  const uint32_t received_since = received_retransmitted_packets_ + received_inorder_packet_count_ -
                                  last_report_inorder_packets_ - last_report_old_packets_;
  const int32_t missing_signed = static_cast<int32_t>(expected) - static_cast<int32_t>(received_since);
  const uint32_t missing = missing_signed > 0 ? static_cast<uint32_t>(missing_signed) : 0;
  uint8_t fraction = 0;
  if (expected > 0) fraction = static_cast<uint8_t>(255 * missing / expected);
  cumulative_loss_ += missing;
  if (jitter_q4_ > jitter_max_q4_) jitter_max_q4_ = jitter_q4_;

  RtcpStatistics s;
  s.fraction_lost = fraction;
  s.cumulative_lost = cumulative_loss_;
  s.extended_max_sequence_number = (static_cast<uint32_t>(received_seq_wraps_) << 16) + received_seq_max_;
  s.jitter = jitter_q4_ >> 4;
  s.max_jitter = jitter_max_q4_ >> 4;
  last_reported_statistics_ = s;
  last_report_inorder_packets_ = received_inorder_packet_count_;
  last_report_old_packets_ = received_retransmitted_packets_;
  last_report_seq_max_ = received_seq_max_;
  *statistics = s;
  return true;
}

void StreamStatisticianImpl::GetDataCounters(uint32_t* bytes_received,
                                             uint32_t* packets_received) const {
  CriticalSectionScoped cs(lock_.get());
  if (bytes_received) *bytes_received = received_byte_count_;
  if (packets_received) *packets_received = received_retransmitted_packets_ + received_inorder_packet_count_;
}

uint32_t StreamStatisticianImpl::BitrateReceived() const {
  CriticalSectionScoped cs(lock_.get());
  return incoming_bitrate_.Rate(clock_->TimeInMilliseconds());
}

void StreamStatisticianImpl::LastReceiveTimeNtp(uint32_t* secs, uint32_t* frac) const {
  CriticalSectionScoped cs(lock_.get());
  *secs = last_receive_time_secs_;
  *frac = last_receive_time_frac_;
}

bool StreamStatisticianImpl::IsRetransmitOfOldPacket(const RTPHeader& header, int min_rtt) const {
  CriticalSectionScoped cs(lock_.get());
  if (first_packet_ || InOrderPacketInternal(header.sequenceNumber)) return false;
  const uint32_t frequency_khz = static_cast<uint32_t>(header.payload_type_frequency) / 1000;
  TAVRO_CHECK_GT(frequency_khz, 0u);
  const int64_t time_diff_ms = clock_->TimeInMilliseconds() - last_receive_time_ms_;
  const int32_t rtp_time_diff_ms =
      static_cast<int32_t>(header.timestamp - last_received_timestamp_) /
      static_cast<int32_t>(frequency_khz);
  int32_t max_delay_ms = 0;
  if (min_rtt == 0) {
    const float jitter_std = std::sqrt(static_cast<float>(jitter_q4_ >> 4));
    max_delay_ms = static_cast<int32_t>((2 * jitter_std) / static_cast<float>(frequency_khz));
    if (max_delay_ms == 0) max_delay_ms = 1;
  } else {
    max_delay_ms = (min_rtt / 3) + 1;
  }
  return time_diff_ms > rtp_time_diff_ms + max_delay_ms;
}

bool StreamStatisticianImpl::IsPacketInOrder(uint16_t sequence_number) const {
  CriticalSectionScoped cs(lock_.get());
  if (first_packet_) return true;
  return InOrderPacketInternal(sequence_number);
}

bool StreamStatisticianImpl::InOrderPacketInternal(uint16_t sequence_number) const {
  const int16_t ahead = static_cast<int16_t>(sequence_number - received_seq_max_);
  if (ahead > 0) return true;
  // A jump back further than the threshold is a restart of the sequence.
  const uint16_t limit = static_cast<uint16_t>(received_seq_max_ - max_reordering_threshold_);
  const uint16_t from_limit = static_cast<uint16_t>(sequence_number - limit);
  return (from_limit & 0x8000) != 0 || sequence_number == limit;
}

ReceiveStatistics* ReceiveStatistics::Create(Clock* clock) { return new ReceiveStatisticsImpl(clock); }

ReceiveStatisticsImpl::ReceiveStatisticsImpl(Clock* clock)
    : clock_(clock), lock_(CriticalSectionWrapper::CreateCriticalSection()) {}

ReceiveStatisticsImpl::~ReceiveStatisticsImpl() = default;

void ReceiveStatisticsImpl::IncomingPacket(const RTPHeader& header, size_t bytes,
                                           bool retransmitted) {
  CriticalSectionScoped cs(lock_.get());
  std::unique_ptr<StreamStatisticianImpl>& s = statisticians_[header.ssrc];
  if (!s) s.reset(new StreamStatisticianImpl(clock_));
  s->IncomingPacket(header, bytes, retransmitted);
}

StatisticianMap ReceiveStatisticsImpl::GetActiveStatisticians() const {
  CriticalSectionScoped cs(lock_.get());
  StatisticianMap active;
  const int64_t now_ntp_ms = clock_->NtpNowMs();
  for (const auto& entry : statisticians_) {
    uint32_t secs = 0;
    uint32_t frac = 0;
    entry.second->LastReceiveTimeNtp(&secs, &frac);
    if (now_ntp_ms - Clock::NtpPairToMs(secs, frac) >= kStatisticsTimeoutMs) continue;
    active[entry.first] = entry.second.get();
  }
  return active;
}

StreamStatistician* ReceiveStatisticsImpl::GetStatistician(uint32_t ssrc) const {
  CriticalSectionScoped cs(lock_.get());
  auto it = statisticians_.find(ssrc);
  return it == statisticians_.end() ? nullptr : it->second.get();
}

void ReceiveStatisticsImpl::SetMaxReorderingThreshold(int max_reordering_threshold) {
  CriticalSectionScoped cs(lock_.get());
  for (auto& entry : statisticians_) entry.second->SetMaxReorderingThreshold(max_reordering_threshold);
}

int32_t ReceiveStatisticsImpl::TimeUntilNextProcess() {
  CriticalSectionScoped cs(lock_.get());
  const int64_t left = kStatisticsProcessIntervalMs - (clock_->TimeInMilliseconds() - last_rate_update_ms_);
  return static_cast<int32_t>(left > 0 ? left : 0);
}

int32_t ReceiveStatisticsImpl::Process() {
  CriticalSectionScoped cs(lock_.get());
  last_rate_update_ms_ = clock_->TimeInMilliseconds();
  return 0;
}

}  // namespace TavroRTC
