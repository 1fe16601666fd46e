#include "modules/vbfec/bc_manager.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "modules/vbfec/fec_decoder.h"
#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {

namespace {
constexpr int kMaxReportFramesBack = 45;

uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t Read32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}
bool Bit(const uint8_t* bits, int i) { return (bits[i / 8] >> (7 - i % 8)) & 1; }
int CeilBytes(int bits) { return (bits + 7) / 8; }
}  // namespace

BcManager::BcManager(BcEngineConfig* config, Clock* clock)
    : config_(config), clock_(clock ? clock : Clock::SystemClockInstance()) {
  Reset();
}

BcManager::~BcManager() {
  std::lock_guard<std::recursive_mutex> lock(lock_a_);
  records_.clear();
}

int BcManager::engine_mode() const { return config_ ? config_->engine_mode() : 1; }

bool BcManager::ParameterOn(const char* key) const {
  return config_ != nullptr && config_->BoolParameter(key);
}

int BcManager::GetMessageForm(const uint8_t* data, int length) {
  if (data == nullptr || length < 1) return -1;
  if (length >= 2 && data[0] == 0xAA && data[1] == 0xAA) return 0;
  if (data[0] == 0xA0) return 1;
  return -1;
}

int BcManager::SerializeMessage(const BcMessage& message, std::vector<uint8_t>* out) {
  if (out == nullptr || message.body.size() > 0xFFFF - BcMessage::kHeaderLength) return -1;
  const uint16_t length = static_cast<uint16_t>(message.body.size());
  out->assign({static_cast<uint8_t>(message.marker & 0xFF), static_cast<uint8_t>(message.marker >> 8),
               message.type, static_cast<uint8_t>(length & 0xFF),
               static_cast<uint8_t>(length >> 8)});
  out->insert(out->end(), message.body.begin(), message.body.end());
  return 0;
}

void BcManager::Reset() {
  std::lock_guard<std::recursive_mutex> lock(lock_a_);
  for (BackChannel& bc : records_) ResetFeedbackState(&bc);
  send_times_.fill(0);
  frame_flags_.fill(1);
}

void BcManager::ClearFrameHistory() {
  std::lock_guard<std::recursive_mutex> lock(lock_a_);
  send_times_.fill(0);
}

void BcManager::SetFeedbackOptions(bool enable, int minFrames, int minIntervalMs) {
  std::lock_guard<std::recursive_mutex> lock(lock_a_);
  feedback_enabled_ = enable;
  feedback_min_frames_ = minFrames;
  feedback_min_interval_ms_ = minIntervalMs;
}

bool BcManager::IsDecodingFeedbackEnabled() const {
  std::lock_guard<std::recursive_mutex> lock(lock_a_);
  return feedback_enabled_;
}

void BcManager::SetMultiStreamMode(int mode) {
  std::lock_guard<std::recursive_mutex> lock(lock_a_);
  multi_stream_ = mode == 1;
}

bool BcManager::IsMultiStreamMode() const {
  std::lock_guard<std::recursive_mutex> lock(lock_a_);
  return multi_stream_;
}

void BcManager::SetLastEncodedFrameNumber(int64_t frameNumber) {
  std::lock_guard<std::recursive_mutex> lock(lock_a_);
  last_encoded_frame_ = frameNumber;
}

void BcManager::SetRtpSenderVideo(RTPSenderVideo* sender) {
  std::lock_guard<std::mutex> lock(lock_b_);
  rtp_sender_video_ = sender;
}

void BcManager::SetMessageSender(BcMessageSender* sender) {
  std::lock_guard<std::mutex> lock(lock_b_);
  message_sender_ = sender;
}

BcManager::BackChannel* BcManager::Find(uint32_t uid) {
  for (BackChannel& bc : records_) {
    if (bc.uid == static_cast<int32_t>(uid)) return &bc;
  }
  return nullptr;
}

BcManager::BackChannel* BcManager::FindOrCreate(uint32_t uid, bool fromMessage) {
  if (BackChannel* bc = Find(uid)) return bc;
  records_.emplace_back();
  BackChannel* bc = &records_.back();
  bc->uid = static_cast<int32_t>(uid);
  bc->active = fromMessage;
  return bc;
}

bool BcManager::GetBackChannel(uint32_t uid, BackChannel* out) const {
  std::lock_guard<std::recursive_mutex> lock(lock_a_);
  for (const BackChannel& bc : records_) {
    if (bc.uid == static_cast<int32_t>(uid)) {
      if (out) *out = bc;
      return true;
    }
  }
  return false;
}

void BcManager::RegisterFecDecoder(uint32_t uid, FecDecoder* decoder) {
  std::lock_guard<std::recursive_mutex> lock(lock_a_);
  FindOrCreate(uid, false)->decoder = decoder;
}

void BcManager::SetRemoteUserSmallStream(uint32_t uid, int streamType) {
  std::lock_guard<std::recursive_mutex> lock(lock_a_);
  FindOrCreate(uid, false)->small_stream = streamType != 0;
}

void BcManager::SetRemoteUserState(uint32_t uid, int value) {
  std::lock_guard<std::recursive_mutex> lock(lock_a_);
  if (BackChannel* bc = Find(uid)) bc->user_state = value;
}

void BcManager::RemoveRemoteUser(uint32_t uid) {
  std::lock_guard<std::recursive_mutex> lock(lock_a_);
  records_.remove_if([uid](const BackChannel& bc) { return bc.uid == static_cast<int32_t>(uid); });
}

void BcManager::ResetRemoteUser(uint32_t uid) {
  std::lock_guard<std::recursive_mutex> lock(lock_a_);
  if (BackChannel* bc = Find(uid)) ResetFeedbackState(bc);
}

void BcManager::ResetFeedbackState(BackChannel* bc) {
  bc->window_start = 0;
  bc->window_count = 0;
  bc->last_processed_end = -1;
  bc->results.fill(0);
  bc->report_flags = false;
  bc->last_report_ms = -1;
  bc->newest_good = -1;
  bc->newest_good_send_ms = -1;
  bc->hold_ms = 0;
  bc->raw_loss = bc->residual_loss = bc->smoothed_loss = bc->smoothed_residual = 0;
  bc->slow_loss = 0;
  bc->loss_falling = false;
  bc->largest_burst = bc->frequent_burst = bc->frequent_burst_count = 0;
  bc->delay_trend = bc->delay = 0;
  bc->delay_base = INT64_MAX;
  bc->smoothed_delay = -10001;
  bc->delay_variation = 0;
  bc->max_raw_loss = 0;
  bc->live_results.fill(0);
  bc->history.fill(0);
  bc->last_reported_frame = -1;
  bc->estimator_state = 0;  // the estimator's start phase
}

int BcManager::SendMessage(const BcMessage& message, uint32_t uid) {
  std::lock_guard<std::mutex> lock(lock_b_);
  if (message_sender_ == nullptr) return 0;
  if (engine_mode() == 1 && ParameterOn("che.video.audienceMode") &&
      (message.type & 0x7F) != kBcIntraRequest) {
    return 0;
  }
  std::vector<uint8_t> bytes;
  if (SerializeMessage(message, &bytes) != 0) return -1;
  return message_sender_->SendMessageToNetwork(uid, bytes.data(),
                                               static_cast<uint16_t>(bytes.size()));
}

void BcManager::RequestIntraFrame(uint32_t uid, bool forceLow) {
  {
    std::lock_guard<std::recursive_mutex> lock(lock_a_);
    BackChannel* bc = Find(uid);
    if (!forceLow && bc != nullptr && bc->small_stream) return;
  }
  Trace::Add(kTraceStateInfo, kTraceVideo, -1, "Intra Request issued, uid=%u, force_low=%d", uid,
             forceLow ? 1 : 0);
  BcMessage message;
  message.type = kBcIntraRequest;
  SendMessage(message, uid);
}

bool BcManager::ParseMessage(const uint8_t* data, int length, int livePacketType,
                             Parsed* out) const {
  const int form = GetMessageForm(data, length);
  if (form == 0) {
    if (length < BcMessage::kHeaderLength) return false;
    const int bodyLength = data[3] | data[4] << 8;
    if (bodyLength > length - BcMessage::kHeaderLength) return false;
    out->type = data[2] & 0x7F;
    out->body.assign(data + BcMessage::kHeaderLength, data + BcMessage::kHeaderLength + bodyLength);
  } else if (form == 1 && engine_mode() != 0) {
    int header = 0;
    switch (livePacketType) {
      case 1: out->type = kBcIntraRequest; header = 5; break;
      case 4: out->type = kBcGoodBadPicture; header = 5; break;
      case 5: out->type = kBcNetworkFeedback; header = 3; break;
      default: return false;
    }
    if (length < 5) return false;
    out->live = true;
    out->body.assign(data + header, data + length);
  } else {
    return false;
  }
  const int n = static_cast<int>(out->body.size());
  switch (out->type) {
    case kBcIntraRequest:
      return true;
    case kBcNetworkFeedback:
      return n >= (out->live ? 4 : 2);
    case kBcGoodBadPicture:
      if (out->live) return true;  // the picinfo parse checks its own length
      // The count's result bits must be there.
      return n >= 5 && n >= 5 + CeilBytes(out->body[0]);
    default:
      return false;
  }
}

int BcManager::ProcessIncomingMessage(uint32_t uid, const uint8_t* data, int length,
                                      bool isSender, int livePacketType) {
  Parsed message;
  if (!ParseMessage(data, length, livePacketType, &message)) return 0;
  std::lock_guard<std::recursive_mutex> lock(lock_a_);
  BackChannel* bc = FindOrCreate(uid, true);
  bc->sender = isSender;
  if (isSender) {
    bc->role = 1;
    bc->good = false;
  }
  DispatchMessage(bc, message);
  return 1;
}

void BcManager::DispatchMessage(BackChannel* bc, const Parsed& message) {
  const uint8_t* body = message.body.data();
  const int length = static_cast<int>(message.body.size());
  const int64_t now = clock_->TimeInMilliseconds();
  switch (message.type) {
    case kBcNetworkFeedback: {
      if (message.live) {
        const int sequence = Read16(body);
        if (sequence == bc->live_sequence && bc->receive_rate_kbps > 0) return;
        bc->live_sequence = sequence;
        bc->receive_rate_kbps = Read16(body + 2);
        ProcMsgSubType(bc, body + 4, length - 4, 0);
      } else {
        bc->receive_rate_kbps = Read16(body);
        ProcMsgSubType(bc, body + 2, length - 2, 1);
      }
      bc->network_feedback = true;
      bc->last_feedback_ms = now;
      bc->estimate_due = true;
      break;
    }
    case kBcGoodBadPicture: {
      bc->report_flags = true;
      bool parsed = true;
      if (message.live) {
        parsed = ParsePicInfo(bc, body, length) == 0;
      } else {
        ProcOldGoodBadPicFeedback(bc, body, length);
      }
      if (bc->sender && parsed && bc->window_count > 0) {
        bc->last_processed_end = static_cast<int64_t>(bc->window_start) + bc->window_count - 1;
        bc->window_count = 0;
      }
      bc->active = true;
      bc->last_report_ms = now;
      break;
    }
    case kBcIntraRequest:
      bc->intra_request_received = true;
      Trace::Add(kTraceStateInfo, kTraceVideo, -1, "Intra Request Received from %u\n",
                 static_cast<unsigned>(bc->uid));
      break;
    default:
      break;
  }
}

void BcManager::ProcMsgSubType(BackChannel* bc, const uint8_t* data, int length, int shift) {
  bool haveResidual = false;
  bool haveRole = false;
  int pos = 0;
  const char* failure = nullptr;
  while (pos < length && failure == nullptr) {
    const int subtype = data[pos] >> shift;
    const uint8_t* p = data + pos + 1;
    const int left = length - pos - 1;
    switch (subtype) {
      case 5: {
        if (left < 2) { failure = "%s : subtype loss r parse failed"; break; }
        const double raw = Read16(p) / 32768.0;
        bc->raw_loss = raw;
        const double old = bc->smoothed_loss;
        bc->smoothed_loss = raw >= old ? (5 * old + 3 * raw) / 8 : (7 * old + raw) / 8;
        const double s = bc->smoothed_loss;
        bc->slow_loss = s >= bc->slow_loss ? 0.5 * bc->slow_loss + 0.5 * s
                                           : 0.7 * bc->slow_loss + 0.3 * s;
        const double drop = bc->slow_loss - s;
        bc->loss_falling = bc->slow_loss > 0.09 && (drop > 0.02 || (drop > 0.013 && s < 0.16));
        if (bc->estimator_state >= -1) bc->max_raw_loss = std::max(bc->max_raw_loss, raw);
        pos += 3;
        break;
      }
      case 6:
        if (left < 3) { failure = "%s : subtype loss br parse failed"; break; }
        bc->largest_burst = p[0];
        bc->frequent_burst = p[1];
        bc->frequent_burst_count = p[2];
        pos += 4;
        break;
      case 7: {
        if (left < 8) { failure = "%s : subtype bw jid parse failed"; break; }
        bc->delay_trend = static_cast<int64_t>(Read32(p)) - 2147483648LL;
        bc->delay = -(static_cast<int64_t>(Read32(p + 4)) - 2147483648LL);
        bc->delay_base = std::min(bc->delay_base, bc->delay);
        if (bc->smoothed_delay == -10001) {
          bc->smoothed_delay = static_cast<double>(bc->delay);
        } else {
          bc->smoothed_delay = 0.9 * bc->smoothed_delay + 0.1 * static_cast<double>(bc->delay);
          bc->delay_variation = 0.8 * bc->delay_variation +
                                0.2 * std::fabs(static_cast<double>(bc->delay) - bc->smoothed_delay);
        }
        pos += 9;
        break;
      }
      case 13:
        if (left < 1) { failure = "%s : subtype crole parse failed"; break; }
        bc->role = p[0] > 3 ? (bc->sender ? 1 : 0) : p[0];
        haveRole = true;
        pos += 2;
        break;
      case 15: {
        if (left < 2) { failure = "%s : subtype loss af parse failed"; break; }
        const double residual = Read16(p) / 32768.0;
        const double old = bc->smoothed_residual;
        bc->residual_loss = residual;
        bc->smoothed_residual =
            residual >= old ? (5 * old + 3 * residual) / 8 : (7 * old + residual) / 8;
        if (residual <= 0.01) bc->smoothed_residual = 0;
        haveResidual = true;
        pos += 3;
        break;
      }
      default:
        pos += 1;  // an unknown subtype byte stands alone
        break;
    }
  }
  if (failure != nullptr) Trace::Add(kTraceWarning, kTraceVideo, -1, failure, "ProcMsgSubType");
  if (!haveResidual) bc->residual_loss = bc->smoothed_residual = 0;
  if (!haveRole) bc->role = bc->sender ? 1 : 0;
}

bool BcManager::EncodedFramePermits(uint32_t frame) const {
  return last_encoded_frame_ < 0 || last_encoded_frame_ >= static_cast<int64_t>(frame);
}

void BcManager::NoteNewestGood(BackChannel* bc, uint32_t frame) {
  if (bc->newest_good < 0 || static_cast<int64_t>(frame) > bc->newest_good) {
    bc->newest_good = frame;
    bc->newest_good_send_ms = send_times_[frame % 256];
  }
}

void BcManager::StoreResults(BackChannel* bc, const uint8_t* bits, int firstBit,
                             uint32_t firstFrame, int count) {
  for (int i = 0; i < count; ++i) {
    const int good = Bit(bits, firstBit + i) ? 1 : 0;
    bc->results[bc->window_count + i] = good;
    if (good) NoteNewestGood(bc, firstFrame + static_cast<uint32_t>(i));
  }
  bc->window_count += count;
}

void BcManager::ProcOldGoodBadPicFeedback(BackChannel* bc, const uint8_t* body, int length) {
  const int n = body[0];
  const uint32_t S = Read32(body + 1);
  const int64_t s = S;
  const int64_t W = bc->window_start;
  const int64_t P = bc->last_processed_end;
  if (bc->window_count > 0) {
    if (s != W + bc->window_count) {
      if (s <= W || bc->window_count >= s - W) {
        const bool ignorable = (P < 0 || s >= P || P - s <= kMaxReportFramesBack) &&
                               EncodedFramePermits(S);
        if (ignorable) return;
        Trace::Add(kTraceStateInfo, kTraceVideo, -1,
                   "%s : Received good bad info for previous frames (%u/%u), to reset BcManager. "
                   "Prev processed end-frame %d.",
                   "ProcOldGoodBadPicFeedback", S, static_cast<unsigned>(W), static_cast<int>(P));
        ResetFeedbackState(bc);
        return;
      }
      if (s - W > kWindowSize) {
        Trace::Add(kTraceError, kTraceVideo, -1,
                   "%s :start_frame_number_local is too big compared with "
                   "start_frame_number_send_ (%u/%u)",
                   "ProcOldGoodBadPicFeedback", S, static_cast<unsigned>(W));
        ResetFeedbackState(bc);
        return;
      }
      for (int64_t i = bc->window_count; i < s - W; ++i) bc->results[i] = 0;
      bc->window_count = static_cast<int32_t>(s - W);
    }
  } else {
    if (P >= 0 && s < P) {
      Trace::Add(kTraceWarning, kTraceVideo, -1,
                 "%s :Received good bad info for previous frames (%u/%u)",
                 "ProcOldGoodBadPicFeedback", S, static_cast<unsigned>(P));
      if (P - s <= kMaxReportFramesBack && EncodedFramePermits(S)) return;
      Trace::Add(kTraceStateInfo, kTraceVideo, -1,
                 "%s :Received good bad info for previous frames (%u/%u), to reset BcManager",
                 "ProcOldGoodBadPicFeedback", S, static_cast<unsigned>(P));
      ResetFeedbackState(bc);
      return;
    }
    bc->window_start = S;
  }
  BcmFecDecode(body + 5, length - 5, S, n, bc);
  if (bc->window_count + n <= kWindowSize) StoreResults(bc, body + 5, 0, S, n);
  // Engine mode 1 may append the receiver's hold time.
  const int holdAt = 5 + (n + 14) / 8;
  if (engine_mode() == 1 && !bc->sender && length >= holdAt + 2) bc->hold_ms = Read16(body + holdAt);
}

void BcManager::BcmFecDecode(const uint8_t* bits, int length, uint32_t start, int count,
                             BackChannel* bc) {
  // The history follows the results: the rest of their byte, and the next
  // byte when at most 6 bits are left in it.
  int end = CeilBytes(count) * 8;
  if (end - count <= 6 && CeilBytes(count) < length) end += 8;
  end = std::min(end, length * 8);
  int h = 0;
  for (int i = count; i < end; ++i) {
    if (Bit(bits, i)) h = i - count + 1;
  }
  if (h == 0) return;
  if (h > kHistorySize) return;  // not a history: ignored
  if (static_cast<uint32_t>(h) > start) {
    Trace::Add(kTraceError, kTraceVideo, -1, "%s : start_frame_number_local < redundant_num (%u/%u)",
               "BcmFecDecode", start, static_cast<unsigned>(h));
    return;
  }
  // Frames already processed keep their results.
  int64_t first = static_cast<int64_t>(start) - h;
  while (h > 0 && bc->last_processed_end >= 0 && first <= bc->last_processed_end) {
    ++first;
    --h;
  }
  if (h == 0) return;
  if (first < static_cast<int64_t>(bc->window_start)) {
    const int64_t offset = static_cast<int64_t>(bc->window_start) - first;
    if (bc->window_count + offset >= kWindowSize) {
      Trace::Add(kTraceError, kTraceVideo, -1, "%s : offset too big (%u/%u)", "BcmFecDecode",
                 static_cast<unsigned>(offset), static_cast<unsigned>(bc->window_count));
      return;
    }
    std::move_backward(bc->results.begin(), bc->results.begin() + bc->window_count,
                       bc->results.begin() + bc->window_count + offset);
    std::fill(bc->results.begin(), bc->results.begin() + offset, 0);
    bc->window_start = static_cast<uint32_t>(first);
    bc->window_count += static_cast<int32_t>(offset);
    if (bc->window_count > kWindowSize - 1) {
      Trace::Add(kTraceError, kTraceVideo, -1, "%s : position_in_good_bad_info_send_ too big (%d)",
                 "BcmFecDecode", bc->window_count);
      bc->window_count = kWindowSize - 1;
    }
  }
  if (static_cast<int64_t>(start) - 1 - bc->window_start >= kWindowSize) {
    Trace::Add(kTraceError, kTraceVideo, -1, "%s : curr_frn + redundant_num too big (%u/%u)",
               "BcmFecDecode", start, static_cast<unsigned>(h));
    return;
  }
  // History bit j is frame start - 1 - j; a 0 never overwrites.
  for (int j = 0; j < h; ++j) {
    if (Bit(bits, count + j)) {
      const uint32_t frame = start - 1 - static_cast<uint32_t>(j);
      bc->results[frame - bc->window_start] = 1;
      NoteNewestGood(bc, frame);
    }
  }
}

int BcManager::ParsePicInfo(BackChannel* bc, const uint8_t* body, int length) {
  if (length < 7) {
    Trace::Add(kTraceWarning, kTraceVideo, -1, "Parse msg err: msg len too small (%d)", length);
    return -1;
  }
  const int r = body[0] & 0x07;
  const bool hasHold = (body[0] & 0x08) != 0;
  const int n = body[1];
  const uint32_t m = Read32(body + 2);
  const int64_t windowEnd = bc->window_count > 0
                                ? static_cast<int64_t>(bc->window_start) + bc->window_count - 1
                                : -1;
  const int64_t L = std::max(bc->last_processed_end, windowEnd);
  if ((L >= 0 && static_cast<int64_t>(m) + kMaxReportFramesBack < L) ||
      (last_encoded_frame_ >= 0 && static_cast<int64_t>(m) > last_encoded_frame_)) {
    Trace::Add(kTraceWarning, kTraceVideo, -1,
               "Parse msg err: Received feedback for previous frames (prp %u %u/%u sn %u cur %u), "
               "reset",
               static_cast<unsigned>(bc->last_processed_end), m, static_cast<unsigned>(L),
               static_cast<unsigned>(bc->window_start), static_cast<unsigned>(last_encoded_frame_));
    ResetFeedbackState(bc);
    return -1;
  }
  if (L >= 0 && static_cast<int64_t>(m) <= L) {
    Trace::Add(kTraceWarning, kTraceVideo, -1,
               "Parse msg err: Received feedback for previous frames(%u/%u)", m,
               static_cast<unsigned>(L));
    return -1;
  }
  if (bc->window_count > 0 && static_cast<int64_t>(m) - bc->window_start > kWindowSize - 1) {
    Trace::Add(kTraceError, kTraceVideo, -1, "Parse msg err: sfrn too big cmp with prev (%u/%u), reset",
               m, static_cast<unsigned>(bc->window_start));
    ResetFeedbackState(bc);
    return -1;
  }
  if (length != 6 + CeilBytes(r + n) + (hasHold ? 2 : 0)) {
    Trace::Add(kTraceWarning, kTraceVideo, -1, "Parse msg err: picinfo msg len invalid (%d)", length);
    return -1;
  }
  const uint8_t* bits = body + 6;
  if (bc->window_count == 0) {
    bc->window_start = m;
  } else {
    for (int64_t i = bc->window_count; i < static_cast<int64_t>(m) - bc->window_start; ++i) {
      bc->results[i] = 0;
    }
    bc->window_count = static_cast<int32_t>(m - bc->window_start);
  }
  // Bit j of the r history bits is frame m - r + j.
  for (int j = 0; j < r; ++j) {
    const int64_t frame = static_cast<int64_t>(m) - r + j;
    if (frame < bc->window_start || frame <= bc->last_processed_end) continue;
    const int64_t index = frame - bc->window_start;
    if (index >= bc->window_count) {
      Trace::Add(kTraceWarning, kTraceVideo, -1,
                 "Parse msg err: interleave err (%d offset %d pos %u), reset", r,
                 static_cast<int>(index), static_cast<unsigned>(bc->window_count));
      ResetFeedbackState(bc);
      return -1;
    }
    if (Bit(bits, j)) {
      bc->results[index] = 1;
      NoteNewestGood(bc, static_cast<uint32_t>(frame));
    }
  }
  if (bc->window_count + n <= kWindowSize) StoreResults(bc, bits, r, m, n);
  if (hasHold && !bc->sender) bc->hold_ms = Read16(body + 6 + CeilBytes(r + n));
  return 0;
}

void BcManager::OnDecodingResult(int32_t uid, bool isIntra, int32_t result, int32_t frameIndex) {
  if (engine_mode() == 1) {
    OnDecodingResult2(static_cast<uint32_t>(uid), static_cast<uint32_t>(frameIndex), isIntra,
                      result, 0);
    return;
  }
  FecDecoder* decoder = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_a_);
    BackChannel* bc = Find(static_cast<uint32_t>(uid));
    if (bc != nullptr) decoder = bc->decoder;
    // The decoder's report leaves through SendMessage, outside lock A.
  }
  if (decoder != nullptr) decoder->OnDecodingResult(isIntra, result);
}

void BcManager::OnDecodingResult2(uint32_t uid, uint32_t frameNumber, bool isIntra,
                                  int32_t result, uint16_t hold) {
  BcMessage message;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_a_);
    if (!feedback_enabled_) return;
    BackChannel* bc = FindOrCreate(uid, false);
    if (bc->small_stream) return;
    const int64_t frame = frameNumber;
    if (bc->last_reported_frame < 0) bc->last_reported_frame = frame - 1;
    if (frame - bc->last_reported_frame > kLiveResults || bc->last_reported_frame >= frame) {
      bc->last_reported_frame = frame - 1;
      bc->history.fill(0);
    }
    const int g = static_cast<int>(frame - bc->last_reported_frame);
    bc->live_results[g - 1] = result == 0 ? 1 : 0;
    const int64_t now = clock_->TimeInMilliseconds();
    if (g < feedback_min_frames_ ||
        (bc->last_message_ms >= 0 && now - bc->last_message_ms < feedback_min_interval_ms_)) {
      return;
    }
    bc->last_message_ms = now;
    std::vector<uint8_t> results(bc->live_results.begin(), bc->live_results.begin() + g);
    std::fill(bc->live_results.begin(), bc->live_results.end(), 0);
    const uint32_t first = static_cast<uint32_t>(bc->last_reported_frame + 1);
    for (uint8_t h : bc->history) results.push_back(h);
    bc->last_reported_frame = frame;
    std::array<uint8_t, kHistorySize> history{};
    const int take = std::min(kHistorySize, g);
    for (int i = 0; i < take; ++i) history[i] = results[g - 1 - i];
    for (int i = take; i < kHistorySize; ++i) history[i] = bc->history[i - take];
    bc->history = history;

    std::vector<uint8_t>& body = message.body;
    body.assign(static_cast<size_t>((g + 14) / 8 + 7), 0);
    body[0] = static_cast<uint8_t>(g);
    for (int i = 0; i < 4; ++i) body[1 + i] = static_cast<uint8_t>(first >> (24 - 8 * i));
    for (size_t i = 0; i < results.size(); ++i) {
      if (results[i]) body[5 + i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    }
    body[body.size() - 2] = static_cast<uint8_t>(hold >> 8);
    body[body.size() - 1] = static_cast<uint8_t>(hold & 0xFF);
    message.type = kBcGoodBadPicture;
  }
  SendMessage(message, uid);
  if (isIntra) SendMessage(message, uid);
}

}  // namespace TavroRTC

namespace TavroRTC {

bool BcManager::IntParameter(const char* key, int* value) const {
  return config_ != nullptr && config_->IntParameter(key, value);
}

int BcManager::GetFecLevel() {
  std::lock_guard<std::recursive_mutex> lock(lock_a_);
  return fec_level_;
}

int BcManager::GetPacingTarget() {
  std::lock_guard<std::recursive_mutex> lock(lock_a_);
  int target = aggregated_max_target_kbps_;
  if (estimate_cap_kbps_ > 0) target = std::min(target, estimate_cap_kbps_);
  // A target the sender keeps exceeding for 5 s follows the actual rate.
  const int64_t now = clock_->TimeInMilliseconds();
  if (target < actual_send_rate_kbps_) {
    if (pacing_hold_since_ms_ < 0) pacing_hold_since_ms_ = now;
    if (now - pacing_hold_since_ms_ > 5000) target = actual_send_rate_kbps_;
  } else {
    pacing_hold_since_ms_ = -1;
  }
  return target;
}

float BcManager::GetPacingMultiplier() {
  if (engine_mode() != 1) return 20.0f;
  // No receiver finishes its ramp while the estimation is not driven.
  pacing_multiplier_ = 0.98f * pacing_multiplier_ + 0.2f;
  return pacing_multiplier_;
}

void BcManager::SetActualSendRate(uint32_t bitsPerSecond) {
  std::lock_guard<std::recursive_mutex> lock(lock_a_);
  actual_send_rate_kbps_ = static_cast<int>(bitsPerSecond / 1000);
}

int BcManager::ActualSendRateKbps() const {
  std::lock_guard<std::recursive_mutex> lock(lock_a_);
  return actual_send_rate_kbps_;
}

void BcManager::OnFrameSent(uint32_t frameNumber) {
  std::lock_guard<std::recursive_mutex> lock(lock_a_);
  const int64_t now = clock_->TimeInMilliseconds();
  int64_t& slot = send_times_[frameNumber % 256];
  if (slot != 0 && now - slot > 1000) {
    Trace::Add(kTraceWarning, kTraceVideo, -1,
               "[PacedSender] Frame %d waited for more than 1s in paced sender, precedant ts %u, "
               "new ts %u.\n\n",
               static_cast<int>(frameNumber), static_cast<uint32_t>(slot),
               static_cast<uint32_t>(now));
  }
  slot = now;
}

}  // namespace TavroRTC

namespace TavroRTC {

void BcManager::SetBandwidthAgressiveLevel(int level) {
  std::lock_guard<std::recursive_mutex> lock(lock_a_);
  if (level > 4 || level < 0) {
    Trace::Add(kTraceStateInfo, kTraceVideo, -1, "SetBandwidthAgressiveLevel out of bounds, value %d.",
               level);
    return;
  }
  Trace::Add(kTraceStateInfo, kTraceVideo, -1, "SetBandwidthAgressiveLevel to %d.", level);
  aggressive_level_ = level;
}

int BcManager::SetBroadcastMinBitrate(int kbps) {
  std::lock_guard<std::recursive_mutex> lock(lock_a_);
  Trace::Add(kTraceStateInfo, kTraceVideo, -1, "Set broadcast min br to %d.", kbps);
  broadcast_min_kbps_ = kbps;
  return 0;
}

void BcManager::SetActualSendBitrate(int a, int b) {
  std::lock_guard<std::recursive_mutex> lock(lock_a_);
  if (a >= 0) actual_send_bitrates_[0] = a;
  if (b >= 0) actual_send_bitrates_[1] = b;
}

int BcManager::GetSendTargetBitRate() {
  std::lock_guard<std::recursive_mutex> lock(lock_a_);
  if (estimate_cap_kbps_ > 0) return std::min(estimate_cap_kbps_, aggregated_max_target_kbps_);
  return aggregated_max_target_kbps_;
}

void BcManager::SetAudioRateControl(bool enable) {
  std::lock_guard<std::recursive_mutex> lock(lock_a_);
  audio_control_enabled_ = enable;
}

int BcManager::AudioBitrate() const {
  std::lock_guard<std::recursive_mutex> lock(lock_a_);
  return audio_.bitrate;
}

void BcManager::AudioRateControl(int videoRateKbps, bool force) {
  int bitrate;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_a_);
    if (engine_mode() != 1 || ParameterOn("che.audio.audienceMode")) return;
    const int64_t now = clock_->TimeInMilliseconds();
    const bool recent_decrease = last_decrease_ms_ >= 0 && now - last_decrease_ms_ <= 40000;
    const bool calm = (!audio_.below_minimum && !recent_decrease) || !audio_control_enabled_;
    bc_rules::AudioRateStep(calm, aggregated_target_kbps_, videoRateKbps, force, &audio_);
    bitrate = audio_.bitrate;
  }
  if (config_) config_->SetAudioTargetBitrate(bitrate);
  Trace::Add(kTraceStateInfo, kTraceVideo, -1, "audio cc ctrl br to be %d", bitrate);
}

void BcManager::OnNetworkStateChange(bool restored, int rateKbps) {
  {
    std::lock_guard<std::recursive_mutex> lock(lock_a_);
    reduced_ = !restored;
    if (!restored) last_decrease_ms_ = clock_->TimeInMilliseconds();
  }
  if (!restored) AudioRateControl(rateKbps, true);
}

void BcManager::GetStatistics(BcStatistics& statistics) {
  int average_target;
  bool reduced;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_a_);
    const int frames = encoded_frames_ > 0 ? encoded_frames_ : 1;
    average_target = static_cast<int>(target_sum_ / frames);
    statistics.value[0] = average_target;
    statistics.value[1] = static_cast<int32_t>(estimate_sum_ / frames);
    statistics.value[2] = max_rtt_;
    statistics.value[3] = max_loss_percent_;
    statistics.value[4] = min_fec_level_;
    const bool live = engine_mode() == 1;
    statistics.value[5] = live ? low_count_ : 0;
    statistics.value[6] = live ? low_time_ms_ : 0;
    target_sum_ = estimate_sum_ = 0;
    encoded_frames_ = 0;
    max_rtt_ = max_loss_percent_ = 0;
    min_fec_level_ = fec_level_;
    low_count_ = low_time_ms_ = 0;
    reduced = reduced_;
  }
  AudioRateControl(average_target, reduced);
}

void BcManager::OnEncoderStatus(int stream, uint64_t value, bool flag) {
  (void)stream;
  const uint32_t frame = static_cast<uint32_t>(value & 0xFFFFFFFFu);
  const uint32_t kind = static_cast<uint32_t>(value >> 32);
  const int feedback_mode = flag ? 1 : 0;
  std::lock_guard<std::recursive_mutex> lock(lock_a_);
  target_sum_ += aggregated_target_kbps_;
  estimate_sum_ += aggregated_max_target_kbps_;
  ++encoded_frames_;
  if (engine_mode() != 1) {
    if (kind != 0 && feedback_mode == 1) {
      connected_ = true;
    } else {
      fec_level_ = 1;
      if (feedback_mode == 0 && connected_) first_key_frame_ = -1;
      connected_ = feedback_mode == 1;
      if (kind == 0) {
        last_key_frame_ms_ = clock_->TimeInMilliseconds();
        Trace::Add(kTraceDebug, kTraceVideo, -1, "OnEncoderStatus::Key Frame Encoded");
        if (first_key_frame_ < 0) first_key_frame_ = frame;
      }
    }
    last_encoded_frame_ = frame;
    last_frame_kind_ = kind;
  }
  if (kind == 0) key_frame_instruction_ = 1;
  send_times_[frame % 256] = clock_->TimeInMilliseconds();
  frame_flags_[frame % 256] = static_cast<uint8_t>(kind);
}

void BcManager::SetKeyFrameRequest(int value) {
  std::lock_guard<std::recursive_mutex> lock(lock_a_);
  if (value == 3) {
    intra_state_ = 3;
  } else if (value <= 0 && connected_) {
    first_key_frame_ = -1;
    connected_ = false;
  }
}

bool BcManager::Connected() const {
  std::lock_guard<std::recursive_mutex> lock(lock_a_);
  return connected_;
}

int BcManager::KeyFrameInstruction() const {
  std::lock_guard<std::recursive_mutex> lock(lock_a_);
  return key_frame_instruction_;
}

int BcManager::IntraState() const {
  std::lock_guard<std::recursive_mutex> lock(lock_a_);
  return intra_state_;
}

int BcManager::SetVideoParameters(int width, int height, int frameRate) {
  if (width <= 0 || height <= 0 || frameRate <= 0) return -1;
  std::lock_guard<std::recursive_mutex> lock(lock_a_);
  width_ = width;
  height_ = height;
  frame_rate_ = frameRate;
  return 0;
}

void BcManager::Estimate(BackChannel* bc, int pixels, int minimum, int maximum, bool live) {
  (void)pixels;
  const int64_t now = clock_->TimeInMilliseconds();
  const int32_t prev = bc->estimate;
  if (bc->start_phase == 1) {
    // First run: the receiver's reported rate, within the usual start.
    bc->start_phase = 0;
    int32_t rate = std::max(bc->receive_rate_kbps, 300);
    if (rate > 600) rate = 600;
    bc->estimate = rate >= 200 ? rate - 100 : rate;
  } else {
    const int64_t d = bc->delay;
    const bool low_rtt = bc->rtt_last <= bc->rtt_min1 + 109;
    if (low_rtt) {
      bc->estimate = bc_rules::RiseOnLowRtt(bc->estimate, d);
    } else {
      const int a = bc->rtt_avg;
      const int m1 = bc->rtt_min1;
      const bool strong = (a >= 401 && a > m1 + 280) || (a > 3 * (m1 + 80) && a >= 251);
      if (strong) {
        if (d > 200) {
          bc->estimate = bc->estimate > bc->receive_rate_kbps ? bc->receive_rate_kbps
                                                              : bc->estimate - bc->estimate / 16;
        } else if (d > 150) {
          bc->estimate -= bc->estimate / 32;
        } else if (d > 100) {
          bc->estimate -= bc->estimate / 64;
        }
      } else if (d > 250) {
        bc->estimate = bc->estimate > bc->receive_rate_kbps ? bc->receive_rate_kbps
                                                            : bc->estimate - bc->estimate / 32;
      } else if (d > 200) {
        bc->estimate -= bc->estimate / 64;
      } else if (d > 100) {
        bc->estimate -= bc->estimate / 128;
      }
      bc->last_decrease_ms = now;
      last_decrease_ms_ = now;
    }
    if (bc->estimate < bc->receive_rate_kbps && !live) bc->estimate = bc->receive_rate_kbps;
    if (bc->estimate < 50) bc->estimate = 49;
  }
  bc->rtt_max = 0;
  if (maximum > 0) bc->estimate = std::min(bc->estimate, maximum);
  (void)minimum;
  bc->target = static_cast<int32_t>(0.9f * static_cast<float>(bc->estimate));
  bc->start_rate = bc->target;
  bc->last_estimate = bc->estimate;
  (void)prev;
  const bc_rules::FecChoice fec = bc_rules::FecFromLoss(bc->smoothed_loss, bc->target, true);
  bc->fec_level = fec.level;
  bc->quality = fec.quality;
  bc->send_rate = live ? bc->target : fec.send_rate;
  bc->last_estimate_ms = now;
  bc->estimate_due = false;
}

void BcManager::Aggregate(int pixels) {
  std::lock_guard<std::recursive_mutex> lock(lock_a_);
  const int cap = estimate_cap_kbps_ > 0 ? estimate_cap_kbps_ : 800;
  const int maximum = static_cast<int>(static_cast<float>(cap) / 0.9f);
  const bool live = engine_mode() == 1;
  BackChannel* chosen = nullptr;
  for (BackChannel& bc : records_) {
    if (!bc.active && !bc.network_feedback) continue;
    if (bc.estimate_due) Estimate(&bc, pixels, 0, maximum, live);
    if (!chosen || bc.target > chosen->target) chosen = &bc;
    max_loss_percent_ = std::max(max_loss_percent_, static_cast<int>(100 * bc.smoothed_loss));
  }
  if (!chosen) {
    quality_ = 0;
    aggregated_target_kbps_ = aggregated_max_target_kbps_ = 0;
    return;
  }
  aggregated_max_target_kbps_ = chosen->target;
  fec_level_ = chosen->fec_level;
  aggregated_target_kbps_ =
      fec_level_ > 0 ? chosen->target * fec_level_ / (fec_level_ + 1) : chosen->target;
  quality_ = chosen->quality;
  min_fec_level_ = std::min(min_fec_level_, fec_level_);
  for (BackChannel& bc : records_) bc.estimate_due = false;
}

int BcManager::Process(int liveValue) {
  std::lock_guard<std::recursive_mutex> lock(lock_a_);
  const int64_t now = clock_->TimeInMilliseconds();
  int active = 0;
  for (BackChannel& bc : records_) {
    bc.active = true;
    if (!bc.sender && bc.last_report_ms >= 0 && now - bc.last_report_ms > 4000) bc.active = false;
    if (bc.last_feedback_ms >= 0 && now - bc.last_feedback_ms > 4000) bc.network_feedback = false;
    if (bc.active) ++active;
  }
  const bool live = engine_mode() == 1;
  if (active == 0 && !live) {
    if (connected_) intra_state_ = 1;
    aggregated_target_kbps_ = aggregated_max_target_kbps_ = 0;
  }
  bool due = false;
  for (const BackChannel& bc : records_) due = due || bc.estimate_due;
  if (due && height_ > 0) Aggregate(width_ * height_);
  if (intra_state_ != 3) {
    for (const BackChannel& bc : records_) {
      if (bc.intra_request_received) intra_state_ = 1;
    }
  }
  if (!live) {
    if (intra_state_ > 0 && connected_) {
      key_frame_instruction_ = 0;
      if (intra_state_ == 1) {
        first_key_frame_ = -1;
        connected_ = false;
      } else {
        Trace::Add(kTraceStateInfo, kTraceVideo, -1, "Intra request is received from remote");
      }
    }
    intra_state_ = 0;
    if (!connected_) {
      min_key_frame_spacing_ms_ =
          width_ * height_ >= 1280 * 720 ? 500 : ParameterOn("che.extSmoothMode") ? 500 : 320;
      key_frame_instruction_ =
          last_key_frame_ms_ >= 0 && now - last_key_frame_ms_ < min_key_frame_spacing_ms_ ? 4 : 0;
    }
  } else {
    key_frame_instruction_ = liveValue;
    if (intra_state_ == 3) {
      Trace::Add(kTraceStateInfo, kTraceVideo, -1, "Quick Intra Request Received and to Enc Intra now\n");
      key_frame_instruction_ = 0;
    }
    intra_state_ = 0;
  }
  for (BackChannel& bc : records_) bc.intra_request_received = false;
  return 0;
}

void BcManager::GetEncoderParameters(BcEncoderParameters* parameters) {
  std::lock_guard<std::recursive_mutex> lock(lock_a_);
  parameters->key_frame_instruction = key_frame_instruction_;
  parameters->target_kbps = aggregated_target_kbps_;
  parameters->at_maximum = estimate_cap_kbps_ > 0 && aggregated_target_kbps_ >= 0.99 * estimate_cap_kbps_;
  parameters->quality = quality_;
  parameters->connected = connected_;
  parameters->min_key_frame_spacing_ms = min_key_frame_spacing_ms_;
  parameters->streams = multi_stream_ ? 2 : 1;
  parameters->good_percentage = 0;
  parameters->good_frame_count = 0;
}

}  // namespace TavroRTC
