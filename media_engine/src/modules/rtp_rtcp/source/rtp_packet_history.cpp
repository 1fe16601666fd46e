#include "modules/rtp_rtcp/source/rtp_packet_history.h"

#include <cstring>

#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {

RTPPacketHistory::RTPPacketHistory(Clock* clock)
    : clock_(clock), lock_(CriticalSectionWrapper::CreateCriticalSection()) {}

RTPPacketHistory::~RTPPacketHistory() = default;

void RTPPacketHistory::SetStorePacketsStatus(bool enable, uint16_t count) {
  CriticalSectionScoped cs(lock_.get());
  if (enable) {
    capacity_ = count;
    store_ = true;
  } else if (store_) {
    list_.clear();
    store_ = false;
    capacity_ = 0;
  }
}

bool RTPPacketHistory::StorePackets() const {
  CriticalSectionScoped cs(lock_.get());
  return store_;
}

void RTPPacketHistory::Free() {
  CriticalSectionScoped cs(lock_.get());
  if (!store_) return;
  list_.clear();
  store_ = false;
  capacity_ = 0;
}

size_t RTPPacketHistory::Size() const {
  CriticalSectionScoped cs(lock_.get());
  return list_.size();
}

std::list<RTPPacketHistory::StoredPacket>::iterator RTPPacketHistory::Find(uint16_t sequence_number) {
  for (auto it = list_.begin(); it != list_.end(); ++it) {
    if (it->sequence_number == sequence_number) return it;
  }
  return list_.end();
}

std::list<RTPPacketHistory::StoredPacket>::const_iterator RTPPacketHistory::Find(
    uint16_t sequence_number) const {
  for (auto it = list_.begin(); it != list_.end(); ++it) {
    if (it->sequence_number == sequence_number) return it;
  }
  return list_.end();
}

int32_t RTPPacketHistory::PutRTPPacket(const uint8_t* packet, uint16_t length, uint16_t max_length,
                                       int64_t capture_time_ms, StorageType storage,
                                       const PacketInformation& info) {
  (void)max_length;
  if (storage == kDontStore) return 0;
  CriticalSectionScoped cs(lock_.get());
  if (!store_ || capacity_ <= 0) return 0;
  if (!packet || length < 4) return -1;
  if (length > kMaxPacketLength) {
    Trace::Add(kTraceError, kTraceRtpRtcp, -1, "Failed to store RTP packet, length: %d", length);
    return -1;
  }
  if (static_cast<int32_t>(list_.size()) >= capacity_) {
    Trace::Add(kTraceWarning, kTraceRtpRtcp, -1, "RTP history packet list size(%d) >= %d",
               static_cast<int>(list_.size()), capacity_);
    while (static_cast<int32_t>(list_.size()) >= capacity_) list_.pop_front();
  }
  StoredPacket entry;
  entry.data.assign(packet, packet + length);
  entry.sequence_number = static_cast<uint16_t>((packet[2] << 8) | packet[3]);
  entry.stored_time_ms = capture_time_ms > 0 ? capture_time_ms : clock_->TimeInMilliseconds();
  entry.storage = storage;
  entry.info = info;
  list_.push_back(std::move(entry));
  return 0;
}

bool RTPPacketHistory::GetRTPPacket(uint16_t sequence_number, uint32_t min_elapsed_ms,
                                    uint8_t* packet, uint16_t* length, int64_t* stored_time_ms,
                                    StorageType* storage, PacketInformation* info) {
  CriticalSectionScoped cs(lock_.get());
  if (!store_) return false;
  auto it = Find(sequence_number);
  if (it == list_.end() || it->data.empty()) return false;
  if (it->data.size() > *length) {
    Trace::Add(kTraceWarning, kTraceRtpRtcp, -1, "Input buffer too short for packet %u",
               sequence_number);
    return false;
  }
  const int64_t now = clock_->TimeInMilliseconds();
  if (min_elapsed_ms != 0 && now - it->resend_time_ms < static_cast<int64_t>(min_elapsed_ms)) {
    *length = 0;
    return true;
  }
  std::memcpy(packet, it->data.data(), it->data.size());
  *length = static_cast<uint16_t>(it->data.size());
  if (stored_time_ms) *stored_time_ms = it->stored_time_ms;
  if (storage) *storage = it->storage;
  if (info) *info = it->info;
  it->resend_time_ms = now;
  return true;
}

void RTPPacketHistory::UpdateResendTime(uint16_t sequence_number) {
  CriticalSectionScoped cs(lock_.get());
  auto it = Find(sequence_number);
  if (it == list_.end()) {
    Trace::Add(kTraceWarning, kTraceRtpRtcp, -1, "Failed to update resend time, seq num: %u.",
               sequence_number);
    return;
  }
  it->resend_time_ms = clock_->TimeInMilliseconds();
}

bool RTPPacketHistory::HasRTPPacket(uint16_t sequence_number) const {
  CriticalSectionScoped cs(lock_.get());
  if (!store_) return false;
  auto it = Find(sequence_number);
  return it != list_.end() && !it->data.empty();
}

}  // namespace TavroRTC
