#include "cloud_application_library/avcodec/common/media_packet.h"

#include <cstring>
#include <new>

#include "cloud_application_library/avcodec/common/av_log.h"

namespace tavro {
namespace avcodec {

namespace {

// Fields a clone takes over; time base and the two unused reserved fields
// start from their initial values.
void CopyCloneFields(const MediaPacket& src, MediaPacket* dst) {
  dst->stream_index = src.stream_index;
  dst->codec_type = src.codec_type;
  dst->reserved_a = src.reserved_a;
  dst->pts = src.pts;
  dst->dts = src.dts;
  dst->sample_rate = src.sample_rate;
  dst->channels = src.channels;
  dst->bits_per_sample = src.bits_per_sample;
  dst->frame_type = src.frame_type;
  dst->width = src.width;
  dst->height = src.height;
  dst->reserved_d = src.reserved_d;
}

}  // namespace

MediaPacket* CreateMediaPacket(const uint8_t* data, size_t size) {
  if (data == nullptr || size == 0) return nullptr;
  MediaPacket* packet = new (std::nothrow) MediaPacket();
  if (packet == nullptr) {
    AVLOG(AVLOG_ERROR) << "No memory left!";
    return nullptr;
  }
  uint8_t* buffer = new (std::nothrow) uint8_t[size];
  if (buffer == nullptr) {
    delete packet;
    AVLOG(AVLOG_ERROR) << "No memory left!";
    return nullptr;
  }
  std::memcpy(buffer, data, size);
  packet->data = buffer;
  packet->size = size;
  return packet;
}

MediaPacket* CreateMediaPacketNoneCopy(const uint8_t* data, size_t size) {
  MediaPacket* packet = new (std::nothrow) MediaPacket();
  if (packet == nullptr) {
    AVLOG(AVLOG_ERROR) << "No memory left!";
    return nullptr;
  }
  packet->data = const_cast<uint8_t*>(data);
  packet->size = size;
  return packet;
}

MediaPacket* CloneMediaPacket(const MediaPacket* src) {
  if (src == nullptr) return nullptr;
  MediaPacket* packet = new (std::nothrow) MediaPacket();
  if (packet == nullptr) return nullptr;
  if (src->data != nullptr && src->size != 0) {
    uint8_t* buffer = new (std::nothrow) uint8_t[src->size];
    if (buffer == nullptr) {
      delete packet;
      AVLOG(AVLOG_ERROR) << "No memory left!";
      return nullptr;
    }
    std::memcpy(buffer, src->data, src->size);
    packet->data = buffer;
    packet->size = src->size;
  }
  CopyCloneFields(*src, packet);
  return packet;
}

MediaPacket* CloneMediaPacketNoneCopy(const MediaPacket* src) {
  if (src == nullptr) return nullptr;
  MediaPacket* packet = new (std::nothrow) MediaPacket();
  if (packet == nullptr) return nullptr;
  packet->data = src->data;
  packet->size = src->size;
  CopyCloneFields(*src, packet);
  return packet;
}

void DestoryMediaPacket(MediaPacket** p) {
  if (p == nullptr || *p == nullptr) return;
  delete[] (*p)->data;
  delete *p;
  *p = nullptr;
}

void DestoryMediaPacketNoneCopy(MediaPacket** p) {
  if (p == nullptr || *p == nullptr) return;
  delete *p;
  *p = nullptr;
}

bool IsAudio(AVCodecType type) { return type >= 101 && type <= 105; }

bool IsVideo(AVCodecType type) { return type >= 0 && type <= 11; }

}  // namespace avcodec
}  // namespace tavro
