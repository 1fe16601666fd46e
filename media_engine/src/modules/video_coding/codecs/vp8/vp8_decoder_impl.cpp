#include "modules/video_coding/codecs/vp8/include/vp8_decoder_impl.h"

#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <cassert>
#include <cstring>

#include "modules/utility/interface/codec_mode.h"
#include "modules/vbfec/bc_manager.h"
#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {
namespace {

// The decoding messages' module.
constexpr TraceModule kTraceModule19 = static_cast<TraceModule>(19);

void FreeImage(vpx_image* img) {
  if (img) vpx_img_free(img);
}

int64_t NowMs() { return Clock::SystemClockInstance()->TimeInMilliseconds(); }

void DecodeError(const char* text) {
  TAVRO_TRACE_DROPS("decode errors", kTraceError, kTraceModule19, -1, "%s", text);
}

// Stock libvpx has no rate-control exchange block: its state always reads
// as no error, status 1.
struct ExchangeBlock {
  int errorState = 0;
  int status = 1;
};

}  // namespace

VP8DecoderImpl::VP8DecoderImpl() : refFrame_(nullptr, &FreeImage) {}

VP8DecoderImpl::~VP8DecoderImpl() {
  inited_ = true;  // Release must tear the context down
  Release();
}

int32_t VP8DecoderImpl::InitDecode(const VideoCodec* codecSettings, int32_t numberOfCores) {
  if (codecSettings == nullptr) return kVideoCodecErrParameter;
  const int32_t released = Release();
  if (released < 0) {
    Trace::Add(kTraceError, kTraceVideoCoding, -1, "%s Release failed settings %p cores %d",
               "InitDecode", static_cast<const void*>(codecSettings), numberOfCores);
    return released;
  }
  if (!decoder_) decoder_.reset(new vpx_codec_ctx_t());
  if (codecSettings->codecType == kVideoCodecVP8) {
    feedbackMode_ = codecSettings->codecSpecific.VP8.feedbackModeOn;
  }
  vpx_codec_dec_cfg_t cfg;
  cfg.threads = 1;
  cfg.w = 0;
  cfg.h = 0;
  // Stock flags only: the extended library's custom open flags do not exist here.
  const vpx_codec_flags_t flags = 0;
  const vpx_codec_err_t err = vpx_codec_dec_init(decoder_.get(), vpx_codec_vp8_dx(), &cfg, flags);
  if (err != VPX_CODEC_OK) {
    Trace::Add(kTraceError, kTraceVideoCoding, -1,
               "%s vpx_codec_dec_init failed settings %p cores %d params %p %p %p %d error %d "
               "abi %d face size %u",
               "InitDecode", static_cast<const void*>(codecSettings), numberOfCores,
               static_cast<void*>(decoder_.get()), static_cast<const void*>(vpx_codec_vp8_dx()),
               static_cast<void*>(&cfg), static_cast<int>(flags), static_cast<int>(err),
               VPX_DECODER_ABI_VERSION, static_cast<unsigned>(sizeof(vpx_codec_ctx_t)));
    decoder_.reset();
    return kVideoCodecMemory;
  }
  vp8_postproc_cfg_t ppcfg;
  ppcfg.post_proc_flag = VP8_DEBLOCK | VP8_DEMACROBLOCK;
  ppcfg.deblocking_level = 3;
  ppcfg.noise_level = 0;
  vpx_codec_control(decoder_.get(), VP8_SET_POSTPROC, &ppcfg);  // refused without postproc; ignored
  if (&codec_ != codecSettings) codec_ = *codecSettings;
  propagationCnt_ = -1;
  inited_ = true;
  return kVideoCodecOk;
}

int32_t VP8DecoderImpl::Decode(const EncodedImage& inputImage, bool missingFrames,
                               const RTPFragmentationHeader*,
                               const CodecSpecificInfo* codecSpecificInfo, int64_t) {
  if (!inited_ || decodeCompleteCallback_ == nullptr) {
    DecodeError("Decoder: uninited");
    return kVideoCodecUninitialized;
  }
  if (inputImage.buffer == nullptr && inputImage.length > 0) {
    ResetPositiveCounter();
    DecodeError("Decoder: null buffer");
    return kVideoCodecErrParameter;
  }
  if (!postProcUpgraded_ && codecSpecificInfo &&
      codecSpecificInfo->codecType == kVideoCodecVP8 && codecSpecificInfo->vp8.temporalIdx != 0) {
    postProcUpgraded_ = true;
    vp8_postproc_cfg_t ppcfg;
    ppcfg.post_proc_flag = VP8_MFQE | VP8_DEBLOCK | VP8_DEMACROBLOCK;
    ppcfg.deblocking_level = 3;
    ppcfg.noise_level = 0;
    vpx_codec_control(decoder_.get(), VP8_SET_POSTPROC, &ppcfg);
  }
  if (!feedbackMode_) {
    if (inputImage.frame_type == kKeyFrame && inputImage.complete_frame) {
      propagationCnt_ = -1;
    } else if ((!inputImage.complete_frame || missingFrames) && propagationCnt_ == -1) {
      propagationCnt_ = 0;
    }
    if (propagationCnt_ >= 0) ++propagationCnt_;
  }
  const int64_t start = NowMs();
  vpx_codec_iter_t iter = nullptr;
  if (missingFrames) {
    if (vpx_codec_decode(decoder_.get(), nullptr, 0, nullptr, 0) != VPX_CODEC_OK) {
      ResetPositiveCounter();
      DecodeError("Decoder: vpx failed to decode one frame due to missed frames");
      return kVideoCodecError;
    }
    vpx_codec_get_frame(decoder_.get(), &iter);
    DecodeError("Decoder: frame missing, do not render");
    iter = nullptr;
  }
  const uint8_t* data = inputImage.length == 0 ? nullptr : inputImage.buffer;
  const vpx_codec_err_t err = vpx_codec_decode(decoder_.get(), data,
                                               static_cast<unsigned int>(inputImage.length),
                                               nullptr, 0);
  if (err != VPX_CODEC_OK) {
    ResetPositiveCounter();
    const int code = static_cast<int>(err);
    if (code == 10) {
      DecodeError("Decoder: failed to decode one frame, decoder uninitialized");
      return -40;
    }
    if (code == 11) {
      DecodeError("Decoder: failed to decode one frame, reference lost");
      return kVideoCodecError;
    }
    TAVRO_TRACE_DROPS("failed decodes", kTraceError, kTraceModule19, -1, "Decoder: failed to decode one frame, code %d",
                      code);
    return kVideoCodecError;
  }
  decodeTimeMs_ += static_cast<int32_t>(NowMs() - start);

  if (inputImage.frame_type == kKeyFrame && inputImage.buffer != nullptr && inputImage.length > 0) {
    if (!lastKeyFrameBuffer_ || lastKeyFrame_.size < inputImage.length) {
      lastKeyFrameBuffer_.reset(new uint8_t[inputImage.length]);
      lastKeyFrame_.size = inputImage.length;
    }
    const size_t capacity = lastKeyFrame_.size;
    lastKeyFrame_ = inputImage;
    lastKeyFrame_.size = capacity;
    lastKeyFrame_.buffer = lastKeyFrameBuffer_.get();
    memcpy(lastKeyFrame_.buffer, inputImage.buffer, inputImage.length);
  }

  vpx_image_t* img = vpx_codec_get_frame(decoder_.get(), &iter);

  if (feedbackMode_) {
    if (inputImage.frame_type == kKeyFrame && !inputImage.complete_frame) return kVideoCodecError;
    int lastRefUpdates = 0;
    if (vpx_codec_control(decoder_.get(), VP8D_GET_LAST_REF_UPDATES, &lastRefUpdates)) {
      ResetPositiveCounter();
      return kVideoCodecError;
    }
    int corrupted = 0;
    if (vpx_codec_control(decoder_.get(), VP8D_GET_FRAME_CORRUPTED, &corrupted)) {
      ResetPositiveCounter();
      return kVideoCodecError;
    }
    if (codecSpecificInfo && codecSpecificInfo->vp8.pictureId >= 0) {
      const uint64_t pictureId = static_cast<uint64_t>(codecSpecificInfo->vp8.pictureId);
      if ((lastRefUpdates & (VP8_GOLD_FRAME | VP8_ALTR_FRAME)) && !corrupted) {
        decodeCompleteCallback_->ReceivedDecodedReferenceFrame(pictureId);
      }
      decodeCompleteCallback_->ReceivedDecodedFrame(pictureId);
    }
    if (corrupted) return 2;
  }

  if (propagationCnt_ > 30) {
    propagationCnt_ = 0;
    return kVideoCodecError;
  }

  const ExchangeBlock block;
  if (IsEvpCodecMode() && bcManager_) {
    bcManager_->OnDecodingResult(streamId_, block.errorState == 0 || block.status == 1, 0, 0);
  }
  return Deliver(img, inputImage);
}

int32_t VP8DecoderImpl::Deliver(vpx_image* img, const EncodedImage& inputImage) {
  if (img == nullptr) return kVideoCodecNoOutput;
  const int halfHeight = (static_cast<int>(img->d_h) + 1) / 2;
  const int sizeY = img->stride[VPX_PLANE_Y] * static_cast<int>(img->d_h);
  const int sizeU = img->stride[VPX_PLANE_U] * halfHeight;
  const int sizeV = img->stride[VPX_PLANE_V] * halfHeight;
  decoded_image_.CreateFrame(sizeY, img->planes[VPX_PLANE_Y], sizeU, img->planes[VPX_PLANE_U],
                             sizeV, img->planes[VPX_PLANE_V], static_cast<int>(img->d_w),
                             static_cast<int>(img->d_h), img->stride[VPX_PLANE_Y],
                             img->stride[VPX_PLANE_U], img->stride[VPX_PLANE_V]);
  decoded_image_.set_timestamp(inputImage.timestamp);
  decoded_image_.set_rotation(inputImage.rotation);
  const int32_t result = decodeCompleteCallback_->Decoded(streamId_, decoded_image_);
  if (result < 0) {
    ResetPositiveCounter();
    return result;
  }
  image_format_ = static_cast<int>(img->fmt);
  return result;
}

int32_t VP8DecoderImpl::RegisterDecodeCompleteCallback(DecodedImageCallback* callback) {
  decodeCompleteCallback_ = callback;
  return kVideoCodecOk;
}

int32_t VP8DecoderImpl::Release() {
  lastKeyFrameBuffer_.reset();
  lastKeyFrame_ = EncodedImage();
  if (decoder_ && inited_) {
    if (vpx_codec_destroy(decoder_.get())) return kVideoCodecMemory;
  }
  refFrame_.reset();
  inited_ = false;
  return kVideoCodecOk;
}

int32_t VP8DecoderImpl::Reset() {
  if (!inited_) return kVideoCodecUninitialized;
  const VideoCodec codec = codec_;
  InitDecode(&codec, 1);
  propagationCnt_ = -1;
  postProcUpgraded_ = false;
  return kVideoCodecOk;
}

int32_t VP8DecoderImpl::SetUid(int32_t uid) {
  streamId_ = uid;
  return 0;
}

int32_t VP8DecoderImpl::TakeDecodeTimeMs() {
  const int32_t ms = decodeTimeMs_;
  decodeTimeMs_ = 0;
  return ms;
}

VideoDecoder* VP8DecoderImpl::Copy() {
  assert(inited_);
  if (decoded_image_.IsZeroSize() || !lastKeyFrameBuffer_ || lastKeyFrame_.length == 0) {
    return nullptr;
  }
  std::unique_ptr<VP8DecoderImpl> copy(new VP8DecoderImpl());
  if (copy->InitDecode(&codec_, 1) != kVideoCodecOk) return nullptr;
  if (vpx_codec_decode(copy->decoder_.get(), lastKeyFrame_.buffer,
                       static_cast<unsigned int>(lastKeyFrame_.length), nullptr, 0)) {
    return nullptr;
  }
  assert(decoded_image_.width() > 0 && decoded_image_.height() > 0 && image_format_ != 0);
  // The codec's reference buffers are whole macroblocks.
  const unsigned w = (static_cast<unsigned>(decoded_image_.width()) + 15) & ~15u;
  const unsigned h = (static_cast<unsigned>(decoded_image_.height()) + 15) & ~15u;
  if (!refFrame_ || refFrame_->d_w != w || refFrame_->d_h != h ||
      static_cast<int>(refFrame_->fmt) != image_format_) {
    refFrame_.reset(
        vpx_img_alloc(nullptr, static_cast<vpx_img_fmt_t>(image_format_), w, h, 1));
    assert(refFrame_);
    if (!refFrame_) return nullptr;
  }
  const vpx_ref_frame_type_t kinds[] = {VP8_LAST_FRAME, VP8_GOLD_FRAME, VP8_ALTR_FRAME};
  for (vpx_ref_frame_type_t kind : kinds) {
    vpx_ref_frame_t ref;
    ref.frame_type = kind;
    ref.img = *refFrame_;
    if (vpx_codec_control(decoder_.get(), VP8_COPY_REFERENCE, &ref) != VPX_CODEC_OK) return nullptr;
    if (vpx_codec_control(copy->decoder_.get(), VP8_SET_REFERENCE, &ref) != VPX_CODEC_OK) {
      return nullptr;
    }
  }
  copy->feedbackMode_ = feedbackMode_;
  copy->image_format_ = image_format_;
  copy->lastKeyFrameBuffer_.reset(new uint8_t[lastKeyFrame_.length]);
  copy->lastKeyFrame_ = lastKeyFrame_;
  copy->lastKeyFrame_.size = lastKeyFrame_.length;
  copy->lastKeyFrame_.buffer = copy->lastKeyFrameBuffer_.get();
  memcpy(copy->lastKeyFrame_.buffer, lastKeyFrame_.buffer, lastKeyFrame_.length);
  return copy.release();
}

}  // namespace TavroRTC
