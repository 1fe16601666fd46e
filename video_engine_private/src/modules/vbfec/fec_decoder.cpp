#include "modules/vbfec/fec_decoder.h"

#include <algorithm>
#include <cstring>

#include "modules/vbfec/bc_manager.h"
#include "modules/vbfec/fec_rtp.h"
#include "modules/vbfec/rs_coder.h"
#include "modules/rtp_rtcp/interface/rtp_header.h"
#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/event_wrapper.h"
#include "system_wrappers/interface/thread_wrapper.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {

FecDecoder::FecDecoder(uint32_t uid, int engine_mode, Clock* clock)
    : uid_(uid),
      engine_mode_(engine_mode),
      clock_(clock ? clock : Clock::SystemClockInstance()),
      event_(EventWrapper::Create()) {
  FEC_RTP_init();
  Reset();
  if (engine_mode_ == 1) return;
  slots_.reset(new uint8_t[kFecMaxPackets * kSlotBytes]);
  output_.reset(new uint8_t[kOutputBytes]);
  thread_.reset(ThreadWrapper::CreateThread([this] { return DecodeThreadProcess(); },
                                            kHighestPriority, "videoDecodeThread"));
  if (!thread_) {
    Trace::Add(kTraceError, kTraceVideo, -1, "Could not create video decode thread");
    return;
  }
  unsigned int id = 0;
  if (!thread_->Start(id)) {
    Trace::Add(kTraceError, kTraceVideo, -1, "Could not START video decode thread");
    thread_.reset();
  }
}

FecDecoder::~FecDecoder() { StopDecodeThread(); }

int FecDecoder::StopDecodeThread() {
  if (!thread_) return 1;
  thread_->ClearAlive();
  if (event_) event_->Set();
  if (!thread_->Stop()) {
    Trace::Add(kTraceError, kTraceVideo, -1, "Could not STOP video decode thread");
    return 0;
  }
  thread_.reset();
  return 1;
}

void FecDecoder::SetUnpacker(FecFrameSink* sink) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  sink_ = sink;
}

void FecDecoder::SetBcManager(BcManager* manager) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  bc_manager_ = manager;
}

void FecDecoder::RequestRemoteKeyFrame() {
  BcManager* manager = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    manager = bc_manager_;
  }
  if (manager) manager->RequestIntraFrame(uid_, false);
}

void FecDecoder::SetStreamMode(int mode) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  stream_mode_ = mode;
  ResetLocked();
  stream_mode_flag_ = mode != 1 ? 1 : 0;
}

int FecDecoder::stream_mode() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return stream_mode_;
}

double FecDecoder::FecRatio() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return delivered_frames_ ? static_cast<double>(restored_frames_) / delivered_frames_ : 0.0;
}

int FecDecoder::SetMinimumDelayMs(int ms) {
  if (ms < 0) return -1;
  std::lock_guard<std::recursive_mutex> lock(lock_);
  minimum_delay_ticks_ = static_cast<uint32_t>(ms) * 90;
  return 0;
}

int FecDecoder::MinimumDelayMs() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return static_cast<int>(minimum_delay_ticks_ / 90);
}

bool FecDecoder::DecodeThreadProcess() {
  if (thread_ && event_ && event_->Wait(10) == kEventError) return false;
  Frame frame;
  FecFrameSink* sink = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (!sink_ || !output_) return true;
    sink = sink_;
    if (GetNextFrame() == 1) last_output_ms_ = clock_->TimeInMilliseconds();
    if (ready_.empty()) return true;
    const uint32_t span = ready_.back().timestamp - last_delivered_timestamp_;
    if (span < minimum_delay_ticks_) {
      const int64_t now = clock_->TimeInMilliseconds();
      if (hold_start_ms_ < 0) hold_start_ms_ = now;
      if (static_cast<int>(ready_.size()) <= kMaxHeldFrames && now - hold_start_ms_ <= kMaxHoldMs) {
        return true;
      }
    }
    frame = std::move(ready_.front());
    ready_.pop_front();
    hold_start_ms_ = -1;
    last_delivered_timestamp_ = frame.timestamp;
  }
  // Restoration and delivery run outside the lock; only this thread uses the
  // slot and output buffers.
  const int length = RestoreFrame(frame, output_.get(), slots_.get());
  if (length <= 0) return true;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    ++delivered_frames_;
    if (!frame.source_only) ++restored_frames_;
  }
  TavroRtcRTPHeader header;
  header.header.markerBit = true;
  header.header.payloadType = payload_kind();
  header.header.timestamp = frame.timestamp;
  header.type.Video.codec = payload_kind() == 100 ? kRtpVideoVp8 : kRtpVideoH264;
  if (header.type.Video.codec == kRtpVideoH264) {
    header.type.Video.codecHeader.H26x.frame_number = static_cast<uint32_t>(frame.frame_number);
  }
  header.frameNumber = static_cast<uint32_t>(frame.frame_number);
  header.completeTimeMs = frame.complete_ms;
  sink->HandleFecFrame(uid_, output_.get(), length, header, frame.stream_mode);
  return true;
}

void FecDecoder::Reset() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  ResetLocked();
}

void FecDecoder::ResetLocked() {
  last_output_frame_ = -1;
  last_output_ms_ = -1;
  gap_wait_ = false;
  gap_wait_start_ms_ = 0;
  last_delivered_timestamp_ = 0;
  hold_start_ms_ = -1;
  assembly_.clear();
  ready_.clear();
}

int FecDecoder::IncomingPacket(const FecPacketRecord& record) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  fec_present_ = false;
  const int result = InsertPacket(record);
  if (result == 1) {
    last_output_ms_ = clock_->TimeInMilliseconds();
    if (event_) event_->Set();
  }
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
    frame.stream_mode = stream_mode_flag_;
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
  std::vector<uint8_t> restored(kOutputBytes);
  std::vector<uint8_t> slots(static_cast<size_t>(kFecMaxPackets) * kSlotBytes);
  const int length = RestoreFrame(frame, restored.data(), slots.data());
  if (length <= 0) return -1;
  out->assign(restored.begin(), restored.begin() + length);
  if (frame_number) *frame_number = static_cast<uint32_t>(frame.frame_number);
  if (timestamp) *timestamp = frame.timestamp;
  return length;
}

int FecDecoder::RestoreFrame(const Frame& frame, uint8_t* output, uint8_t* slots) {
  if (frame.packets.empty() || !output || !slots) return -1;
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
  std::memset(slots, 0, static_cast<size_t>(kFecMaxPackets) * kSlotBytes);
  std::vector<bool> present(n, false);
  for (const ReceivedPacket& p : frame.packets) {
    std::memcpy(slots + p.index * kSlotBytes, p.bytes.data() + kFecHeaderLength, chunk);
    present[p.index] = true;
  }
  std::vector<int> erasures;
  for (int i = 0; i < n; ++i) {
    if (!present[i]) erasures.push_back(i);
  }
  if (static_cast<int>(erasures.size()) > frame.m) return -1;
  std::vector<uint8_t> word(n);
  for (int column = 0; column < chunk; ++column) {
    for (int i = 0; i < n; ++i) word[i] = slots[i * kSlotBytes + column];
    if (rs_decode_with_erasures(word.data(), erasures.data(), static_cast<int>(erasures.size()),
                                frame.k, frame.m) < 0) {
      return -1;
    }
    for (int i = 0; i < frame.k; ++i) slots[i * kSlotBytes + column] = word[i];
  }
  for (int i = 0; i < frame.k; ++i) {
    std::memcpy(output + i * chunk, slots + i * kSlotBytes, chunk);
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
