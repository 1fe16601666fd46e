#include "rtc_sdk_private/src/call_engine/protocol/media_conversion.h"

#include <memory>
#include <utility>

#include "rtc_sdk/src/base/object_pool.h"

namespace tavro {
namespace rtc {
namespace protocol {

uint16_t audioLengthField(size_t payloadBytes) { return static_cast<uint16_t>(payloadBytes + 7); }

uint8_t videoStreamInfo(const video_packet_t& rec) {
  return static_cast<uint8_t>((rec.streamType & 0x0F) | (rec.frameType << 4));
}

namespace {

// Received audio frames of every link: reused with their control blocks
// instead of a heap object per frame.
commons::object_pool<SAudioFrame>& ReceivedAudioFrames() {
  static commons::object_pool<SAudioFrame> pool("received audio frames", 1024);
  return pool;
}

// Fields every video form carries the same way.
template <typename P>
void fillVideoCommon(uint32_t cid, uint32_t uid, video_packet_t& rec, P& out) {
  out.cid = cid;
  out.uid = uid;
  out.seq = static_cast<uint16_t>(rec.seq);
  out.sentTs = static_cast<uint16_t>(rec.sentTs);
  out.frameId = rec.frameId;
  out.streamInfo = videoStreamInfo(rec);
  out.payload = std::move(rec.payload);
}

template <typename P>
void readVideoCommon(P& in, video_packet_t& rec) {
  rec.uid = in.uid;
  rec.seq = in.seq;
  rec.sentTs = in.sentTs;
  rec.frameId = in.frameId;
  rec.packetCount = in.packetCount;
  rec.packetIndex = in.packetIndex;
  rec.streamType = in.streamInfo & 0x0F;
  rec.frameType = in.streamInfo >> 4;
  rec.length = static_cast<uint16_t>(in.payload.size());
  rec.payload = std::move(in.payload);
}

}  // namespace

void fillVideoData4(uint32_t cid, uint32_t uid, video_packet_t& rec, bool encrypted, PVideoData4Body& out) {
  fillVideoCommon(cid, uid, rec, out);
  out.packetCount = rec.packetCount;
  out.packetIndex = rec.packetIndex;
  out.videoInfo1 = rec.codec;
  out.videoInfo2 = rec.videoFlag;
  out.videoInfo3 = rec.codecVariant;
  out.flags = rec.fecFlags;
  out.fecValue = 0;
  out.fecList.clear();
  if (rec.hasFecExtension) {
    out.flags |= kVideoFlagFecExtension;
    out.fecValue = static_cast<uint16_t>(rec.fecValue);
    out.fecList = rec.fecList;
  }
  if (encrypted) out.flags |= kVideoFlagEncrypted;
}

void readVideoData4(PVideoData4Body& in, video_packet_t& rec) {
  readVideoCommon(in, rec);
  rec.codec = in.videoInfo1;
  rec.videoFlag = in.videoInfo2;
  rec.codecVariant = in.videoInfo3;
  rec.echoTs = in.echoTs;
  rec.fecFlags = static_cast<uint16_t>(in.flags);
  rec.hasFecExtension = (in.flags & kVideoFlagFecExtension) != 0;
  rec.fecValue = rec.hasFecExtension ? static_cast<int16_t>(in.fecValue) : 0;
  rec.fecList.clear();
  if (rec.hasFecExtension) rec.fecList.swap(in.fecList);
}

void fillVideoData3(uint32_t cid, uint32_t uid, video_packet_t& rec, bool encrypted, PVideoData3& out) {
  fillVideoCommon(cid, uid, rec, out);
  out.packetCount = static_cast<uint8_t>(rec.packetCount);
  out.packetIndex = static_cast<uint8_t>(rec.packetIndex);
  out.codec = rec.codec;
  out.videoFlag = rec.videoFlag;
  out.codecVariant = rec.codecVariant;
  out.fecFlags = static_cast<uint16_t>(rec.fecFlags | (encrypted ? kVideoFlagEncrypted : 0));
}

void readVideoData3(PVideoData3& in, video_packet_t& rec) {
  readVideoCommon(in, rec);
  rec.codec = in.codec;
  rec.videoFlag = in.videoFlag;
  rec.codecVariant = in.codecVariant;
  rec.fecFlags = in.fecFlags;
  rec.hasFecExtension = false;
  rec.fecValue = 0;
  rec.fecList.clear();
}

void readLegacyVideo(PVideoDataLegacyBody& in, video_packet_t& rec) {
  rec.uid = in.uid;
  rec.seq = in.seq;
  rec.sentTs = in.sentTs;
  rec.frameId = in.frameId;
  rec.streamType = in.streamType();
  const bool key = (in.flags & kLegacyVideoKeyFrame) != 0;
  rec.frameType = (!key && (in.flags & kLegacyVideoFrameType2)) ? 2 : 0;
  rec.codec = (in.flags & kLegacyVideoCodec1) ? 1 : 3;
  rec.packetCount = rec.packetIndex = 0;
  rec.fecCount = rec.videoFlag = rec.codecVariant = 0;
  rec.echoTs = 0;
  rec.fecFlags = 0;
  rec.hasFecExtension = false;
  rec.fecValue = 0;
  rec.fecList.clear();
  rec.length = static_cast<uint16_t>(in.payload.size());
  rec.payload = std::move(in.payload);
}

void fillAudioData(uint32_t cid, uint32_t uid, audio_packet_t& rec, PAudioDataV2Body& out) {
  out.cid = cid;
  out.uid = uid;
  out.seq = static_cast<uint16_t>(rec.seq);
  out.sentTs = static_cast<uint16_t>(rec.sentTs);
  out.len = audioLengthField(rec.payload.size());
  out.codec = rec.codec;
  out.mediaTs = rec.mediaTs;
  out.payload = std::move(rec.payload);
}

void readAudioData(PAudioDataV2Body& in, audio_packet_t& rec) {
  rec.uid = in.uid;
  rec.seq = in.seq;
  rec.sentTs = in.sentTs;
  rec.codec = in.codec;
  rec.mediaTs = in.mediaTs;
  rec.length = static_cast<uint16_t>(in.payload.size());
  rec.payload = std::move(in.payload);
}

void fillAudioData3(uint32_t cid, uint32_t uid, uint16_t seq, uint16_t sentTs, SAudioPacket& rec,
                    PAudioDataV3Body& out) {
  out.cid = cid;
  out.uid = uid;
  out.streamId = rec.audioStreamId;
  out.seq = seq;
  out.sentTs = sentTs;
  out.flags = 0;
  out.frames.clear();
  for (const auto& f : rec.frames) {
    if (!f) continue;
    out.flags |= f->flags;
    AudioFrame a;
    a.seq = f->seq;
    a.sentTs = static_cast<uint16_t>(f->sentTs);
    a.len = audioLengthField(f->payload.size());
    a.codec = f->codec;
    a.mediaTs = f->mediaTs;
    a.payload = std::move(f->payload);
    out.frames.push_back(std::move(a));
  }
}

void returnAudioPayloads(PAudioDataV3Body& sent, SAudioPacket& rec) {
  auto a = sent.frames.begin();
  for (const auto& f : rec.frames) {
    if (!f) continue;
    if (a == sent.frames.end()) break;
    f->payload = std::move(a->payload);
    ++a;
  }
}

void readAudioData3(PAudioDataV3Body& in, int64_t recvTs, uint8_t sourceKind, SAudioPacket& rec) {
  rec.sourceKind = sourceKind;
  rec.packetSeq = in.seq;
  rec.audioStreamId = in.streamId;
  rec.size = 37;
  rec.frames.clear();
  for (AudioFrame& a : in.frames) {
    std::shared_ptr<SAudioFrame> f = ReceivedAudioFrames().take();
    *f = SAudioFrame();
    f->uid = in.uid;
    f->streamId = static_cast<int16_t>(in.streamId);
    f->packetSentTs = in.sentTs;
    f->flags = in.flags;
    f->seq = a.seq;
    f->sentTs = a.sentTs;
    f->codec = a.codec;
    f->mediaTs = a.mediaTs;
    f->recvTs = recvTs;
    f->sourceKind = sourceKind;
    rec.size = static_cast<uint16_t>(rec.size + 13 + a.payload.size());
    f->payload = std::move(a.payload);
    rec.frames.push_back(std::move(f));
  }
}

void fillAudioFrame(uint32_t cid, uint32_t uid, SAudioFrame& frame, PAudioDataV2Body& out) {
  out.cid = cid;
  out.uid = uid;
  out.seq = frame.seq;
  out.sentTs = static_cast<uint16_t>(frame.sentTs);
  out.len = audioLengthField(frame.payload.size());
  out.codec = frame.codec;
  out.mediaTs = frame.mediaTs;
  out.payload = std::move(frame.payload);
}

bool acceptedDataStream(uint16_t id) { return (id & 0x2000) != 0 || static_cast<uint16_t>((id & 0x3FFF) - 1) < 5; }

void readStreamMessage(PStreamMessageBody& in, data_stream_packet_t& rec) {
  rec.uid = in.uid;
  rec.seq = in.seq;
  rec.sentTs = in.sentTs;
  rec.streamId = in.streamId;
  rec.length = static_cast<uint16_t>(in.payload.size());
  rec.payload = std::move(in.payload);
}

void readStreamMessageRexferred(PStreamMessageRexferred& in, data_stream_rexferred_packet_t& rec) {
  rec.uid = in.uid;
  rec.seq = in.seq;
  rec.sentTs = in.sentTs;
  rec.streamId = in.streamId;
  rec.nakTs = in.nakTs;
  rec.length = static_cast<uint16_t>(in.payload.size());
  rec.payload = std::move(in.payload);
}

void readBroadcast3(PBroadcastPacket3& in, broadcast_packet_t& rec) {
  rec.uid = in.uid;
  rec.seq = in.seq;
  rec.sentTs = in.sentTs;
  rec.length = static_cast<uint16_t>(in.payload.size());
  rec.payload = std::move(in.payload);
}

}  // namespace protocol
}  // namespace rtc
}  // namespace tavro
