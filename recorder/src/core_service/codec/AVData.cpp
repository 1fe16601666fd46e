#include "core_service/codec/AVData.h"

#include <cstring>

namespace tavro {
namespace Corvel2 {

AVData::~AVData() { freeMedia(); }

void AVData::freeMedia() {
  if (frame) av_frame_free(&frame);
  if (packet) av_packet_free(&packet);
}

void AVData::reset() {
  if (frame) av_frame_unref(frame);
  if (packet) av_packet_unref(packet);
  codecType = CODEC_TYPE_NONE;
  sid = 0;
  param = MyCodecParam();
  rotation = 0;
  width = 0;
  height = 0;
  time_base = AVRational{1, 1000};
  extra_event = EXTRA_EVENT_NONE;
  data = nullptr;
  size = 0;
  pts = 0;
  shown = -1;
}

StreamInfo::~StreamInfo() {
  AVFrame* f = spare_frame.exchange(nullptr);
  av_frame_free(&f);
  AVPacket* p = spare_packet.exchange(nullptr);
  av_packet_free(&p);
}

void copyAVData(const AVData* in, AVData* out) {
  if (in->frame && out->frame) {
    av_frame_unref(out->frame);
    if (in->frame->buf[0] || in->frame->data[0]) av_frame_ref(out->frame, in->frame);
  }
  if (in->packet && out->packet) {
    av_packet_unref(out->packet);
    av_packet_ref(out->packet, in->packet);
  }
  out->codecType = in->codecType;
  out->sid = in->sid;
  out->param = in->param;
  out->rotation = in->rotation;
  out->width = in->width;
  out->height = in->height;
  out->time_base = in->time_base;
  out->extra_event = in->extra_event;
  out->data = in->data;
  out->size = in->size;
  out->pts = in->pts;
}

int setPictureTypeSideData(AVPacket* pkt, IAVPictureType type) {
  uint8_t* sd = av_packet_new_side_data(pkt, AV_PKT_DATA_QUALITY_STATS,
                                        kPictureTypeSideDataSize);
  if (!sd) return -1;
  std::memset(sd, 0, kPictureTypeSideDataSize);
  sd[0] = 1;  // quality factor 1, little-endian
  sd[4] = static_cast<uint8_t>(type & 0xff);
  return 0;
}

IAVPictureType getPictureTypeSideData(const AVPacket* pkt) {
  if (!pkt) return IAV_PICTURE_TYPE_NONE;
  size_t size = 0;
  const uint8_t* sd = av_packet_get_side_data(pkt, AV_PKT_DATA_QUALITY_STATS, &size);
  if (!sd || size < 5) return IAV_PICTURE_TYPE_NONE;
  return static_cast<IAVPictureType>(sd[4]);
}

void StreamGate::acquire() {
  std::unique_lock<std::mutex> lk(mutex_);
  cv_.wait(lk, [this] { return open_; });
  open_ = false;
}

void StreamGate::release() {
  {
    std::lock_guard<std::mutex> lk(mutex_);
    open_ = true;
  }
  cv_.notify_one();
}

const std::map<int32_t, AVCodecID>& codecTable() {
  static const std::map<int32_t, AVCodecID> table = {
      {CODEC_TYPE_VP8, AV_CODEC_ID_VP8},
      {CODEC_TYPE_H264, AV_CODEC_ID_H264},
      {CODEC_TYPE_H265, AV_CODEC_ID_HEVC},
      {CODEC_TYPE_AAC, AV_CODEC_ID_AAC},
      {CODEC_TYPE_AAC_DATA, AV_CODEC_ID_AAC},
      {CODEC_TYPE_OPUS, AV_CODEC_ID_OPUS},
      {CODEC_TYPE_MP3, AV_CODEC_ID_MP3},
      {CODEC_TYPE_PCM_WAV, AV_CODEC_ID_PCM_S16LE},
  };
  return table;
}

void initCodecTable() { (void)codecTable(); }

AVCodecID codecIdOf(int32_t codecType) {
  const auto& t = codecTable();
  auto it = t.find(codecType);
  return it == t.end() ? AV_CODEC_ID_NONE : it->second;
}

}  // namespace Corvel2
}  // namespace tavro
