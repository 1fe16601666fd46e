#include "cloud_application_library/avcodec/nodes/format/ffmpeg_utils.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <libyuv.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include "cloud_application_library/avcodec/common/av_log.h"
#include "cloud_application_library/avcodec/common/error_codes.h"
#include "cloud_application_library/avcodec/common/h264_helpers.h"

namespace tavro {
namespace avcodec {

AVCodecID ToAVCodecID(AVCodecType type) {
  switch (type) {
    case CODEC_VP8: return AV_CODEC_ID_VP8;
    case CODEC_VP9: return AV_CODEC_ID_VP9;
    case CODEC_H264:
    case CODEC_H264_ALT: return AV_CODEC_ID_H264;
    case CODEC_HEVC:
    case CODEC_HEVC_ALT: return AV_CODEC_ID_HEVC;
    case CODEC_JPEG: return AV_CODEC_ID_JPEG2000;
    case CODEC_PNG: return AV_CODEC_ID_PNG;
    case CODEC_BMP: return AV_CODEC_ID_BMP;
    case CODEC_AAC_ALT:
    case CODEC_AAC: return AV_CODEC_ID_AAC;
    case CODEC_OPUS: return AV_CODEC_ID_OPUS;
    case CODEC_MP3: return AV_CODEC_ID_MP3;
    default: return AV_CODEC_ID_NONE;
  }
}

AVCodecType ToCodecType(AVCodecID id) {
  switch (id) {
    case AV_CODEC_ID_VP8: return CODEC_VP8;
    case AV_CODEC_ID_VP9: return CODEC_VP9;
    case AV_CODEC_ID_H264: return CODEC_H264;
    case AV_CODEC_ID_HEVC: return CODEC_HEVC;
    case AV_CODEC_ID_MJPEG:
    case AV_CODEC_ID_JPEG2000: return CODEC_JPEG;
    case AV_CODEC_ID_PNG: return CODEC_PNG;
    case AV_CODEC_ID_BMP: return CODEC_BMP;
    case AV_CODEC_ID_AAC: return CODEC_AAC;
    case AV_CODEC_ID_OPUS: return CODEC_OPUS;
    case AV_CODEC_ID_MP3: return CODEC_MP3;
    default: return CODEC_NONE;
  }
}

AVPixelFormat ToAVPixelFormat(int32_t code) {
  switch (code) {
    case PIXEL_FORMAT_I420: return AV_PIX_FMT_YUV420P;
    case PIXEL_FORMAT_RGB24: return AV_PIX_FMT_RGB24;
    case PIXEL_FORMAT_BGR24: return AV_PIX_FMT_BGR24;
    default: return AV_PIX_FMT_NONE;
  }
}

int32_t ToPixelFormatCode(AVPixelFormat format) {
  switch (format) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P: return PIXEL_FORMAT_I420;
    case AV_PIX_FMT_RGB24: return PIXEL_FORMAT_RGB24;
    case AV_PIX_FMT_BGR24: return PIXEL_FORMAT_BGR24;
    default: return PIXEL_FORMAT_NONE;
  }
}

int32_t ToProfileCode(int32_t profile_idc) {
  if (profile_idc == 66) return PROFILE_BASELINE;
  if (profile_idc == 77) return PROFILE_MAIN;
  if (profile_idc >= 100 && profile_idc <= 244) return PROFILE_HIGH;
  return PROFILE_UNKNOWN;
}

int32_t ToProfileIdc(int32_t code) {
  switch (code) {
    case PROFILE_BASELINE: return 66;
    case PROFILE_MAIN: return 77;
    case PROFILE_HIGH: return 100;
    default: return -1;
  }
}

std::string AVErrorToString(int32_t error) {
  char text[64] = {0};
  av_strerror(error, text, sizeof(text) - 1);
  return std::string(text);
}

int32_t GetAudioMetaData(const AVStream* stream, AudioMetaData& meta) {
  if (stream == nullptr || stream->codecpar == nullptr ||
      stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) {
    return AVCODEC_ERR_INVALID;
  }
  const AVCodecParameters* par = stream->codecpar;
  meta.samplerate = par->sample_rate;
  meta.channels = par->ch_layout.nb_channels;
  meta.bitrate = static_cast<int32_t>(par->bit_rate);
  meta.bits_per_raw_sample = par->bits_per_raw_sample;
  meta.codec_type = ToCodecType(par->codec_id);
  meta.format = 100;
  meta.extradata = par->extradata;
  meta.extradata_size = par->extradata_size;
  return AVCODEC_OK;
}

int32_t GetVideoMetaData(const AVStream* stream, VideoMetaData& meta) {
  if (stream == nullptr || stream->codecpar == nullptr ||
      stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) {
    return AVCODEC_ERR_INVALID;
  }
  const AVCodecParameters* par = stream->codecpar;
  int32_t fps = 30;
  if (stream->avg_frame_rate.den != 0) {
    fps = stream->avg_frame_rate.num / stream->avg_frame_rate.den;
  } else if (stream->r_frame_rate.den != 0) {
    fps = stream->r_frame_rate.num / stream->r_frame_rate.den;
  }
  meta.fps = fps == 0 ? 30 : fps;
  meta.width = par->width;
  meta.height = par->height;
  meta.bitrate = static_cast<int32_t>(par->bit_rate);
  meta.profile = ToProfileCode(par->profile);
  meta.level = par->level;
  meta.rotation = 0;
  // Streams carry no codec context any more; their time base stands in.
  meta.num = stream->time_base.num;
  meta.den = stream->time_base.den;
  meta.codec_type = ToCodecType(par->codec_id);
  meta.extradata = par->extradata;
  meta.extradata_size = par->extradata_size;
  return AVCODEC_OK;
}

void DumpAudioMetaData(const AudioMetaData& m) {
  AVLOG(AVLOG_INFO) << "AudioMetaData params list :" << " extra data:"
                    << static_cast<const void*>(m.extradata)
                    << ", extradata_size:" << m.extradata_size << ", num:" << m.num
                    << ", den:" << m.den << ", bitrate:" << m.bitrate
                    << ",samplerate:" << m.samplerate << ", channels:" << m.channels
                    << ", bits_per_raw_sample:" << m.bits_per_raw_sample
                    << ", format:" << m.format << ", codec_type:" << m.codec_type
                    << ", profile:" << m.profile;
}

void DumpVideoMetaData(const VideoMetaData& m) {
  AVLOG(AVLOG_INFO) << "VideoMetaData params list :" << " extra data:"
                    << static_cast<const void*>(m.extradata)
                    << ", extradata_size:" << m.extradata_size << ", num:" << m.num
                    << ", den:" << m.den << ", bitrate:" << m.bitrate << ",width:" << m.width
                    << ", height:" << m.height << ", rotation:" << m.rotation
                    << ", fps:" << m.fps << ", codec_type:" << m.codec_type
                    << ", profile:" << m.profile << ", level:" << m.level;
}

int32_t RotateI420Frame(const AVFrame* src, AVFrame* dst, int32_t rotation) {
  libyuv::RotationMode mode;
  switch (rotation) {
    case 90: mode = libyuv::kRotate90; break;
    case 180: mode = libyuv::kRotate180; break;
    case 270: mode = libyuv::kRotate270; break;
    default: return -1;
  }
  if (src == nullptr || dst == nullptr) return -1;
  return libyuv::I420Rotate(src->data[0], src->linesize[0], src->data[1], src->linesize[1],
                            src->data[2], src->linesize[2], dst->data[0], dst->linesize[0],
                            dst->data[1], dst->linesize[1], dst->data[2], dst->linesize[2],
                            src->width, src->height, mode);
}

AVFrame* CreateAudioFrame(AVSampleFormat format, uint64_t channel_layout, int32_t sample_rate,
                          int32_t nb_samples) {
  AVFrame* frame = av_frame_alloc();
  if (frame == nullptr) return nullptr;
  frame->format = format;
  av_channel_layout_from_mask(&frame->ch_layout, channel_layout);
  frame->sample_rate = sample_rate;
  frame->nb_samples = nb_samples;
  av_frame_get_buffer(frame, 0);
  return frame;
}

int32_t GetH264FrameType(const uint8_t* data, uint64_t size, AVCodecType type) {
  if (data == nullptr || size <= 5 || type != CODEC_H264) return 0;
  uint8_t header;
  if (data[0] == 0 && data[1] == 0 && data[2] == 1) {
    header = data[3];
  } else if (data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1) {
    header = data[4];
  } else {
    return 0;
  }
  switch (header & 0x1F) {
    case 5: return 1;
    case 1: return 2;
    case 6: return 4;
    case 7: return 5;
    case 8: return 6;
    default: return 0;
  }
}

int32_t SplitParameterSets(const uint8_t* data, uint64_t size, AVCodecType type,
                           std::string& first, std::string& second) {
  if (data == nullptr || size == 0) return -1;
  if (type == CODEC_VP8) {
    if (size >= 10) first.assign(reinterpret_cast<const char*>(data) + 3, 7);
    return 0;
  }
  if (type != CODEC_H264 && type != CODEC_H264_ALT && type != CODEC_HEVC &&
      type != CODEC_HEVC_ALT) {
    return 0;
  }
  const int64_t n = static_cast<int64_t>(size);
  int64_t sps = -1;
  int64_t pps = -1;
  int64_t pps_end = n;
  int code_len = 0;
  for (int64_t pos = recording::find_start_code(data, 0, n, &code_len); pos >= 0;) {
    const int64_t header = pos + code_len;
    if (header >= n) break;
    if (sps < 0 && data[header] == 0x67) {
      sps = pos;
    } else if (sps >= 0 && pps < 0 && data[header] == 0x68) {
      pps = pos;
    } else if (pps >= 0) {
      pps_end = pos;
      break;
    }
    pos = recording::find_start_code(data, header, n, &code_len);
  }
  first.clear();
  second.clear();
  if (sps < 0 || pps < 0) return 0;
  first.assign(reinterpret_cast<const char*>(data) + sps, static_cast<size_t>(pps - sps));
  second.assign(reinterpret_cast<const char*>(data) + pps, static_cast<size_t>(pps_end - pps));
  return 0;
}

const uint8_t* ff_avc_find_startcode(const uint8_t* p, const uint8_t* end) {
  if (p == nullptr || end == nullptr || end - p < 4) return end;
  const uint8_t* last = end - 4;
  for (const uint8_t* q = p; q <= last; ++q) {
    if (q[0] == 0 && q[1] == 0 && q[2] == 1) {
      if (q > p && q[-1] == 0) return q - 1;
      return q;
    }
  }
  return end;
}

int ff_avc_write_annexb_extradata(const uint8_t* in, uint8_t** buf, int* size) {
  *buf = nullptr;
  const int s = *size;
  if (in == nullptr || s < 4) return AVERROR_INVALIDDATA;
  if ((in[0] == 0 && in[1] == 0 && in[2] == 0 && in[3] == 1) ||
      (in[0] == 0 && in[1] == 0 && in[2] == 1)) {
    return 0;
  }
  if (s < 11 || in[0] != 1) return AVERROR_INVALIDDATA;
  const int sps_size = (in[6] << 8) | in[7];
  if (11 + sps_size > s) return AVERROR_INVALIDDATA;
  const int pps_size = (in[9 + sps_size] << 8) | in[10 + sps_size];
  if (11 + sps_size + pps_size > s) return AVERROR_INVALIDDATA;
  uint8_t* out = static_cast<uint8_t*>(
      av_mallocz(static_cast<size_t>(8 + sps_size + pps_size) + AV_INPUT_BUFFER_PADDING_SIZE));
  if (out == nullptr) return AVERROR(ENOMEM);
  static const uint8_t kStartCode[4] = {0, 0, 0, 1};
  std::memcpy(out, kStartCode, 4);
  std::memcpy(out + 4, in + 8, static_cast<size_t>(sps_size));
  std::memcpy(out + 4 + sps_size, kStartCode, 4);
  std::memcpy(out + 8 + sps_size, in + 11 + sps_size, static_cast<size_t>(pps_size));
  *buf = out;
  *size = 8 + sps_size + pps_size;
  return 0;
}

int64_t MediaFileDurationMs(const std::string& path) {
  AVFormatContext* in = nullptr;
  if (avformat_open_input(&in, path.c_str(), nullptr, nullptr) < 0) return -1;
  if (avformat_find_stream_info(in, nullptr) < 0) {
    avformat_close_input(&in);
    return -1;
  }
  std::vector<int64_t> first(in->nb_streams, AV_NOPTS_VALUE);
  std::vector<int64_t> end(in->nb_streams, AV_NOPTS_VALUE);
  AVPacket* packet = av_packet_alloc();
  while (packet != nullptr && av_read_frame(in, packet) >= 0) {
    const unsigned s = static_cast<unsigned>(packet->stream_index);
    const int64_t t = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    if (s < in->nb_streams && t != AV_NOPTS_VALUE) {
      const AVRational tb = in->streams[s]->time_base;
      const int64_t ms = av_rescale_q(t, tb, AVRational{1, 1000});
      const int64_t last = av_rescale_q(t + std::max<int64_t>(packet->duration, 0), tb,
                                        AVRational{1, 1000});
      if (first[s] == AV_NOPTS_VALUE || ms < first[s]) first[s] = ms;
      if (end[s] == AV_NOPTS_VALUE || last > end[s]) end[s] = last;
    }
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  avformat_close_input(&in);
  int64_t longest = -1;
  for (size_t s = 0; s < first.size(); ++s) {
    if (first[s] != AV_NOPTS_VALUE) longest = std::max(longest, end[s] - first[s]);
  }
  return longest;
}

}  // namespace avcodec
}  // namespace tavro
