#include "dtmf_buffer.h"

#include <algorithm>

namespace TavroRTC {

DtmfBuffer::DtmfBuffer(int fs_hz) { SetSampleRate(fs_hz); }

void DtmfBuffer::Flush() { buffer_.clear(); }

int DtmfBuffer::ParseEvent(uint32_t rtp_timestamp, const uint8_t* payload, int payload_length,
                           DtmfEvent* event) {
  if (!payload || !event) return kInvalidPointer;
  if (payload_length < 4) return kPayloadTooShort;
  event->event_no = payload[0];
  event->end_bit = (payload[1] & 0x80) != 0;
  event->volume = payload[1] & 0x3F;
  event->duration = payload[2] << 8 | payload[3];
  event->timestamp = rtp_timestamp;
  return kOK;
}

int DtmfBuffer::InsertEvent(const DtmfEvent& event) {
  if (static_cast<unsigned>(event.event_no) > 15 || static_cast<unsigned>(event.volume) > 36 ||
      static_cast<unsigned>(event.duration) - 1u > 65534u) {
    return kInvalidEventParameters;
  }
  for (auto it = buffer_.begin(); it != buffer_.end(); ++it) {
    if (MergeEvents(it, event)) return kOK;
  }
  buffer_.push_back(event);
  buffer_.sort(CompareEvents);
  return kOK;
}

bool DtmfBuffer::GetEvent(uint32_t current_timestamp, DtmfEvent* event) {
  auto it = buffer_.begin();
  while (it != buffer_.end()) {
    uint32_t event_end = it->timestamp + static_cast<uint32_t>(it->duration);
    bool next_available = false;
    if (!it->end_bit) {
      event_end += static_cast<uint32_t>(max_extrapolation_samples_);
      auto next = std::next(it);
      if (next != buffer_.end()) {
        event_end = std::min(event_end, next->timestamp);
        next_available = true;
      }
    }
    if (current_timestamp >= it->timestamp && current_timestamp <= event_end) {
      if (event) *event = *it;
      if (it->end_bit &&
          current_timestamp + static_cast<uint32_t>(frame_len_samples_) >= event_end) {
        buffer_.erase(it);
      }
      return true;
    } else if (current_timestamp > event_end) {
      if (!next_available) {
        if (event) *event = *it;
        buffer_.erase(it);
        return true;
      }
      it = buffer_.erase(it);
    } else {
      ++it;
    }
  }
  return false;
}

size_t DtmfBuffer::Length() const { return buffer_.size(); }

bool DtmfBuffer::Empty() const { return buffer_.empty(); }

int DtmfBuffer::SetSampleRate(int fs_hz) {
  if (fs_hz != 8000 && fs_hz != 16000 && fs_hz != 32000 && fs_hz != 48000) {
    return kInvalidSampleRate;
  }
  max_extrapolation_samples_ = 7 * fs_hz / 100;
  frame_len_samples_ = fs_hz / 100;
  return kOK;
}

bool DtmfBuffer::CompareEvents(const DtmfEvent& a, const DtmfEvent& b) {
  if (a.timestamp == b.timestamp) return a.event_no < b.event_no;
  return static_cast<uint32_t>(b.timestamp - a.timestamp) <= 0x7FFFFFFEu;
}

bool DtmfBuffer::MergeEvents(DtmfList::iterator it, const DtmfEvent& event) {
  if (!SameEvent(*it, event)) return false;
  if (!it->end_bit) it->duration = std::max(it->duration, event.duration);
  if (event.end_bit) it->end_bit = true;
  return true;
}

bool DtmfBuffer::SameEvent(const DtmfEvent& a, const DtmfEvent& b) {
  return a.event_no == b.event_no && a.timestamp == b.timestamp;
}

}  // namespace TavroRTC
