#include "core_service/codec/CodecHelpers.h"

#include <algorithm>

#include "core_service/codec/CodecLog.h"

namespace tavro {
namespace Corvel2 {

namespace {

constexpr size_t kVp8FrameTag = 3;
constexpr size_t kVp8HeaderSize = 7;

bool hasKeyPacket(const AVData* data) {
  return data && isEncodedVideoCodecType(data->codecType) && data->packet &&
         data->packet->data && (data->packet->flags & AV_PKT_FLAG_KEY);
}

}  // namespace

const uint8_t* findStartCode(const uint8_t* p, const uint8_t* end) {
  if (!p || !end || p >= end) return end;
  for (const uint8_t* q = p; end - q >= 3; ++q) {
    if (q[0] == 0 && q[1] == 0 && q[2] == 1) {
      return (q > p && q[-1] == 0) ? q - 1 : q;
    }
  }
  return end;
}

bool isVideoKeyFrame(const AVData* data) {
  return data && isEncodedVideoCodecType(data->codecType) && data->packet &&
         (data->packet->flags & AV_PKT_FLAG_KEY);
}

std::string getFormatName(const std::string& file_name) {
  const size_t dot = file_name.rfind('.');
  if (dot == std::string::npos) return std::string();
  std::string ext = file_name.substr(dot + 1);
  if (ext == "pcm") return "s16le";
  return ext;
}

int getCodecHeader(std::string& header, const AVData* data) {
  if (!hasKeyPacket(data)) return -1;
  const uint8_t* begin = data->packet->data;
  const size_t size = data->packet->size > 0 ? static_cast<size_t>(data->packet->size) : 0;
  const uint8_t* end = begin + size;

  switch (data->codecType) {
    case CODEC_TYPE_VP8:
      if (size >= kVp8FrameTag + kVp8HeaderSize) {
        header.assign(reinterpret_cast<const char*>(begin + kVp8FrameTag), kVp8HeaderSize);
      }
      break;
    case CODEC_TYPE_H264:
    case CODEC_TYPE_H265: {
      // H.264: SPS and PPS; H.265: VPS, SPS and PPS. Four bytes of start
      // code are counted per unit.
      const int units = data->codecType == CODEC_TYPE_H264 ? 2 : 3;
      size_t length = 0;
      const uint8_t* p = findStartCode(begin, end);
      for (int i = 0; i < units && p < end; ++i) {
        while (p < end && *p == 0) ++p;
        if (p < end) ++p;  // the 1 of the start code
        const uint8_t* next = findStartCode(p, end);
        length += static_cast<size_t>(next - p) + 4;
        p = next;
      }
      header.assign(reinterpret_cast<const char*>(begin), std::min(length, size));
      break;
    }
    default:
      break;
  }
  return 0;
}

bool isCodecHeaderChanged(const std::string& header, const AVData* data) {
  if (!hasKeyPacket(data) || header.empty()) return false;
  size_t offset = 0;
  switch (data->codecType) {
    case CODEC_TYPE_VP8:
      offset = kVp8FrameTag;
      break;
    case CODEC_TYPE_H264:
    case CODEC_TYPE_H265:
      offset = 0;
      break;
    default:
      return false;
  }
  const size_t size = data->packet->size > 0 ? static_cast<size_t>(data->packet->size) : 0;
  if (size < offset + header.size()) return true;
  return !std::equal(header.begin(), header.end(),
                     reinterpret_cast<const char*>(data->packet->data + offset));
}

int MyCodecParam::fromContext(const AVCodecContext* ctx) {
  codec_type = ctx->codec_type;
  codec_id = ctx->codec_id;
  bit_rate = ctx->bit_rate;
  profile = ctx->profile;
  level = ctx->level;
  switch (ctx->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
      format = ctx->pix_fmt;
      width = ctx->width;
      height = ctx->height;
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      width = ctx->width;
      height = ctx->height;
      break;
    case AVMEDIA_TYPE_AUDIO:
      format = ctx->sample_fmt;
      channel_layout = ctx->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? ctx->ch_layout.u.mask : 0;
      channels = ctx->ch_layout.nb_channels;
      sample_rate = ctx->sample_rate;
      break;
    default:
      break;
  }
  return 0;
}

int MyCodecParam::toContext(AVCodecContext* ctx) const {
  ctx->codec_type = static_cast<AVMediaType>(codec_type);
  ctx->codec_id = static_cast<AVCodecID>(codec_id);
  ctx->bit_rate = bit_rate;
  ctx->profile = profile;
  ctx->level = level;
  switch (codec_type) {
    case AVMEDIA_TYPE_VIDEO:
      ctx->pix_fmt = static_cast<AVPixelFormat>(format);
      ctx->width = width;
      ctx->height = height;
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      ctx->width = width;
      ctx->height = height;
      break;
    case AVMEDIA_TYPE_AUDIO:
      ctx->sample_fmt = static_cast<AVSampleFormat>(format);
      av_channel_layout_uninit(&ctx->ch_layout);
      if (channel_layout != 0) {
        av_channel_layout_from_mask(&ctx->ch_layout, channel_layout);
      } else if (channels > 0) {
        av_channel_layout_default(&ctx->ch_layout, channels);
      }
      ctx->sample_rate = sample_rate;
      break;
    default:
      break;
  }
  return 0;
}

void MyCodecParam::dumpAudio() const {
  CODEC_SLOG(INFO_LOG) << "MyCodecParam audio " << " codec_id " << codec_id << " bit_rate "
                       << bit_rate << " profile " << profile << " level " << level
                       << " sample_fmt " << format << " channels " << channels
                       << " sample_rate" << sample_rate;
}

void MyCodecParam::dumpVideo() const {
  CODEC_SLOG(INFO_LOG) << "MyCodecParam video " << " codec_id " << codec_id << " bit_rate "
                       << bit_rate << " profile " << profile << " level " << level
                       << " pix_fmt " << format << " width " << width << " height "
                       << height;
}

}  // namespace Corvel2
}  // namespace tavro
