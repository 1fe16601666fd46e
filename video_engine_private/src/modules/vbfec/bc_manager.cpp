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
  int level = 0;
  if (config_ && config_->IntParameter("che.video.bandwidth_aggressive_level", &level)) {
    SetBandwidthAgressiveLevel(level);
  }
  Reset();
}

BcManager::~BcManager() {
  std::lock_guard<std::recursive_mutex> lock(lock_a_);
  by_uid_.clear();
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
  int withdraw;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_a_);
    for (BackChannel& bc : records_) ResetFeedbackState(&bc);
    send_times_.fill(0);
    frame_flags_.fill(1);
    last_encoded_frame_ = -1;
    last_frame_kind_ = 1;
    first_key_frame_ = -1;
    last_key_frame_ms_ = -1;
    connected_ = false;
    intra_state_ = 0;
    key_frame_instruction_ = 0;
    min_key_frame_spacing_ms_ = 320;
    good_frame_count_ = 0;
    frames_checked_ = frames_good_ = 0;
    good_percentage_ = 0;
    good_percentage_ms_ = -1;
    allowed_run_ = 8.0;
    width_ = height_ = -1;
    frame_rate_ = 0;
    withdraw = reduced_ ? aggregated_max_target_kbps_ : -1;
  }
  if (withdraw >= 0) OnNetworkStateChange(true, withdraw);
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
  return const_cast<BackChannel*>(static_cast<const BcManager*>(this)->Find(uid));
}

const BcManager::BackChannel* BcManager::Find(uint32_t uid) const {
  const auto it = by_uid_.find(static_cast<int32_t>(uid));
  return it == by_uid_.end() ? nullptr : it->second;
}

BcManager::BackChannel* BcManager::FindOrCreate(uint32_t uid, bool fromMessage) {
  if (BackChannel* bc = Find(uid)) return bc;
  records_.emplace_back();
  BackChannel* bc = &records_.back();
  bc->uid = static_cast<int32_t>(uid);
  by_uid_[bc->uid] = bc;
  bc->active = fromMessage;
  return bc;
}

bool BcManager::GetBackChannel(uint32_t uid, BackChannel* out) const {
  std::lock_guard<std::recursive_mutex> lock(lock_a_);
  const BackChannel* bc = Find(uid);
  if (bc == nullptr) return false;
  if (out) *out = *bc;
  return true;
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
  by_uid_.erase(static_cast<int32_t>(uid));
  records_.remove_if([uid](const BackChannel& bc) { return bc.uid == static_cast<int32_t>(uid); });
}

void BcManager::ResetRemoteUser(uint32_t uid) {
  std::lock_guard<std::recursive_mutex> lock(lock_a_);
  if (BackChannel* bc = Find(uid)) ResetFeedbackState(bc);
}

void BcManager::ResetFeedbackState(BackChannel* bc) {
  BackChannel fresh;
  // Who the receiver is, its activity, its reported rate and the rates it
  // restarts from stay; the window, feedback, round trip and ramp start over.
  fresh.uid = bc->uid;
  fresh.decoder = bc->decoder;
  fresh.small_stream = bc->small_stream;
  fresh.sender = bc->sender;
  fresh.role = bc->role;
  fresh.user_state = bc->user_state;
  fresh.active = bc->active;
  fresh.good = bc->good;
  fresh.network_feedback = bc->network_feedback;
  fresh.last_feedback_ms = bc->last_feedback_ms;
  fresh.intra_request_received = bc->intra_request_received;
  fresh.estimate_due = bc->estimate_due;
  fresh.receive_rate_kbps = bc->receive_rate_kbps;
  fresh.live_sequence = bc->live_sequence;
  fresh.last_message_ms = bc->last_message_ms;
  fresh.estimate = bc->estimate;
  fresh.target = bc->target;
  fresh.start_rate = bc->start_rate;
  fresh.last_estimate = bc->last_estimate;
  fresh.send_rate = bc->send_rate;
  fresh.fec_level = bc->fec_level;
  fresh.quality = bc->quality;
  fresh.good_age_ms = bc->good_age_ms;
  fresh.frames_since_good = bc->frames_since_good;
  *bc = fresh;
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
      bc->bwe_report = true;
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
      TAVRO_TRACE_DROPS("key frame requests", kTraceStateInfo, kTraceVideo, -1, "Intra Request Received from %u\n",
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
        if (bc->start_phase >= -1) bc->max_raw_loss = std::max(bc->max_raw_loss, raw);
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

void BcManager::RttFromReport(BackChannel* bc, int64_t newestGoodBefore, int64_t lastFrame) {
  const bool live = engine_mode() == 1;
  int64_t frame = bc->newest_good != newestGoodBefore ? bc->newest_good : -1;
  if (frame < 0 && live && !bc->sender) frame = lastFrame;
  if (frame < 0) return;
  UpdateRtt(bc, static_cast<uint32_t>(frame), live && !bc->sender ? bc->hold_ms : 0);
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
  const int64_t newestBefore = bc->newest_good;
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
  RttFromReport(bc, newestBefore, static_cast<int64_t>(S) + n - 1);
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
    TAVRO_TRACE_DROPS("refused FEC blocks", kTraceError, kTraceVideo, -1,
                      "%s : start_frame_number_local < redundant_num (%u/%u)", "BcmFecDecode", start,
                      static_cast<unsigned>(h));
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
      TAVRO_TRACE_DROPS("refused FEC blocks", kTraceError, kTraceVideo, -1, "%s : offset too big (%u/%u)",
                        "BcmFecDecode", static_cast<unsigned>(offset), static_cast<unsigned>(bc->window_count));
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
  const int64_t newestBefore = bc->newest_good;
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
  RttFromReport(bc, newestBefore, static_cast<int64_t>(m) + n - 1);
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

