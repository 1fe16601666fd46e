// Helpers shared by the writers, the reader and the multi-target muxer:
// numbering translations, FFmpeg error texts, stream declarations and a few
// H.264 byte-stream routines.
#pragma once

#include <cstdint>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libavutil/samplefmt.h>
}

#include "cloud_application_library/avcodec/common/media_packet.h"
#include "cloud_application_library/avcodec/nodes/imuxer.h"

namespace tavro {
namespace avcodec {

enum PixelFormatCode : int32_t {
  PIXEL_FORMAT_NONE = -1,
  PIXEL_FORMAT_I420 = 200,
  PIXEL_FORMAT_RGB24 = 201,
  PIXEL_FORMAT_BGR24 = 202,
};

enum ProfileCode : int32_t {
  PROFILE_UNKNOWN = -99,
  PROFILE_BASELINE = 0,
  PROFILE_MAIN = 1,
  PROFILE_HIGH = 2,
};

AVCodecID ToAVCodecID(AVCodecType type);
AVCodecType ToCodecType(AVCodecID id);
AVPixelFormat ToAVPixelFormat(int32_t code);
int32_t ToPixelFormatCode(AVPixelFormat format);
int32_t ToProfileCode(int32_t profile_idc);
int32_t ToProfileIdc(int32_t code);

std::string AVErrorToString(int32_t error);

// -10001 for a null stream or one of the other kind; extradata stays FFmpeg's.
int32_t GetAudioMetaData(const AVStream* stream, AudioMetaData& meta);
int32_t GetVideoMetaData(const AVStream* stream, VideoMetaData& meta);
void DumpAudioMetaData(const AudioMetaData& meta);
void DumpVideoMetaData(const VideoMetaData& meta);

// A writer keeps a declaration with its own copy of the extradata (the
// caller's bytes may go away); without new extradata the old copy stays.
template <class Meta>
void KeepMetaData(const Meta& meta, Meta& kept, std::string& extradata) {
  kept = meta;
  kept.extradata = nullptr;
  if (meta.extradata != nullptr && meta.extradata_size > 0) {
    extradata.assign(reinterpret_cast<const char*>(meta.extradata),
                     static_cast<size_t>(meta.extradata_size));
  }
}

// 90, 180, 270 through libyuv; other rotations return non-zero untouched.
int32_t RotateI420Frame(const AVFrame* src, AVFrame* dst, int32_t rotation);
AVFrame* CreateAudioFrame(AVSampleFormat format, uint64_t channel_layout, int32_t sample_rate,
                          int32_t nb_samples);

// frame_type of an Annex B H.264 packet: 1 IDR, 2 slice, 4 SEI, 5 SPS, 6 PPS.
int32_t GetH264FrameType(const uint8_t* data, uint64_t size, AVCodecType type);
// Parameter sets of a key frame: H.264/HEVC SPS and PPS with their start
// codes, VP8 the 7 bytes after the frame tag.
int32_t SplitParameterSets(const uint8_t* data, uint64_t size, AVCodecType type,
                           std::string& first, std::string& second);

// FFmpeg's Annex B routines, which a distribution's FFmpeg keeps private.
const uint8_t* ff_avc_find_startcode(const uint8_t* p, const uint8_t* end);
// avcC -> Annex B (first SPS and first PPS); *buf is null when nothing was
// converted, else an av_malloc'ed buffer the caller frees with av_free.
int ff_avc_write_annexb_extradata(const uint8_t* in, uint8_t** buf, int* size);

// How long a media file is (ms) by its packets: from the first time to the
// end of the last packet of its longest stream; -1 when it cannot be read.
int64_t MediaFileDurationMs(const std::string& path);

}  // namespace avcodec
}  // namespace tavro
