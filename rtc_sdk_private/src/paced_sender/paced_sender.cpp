#include "rtc_sdk_private/src/paced_sender/paced_sender.h"

#include <algorithm>

#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/call/call_context.h"
#include "rtc_sdk/src/call/call_services.h"
#include "rtc_sdk/src/call/call_signal_collection.h"
#include "rtc_sdk/src/call/video_net_options.h"
#include "rtc_sdk_private/src/call_engine/protocol/media_conversion.h"

namespace tavro {
namespace pacing {

// ---- paced sender ---------------------------------------------------------------

PacedSender::PacedSender(Callback* callback, int bitrateKbps, float multiplier, const base::IRtcClock& clock)
    : callback_(callback), multiplier_(multiplier), clock_(clock) {
  targetKbps_ = static_cast<int32_t>(bitrateKbps * multiplier_);
  lastUpdateMs_ = nowMs();
  UpdateBytesPerInterval(5);
}

void PacedSender::UpdateBytesPerInterval(int64_t elapsedMs) {
  const int32_t bytes = static_cast<int32_t>(elapsedMs * targetKbps_ / 8);
  // A positive remainder never carries into the next step.
  if (bytesRemaining_ < 0)
    bytesRemaining_ += bytes;
  else
    bytesRemaining_ = bytes;
}

void PacedSender::UpdateMediaBytesSent(int32_t bytes) {
  lastSendMs_ = nowMs();
  // The debt is bounded at 100 ms of the target rate.
  bytesRemaining_ = std::max(bytesRemaining_ - bytes, targetKbps_ * -100 / 8);
}

PacedSender::PacketList* PacedSender::listOf(int priority) {
  switch (priority) {
    case kHighPriority:
      return &high_;
    case kNormalPriority:
      return &normal_;
    case kLowPriority:
      return &low_;
    default:
      return nullptr;
  }
}

size_t PacedSender::queued(int priority) const {
  PacketList* list = const_cast<PacedSender*>(this)->listOf(priority);
  return list ? list->packets.size() : 0;
}

bool PacedSender::SendPacket(int priority, uint32_t ssrc, uint32_t seq, int64_t captureMs, int size) {
  if (!enabled_) return true;
  if (captureMs < 0) captureMs = nowMs();
  PacketList* list = listOf(priority);
  if (!list) list = &normal_;  // callers pass only the three priorities
  if (list->seqs.count(seq)) return false;
  Packet p;
  p.ssrc = ssrc;
  p.seq = seq;
  p.captureMs = captureMs;
  p.size = size;
  list->packets.push_back(p);
  list->seqs.insert(seq);
  return false;
}

int64_t PacedSender::QueueInMs() const {
  int64_t oldest = 0;
  bool any = false;
  for (const PacketList* list : {&high_, &normal_, &low_}) {
    if (list->packets.empty()) continue;
    const int64_t t = list->packets.front().captureMs;
    if (!any || t < oldest) oldest = t;
    any = true;
  }
  return any ? nowMs() - oldest : 0;
}

PacedSender::PacketList* PacedSender::ShouldSendNextPacket() {
  if (bytesRemaining_ <= 0) {
    if (nowMs() - lastSendMs_ <= 30) return nullptr;
    if (!high_.packets.empty()) return &high_;
    if (!normal_.packets.empty()) return &normal_;
    return nullptr;
  }
  for (PacketList* list : {&high_, &normal_, &low_})
    if (!list->packets.empty()) return list;
  return nullptr;
}

int PacedSender::Process() {
  if (!enabled_ || paused_) return 0;
  const int64_t now = nowMs();
  const int32_t elapsed = static_cast<int32_t>(now - lastUpdateMs_);
  if (elapsed >= 0) {
    lastUpdateMs_ = now;
    UpdateBytesPerInterval(std::min<int32_t>(elapsed, 30));
  }
  while (PacketList* list = ShouldSendNextPacket()) {
    const Packet p = list->packets.front();
    if (rexferOn_) UpdateMediaBytesSent(p.size);
    if (callback_) callback_->TimeToSendPacket(p.ssrc, p.seq, p.captureMs, rexferOn_);
    list->packets.pop_front();
    list->seqs.erase(p.seq);
  }
  return 0;
}

void PacedSender::UpdateBitrate(int bitrateKbps, int, int) {
  targetKbps_ = static_cast<int32_t>(bitrateKbps * multiplier_);
}

void PacedSender::SetRexferStatus(bool on, int bitrateKbps) {
  rexferOn_ = on;
  UpdateBitrate(bitrateKbps);
}

// ---- bitrate controller -----------------------------------------------------------

BitrateController::BitrateController(rtc::CallContext& cc) : ctx_(cc) {
  rtc::VideoNetOptions options;
  if (ctx_.getVideoProfileOptions(options) && options.bitrate > 0) target_ = current_ = options.bitrate;
  ctx_.signals().presenterReport.connect(this, &BitrateController::onVideoStat);
}

BitrateController::~BitrateController() { disconnect_all(); }

void BitrateController::applyBitrate(int kbps) {
  rtc::VideoNetOptions options;
  options.orientationMode = 0;
  options.degradationPreference = 0;
  options.bitrate = kbps;
  if (rtc::MediaEngine* engine = ctx_.getMediaEngine()) engine->setVideoNetOptions(options);
}

void BitrateController::setTargetBitrate(int kbps) {
  target_ = current_ = kbps;
  applyBitrate(kbps);
}

void BitrateController::onVideoStat(int, const rtc::protocol::PPresenterReport& report) {
  if (report.videoStats.empty()) return;
  const rtc::protocol::video_stat& stat = report.videoStats.back();
  int n;
  if (stat.lossRate <= 4) {
    if (current_ >= static_cast<int>(target_ * 0.95)) return;
    n = static_cast<int>(std::min<int>(current_, stat.raiseLimit) * 1.1);
    if (n <= current_ + 20) return;
  } else if (stat.lossRate < 15) {
    return;
  } else {
    n = static_cast<int>(std::min<int>(current_, stat.lowerLimit) * 1.05);
  }
  applyBitrate(n);
  current_ = n;
}

// ---- video retransmission controller ----------------------------------------------

RexferController::RexferController(IRexferLink* link, rtc::CallContext& cc, bool paced)
    : paced_(paced), link_(link), ctx_(cc) {
  rexferOffMs_ = steadyMs();
  if (paced_) pacer_.reset(new PacedSender(this, baseKbps_, 1.0f, ctx_.clock()));
  ctx_.signals().videoRexferStatus.connect(this, &RexferController::SetVideoRexferStatus);
  ctx_.signals().videoStats.connect(this, &RexferController::onLocalVideoStat);
}

RexferController::~RexferController() { disconnect_all(); }

int64_t RexferController::steadyMs() const { return static_cast<int64_t>(ctx_.clock().steadyMs()); }

void RexferController::onVideoRexferReq4(rtc::protocol::PVideoRexferReq4& request) {
  rtc::ICallManager* cm = ctx_.getCallManager();
  rtc::IVideoPacketCache* cache = cm ? cm->getVideoPacketCache() : nullptr;
  if (!cache) return;
  for (uint16_t seq : request.seqs) {
    rtc::video_packet_t record;
    record.streamType = request.streamType;
    if (!cache->find(seq, record)) continue;
    rtc::protocol::PVideo4RexferRes answer;
    rtc::protocol::fillVideoData4(link_ ? link_->cid() : 0, link_ ? link_->uid() : ctx_.localUid(), record, false,
                                  answer);
    answer.echoTs = request.echoTs;
    const uint32_t size = sizeOf(answer);
    if (!paced_) {
      if (link_) link_->SendRexferPacket(answer, size);
      continue;
    }
    const uint32_t key = static_cast<uint32_t>(seq) * 65536u + (request.streamType & 0x0F);
    if (SendPacketPending(0, key, size)) {
      pending_.push_back(std::move(answer));
      pendingBytes_ += size;
    }
  }
  applyTarget();
}

void RexferController::applyTarget() {
  if (!pacer_) return;
  // A run of loss asks for many packets at once: what is queued goes out
  // within kDrainMs, or the answers come after the receiver stopped waiting
  // and the asks behind them wait for the whole queue.
  // The rate never drops while answers wait: a second ask for the same
  // numbers adds nothing, and would slow down those queued before it.
  int64_t kbps = baseKbps_;
  if (!pending_.empty())
    kbps = std::max({kbps, static_cast<int64_t>(pacer_->targetKbps()),
                     static_cast<int64_t>(pendingBytes_) * 8 / kDrainMs});
  pacer_->UpdateBitrate(static_cast<int>(std::min<int64_t>(kbps, INT32_MAX)));
}

bool RexferController::SendPacketPending(uint32_t ssrc, uint32_t key, uint32_t size) {
  if (!pacer_ || !pacer_->Enabled()) return false;
  if (pendingKeys_.count(key)) return false;
  // Four seconds of the smoothed rate, in bytes.
  if (static_cast<double>(size) + pendingBytes_ >= 4 * smoothed_ * 0.125) return false;
  if (pacer_->SendPacket(PacedSender::kNormalPriority, ssrc, key, -1, static_cast<int>(size))) return false;
  pendingKeys_.insert(key);
  return true;
}

bool RexferController::TimeToSendPacket(uint32_t ssrc, uint32_t, int64_t, bool on) {
  if (!link_) return ssrc != 0 ? true : on;
  if (ssrc != 0) return true;
  if (pending_.empty()) return false;
  // The pacer's normal list and the pending answers are appended and
  // released together, so the head is the one the pacer means.
  rtc::protocol::PVideo4RexferRes& head = pending_.front();
  const uint32_t size = sizeOf(head);
  const uint32_t key = static_cast<uint32_t>(head.seq) * 65536u + (head.streamInfo & 0x0F);
  // Switched off: the answer is dropped as the pacer releases it.
  if (on) link_->SendRexferPacket(head, size);
  pendingBytes_ -= std::min(pendingBytes_, size);
  pendingKeys_.erase(key);
  pending_.pop_front();
  return on;
}

void RexferController::SetVideoRexferStatus(bool on, int kbps) {
  if (!on) {
    if (rtc::ICallManager* cm = ctx_.getCallManager())
      if (rtc::IVideoPacketCache* cache = cm->getVideoPacketCache()) cache->clear();
    rexferOffMs_ = steadyMs();
  }
  if (!pacer_) return;
  baseKbps_ = static_cast<int>(kbps * 0.65);
  pacer_->SetRexferStatus(on, baseKbps_);
  applyTarget();
}

void RexferController::UpdateBitrate(int bps, bool boost) {
  const double factor = (steadyMs() - rexferOffMs_ > 12000 && boost && localVideoStat_ > 45) ? 2.0 : 0.65;
  if (!pacer_) return;
  smoothed_ = 0.15 * bps + 0.85 * smoothed_;
  baseKbps_ = static_cast<int>(factor * smoothed_ / 1000);
  applyTarget();
}

void RexferController::onLocalVideoStat(const rtc::protocol::PVideoStats& stats) {
  localVideoStat_ = static_cast<uint32_t>(stats.stat1);
}

int RexferController::Process() {
  const int result = pacer_ ? pacer_->Process() : -1;
  // The queue drained: back to the share of the send rate.
  if (pacer_ && pending_.empty() && pacer_->targetKbps() != baseKbps_) applyTarget();
  const int64_t now = steadyMs();
  if (logStepMs_ < 0) logStepMs_ = now;
  const int64_t elapsed = now - logStepMs_;
  if (elapsed > 2000 && link_) {
    logStepMs_ = now;
    const int64_t video = static_cast<int64_t>(link_->rexferVideoBytes());
    const int64_t audio = static_cast<int64_t>(link_->rexferAudioBytes());
    if (TAVRO_RTC_LOG_ENABLED(commons::LOG_FILTER_QUALITY))
      commons::log(commons::LOG_FILTER_QUALITY, "[ch%d] RexferController video rexf_kbps = %d, audio rexf_kbps = %d.\n",
                   link_->linkId(), static_cast<int>((video - prevVideoBytes_) * 8 / elapsed),
                   static_cast<int>((audio - prevAudioBytes_) * 8 / elapsed));
    prevVideoBytes_ = video;
    prevAudioBytes_ = audio;
  }
  return result;
}

}  // namespace pacing
}  // namespace tavro
