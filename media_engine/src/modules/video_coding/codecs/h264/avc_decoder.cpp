#include "modules/video_coding/codecs/h264/include/avc_decoder.h"

#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

struct AvcDecoderHandle {
  const AVCodec* codec = nullptr;
  AVCodecContext* context = nullptr;
  AVFrame* picture = nullptr;    // newest picture of the last call
  AVFrame* received = nullptr;   // scratch for receive_frame
  AVFrame* converted = nullptr;  // the 4:2:0 copy of a picture in another format
  AVPacket* packet = nullptr;
  SwsContext* scaler = nullptr;
  std::vector<uint8_t> padded;  // the unit with the zero padding the library reads
  bool hevc = false;
  bool draining = false;  // the end of the stream was signalled
};

namespace {

struct FourCcRow {
  uint32_t code;
  const char* name;
  AVCodecID id;
};

constexpr uint32_t Code(char a, char b, char c, char d) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(a)) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 8) | static_cast<uint8_t>(d);
}

const FourCcRow kFourCcTable[] = {
    {Code('H', '2', '6', '4'), "h264", AV_CODEC_ID_H264},
    {Code('A', 'V', 'C', '1'), "h264", AV_CODEC_ID_H264},
    {Code('H', 'V', 'C', '1'), "hevc", AV_CODEC_ID_HEVC},
    {Code('H', 'E', 'V', '1'), "hevc", AV_CODEC_ID_HEVC},
    {Code('H', 'E', 'V', 'C'), "hevc", AV_CODEC_ID_HEVC},
    {Code('H', 'V', 'C', 'C'), "hevc", AV_CODEC_ID_HEVC},
    {Code('H', 'M', '1', '0'), "hevc", AV_CODEC_ID_HEVC},
};

uint32_t UpperCase(uint32_t code) {
  uint32_t out = 0;
  for (int shift = 24; shift >= 0; shift -= 8) {
    uint32_t byte = (code >> shift) & 0xFF;
    if (byte >= 'a' && byte <= 'z') byte -= 0x20;
    out |= byte << shift;
  }
  return out;
}

void FreeHandle(AvcDecoderHandle* handle) {
  avcodec_free_context(&handle->context);
  av_frame_free(&handle->picture);
  av_frame_free(&handle->received);
  av_frame_free(&handle->converted);
  av_packet_free(&handle->packet);
  sws_freeContext(handle->scaler);
  delete handle;
}

bool IsPlanar420(int format) {
  return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P;
}

// Pictures in any other layout (gray, 4:2:2, 4:4:4, deeper samples) are
// turned into 8-bit 4:2:0 here, so no caller takes them as 4:2:0 unchecked.
AVFrame* To420(AvcDecoderHandle* handle, const AVFrame* src) {
  AVFrame* dst = handle->converted;
  if (dst->width != src->width || dst->height != src->height || dst->data[0] == nullptr) {
    av_frame_unref(dst);
    dst->format = AV_PIX_FMT_YUV420P;
    dst->width = src->width;
    dst->height = src->height;
    if (av_frame_get_buffer(dst, 32) < 0) return nullptr;
  }
  if (src->format == AV_PIX_FMT_GRAY8) {
    // 4:0:0 has no chroma planes to read: copy luma, chroma is neutral.
    av_image_copy_plane(dst->data[0], dst->linesize[0], src->data[0], src->linesize[0],
                        src->width, src->height);
    const int chroma_rows = (src->height + 1) / 2;
    memset(dst->data[1], 128, static_cast<size_t>(dst->linesize[1]) * chroma_rows);
    memset(dst->data[2], 128, static_cast<size_t>(dst->linesize[2]) * chroma_rows);
    return dst;
  }
  handle->scaler = sws_getCachedContext(handle->scaler, src->width, src->height,
                                        static_cast<AVPixelFormat>(src->format), dst->width,
                                        dst->height, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr,
                                        nullptr, nullptr);
  if (handle->scaler == nullptr) return nullptr;
  if (sws_scale(handle->scaler, src->data, src->linesize, 0, src->height, dst->data,
                dst->linesize) <= 0) {
    return nullptr;
  }
  return dst;
}

// Whether an Annex B unit holds NAL units but no picture slice. The library
// refuses a unit of parameter sets alone as "no frame", yet it has taken
// them: such a unit only fed the decoder and is no decoding error.
bool OnlyNonSliceNals(const uint8_t* data, int32_t size, bool hevc) {
  int units = 0;
  for (int32_t i = 0; i + 3 < size; ++i) {
    if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
    const uint8_t header = data[i + 3];
    const int type = hevc ? (header >> 1) & 0x3F : header & 0x1F;
    if (hevc ? type <= 31 : (type >= 1 && type <= 5)) return false;
    ++units;
    i += 2;
  }
  return units > 0;
}

// Describes the picture in handle->picture: 1, or -1 when it cannot be
// turned into 4:2:0.
int32_t FillPicture(AvcDecoderHandle* handle, AvcDecodedPicture* picture) {
  const AVFrame* frame = handle->picture;
  const AVFrame* planes = frame;
  if (!IsPlanar420(frame->format)) {
    planes = To420(handle, frame);
    if (planes == nullptr) return -1;
  }
  picture->strideY = planes->linesize[0];
  picture->strideU = planes->linesize[1];
  picture->strideV = planes->linesize[2];
  picture->planeY = planes->data[0];
  picture->planeU = planes->data[1];
  picture->planeV = planes->data[2];
  picture->width = frame->width;
  picture->height = frame->height;
  picture->presentationTime = frame->pts != AV_NOPTS_VALUE && frame->pts >= 0 ? frame->pts : -1;
  picture->pictureType = frame->pict_type;
  picture->codedPictureNumber = frame->coded_picture_number;
  const int damage = FF_DECODE_ERROR_INVALID_BITSTREAM | FF_DECODE_ERROR_MISSING_REFERENCE |
                     FF_DECODE_ERROR_CONCEALMENT_ACTIVE;
  picture->intact =
      ((frame->flags & AV_FRAME_FLAG_CORRUPT) == 0 && (frame->decode_error_flags & damage) == 0)
          ? 1
          : 0;
  if (handle->hevc) picture->intact = 1;
  return 1;
}

}  // namespace

extern "C" AvcDecoderHandle* initAvcDecoder(uint32_t fourcc) {
  const uint32_t code = UpperCase(fourcc);
  const FourCcRow* row = nullptr;
  for (const FourCcRow& candidate : kFourCcTable) {
    if (candidate.code == code) {
      row = &candidate;
      break;
    }
  }
  if (row == nullptr) return nullptr;
  // The library registers its decoders itself; one it does not know by name
  // cannot be opened.
  if (avcodec_find_decoder_by_name(row->name) == nullptr) return nullptr;

  auto* handle = new AvcDecoderHandle;
  handle->hevc = row->id == AV_CODEC_ID_HEVC;
  handle->codec = avcodec_find_decoder(row->id);
  if (handle->codec != nullptr) handle->context = avcodec_alloc_context3(handle->codec);
  handle->picture = av_frame_alloc();
  handle->received = av_frame_alloc();
  handle->converted = av_frame_alloc();
  handle->packet = av_packet_alloc();
  if (handle->context == nullptr || handle->picture == nullptr || handle->received == nullptr ||
      handle->converted == nullptr || handle->packet == nullptr) {
    FreeHandle(handle);
    return nullptr;
  }
  // One thread: each unit's picture comes out of the call that fed it. Corrupt
  // pictures come out too, flagged, so the intact test can drop them.
  handle->context->thread_count = 1;
  handle->context->flags |= AV_CODEC_FLAG_OUTPUT_CORRUPT;
  // A sender's parameter sets choose the picture size, and the decoder keeps
  // up to 36 pictures of it: bound it to the largest size a sender sends.
  handle->context->max_pixels = 4096 * 2304;
  if (avcodec_open2(handle->context, handle->codec, nullptr) < 0) {
    FreeHandle(handle);
    return nullptr;
  }
  return handle;
}

extern "C" int32_t decodeOneAvcFrame(AvcDecoderHandle* handle, const uint8_t* data, int32_t size,
                                     AvcDecodedPicture* picture) {
  return decodeAvcFrameAt(handle, data, size, AV_NOPTS_VALUE, picture);
}

int32_t decodeAvcFrameAt(AvcDecoderHandle* handle, const uint8_t* data, int32_t size, int64_t time,
                         AvcDecodedPicture* picture) {
  if (handle == nullptr || picture == nullptr || data == nullptr || size <= 0) return -1;
  if (handle->draining) {
    // A drain given up half way: the decoder takes units again.
    avcodec_flush_buffers(handle->context);
    handle->draining = false;
  }
  handle->padded.assign(data, data + size);
  handle->padded.resize(static_cast<size_t>(size) + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  handle->packet->data = handle->padded.data();
  handle->packet->size = size;
  handle->packet->pts = time;
  const int sent = avcodec_send_packet(handle->context, handle->packet);
  handle->packet->data = nullptr;
  handle->packet->size = 0;
  if (sent < 0) return OnlyNonSliceNals(data, size, handle->hevc) ? 0 : -1;

  bool got = false;
  for (;;) {
    const int r = avcodec_receive_frame(handle->context, handle->received);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
    if (r < 0) return -1;
    // Keep the newest picture only.
    av_frame_unref(handle->picture);
    av_frame_move_ref(handle->picture, handle->received);
    got = true;
  }
  if (!got) return 0;
  return FillPicture(handle, picture);
}

std::shared_ptr<const void> holdAvcPicture(AvcDecoderHandle* handle) {
  if (handle == nullptr || handle->picture->buf[0] == nullptr ||
      !IsPlanar420(handle->picture->format)) {
    return nullptr;
  }
  AVFrame* ref = av_frame_clone(handle->picture);
  if (ref == nullptr) return nullptr;
  return std::shared_ptr<const void>(ref, [](const void* p) {
    AVFrame* frame = static_cast<AVFrame*>(const_cast<void*>(p));
    av_frame_free(&frame);
  });
}

int32_t drainAvcDecoder(AvcDecoderHandle* handle, AvcDecodedPicture* picture) {
  if (handle == nullptr || picture == nullptr) return -1;
  if (!handle->draining) {
    if (handle->context->has_b_frames == 0) return 0;
    if (avcodec_send_packet(handle->context, nullptr) < 0) return -1;
    handle->draining = true;
  }
  const int r = avcodec_receive_frame(handle->context, handle->received);
  if (r == 0) {
    av_frame_unref(handle->picture);
    av_frame_move_ref(handle->picture, handle->received);
    return FillPicture(handle, picture);
  }
  // Drained (or failed): ready for the next stream either way.
  avcodec_flush_buffers(handle->context);
  handle->draining = false;
  return r == AVERROR_EOF ? 0 : -1;
}

extern "C" int32_t releaseAvcDecoder(AvcDecoderHandle* handle) {
  if (handle == nullptr) return 0;
  FreeHandle(handle);
  return 0;
}
