#include "rtc_sdk_private/src/call_engine/fec_video_stream.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>

#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/call/call_context.h"
#include "rtc_sdk/src/call/call_parameter_collection.h"
#include "rtc_sdk/src/call/call_services.h"

namespace tavro {
namespace rtc {
namespace transport {

using commons::log;

namespace {
inline uint16_t u16(int v) { return static_cast<uint16_t>(v & 0xFFFF); }
inline int diff16(int a, int b) { return (a - b) & 0xFFFF; }

void frameRange(const NewVideoPacket& p, uint16_t& start, uint16_t& end) {
  if (p.codec == 1 || (p.fecFlags & 1)) {
    start = p.seq;
    end = u16(p.seq + 1);
  } else {
    start = u16(p.seq - p.packetIndex);
    end = u16(start + p.packetCount);
  }
}

inline bool inRange(uint16_t s, uint16_t start, uint16_t end) { return diff16(s, start) < diff16(end, start); }

// Equal payload and place in the same frame: one packet, whatever its number.
bool samePacket(const NewVideoPacket& a, const NewVideoPacket& b) {
  return a.digest == b.digest && a.frameId == b.frameId && a.packetIndex == b.packetIndex &&
         a.packetCount == b.packetCount && a.fecFlags == b.fecFlags;
}

// The window's tests read a sequence within 0x7FFE of its first slot as
// inside: a longer window would alias slots, so a frame that would grow it
// past half the sequence space is refused like one too far ahead.
constexpr size_t kMaxWindowSlots = 0x7FFF;
}  // namespace

FecVideoStream::FecVideoStream(CallContext& cc, uint32_t streamType, uint32_t uid, uint32_t expireMs, int fecMaxTries)
    : ctx_(cc),
      fecMaxTries_(fecMaxTries),
      maxTries_(fecMaxTries),
      expireMs_(expireMs),
      targetDelay_(cc.parameters().misc.minPlayoutDelay.value()),
      currentDelay_(targetDelay_ <= 0 ? targetDelay_ : 0),
      uid_(uid),
      streamType_(streamType) {
  lastActiveMs_ = lastGoodMs_ = lastRexferMs_ = steadyMs();
  // No call minimum to ramp to: the decoder keeps its own minimum delay.
  if (targetDelay_ <= 0) rampingDelay_ = false;
  rexferTimer_ = std::make_unique<base::OnDemandTimer>(ctx_.clock(), 25, [this] {
    onRexferTimer();
    if (schedule_.empty()) rexferTimer_->pause();
  });
  statsTimer_ = ctx_.clock().createTimer([this] { onStatsTimer(); }, 1000, true);
}

int64_t FecVideoStream::steadyMs() const { return static_cast<int64_t>(ctx_.clock().steadyMs()); }

NewVideoPacket FecVideoStream::fromRecord(const video_packet_t& r) {
  NewVideoPacket p;
  p.seq = static_cast<uint16_t>(r.seq);
  p.sentTs16 = static_cast<uint16_t>(r.sentTs);
  p.frameId = r.frameId;
  p.packetCount = static_cast<uint8_t>(r.packetCount);
  p.packetIndex = static_cast<uint8_t>(r.packetIndex);
  p.frameTypeBits = static_cast<uint8_t>(r.frameType << 4);
  p.codec = r.codec;
  p.videoFlag = r.videoFlag;
  p.codecVariant = r.codecVariant;
  p.fecFlags = r.fecFlags;
  p.digest = std::hash<std::string>()(r.payload);
  return p;
}

bool FecVideoStream::isFecProtected(const NewVideoPacket& p) {
  return ((p.fecFlags >> 3) & 7) == 2 && (p.fecFlags >> 8) != 0;
}

int FecVideoStream::onFilterPacket(video_packet_t& record) {
  const NewVideoPacket p = fromRecord(record);
  const bool retransmitted = (record.sourceKind & 1) != 0;
  // A packet of a stream without FEC can always be answered: it is asked
  // for while its slot lives (the request count's five bits bound it), so
  // asks and answers lost in a long run of loss cost more tries, not the
  // packet. With FEC the limit stays: parity packets are never answered.
  if (!retransmitted) maxTries_ = isFecProtected(p) ? fecMaxTries_ : kMaxRequestCount;
  if (record.streamType != streamType_) {
    log(commons::LOG_FILTER_DEBUG, "[videostream] expected stream: %d, received: %d, pkt: %d",
        static_cast<int>(streamType_), record.streamType, static_cast<int>(p.seq));
    return 1;
  }
  return AddPacket(steadyMs(), retransmitted, record.echoTs, p) ? 0 : 1;
}

FecVideoStream::video_packet* FecVideoStream::slotOf(uint16_t seq) {
  if (pkts_.empty()) return nullptr;
  const int index = diff16(seq, baseSeq_);
  return index < static_cast<int>(pkts_.size()) ? &pkts_[index] : nullptr;
}

const FecVideoStream::video_packet* FecVideoStream::slot(uint16_t seq) const {
  return const_cast<FecVideoStream*>(this)->slotOf(seq);
}

bool FecVideoStream::scheduledAt(uint16_t seq, int64_t& dueMs) const {
  const video_packet* s = slot(seq);
  if (!s || !s->scheduled) return false;
  dueMs = s->schedule->first;
  return true;
}

void FecVideoStream::unschedule(video_packet& s) {
  if (!s.scheduled) return;
  schedule_.erase(s.schedule);
  s.scheduled = false;
}

bool FecVideoStream::AddPacket(int64_t now, bool retransmitted, uint32_t echoTs, const NewVideoPacket& p) {
  // No pass ages the window or restarts the estimate while nothing is
  // pending: each packet does.
  EraseExpiredPackets(now);
  lastActiveMs_ = now;
  if (retransmitted) {
    restartEstimateIfUnanswered(now);
    requestsSinceRexfer_ = 0;
    lastRexferMs_ = now;
  }
  if (!AddPacketInternal(now, retransmitted, echoTs, p)) {
    // A copy of a packet held here says the stream is where the window is:
    // however many a forger sends, they do not reset it.
    if (refusedCopy_) return false;
    if (now > lastGoodMs_ + 2000) {
      Reset();
    } else if (rejectCount_++ > 63) {
      Reset();
    }
    return false;
  }
  const bool fec = isFecProtected(p);
  // A copy of a packet already here under another number (damaged in its
  // number) would say nothing of the packets before it, but none gets here:
  // unless it answers a request of ours, such a copy was refused.
  if (lastSeq_ == -1 || (diff16(p.seq, lastSeq_) >= 2 && diff16(p.seq, lastSeq_) <= 0x7FFF)) {
    uint16_t start, end;
    frameRange(p, start, end);
    ScheduleRetransmission(now, p.seq, fec, start, end);
  }
  ++packetsInPeriod_;
  lastGoodMs_ = now;
  rejectCount_ = 0;
  if (lastSeq_ == -1 || (diff16(p.seq, lastSeq_) >= 1 && diff16(p.seq, lastSeq_) <= 0x7FFE)) lastSeq_ = p.seq;
  if (fec && p.packetCount == 2) {
    auto it = frameInfos_.find(p.frameId);
    if (it != frameInfos_.end() && it->second.complete) {
      const FrameInfo info = it->second;
      frameInfos_.erase(it);
      completeFrame(info);
    }
  }
  return true;
}

bool FecVideoStream::AddPacketInternal(int64_t now, bool retransmitted, uint32_t echoTs, const NewVideoPacket& p) {
  if (retransmitted) {
    const int32_t sample = static_cast<int32_t>(static_cast<uint32_t>(now) - echoTs);
    if (sample <= 9999) {
      srtt_ = static_cast<int32_t>(0.2 * sample + 0.8 * srtt_);
      rttVar_ = static_cast<int32_t>(0.2 * std::abs(srtt_ - sample) + 0.8 * rttVar_);
    }
  }
  refusedCopy_ = false;
  video_packet* taker = nullptr;  // the slot of a copy that came before the packet answering for its twin
  if (!pkts_.empty()) {
    // A copy of a packet taken nearby, damaged in its number, takes no slot:
    // the slot stays open to the packet that comes for it and is asked for
    // when that one is lost. Only an answer to a request of ours for an open
    // slot goes on as before: its twin may be the copy, come first.
    const video_packet* own = slotOf(p.seq);
    const bool answer = retransmitted && own && !own->received() && own->requests() > 0;
    const Neighbours near = neighboursOf(p);
    if (answer) {
      // Its twin taken while this slot was missing came first as its copy.
      const video_packet* twin = near.twin;
      if (twin && twin->arrival > own->missingSince) taker = const_cast<video_packet*>(twin);
    } else {
      if (const video_packet* twin = near.twin) {
        refusedCopy_ = true;
        copyLines_.drop(commons::LOG_FILTER_WARN,
                        "video packet %u of user %u stream 0x%x: a copy of packet %u, refused",
                        static_cast<unsigned>(p.seq), uid_, streamType_, static_cast<unsigned>(twin->packet.seq));
        return false;
      }
    }
    // Frame fields outside the payload, which no cipher covers, damaged:
    // such a copy taken first would leave the real packet a duplicate and
    // cost its frame.
    if (!own || !own->received()) {
      if (const video_packet* other = near.misfit) {
        misfitLines_.drop(commons::LOG_FILTER_WARN,
                          "video packet %u of user %u stream 0x%x: frame %u index %u of %u does not fit packet %u "
                          "(frame %u index %u of %u), refused",
                          static_cast<unsigned>(p.seq), uid_, streamType_, p.frameId,
                          static_cast<unsigned>(p.packetIndex), static_cast<unsigned>(p.packetCount),
                          static_cast<unsigned>(other->packet.seq), other->packet.frameId,
                          static_cast<unsigned>(other->packet.packetIndex),
                          static_cast<unsigned>(other->packet.packetCount));
        return false;
      }
    }
  }
  bool taken = false;
  if (pkts_.empty()) {
    taken = InitializeFirstFrame(now, p);
  } else {
    const int last = baseSeq_ + static_cast<int>(pkts_.size()) - 1;
    taken = diff16(p.seq, baseSeq_) > 0x7FFE || diff16(last, p.seq) > 0x7FFD ? AddAdvancedPacket(now, p.seq, p)
                                                                             : AddNormalPacket(now, p.seq, p);
  }
  // The packet we asked for, lost, was copied under another number that came
  // first: that slot goes back to the packet of its own number, asked for.
  if (taken && taker) reopen(now, *taker);
  // Only a packet in its slot: a refused copy names no key frame.
  if (taken && (p.frameTypeBits >> 4) == 0) cache_last_intra_frame(p);
  return taken;
}

void FecVideoStream::reopen(int64_t now, video_packet& slot) {
  const uint16_t seq = slot.packet.seq;
  reopenedLines_.drop(commons::LOG_FILTER_WARN,
                      "video packet %u of user %u stream 0x%x: the slot held a copy of packet %u of frame %u that "
                      "came before it, asked for again",
                      static_cast<unsigned>(seq), uid_, streamType_, static_cast<unsigned>(slot.packet.packetIndex),
                      slot.packet.frameId);
  const uint32_t copyFrame = slot.packet.frameId;
  // Its packet has been missing since the copy took its place.
  slot.missingSince = slot.arrival - 1;
  slot.flags = static_cast<uint8_t>(slot.flags & ~0x2);
  slot.packet = NewVideoPacket();
  slot.arrival = 0;
  if (slot.frameId == copyFrame) slot.frameId = 0xFFFFFFFF;
  // A slot past the front the stream reached is found by the next gap.
  const int d = diff16(seq, lastSeq_);
  if (lastSeq_ != -1 && d >= 1 && d <= 0x7FFE) return;
  unschedule(slot);
  slot.schedule = schedule_.emplace(now, seq);
  slot.scheduled = true;
  rexferTimer_->resume();
}

bool FecVideoStream::InitializeFirstFrame(int64_t now, const NewVideoPacket& p) {
  uint16_t start, end;
  frameRange(p, start, end);
  const int count = diff16(end, start);
  for (int i = 0; i < count; ++i) {
    video_packet s;
    s.createdMs = now;
    s.frameId = p.frameId;
    pkts_.push_back(s);
  }
  baseSeq_ = start;
  const int index = diff16(p.seq, start);
  if (index >= static_cast<int>(pkts_.size())) {
    log(commons::LOG_FILTER_ERROR,
        "[%s:%d] pktIndex out of range! pktIndex:%d pkts_.size:%d c.seq:%d start:%d end:%d", "InitializeFirstFrame",
        178, index, static_cast<int>(pkts_.size()), static_cast<int>(p.seq), static_cast<int>(start),
        static_cast<int>(end));
    return false;
  }
  take(pkts_[index], p);
  return true;
}

bool FecVideoStream::AddAdvancedPacket(int64_t now, uint16_t seq, const NewVideoPacket& p) {
  const int next = (baseSeq_ + static_cast<int>(pkts_.size())) & 0xFFFF;
  uint16_t start, end;
  frameRange(p, start, end);
  if (diff16(start, next) > 255 || diff16(end, next) > 255) return false;
  if (pkts_.size() + static_cast<size_t>(diff16(end, next)) > kMaxWindowSlots) return false;
  for (int s = next; s != start; s = (s + 1) & 0xFFFF) {
    video_packet slot;
    slot.createdMs = now;
    pkts_.push_back(slot);
  }
  for (int s = start; s != end; s = (s + 1) & 0xFFFF) {
    video_packet slot;
    slot.createdMs = now;
    slot.frameId = p.frameId;
    pkts_.push_back(slot);
  }
  video_packet* slot = slotOf(seq);
  if (!slot) return false;  // a frame range that does not hold its own packet
  take(*slot, p);
  UpdateFrameInfo(p, true);
  return true;
}

bool FecVideoStream::AddNormalPacket(int64_t, uint16_t seq, const NewVideoPacket& p) {
  video_packet* slot = slotOf(seq);
  if (!slot) return false;
  bool retaken = false;
  if (slot->received()) {
    // A copy of one packet is refused; a slot taken by another packet's copy
    // goes to the packet that comes for it, which the copy would have cost
    // its frame. The copy itself went on as the other packet's duplicate.
    if (slot->packet.digest == p.digest) {
      refusedCopy_ = true;
      return false;
    }
    if (!copyOfAnotherSlot(seq, slot->packet)) return false;
    retakenLines_.drop(commons::LOG_FILTER_WARN,
                       "video packet %u of user %u stream 0x%x: the slot held a copy of packet %u of frame %u, "
                       "given to the packet of frame %u",
                       static_cast<unsigned>(seq), uid_, streamType_, static_cast<unsigned>(slot->packet.packetIndex),
                       slot->packet.frameId, p.frameId);
    retaken = true;
  }
  take(*slot, p);
  unschedule(*slot);
  if (slot->frameId == 0xFFFFFFFF || (retaken && slot->frameId != p.frameId)) {
    slot->frameId = p.frameId;
    uint16_t start, end;
    frameRange(p, start, end);
    const int last = baseSeq_ + static_cast<int>(pkts_.size()) - 1;
    if (diff16(start, baseSeq_) > 0x7FFE || diff16(last, start) > 0x7FFD ||
        static_cast<int16_t>(u16(end - baseSeq_)) <= 0 || diff16(last - end + 1, 0) > 0x7FFD)
      return false;
    for (int s = start; s != end; s = (s + 1) & 0xFFFF)
      if (video_packet* other = slotOf(static_cast<uint16_t>(s))) other->frameId = p.frameId;
    UpdateFrameInfo(p, true);
    return true;
  }
  if (isFecProtected(p)) UpdateFrameInfo(p, false);
  return true;
}

void FecVideoStream::take(video_packet& slot, const NewVideoPacket& p) {
  slot.flags = static_cast<uint8_t>((slot.flags | 0x2) & ~0x4);
  slot.packet = p;
  slot.arrival = ++arrivals_;
}

bool FecVideoStream::copyOfAnotherSlot(uint16_t seq, const NewVideoPacket& held) {
  // Its twin nearby came first: a forger copies what the server sent, so
  // the held one is the copy. A packet in its own slot, come before its
  // copies, is never given up.
  const video_packet* mine = slot(seq);
  for (int d = -kReach; d <= kReach; ++d) {
    if (d == 0) continue;
    const video_packet* other = slotOf(static_cast<uint16_t>(seq + d));
    if (other && other->received() && other->arrival < mine->arrival && samePacket(other->packet, held)) return true;
  }
  return false;
}

FecVideoStream::Neighbours FecVideoStream::neighboursOf(const NewVideoPacket& p) {
  // The packets of one frame, parity packets included, share its count,
  // kind, codec and FEC fields. Not their places: a parity packet may share
  // an index with a media packet of its frame.
  Neighbours found;
  const int size = static_cast<int>(pkts_.size());
  if (size == 0) return found;
  const int at = diff16(p.seq, baseSeq_);
  for (int d = -kReach; d <= kReach; ++d) {
    // As `slotOf` finds the slot of p.seq + d.
    const int index = (at + d) & 0xFFFF;
    if (d == 0 || index >= size) continue;
    const video_packet* other = &pkts_[static_cast<size_t>(index)];
    if (!other->received()) continue;
    const NewVideoPacket& q = other->packet;
    if (!found.twin && samePacket(q, p)) found.twin = other;
    if (!found.misfit && q.frameId == p.frameId &&
        (q.packetCount != p.packetCount || q.frameTypeBits != p.frameTypeBits || q.codec != p.codec ||
         q.fecFlags != p.fecFlags))
      found.misfit = other;
    if (found.twin && found.misfit) break;
  }
  return found;
}

void FecVideoStream::completeFrame(const FrameInfo& info) {
  for (int s = info.startSeq; s != info.endSeq; s = (s + 1) & 0xFFFF)
    if (video_packet* slot = slotOf(static_cast<uint16_t>(s))) unschedule(*slot);
  const int lastOfFrame = (info.endSeq - 1) & 0xFFFF;
  const int d = diff16(lastOfFrame, lastSeq_);
  if (d >= 1 && d <= 0x7FFE) lastSeq_ = lastOfFrame;
}

void FecVideoStream::UpdateFrameInfo(const NewVideoPacket& p, bool newFrame) {
  if (!isFecProtected(p)) return;
  if (frameInfos_.size() > 256) frameInfos_.clear();
  auto it = frameInfos_.find(p.frameId);
  if (it != frameInfos_.end()) {
    FrameInfo& info = it->second;
    ++info.receivedCount;
    if (info.receivedCount >= info.neededCount) info.complete = true;
    if (info.complete) {
      const FrameInfo done = info;
      frameInfos_.erase(it);
      completeFrame(done);
    }
    return;
  }
  if (!newFrame) return;
  FrameInfo info;
  frameRange(p, info.startSeq, info.endSeq);
  info.frameId = p.frameId;
  info.receivedCount = 1;
  info.neededCount = static_cast<uint8_t>(p.packetCount - (p.fecFlags >> 8));
  info.complete = info.neededCount == 1;
  frameInfos_[p.frameId] = info;
}

void FecVideoStream::ScheduleRetransmission(int64_t now, uint16_t seq, bool fecProtected, uint16_t start,
                                            uint16_t end) {
  if (lastSeq_ == -1) lastSeq_ = (baseSeq_ - 1) & 0xFFFF;
  for (int s = (lastSeq_ + 1) & 0xFFFF; s != seq; s = (s + 1) & 0xFFFF) {
    video_packet* slot = slotOf(static_cast<uint16_t>(s));
    if (!slot) continue;  // outside the window
    if (slot->received() || slot->scheduled) {
      // Already here or already asked for: its entry stays as it is.
      log(commons::LOG_FILTER_WARN, "hit end packet %d, %d, %u, %llu", lastSeq_, baseSeq_, static_cast<unsigned>(s),
          static_cast<unsigned long long>(pkts_.size()));
      continue;
    }
    const int64_t delay = fecProtected && inRange(static_cast<uint16_t>(s), start, end) ? 30 : 0;
    slot->schedule = schedule_.emplace(now + delay, static_cast<uint16_t>(s));
    slot->scheduled = true;
    if (slot->missingSince == 0) slot->missingSince = arrivals_;
  }
  if (!schedule_.empty()) rexferTimer_->resume();
}

int FecVideoStream::GetPacketsToRetransmit(int64_t now, std::vector<uint16_t>* out, uint64_t max) {
  EraseExpiredPackets(now);
  out->clear();
  const bool resetRound = restartEstimateIfUnanswered(now);
  std::vector<std::pair<int64_t, uint16_t>> again;
  while (!schedule_.empty() && schedule_.begin()->first <= now && out->size() < max) {
    const uint16_t s = schedule_.begin()->second;
    schedule_.erase(schedule_.begin());
    video_packet* slot = slotOf(s);
    if (!slot) continue;
    slot->scheduled = false;
    const int c = slot->requests();
    const int count = std::min(c + 1, kMaxRequestCount);
    slot->flags = static_cast<uint8_t>((slot->flags & 0x7) | (count << 3));
    if ((c >= maxTries_ || resetRound) && !(resetRound && count == 1)) continue;
    out->push_back(s);
    if (requestsSinceRexfer_++ == 0) firstUnansweredMs_ = now;
    const double factor = c == 0 ? 1.2 : 1.44;
    const int64_t wait = static_cast<int64_t>(std::max(50, srtt_ + rttVar_) * factor);
    again.emplace_back(now + wait, s);
  }
  for (const auto& entry : again) {
    video_packet* slot = slotOf(entry.second);
    if (!slot || slot->received()) continue;
    slot->schedule = schedule_.emplace(entry.first, entry.second);
    slot->scheduled = true;
  }
  return static_cast<int>(out->size());
}

bool FecVideoStream::restartEstimateIfUnanswered(int64_t now) {
  // Requests unanswered for 2 s: counted from the first of them, since the
  // last answer may be long past when a loss after a quiet while needs many.
  if (now - std::max(lastRexferMs_, firstUnansweredMs_) <= 2000 || requestsSinceRexfer_ <= 50) return false;
  srtt_ = 0;
  rttVar_ = 0;
  return true;
}

void FecVideoStream::EraseExpiredPackets(int64_t now) {
  if (pkts_.empty()) return;
  const bool single = (pkts_.front().packet.fecFlags & 1) != 0;
  while (!pkts_.empty()) {
    video_packet& front = pkts_.front();
    const bool expired = front.createdMs + static_cast<int64_t>(expireMs_) < now;
    if (!expired && (front.packet.packetIndex == 0 || single)) break;
    if (front.scheduled) {
      if (front.frameId != 0xFFFFFFFF) frameInfos_.erase(front.frameId);
      unschedule(front);
    }
    pkts_.pop_front();
    baseSeq_ = (baseSeq_ + 1) & 0xFFFF;
  }
  if (pkts_.empty()) Reset();
}

void FecVideoStream::Reset() {
  const int64_t now = steadyMs();
  pkts_.clear();
  frameInfos_.clear();
  schedule_.clear();
  intraStartSeq_ = 0;
  intraFrameId_ = 0;
  intraCachedSec_ = 0;
  baseSeq_ = lastSeq_ = -1;
  packetsInPeriod_ = 0;
  rejectCount_ = 0;
  lastActiveMs_ = lastGoodMs_ = lastRexferMs_ = now;
  requestsSinceRexfer_ = 0;
}

void FecVideoStream::cache_last_intra_frame(const NewVideoPacket& p) {
  const uint32_t nowSec = static_cast<uint32_t>(steadyMs() / 1000);
  if (nowSec - intraCachedSec_ > 10) {
    intraStartSeq_ = 0;
    intraFrameId_ = 0;
    intraCachedSec_ = 0;
  }
  if (intraCachedSec_ != 0 && static_cast<int32_t>(p.frameId - intraFrameId_) < 0) return;
  uint16_t start, end;
  frameRange(p, start, end);
  for (int s = start; s != end; s = (s + 1) & 0xFFFF) {
    if (s == p.seq) continue;
    const video_packet* slot = slotOf(static_cast<uint16_t>(s));
    if (!slot || !slot->received()) return;
  }
  intraStartSeq_ = u16(p.seq - p.packetIndex);
  intraFrameId_ = p.frameId;
  intraCachedSec_ = nowSec;
  cachedLines_.drop(
      commons::LOG_FILTER_INFO,
      "last intra frame %u %u %u with %u packets starting seq %u stream 0x%x frome user %u %u has been cached at %u",
      p.frameId, static_cast<unsigned>(p.seq), static_cast<unsigned>(p.packetIndex),
      static_cast<unsigned>(p.packetCount), static_cast<unsigned>(intraStartSeq_), streamType_, uid_, uid_, nowSec);
}

bool FecVideoStream::GetPacket(uint16_t seq, const NewVideoPacket** out) {
  EraseExpiredPackets(steadyMs());
  const video_packet* slot = slotOf(seq);
  if (!slot || !slot->received()) return false;
  if (out) *out = &slot->packet;
  return true;
}

bool FecVideoStream::GetLastIntraPacket(const NewVideoPacket** out, uint16_t* packetCount) {
  EraseExpiredPackets(steadyMs());
  if (steadyMs() - lastActiveMs_ > 2000 || intraCachedSec_ == 0) return false;
  const NewVideoPacket* p = nullptr;
  if (!GetPacket(intraStartSeq_, &p)) {
    log(commons::LOG_FILTER_INFO, "last key frame %u %u cached at %u cannot be found", intraFrameId_,
        static_cast<unsigned>(intraStartSeq_), intraCachedSec_);
    return false;
  }
  if (out) *out = p;
  if (packetCount) *packetCount = p->packetCount;
  return true;
}

void FecVideoStream::onRexferTimer() {
  const int64_t now = steadyMs();
  std::vector<uint16_t> list;
  const int n = GetPacketsToRetransmit(now, &list, 128);
  if (n > 0)
    if (ICallManager* cm = ctx_.getCallManager())
      cm->sendVideoRexferRequest4(uid_, static_cast<uint32_t>(now), n, list.data(),
                                  static_cast<uint8_t>(streamType_));
}

void FecVideoStream::onStatsTimer() {
  if (packetsInPeriod_ == 0) return;
  if (rampingDelay_) {
    currentDelay_ = std::min(currentDelay_ + 100, targetDelay_);
    setVideoJitterBuffer(uid_, currentDelay_);
    if (currentDelay_ >= targetDelay_) rampingDelay_ = false;
  }
  packetsInPeriod_ = 0;
}

void FecVideoStream::setVideoJitterBuffer(uint32_t uid, int delay) {
  MediaEngine* engine = ctx_.getMediaEngine();
  if (!engine) return;
  AudioNetOptions options;
  options.minPlayoutDelay = delay;
  engine->setAudioNetOptions(options);
  if (engine->setVideoMinimumPlayout(uid, delay) != 0)
    log(commons::LOG_FILTER_WARN, "Failed to set video minimum delay for user:%u", uid);
}

}  // namespace transport
}  // namespace rtc
}  // namespace tavro
