#include "modules/vbfec/fec_decoder.h"

#include <algorithm>
#include <cstdio>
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

namespace {
constexpr int kMaxBursts = 1024;
constexpr int kMaxBurstLength = 1023;
constexpr int64_t kLiveSkipSequences = 5;
constexpr int64_t kLiveSkipMs = 10;

void Put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(static_cast<uint8_t>(x >> 8));
  v.push_back(static_cast<uint8_t>(x));
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<uint8_t>(x >> s));
}
uint16_t LossWord(double fraction) {
  return static_cast<uint16_t>(std::min(65535.0, std::max(0.0, fraction * 32768.0)));
}
}  // namespace

FecDecoder::FecDecoder(uint32_t uid, int engine_mode, Clock* clock)
    : uid_(uid),
      engine_mode_(engine_mode),
      clock_(clock ? clock : Clock::SystemClockInstance()),
      event_(EventWrapper::Create()),
      window_(kPacketWindow, 0),
      gb_results_(kGoodBadWindow, 0) {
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
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    sink_ = sink;
  }
  if (event_) event_->Set();
}

int FecDecoder::SetMinimumDelayMs(int ms) {
  if (ms < 0) return -1;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    minimum_delay_ticks_ = static_cast<uint32_t>(ms) * 90;
  }
  if (event_) event_->Set();
  return 0;
}

int FecDecoder::MinimumDelayMs() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return static_cast<int>(minimum_delay_ticks_ / 90);
}

unsigned long FecDecoder::NextWaitMs() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (!sink_ || !output_) return kEventInfinite;
  int64_t due = -1;
  if (!ready_.empty()) {
    // A ready frame not yet looked at goes out (or starts its hold) at once.
    if (hold_start_ms_ < 0) return 0;
    due = hold_start_ms_ + kMaxHoldMs + 1;
  }
  for (const Frame& frame : assembly_) {
    if (!frame.complete || frame.frame_number <= last_output_frame_) continue;
    // The next in order goes now; the first behind a gap starts (or waits
    // out) the gap wait.
    if (frame.frame_number == last_output_frame_ + 1 || !gap_wait_) return 0;
    const int64_t gap_due = gap_wait_start_ms_ + kGapWaitMs + 1;
    if (due < 0 || gap_due < due) due = gap_due;
    break;
  }
  if (due < 0) return kEventInfinite;
  const int64_t left = due - clock_->TimeInMilliseconds();
  return left > 0 ? static_cast<unsigned long>(left) : 0;
}

bool FecDecoder::DecodeThreadProcess() {
  // Sleeps until a packet completes a frame or a held frame falls due.
  if (thread_ && event_ && event_->Wait(NextWaitMs()) == kEventError) return false;
  ++passes_;
  Frame frame;
  FecFrameSink* sink = nullptr;
  std::vector<BcMessage> out;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (!sink_ || !output_) return true;
    sink = sink_;
    if (GetNextFrame() == 1) OnFrameReady(ready_.back(), &out);
  }
  Send(out);
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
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
    const uint32_t number = static_cast<uint32_t>(frame.frame_number);
    gb_end_ = number;
    if (gb_start_ == 0 || number - gb_start_ > kGoodBadWindow - 1) gb_start_ = number;
    hold_start_ms_ = -1;
    last_delivered_timestamp_ = frame.timestamp;
  }
  // Restoration and delivery run outside the lock; only this thread uses the
  // slot and output buffers.
  const int length = RestoreFrame(frame, output_.get(), slots_.get());
  if (length <= 0) return true;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    last_delivered_frame_ = frame.frame_number;
    ++delivered_frames_;
    if (!frame.source_only) ++restored_frames_;
  }
  TavroRtcRTPHeader header;
  header.header.markerBit = true;
  header.header.payloadType = payload_kind();
  header.header.timestamp = frame.timestamp;
  header.fecTag = frame.tag;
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
  last_delivered_frame_ = -1;
  std::fill(gb_results_.begin(), gb_results_.end(), 0);
  gb_start_ = gb_end_ = 0;
  std::fill(std::begin(history_), std::end(history_), 0);
  last_reported_end_ = 0;
  window_reset_ = true;
  window_end_ = 0;
  newest_sequence_ = 0;
  newest_arrival_ms_ = -1;
}

void FecDecoder::SetBcManager(BcManager* manager) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  bc_ = manager;
}

void FecDecoder::Send(const std::vector<BcMessage>& messages) {
  BcManager* bc = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    bc = bc_;
  }
  if (bc == nullptr) return;
  for (const BcMessage& message : messages) bc->SendMessage(message, uid_);
}

void FecDecoder::RequestRemoteKeyFrame() {
  BcMessage message;
  message.type = kBcIntraRequest;
  Send({message});
}

void FecDecoder::SetStreamMode(int mode) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  stream_mode_ = mode;
  StopDelayInterval();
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

double FecDecoder::SmoothedResidualLoss() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return smoothed_residual_;
}

FecDecoder::LossStatistics FecDecoder::last_loss_statistics() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return loss_;
}

int FecDecoder::IncomingPacket(const FecPacketRecord& record, const RTPHeader* header) {
  const int64_t now = clock_->TimeInMilliseconds();
  std::vector<BcMessage> out;
  int result = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    // Set from this packet, so that its own statistics see it.
    fec_present_ = engine_mode_ != 1 && record.data && record.length >= kFecHeaderLength &&
                   record.data[17] >= 1;
    if (engine_mode_ == 1) {
      if (record.stream_id != stream_mode_flag_) {
        StopDelayInterval();
        ResetLocked();
        stream_mode_flag_ = record.stream_id;
      }
      uint16_t sequence = 0;
      if (header) {
        sequence = header->sequenceNumber;
      } else if (record.data && record.length >= 4) {
        sequence = static_cast<uint16_t>(record.data[2] << 8 | record.data[3]);
      }
      bool skip = false;
      const uint16_t ahead = static_cast<uint16_t>(sequence - newest_sequence_);
      if (ahead != 0 && ahead < 0x8000) {
        newest_sequence_ = sequence;
        newest_arrival_ms_ = now;
      } else {
        const uint16_t behind = static_cast<uint16_t>(newest_sequence_ - sequence);
        skip = !(behind <= kLiveSkipSequences &&
                 (newest_arrival_ms_ < 0 || now - newest_arrival_ms_ <= kLiveSkipMs));
      }
      if (!skip) OnPacketArrival(record.data, record.length, header, &out);
      result = LiveIncomingPacket(record, sequence, skip, now);
    } else {
      OnPacketArrival(record.data, record.length, header, &out);
      frame_completed_ = false;
      result = InsertPacket(record);
      // A frame that completed behind a gap starts the thread's gap wait.
      if ((result == 1 || frame_completed_) && event_) event_->Set();
    if (result == 1) {
      OnFrameReady(ready_.back(), &out);
    } else if (result == 0 && last_output_ms_ >= 0 && now - last_output_ms_ > kNoOutputResetMs) {
      std::printf("FEC status not updated for 5000 ms, reset\n");
      ResetLocked();
    } else if (result == -3) {
      SendGoodBadFeedback(false, &out);
      result = -1;
    }
    }
  }
  Send(out);
  return result;
}

void FecDecoder::OnFrameReady(const Frame& frame, std::vector<BcMessage>* out) {
  last_output_ms_ = clock_->TimeInMilliseconds();
  recorded_end_prev_ = recorded_end_last_;
  recorded_end_last_ = window_end_;
  if (frame.m > 0 && !window_reset_) MarkGroupPackets(frame);
  if (frame.frame_number == 0 || frame.key_frame) {
    // The report covers the key frame itself.
    if (static_cast<uint32_t>(frame.frame_number) > gb_end_ || gb_end_ == 0) {
      if (gb_start_ == 0 && gb_end_ == 0) gb_start_ = static_cast<uint32_t>(frame.frame_number);
      gb_end_ = static_cast<uint32_t>(frame.frame_number);
    }
    SetGoodBad(frame.frame_number, 1);
    SendGoodBadFeedback(true, out);
  }
}

int FecDecoder::LiveIncomingPacket(const FecPacketRecord& record, uint16_t sequence, bool skip,
                                   int64_t now) {
  if (!skip) {
    const int32_t number = static_cast<int32_t>(record.frame_number);
    if (number > last_output_frame_) {
      last_output_frame_ = number;
      TrackSequence(sequence, record.index, record.packet_count, 0);
      last_output_ms_ = now;
      recorded_end_prev_ = recorded_end_last_;
      recorded_end_last_ = window_end_;
      return 1;
    }
    if (last_output_frame_ - number > 60 && number < 100) {
      resets_.Add(kTraceWarning, kTraceVideo, -1,
                  "Fec decoder reset, last output frn %u curr %u", static_cast<unsigned>(last_output_frame_),
                  static_cast<unsigned>(number));
      ResetLocked();
      TrackSequence(sequence, record.index, record.packet_count, 0);
      return -1;
    }
    TrackSequence(sequence, record.index, record.packet_count, 0);
  }
  if (last_output_ms_ >= 0 && now - last_output_ms_ > kNoOutputResetMs) ResetLocked();
  return 0;
}

int FecDecoder::InsertPacket(const FecPacketRecord& record) {
  // The slots hold 1500 bytes: a longer packet could not be restored.
  if (!record.data || record.length < kFecHeaderLength || record.length > kSlotBytes) {
    refused_.Add(kTraceError, kTraceVideo, -1, "%s: invalid evp packet", "GetPacketInfo");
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
    refused_.Add(kTraceError, kTraceVideo, -1, "%s: invalid evp packet", "GetPacketInfo");
    return -1;
  }
  if (m >= 1) fec_present_ = true;
  const uint8_t bits = payload_type & 0x3C;
  payload_kind_ = bits == 0x28 ? 107 : bits == 0x24 ? 100 : payload_type;

  const int32_t number = static_cast<int32_t>(frame_number);
  if (number <= last_output_frame_) {
    if (number == last_output_frame_ && !window_reset_) TrackSequence(sequence_number, index, k, m);
    if (last_output_frame_ - number > 60 && number < 100) {
      resets_.Add(kTraceWarning, kTraceVideo, -1,
                  "Fec decoder reset, last output frn %u curr %u", static_cast<unsigned>(last_output_frame_),
                  static_cast<unsigned>(number));
      ResetLocked();
      return -4;
    }
    return 0;
  }
  if (gb_start_ != 0 && (frame_number > gb_start_ + kGoodBadWindow - 1 || frame_number < gb_start_)) {
    std::fill(gb_results_.begin(), gb_results_.end(), 0);
    gb_start_ = gb_end_ = frame_number;
    return -3;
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
    frame_completed_ = !frame.complete;
    frame.complete = true;
    const int64_t now = clock_->TimeInMilliseconds();
    if (frame.complete_ms < 0) frame.complete_ms = now;
    if (frame.frame_number != last_output_frame_ + 1 && !gap_wait_) {
      gap_wait_ = true;
      gap_wait_start_ms_ = now;
    }
  }
  TrackSequence(sequence_number, index, k, m);
  if (static_cast<int>(assembly_.size()) > kMaxAssemblyFrames) assembly_.pop_front();
  return GetNextFrame();
}

int FecDecoder::TakeNextFrame() {
  std::vector<BcMessage> out;
  int result = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    result = GetNextFrame();
    if (result == 1) OnFrameReady(ready_.back(), &out);
  }
  Send(out);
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

void FecDecoder::OnPacketArrival(const uint8_t* data, int length, const RTPHeader* header,
                                 std::vector<BcMessage>* out) {
  uint32_t timestamp = 0, ssrc = 0;
  uint16_t sequence = 0;
  if (header) {
    timestamp = header->timestamp;
    ssrc = header->ssrc;
    sequence = header->sequenceNumber;
  } else if (data && length >= 12) {
    sequence = static_cast<uint16_t>(data[2] << 8 | data[3]);
    timestamp = static_cast<uint32_t>(data[4]) << 24 | static_cast<uint32_t>(data[5]) << 16 |
                static_cast<uint32_t>(data[6]) << 8 | data[7];
    ssrc = static_cast<uint32_t>(data[8]) << 24 | static_cast<uint32_t>(data[9]) << 16 |
           static_cast<uint32_t>(data[10]) << 8 | data[11];
  } else {
    return;
  }
  UpdateDelayStatistics(clock_->TimeInMilliseconds() * 90, timestamp, ssrc, sequence, length, out);
}

void FecDecoder::PushDelaySample(int64_t arrival, uint32_t timestamp, bool early) {
  DelayStatistics& d = delay_;
  const int64_t a = arrival - d.base_arrival;
  const int64_t t = static_cast<uint32_t>(timestamp - d.base_timestamp);
  d.recent_arrival[d.recent_pos] = a;
  d.recent_timestamp[d.recent_pos] = t;
  d.recent_pos = (d.recent_pos + 1) % DelayStatistics::kRing;
  d.recent_count = std::min(d.recent_count + 1, DelayStatistics::kRing);
  if (early && d.early_count < DelayStatistics::kRing) {
    d.early_arrival[d.early_count] = a;
    d.early_timestamp[d.early_count] = t;
    ++d.early_count;
  }
}

void FecDecoder::StartDelayInterval(int64_t arrival, uint32_t timestamp, uint16_t sequence) {
  DelayStatistics& d = delay_;
  d.start_arrival = arrival > 0 ? arrival : 1;
  d.last_arrival = arrival;
  d.first_timestamp = d.highest_timestamp = timestamp;
  d.first_sequence = d.highest_sequence = sequence;
  d.bytes = 0;
  d.packets = 0;
}

void FecDecoder::UpdateDelayStatistics(int64_t arrival, uint32_t timestamp, uint32_t ssrc,
                                       uint16_t sequence, int bytes,
                                       std::vector<BcMessage>* out) {
  DelayStatistics& d = delay_;
  if (!d.have_ssrc || ssrc != d.ssrc) {
    d = DelayStatistics();
    d.have_ssrc = true;
    d.ssrc = ssrc;
    d.base_arrival = arrival;
    d.base_timestamp = timestamp;
    StartDelayInterval(arrival, timestamp, sequence);
    PushDelaySample(arrival, timestamp, true);
    return;
  }
  if (d.start_arrival == 0) {
    StartDelayInterval(arrival, timestamp, sequence);
    PushDelaySample(arrival, timestamp, false);
    return;
  }
  d.last_arrival = arrival;
  // A wrapped timestamp or sequence number ends the interval unreported.
  if (static_cast<uint32_t>(d.highest_timestamp - timestamp) > 0x80000000u ||
      static_cast<uint16_t>(d.highest_sequence - sequence) > 32768) {
    StopDelayInterval();
    return;
  }
  if (timestamp > d.highest_timestamp) d.highest_timestamp = timestamp;
  if (sequence > d.highest_sequence) d.highest_sequence = sequence;
  if (d.highest_sequence == d.first_sequence) return;
  d.bytes += bytes;
  ++d.packets;
  PushDelaySample(arrival, timestamp, true);
  const int sequence_span = d.highest_sequence - d.first_sequence;
  d.packets = std::min(d.packets, sequence_span);
  const int64_t timestamp_span = static_cast<uint32_t>(d.highest_timestamp - d.first_timestamp);
  const int64_t arrival_span = arrival - d.start_arrival;
  if ((sequence_span < 90 && arrival_span < 90000) || timestamp_span <= 0 || arrival_span <= 0) {
    return;
  }
  const int rate_kbps = static_cast<int>(d.bytes * 8 * 90 / arrival_span);
  const int trend = static_cast<int>(100 * (timestamp_span - arrival_span) / timestamp_span);
  auto mean = [](const int64_t* v, int n) -> int64_t {
    if (n == 0) return 0;
    int64_t sum = 0;
    for (int i = 0; i < n; ++i) sum += v[i];
    return (sum + n / 2) / n;
  };
  const int64_t ts_growth = mean(d.recent_timestamp, d.recent_count) -
                            mean(d.early_timestamp, d.early_count);
  const int64_t arrival_growth =
      mean(d.recent_arrival, d.recent_count) - mean(d.early_arrival, d.early_count);
  const int delay = static_cast<int>((ts_growth - arrival_growth) / 90);
  ReportLossStatisticsLocked(rate_kbps, trend, delay, d.highest_sequence, out);
  if (arrival - d.base_arrival > 1619999999) {
    // Keeps the relative values small.
    constexpr int64_t kRaise = 1296000000;
    d.base_arrival += kRaise;
    d.base_timestamp += static_cast<uint32_t>(kRaise);
    for (int i = 0; i < DelayStatistics::kRing; ++i) {
      d.recent_arrival[i] -= kRaise;
      d.recent_timestamp[i] -= kRaise;
      d.early_arrival[i] -= kRaise;
      d.early_timestamp[i] -= kRaise;
    }
  }
  StopDelayInterval();
}

int FecDecoder::ReportLossStatistics(int rate_kbps, int delay_trend, int delay,
                                     uint16_t highest_sequence) {
  std::vector<BcMessage> out;
  int result = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    result = ReportLossStatisticsLocked(rate_kbps, delay_trend, delay, highest_sequence, &out);
  }
  Send(out);
  return result;
}

int64_t FecDecoder::Unwrap(uint16_t sequence) const {
  int64_t s = sequence;
  if (s + 32768 < window_base_) s += 65536;
  return s;
}

int FecDecoder::ReportLossStatisticsLocked(int rate_kbps, int delay_trend, int delay,
                                           uint16_t highest_sequence,
                                           std::vector<BcMessage>* out) {
  int64_t end = recorded_end_last_;
  if (Unwrap(highest_sequence) < end) end = recorded_end_prev_;
  LossStatistics loss;
  if (end > window_base_) {
    if (end - window_base_ > kPacketWindow - 1) {
      StopDelayInterval();
      resets_.Add(kTraceError, kTraceVideo, -1,
                  "recorded_to_frame - start_seq_number_ >= PACKET_ARRAY_SZIE, reset");
      ResetLocked();
      return -1;
    }
    std::vector<int> counts(kMaxBurstLength + 1, 0);
    int bursts = 0;
    int run = 0;
    const int span = static_cast<int>(end - window_base_);
    for (int i = 0; i <= span; ++i) {
      if (i < span && window_[i] != 1) {
        ++run;
        if (window_[i] == 0) ++loss.unrecovered;
        continue;
      }
      if (run > 0) {
        loss.lost += run;
        loss.largest_burst = std::max(loss.largest_burst, std::min(run, kMaxBurstLength));
        if (run <= kMaxBurstLength && bursts < kMaxBursts) ++counts[run];
        ++bursts;
        run = 0;
      }
    }
    for (int length = loss.largest_burst; length >= 1; --length) {
      if (counts[length] > loss.frequent_burst_count) {
        loss.frequent_burst_count = counts[length];
        loss.frequent_burst = length;
      }
    }
    loss.received = window_count_;
  }
  const int total = loss.lost + loss.received;
  if (total > 0) {
    loss.raw_loss = static_cast<double>(loss.lost) / total;
    loss.residual_loss = static_cast<double>(loss.unrecovered) / total;
  }
  const double old = smoothed_residual_;
  smoothed_residual_ = loss.residual_loss < old ? (7 * old + loss.residual_loss) / 8
                                                : (5 * old + 3 * loss.residual_loss) / 8;
  loss_ = loss;
  if (!FeedbackMuted()) {
    BcMessage message;
    message.type = 0x80 | kBcNetworkFeedback;
    std::vector<uint8_t>& b = message.body;
    Put16(b, static_cast<uint32_t>(std::min(65535, std::max(0, rate_kbps * stream_mode_))));
    b.push_back(0x0B);
    Put16(b, LossWord(loss.raw_loss));
    b.push_back(0x0D);
    b.push_back(static_cast<uint8_t>(std::min(255, loss.largest_burst)));
    b.push_back(static_cast<uint8_t>(std::min(255, loss.frequent_burst)));
    b.push_back(static_cast<uint8_t>(std::min(255, loss.frequent_burst_count)));
    b.push_back(0x0E);
    Put32(b, static_cast<uint32_t>(static_cast<int64_t>(delay_trend) + 2147483648LL));
    Put32(b, static_cast<uint32_t>(static_cast<int64_t>(delay) + 2147483648LL));
    b.push_back(0x1E);
    Put16(b, fec_present_ ? LossWord(loss.residual_loss) : 0);
    b.push_back(0x1A);
    int role = 0;
    if (bc_ && bc_->ParameterOn("che.video.monitorClient")) {
      role = 3;
    } else if (bc_ && bc_->ParameterOn("che.video.recording")) {
      role = 2;
    }
    b.push_back(static_cast<uint8_t>(role));
    out->push_back(std::move(message));
  }
  window_reset_ = true;
  return 0;
}

void FecDecoder::TrackSequence(uint16_t sequence, int index, int k, int m) {
  int64_t s = sequence;
  if (s + 32768 < window_base_ || s < index) s += 65536;
  const int64_t first = s - index;
  if (window_reset_) {
    // Counting goes on from the end of the last report when this frame is
    // near it; otherwise the frame starts a new window.
    int64_t base = first;
    if (recorded_end_last_ > 0 && first >= recorded_end_last_ &&
        first - recorded_end_last_ < kPacketWindow / 2) {
      base = recorded_end_last_;
    }
    const int64_t kept = window_end_ - base;
    if (kept > 0 && kept < 255 && base >= window_base_ && window_end_ - window_base_ <= kPacketWindow) {
      std::memmove(window_.data(), window_.data() + (base - window_base_), static_cast<size_t>(kept));
      std::fill(window_.begin() + kept, window_.end(), 0);
    } else {
      std::fill(window_.begin(), window_.end(), 0);
    }
    window_base_ = base;
    window_end_ = first + k + m;
    window_count_ = 0;
    window_reset_ = false;
    // Keeps the base within one sequence cycle.
    if (window_base_ >= 65536) {
      window_base_ -= 65536;
      window_end_ -= 65536;
      recorded_end_last_ -= 65536;
      recorded_end_prev_ -= 65536;
      s -= 65536;
    }
  }
  ++window_count_;
  window_end_ = std::max(window_end_, s - index + k + m);
  const int64_t pos = s - window_base_;
  if (pos < 0 || pos >= kPacketWindow) {
    window_reset_ = true;
  } else {
    window_[pos] = 1;
  }
}

void FecDecoder::MarkGroupPackets(const Frame& frame) {
  if (frame.packets.empty()) return;
  const ReceivedPacket& p = frame.packets.front();
  int64_t s = p.sequence_number;
  if (s + 32768 < window_base_ || s < p.index) s += 65536;
  const int64_t first = s - p.index;
  for (int i = 0; i < frame.k + frame.m; ++i) {
    const int64_t pos = first + i - window_base_;
    if (pos >= 0 && pos < kPacketWindow && window_[pos] != 1) window_[pos] = 2;
  }
}

bool FecDecoder::FeedbackMuted() const { return payload_kind_ == 107 && stream_mode_flag_ != 0; }

void FecDecoder::SetGoodBad(int64_t frame_number, int result) {
  const int64_t index = frame_number - gb_start_;
  if (index >= 0 && index < kGoodBadWindow) gb_results_[index] = static_cast<uint8_t>(result);
}

void FecDecoder::SendGoodBadFeedback(bool key, std::vector<BcMessage>* out) {
  BuildGoodBadFeedback(gb_start_, gb_end_, key, out);
  gb_start_ = gb_end_ + 1;
  std::fill(gb_results_.begin(), gb_results_.end(), 0);
}

void FecDecoder::BuildGoodBadFeedback(uint32_t start, uint32_t end, bool key,
                                      std::vector<BcMessage>* out) {
  if (end < start) return;
  const int64_t n = static_cast<int64_t>(end) - start + 1;
  const int64_t h = std::min<int64_t>(kHistory, kGoodBadWindow - n);
  // The count travels in one byte.
  if (n + h > kGoodBadWindow || n > 255) {
    std::printf("ERROR too many frames %d start number %u end number %u IDR? %d\n",
                static_cast<int>(n), start, end, key ? 1 : 0);
    return;
  }
  if (static_cast<int64_t>(start) != last_reported_end_ + 1) {
    std::fill(std::begin(history_), std::end(history_), 0);
  }
  last_reported_end_ = end;
  std::vector<uint8_t> results(gb_results_.begin(), gb_results_.begin() + n);
  for (int i = 0; i < h; ++i) results.push_back(history_[i]);
  uint8_t history[kHistory] = {};
  const int take = static_cast<int>(std::min<int64_t>(kHistory, n));
  for (int i = 0; i < take; ++i) history[i] = results[n - 1 - i];
  for (int i = take; i < kHistory; ++i) history[i] = history_[i - take];
  std::copy(std::begin(history), std::end(history), std::begin(history_));
  if (FeedbackMuted()) return;
  BcMessage message;
  message.type = kBcGoodBadPicture;
  std::vector<uint8_t>& b = message.body;
  b.push_back(static_cast<uint8_t>(n));
  Put32(b, start);
  b.resize(5 + (results.size() + 7) / 8, 0);
  for (size_t i = 0; i < results.size(); ++i) {
    if (results[i]) b[5 + i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
  }
  for (int i = 0; i < (key ? 3 : 1); ++i) out->push_back(message);
}

void FecDecoder::OnDecodingResult(bool key, int result) {
  std::vector<BcMessage> out;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (last_delivered_frame_ >= 0) SetGoodBad(last_delivered_frame_, result == 0 ? 1 : 0);
    SendGoodBadFeedback(key, &out);
  }
  Send(out);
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
