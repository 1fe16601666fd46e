#include "core_service/codec/AVDecoder.h"

#include "core_service/codec/CodecLog.h"

namespace tavro {
namespace Corvel2 {

namespace {

bool decodable(int32_t t) { return (t >= 0 && t <= 98) || (t >= 100 && t <= 104); }

}  // namespace

AVDecoder::AVDecoder() = default;

AVDecoder::~AVDecoder() {
  stopPool();
  for (StreamInfo* si : streamInfos()) {
    auto* ctx = static_cast<AVCodecContext*>(si->context);
    avcodec_free_context(&ctx);
    si->context = nullptr;
  }
}

int AVDecoder::process(StreamInfo* si, AVData* inData, AVData* outData) {
  if (!decodable(inData->codecType)) {
    copyAVData(inData, outData);
    return 0;
  }
  const AVCodecID id = codecIdOf(inData->codecType);
  auto* ctx = static_cast<AVCodecContext*>(si->context);
  if (ctx && ctx->codec_id != id) {
    CODEC_LOG(INFO_LOG, "sid: %u %s codec changed, reset decoder...", inData->sid,
              isAudioCodecType(inData->codecType) ? "audio" : "video");
    avcodec_free_context(&ctx);
    si->context = nullptr;
  }
  if (!ctx) {
    const AVCodec* codec = avcodec_find_decoder(id);
    if (!codec) return -1;
    ctx = avcodec_alloc_context3(codec);
    if (!ctx) return -1;
    ctx->thread_count = 1;
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
      avcodec_free_context(&ctx);
      return -1;  // the next record tries again
    }
    si->context = ctx;
  }
  // Records that only borrow bytes carry no packet and cannot be decoded.
  if (!inData->packet || !outData->frame) return -1;
  if (avcodec_send_packet(ctx, inData->packet) < 0) return -1;
  if (avcodec_receive_frame(ctx, outData->frame) < 0) return -1;

  outData->codecType = isAudioCodecType(inData->codecType) ? CODEC_TYPE_RAW_AUDIO
                                                           : CODEC_TYPE_RAW_VIDEO;
  outData->rotation = inData->rotation;
  if (outData->frame->pts == AV_NOPTS_VALUE)
    outData->frame->pts = outData->frame->best_effort_timestamp;
  return 0;
}

}  // namespace Corvel2
}  // namespace tavro
