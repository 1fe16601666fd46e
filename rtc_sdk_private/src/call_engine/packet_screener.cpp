#include "rtc_sdk_private/src/call_engine/packet_screener.h"

#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/call/stream_continuity.h"

namespace tavro {
namespace rtc {
namespace transport {

using commons::log;

PacketScreener::PacketScreener(uint32_t keepMs, const base::IRtcClock* clock) : keepMs_(keepMs), clock_(clock) {}

int64_t PacketScreener::nowMs() const {
  return clock_ ? static_cast<int64_t>(clock_->steadyMs()) : lastRecvMs_;
}

int PacketScreener::screen(uint16_t seq, int64_t recvTs) {
  lastRecvMs_ = recvTs;
  if (received_.count(seq)) return 1;
  received_[seq] = static_cast<uint64_t>(recvTs) + keepMs_;
  missing_.erase(seq);
  noteArrived(seq);
  return 0;
}

// Late and resent records stay behind the front; a stream taken at a place
// far behind (its sender restarted) moves it there.
void PacketScreener::noteArrived(uint16_t seq) {
  const int ahead = static_cast<int16_t>(static_cast<uint16_t>(seq - front_));
  if (!hasFront_ || ahead > 0 || ahead <= -StreamContinuity::kBehindLimit) front_ = seq;
  hasFront_ = true;
}

int PacketScreener::onFilterPacket(rtc_packet_t& packet) {
  return screen(static_cast<uint16_t>(packet.seq), packet.recvTs);
}

int PacketScreener::onFilterFrame(SMediaFrame& frame) { return screen(frame.seq, frame.recvTs); }

bool PacketScreener::getResendSeqList(int linkId, std::set<uint16_t>& seqs) {
  if (!hasFront_) return false;
  const uint16_t seq = front_;
  if (lastSeq_ == 0xFFFF) {
    lastSeq_ = seq;
    return false;
  }
  const int64_t now = nowMs();
  const uint16_t gap = static_cast<uint16_t>(seq - lastSeq_);
  if (gap >= 2 && gap <= 49) {
    log(commons::LOG_FILTER_DEBUG, "[ch%d] packet loss detected, last received %u, now %u", linkId, lastSeq_, seq);
    for (uint16_t s = static_cast<uint16_t>(lastSeq_ + 1); s != seq; ++s) {
      if (received_.count(s)) continue;
      auto it = missing_.find(s);
      if (it == missing_.end()) {
        MissingSeqInfo info;
        info.expireMs = now + 10000;
        it = missing_.emplace(s, info).first;
      }
      MissingSeqInfo& info = it->second;
      if (info.lastRequestMs + 200 < now && info.requestCount == 0) {
        info.lastRequestMs = now;
        ++info.requestCount;
        seqs.insert(s);
      }
    }
  } else if (gap > 1) {
    log(commons::LOG_FILTER_DEBUG, "[ch%d] packet out of order, last received %u, now %u", linkId, lastSeq_, seq);
  }
  lastSeq_ = seq;
  return !seqs.empty();
}

namespace {
// Removes expired entries in the map's own order; without `full` the first
// live entry ends the walk.
template <typename Map, typename Expired>
int sweepMap(Map& map, bool full, Expired expired) {
  int erased = 0;
  for (auto it = map.begin(); it != map.end();) {
    if (expired(it->second)) {
      it = map.erase(it);
      ++erased;
    } else if (full) {
      ++it;
    } else {
      break;
    }
  }
  return erased;
}
}  // namespace

void PacketScreener::sweep(uint64_t nowMs, bool full) {
  const int erased = sweepMap(received_, full, [nowMs](uint64_t expiry) { return expiry <= nowMs; });
  const int64_t now = clock_ ? static_cast<int64_t>(clock_->steadyMs()) : static_cast<int64_t>(nowMs);
  sweepMap(missing_, full, [now](const MissingSeqInfo& info) { return info.expireMs <= now; });
  log(commons::LOG_FILTER_DEBUG, "house keeping: %d erased, %d left", erased, static_cast<int>(received_.size()));
}

void PacketScreener::reset() {
  received_.clear();
  missing_.clear();
  hasFront_ = false;
  lastSeq_ = 0xFFFF;
}

}  // namespace transport

// ---- caches of sent packets -------------------------------------------------

void VideoPacketSubCache::filterVideoPacket(const video_packet_t& p) {
  if (p.payload.size() > kMaxCachedPayload) return;
  VideoPacket v;
  v.uid = p.uid;
  v.seq = p.seq;
  v.sentTs = p.sentTs;
  v.recvTs = p.recvTs;
  v.linkId = p.linkId;
  v.sourceKind = p.sourceKind;
  v.payload = p.payload;
  v.frameId = p.frameId;
  v.frameType = p.frameType;
  v.streamType = p.streamType;
  v.packetCount = p.packetCount;
  v.packetIndex = p.packetIndex;
  v.codec = p.codec;
  v.videoFlag = p.videoFlag;
  v.codecVariant = p.codecVariant;
  v.fecFlags = p.fecFlags;
  v.hasFecExtension = p.hasFecExtension;
  v.fecValue = p.fecValue;
  v.fecList = p.fecList;
  cache_.set_entry(static_cast<uint16_t>(p.seq), std::move(v));
}

bool VideoPacketSubCache::find(uint16_t seq, video_packet_t& p) const {
  const VideoPacket* v = cache_.find(seq);
  if (!v) return false;
  p.uid = v->uid;
  p.seq = v->seq;
  p.length = static_cast<uint16_t>(v->payload.size());
  p.sentTs = v->sentTs;
  p.recvTs = v->recvTs;
  p.linkId = v->linkId;
  p.sourceKind = v->sourceKind;
  p.payload = v->payload;
  p.frameId = v->frameId;
  p.frameType = v->frameType;
  p.streamType = v->streamType;
  p.packetCount = v->packetCount;
  p.packetIndex = v->packetIndex;
  p.codec = v->codec;
  p.videoFlag = v->videoFlag;
  p.codecVariant = v->codecVariant;
  p.fecFlags = v->fecFlags;
  p.hasFecExtension = v->hasFecExtension;
  p.fecValue = v->fecValue;
  p.fecList = v->fecList;
  return true;
}

int AudioPacketCache::onFilterAudioPacket(audio_packet_t& p) {
  cache_.set_entry(static_cast<uint16_t>(p.seq), p);
  return 0;
}

int VideoPacketCache::onFilterVideoPacket(video_packet_t& p) {
  // FEC packets at the end of a frame are never asked for again.
  if (p.streamType >= 2 || static_cast<int>(p.packetIndex) >= static_cast<int>(p.packetCount) - static_cast<int>(p.fecCount))
    return 0;
  subCaches_[p.streamType].filterVideoPacket(p);
  return 0;
}

bool VideoPacketCache::find(uint16_t seq, video_packet_t& p) {
  if (p.streamType >= 2) return false;
  return subCaches_[p.streamType].find(seq, p);
}

void VideoPacketCache::clear() {
  for (VideoPacketSubCache& c : subCaches_) c.clear();
}

int DataStreamPacketCache::onFilterDataStreamPacket(data_stream_packet_t& p) {
  if (!(p.streamId & 0x8000)) return 0;
  auto it = streams_.find(p.streamId);
  if (it == streams_.end())
    it = streams_.emplace(p.streamId, commons::packet_cache<uint16_t, DataStreamPacket>(kCapacity)).first;
  if (p.payload.size() > kMaxCachedPayload) return 0;
  DataStreamPacket d;
  d.streamId = p.streamId;
  d.sentTs = p.sentTs;
  d.seq = static_cast<uint16_t>(p.seq);
  d.payload = p.payload;
  it->second.set_entry(d.seq, std::move(d));
  return 0;
}

int DataStreamPacketCache::onFilterDataStreamRexferredPacket(data_stream_rexferred_packet_t&) { return 1; }

bool DataStreamPacketCache::find(uint16_t streamId, uint32_t seq, data_stream_packet_t& p) {
  auto it = streams_.find(streamId);
  if (it == streams_.end()) return false;
  const DataStreamPacket* d = it->second.find(static_cast<uint16_t>(seq));
  if (!d) return false;
  p.streamId = d->streamId;
  p.seq = d->seq;
  p.sentTs = d->sentTs;
  p.payload = d->payload;
  return true;
}

}  // namespace rtc
}  // namespace tavro
