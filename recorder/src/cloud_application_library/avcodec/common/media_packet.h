// One compressed frame as it moves through the container library, and the
// library's own codec numbering.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavro {
namespace avcodec {

using AVCodecType = int32_t;

enum : AVCodecType {
  CODEC_NONE = -1,
  CODEC_VP8 = 0,
  CODEC_VP9 = 1,
  CODEC_H264 = 2,
  CODEC_H264_ALT = 3,
  CODEC_HEVC = 4,
  CODEC_HEVC_ALT = 6,
  CODEC_JPEG = 8,
  CODEC_PNG = 9,
  CODEC_BMP = 10,
  CODEC_RAW = 11,
  CODEC_AAC_ALT = 100,
  CODEC_AAC = 101,
  CODEC_OPUS = 103,
  CODEC_MP3 = 104,
};

struct MediaPacket {
  int16_t stream_index = -1;
  AVCodecType codec_type = CODEC_NONE;
  int32_t reserved_a = -1;  // raw pictures: pixel-format code
  uint8_t* data = nullptr;
  uint64_t size = 0;
  int64_t pts = -1;
  int64_t dts = -1;
  int32_t time_base_num = 1;
  int32_t time_base_den = 1000;
  int64_t reserved_b = 0;
  int32_t sample_rate = -1;
  int32_t channels = -1;
  int32_t bits_per_sample = -1;
  int32_t reserved_c = -1;
  int32_t frame_type = 0;  // 0 unknown, 1 I, 2 P, 3 B
  int32_t width = -1;
  int32_t height = -1;
  int32_t reserved_d = 0;  // raw pictures: rotation in degrees
};

// Owning packet: copies `size` bytes of `data`. Null for no data or size 0.
MediaPacket* CreateMediaPacket(const uint8_t* data, size_t size);
// Borrowing packet: keeps `data` and `size` as given.
MediaPacket* CreateMediaPacketNoneCopy(const uint8_t* data, size_t size);
MediaPacket* CloneMediaPacket(const MediaPacket* src);
MediaPacket* CloneMediaPacketNoneCopy(const MediaPacket* src);
void DestoryMediaPacket(MediaPacket** p);
void DestoryMediaPacketNoneCopy(MediaPacket** p);

bool IsAudio(AVCodecType type);
bool IsVideo(AVCodecType type);

}  // namespace avcodec
}  // namespace tavro
