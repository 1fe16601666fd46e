#include "modules/vbfec/fec_decoder.h"

#include <algorithm>
#include <cstring>

#include "modules/vbfec/fec_rtp.h"
#include "modules/vbfec/rs_coder.h"
#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {

FecDecoder::FecDecoder(uint32_t uid, Clock* clock)
    : uid_(uid),
      clock_(clock ? clock : Clock::SystemClockInstance()),
      slots_(new uint8_t[kFecMaxPackets * kSlotBytes]),
      output_(new uint8_t[kOutputBytes]) {
  FEC_RTP_init();
  Reset();
}

FecDecoder::~FecDecoder() = default;

void FecDecoder::Reset() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  ResetLocked();
}

void FecDecoder::ResetLocked() {
  last_output_frame_ = -1;
  last_output_ms_ = -1;
  gap_wait_ = false;
  gap_wait_start_ms_ = 0;
  assembly_.clear();
  ready_.clear();
}

int FecDecoder::IncomingPacket(const FecPacketRecord& record) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  fec_present_ = false;
  const int result = InsertPacket(record);
  if (result == 1) last_output_ms_ = clock_->TimeInMilliseconds();
  return result;
}

int FecDecoder::InsertPacket(const FecPacketRecord& record) {
  // The slots hold 1500 bytes: a longer packet could not be restored.
  if (!record.data || record.length < kFecHeaderLength || record.length > kSlotBytes) {
    Trace::Add(kTraceError, kTraceVideo, -1, "%s: invalid evp packet", "GetPacketInfo");
    return -1;
  }
  uint32_t frame_number = 0, timestamp = 0, ssrc = 0;
  int k = 0, m = 0, index = 0;
  uint16_t sequence_number = 0;
  bool marker = false;
  uint8_t payload_type = 0;
  FEC_RTP_get_info(record.data, &frame_number, &k, &m, &index, &timestamp, &sequence_number,
                   &ssrc, &marker, &payload_type);
  if (k < m || k < 1 || index >= k + m || k + m >= 256) {
    Trace::Add(kTraceError, kTraceVideo, -1, "%s: invalid evp packet", "GetPacketInfo");
    return -1;
  }
  if (m >= 1) fec_present_ = true;
  const uint8_t bits = payload_type & 0x3C;
  payload_kind_ = bits == 0x28 ? 107 : bits == 0x24 ? 100 : payload_type;

  const int32_t number = static_cast<int32_t>(frame_number);
  if (number <= last_output_frame_) {
    if (last_output_frame_ - number > 60 && number < 100) {
      Trace::Add(kTraceWarning, kTraceVideo, -1, "Fec decoder reset, last output frn %u curr %u",
                 static_cast<unsigned>(last_output_frame_), static_cast<unsigned>(number));
      ResetLocked();
      return -4;
    }
    return 0;
  }

  auto it = assembly_.begin();
  while (it != assembly_.end() && it->frame_number < number) ++it;
  if (it == assembly_.end() || it->frame_number != number) {
    while (it != assembly_.end() && it->frame_number <= number) ++it;
    Frame frame;
    frame.frame_number = number;
    frame.timestamp = timestamp;
    frame.k = k;
    frame.m = m;
    frame.key_frame = record.frame_type == 0;
    frame.tag = payload_type & 0x03;
    it = assembly_.insert(it, std::move(frame));
  } else {
    for (const ReceivedPacket& p : it->packets) {
      if (p.index == index) return 0;
    }
  }
  Frame& frame = *it;
  ReceivedPacket packet;
  packet.bytes.assign(record.data, record.data + record.length);
  packet.index = index;
  packet.sequence_number = sequence_number;
  frame.packets.push_back(std::move(packet));
  if (index >= frame.k) frame.source_only = false;
  if (static_cast<int>(frame.packets.size()) >= frame.k) {
    frame.complete = true;
    const int64_t now = clock_->TimeInMilliseconds();
    if (frame.complete_ms < 0) frame.complete_ms = now;
    if (frame.frame_number != last_output_frame_ + 1 && !gap_wait_) {
      gap_wait_ = true;
      gap_wait_start_ms_ = now;
    }
  }
  if (static_cast<int>(assembly_.size()) > kMaxAssemblyFrames) assembly_.pop_front();
  return GetNextFrame();
}

int FecDecoder::TakeNextFrame() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  const int result = GetNextFrame();
  if (result == 1) last_output_ms_ = clock_->TimeInMilliseconds();
  return result;
}

int FecDecoder::GetNextFrame() {
  const int64_t now = clock_->TimeInMilliseconds();
  for (auto it = assembly_.begin(); it != assembly_.end();) {
    if (it->frame_number <= last_output_frame_) {
      it = assembly_.erase(it);
      continue;
    }
    if (it->complete) {
      const bool in_order = it->frame_number == last_output_frame_ + 1;
      if (in_order || (gap_wait_ && now - gap_wait_start_ms_ > kGapWaitMs)) {
        last_output_frame_ = it->frame_number;
        // After a gap the wait stays set: later gaps are not waited for
        // until a frame comes in order.
        if (in_order) gap_wait_ = false;
        ready_.splice(ready_.end(), assembly_, it);
        return 1;
      }
      if (!gap_wait_) {
        gap_wait_ = true;
        gap_wait_start_ms_ = now;
      }
    }
    ++it;
  }
  return 0;
}

int FecDecoder::RestoreReadyFrame(std::vector<uint8_t>* out, uint32_t* frame_number,
                                  uint32_t* timestamp) {
  Frame frame;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (ready_.empty()) return 0;
    frame = std::move(ready_.front());
    ready_.pop_front();
  }
  // The slot and output buffers serve only this call's thread.
  const int length = RestoreFrame(frame, output_.get());
  if (length <= 0) return -1;
  out->assign(output_.get(), output_.get() + length);
  if (frame_number) *frame_number = static_cast<uint32_t>(frame.frame_number);
  if (timestamp) *timestamp = frame.timestamp;
  return length;
}

int FecDecoder::RestoreFrame(const Frame& frame, uint8_t* output) {
  if (frame.packets.empty()) return -1;
  const int length = static_cast<int>(frame.packets.front().bytes.size());
  if (length <= kFecHeaderLength) return -1;
  for (const ReceivedPacket& p : frame.packets) {
    if (static_cast<int>(p.bytes.size()) != length) return -1;
  }
  const int chunk = length - kFecHeaderLength;
  if (static_cast<int64_t>(frame.k) * chunk > kOutputBytes) return -1;
  if (frame.source_only) {
    int total = 0;
    for (const ReceivedPacket& p : frame.packets) {
      std::memcpy(output + p.index * chunk, p.bytes.data() + kFecHeaderLength, chunk);
      total += chunk;
    }
    return total;
  }
  // Compact positions: sources 0..k-1, parity k..k+m-1.
  const int n = frame.k + frame.m;
  std::memset(slots_.get(), 0, static_cast<size_t>(kFecMaxPackets) * kSlotBytes);
  std::vector<bool> present(n, false);
  for (const ReceivedPacket& p : frame.packets) {
    std::memcpy(slots_.get() + p.index * kSlotBytes, p.bytes.data() + kFecHeaderLength, chunk);
    present[p.index] = true;
  }
  std::vector<int> erasures;
  for (int i = 0; i < n; ++i) {
    if (!present[i]) erasures.push_back(i);
  }
  if (static_cast<int>(erasures.size()) > frame.m) return -1;
  std::vector<uint8_t> word(n);
  for (int column = 0; column < chunk; ++column) {
    for (int i = 0; i < n; ++i) word[i] = slots_[i * kSlotBytes + column];
    if (rs_decode_with_erasures(word.data(), erasures.data(), static_cast<int>(erasures.size()),
                                frame.k, frame.m) < 0) {
      return -1;
    }
    for (int i = 0; i < frame.k; ++i) slots_[i * kSlotBytes + column] = word[i];
  }
  for (int i = 0; i < frame.k; ++i) {
    std::memcpy(output + i * chunk, slots_.get() + i * kSlotBytes, chunk);
  }
  return frame.k * chunk;
}

int FecDecoder::last_output_frame() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return last_output_frame_;
}

size_t FecDecoder::ready_frames() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return ready_.size();
}

uint8_t FecDecoder::payload_kind() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return payload_kind_;
}

}  // namespace TavroRTC
