// The local picture's way to the encoder: the codec change that registers
// the send codec, the video parameters that size it, and the captured
// frames handed to the send coding module.
#include <cstdio>
#include <cstring>
#include <utility>

#include "chat_engine/parameters/media_engine_parameter_collection.h"
#include "chat_engine/video_engine/h265_level_table.h"
#include "chat_engine/video_engine/video_engine.h"
#include "chat_engine/video_engine/video_engine_modules.h"
#include "chat_engine/video_params.h"
#include "chat_engine/vie/vie_packer.h"
#include "modules/utility/interface/codec_mode.h"
#include "modules/vbfec/bc_manager.h"
#include "modules/video_processing/main/interface/video_processing.h"
#include "system_wrappers/interface/trace.h"

namespace tavro {
namespace media {

namespace {

int RoundUp4(int v) { return (v + 3) & ~3; }

struct CodecSize {
  int width, height;
};
const CodecSize kCodecSizes[] = {{176, 144}, {264, 216}, {320, 240}, {352, 288},
                                 {512, 320}, {480, 360}, {640, 360}, {640, 480},
                                 {960, 540}, {1280, 720}, {1920, 1080}};
constexpr int kCodecSizeCount = static_cast<int>(sizeof(kCodecSizes) / sizeof(kCodecSizes[0]));


}  // namespace

int VideoEngine::numOfCodecSizes() {
  if (!initialised_) return notInitialised("numOfCodecSizes", -1);
  return kCodecSizeCount;
}

int VideoEngine::getCodecSizeInfo(int index, char* buffer, int size) {
  if (!initialised_) return notInitialised("getCodecSizeInfo", -1);
  if (index < 0 || index >= kCodecSizeCount || !buffer || size <= 0) {
    trace(TavroRTC::kTraceApiCall, "%s: Could not get codec size for index: %u",
          "getCodecSizeInfo", static_cast<unsigned>(index));
    return -1;
  }
  std::snprintf(buffer, static_cast<size_t>(size), "%d*%d", kCodecSizes[index].width,
                kCodecSizes[index].height);
  return 0;
}

int VideoEngine::validateVideoParameters(int* width, int* height, int* frameRate, int* bitrate) {
  if (!width || !height || !frameRate || !bitrate) return 0;
  const char* const name = "validateVideoParameters";
  trace(TavroRTC::kTraceStateInfo, "%s: validate video parameters resolution %dx%d, fps %d, rate %d",
        name, *width, *height, *frameRate, *bitrate);
  const int w = *width, h = *height, fps = *frameRate, rate = *bitrate;
  // The live rules hold outside communication mode, or in it when asked for.
  const bool live = engineMode() != 0 || readBool("che.audio.live_for_comm", false);
  VideoParameterOptions options;
  options.rawAudioMode = readBool("che.video.raw_audio_mode", false);
  if (options.rawAudioMode)
    trace(TavroRTC::kTraceStateInfo, "%s: Raw audio mode, force minimum resolution to 16x16.", name);
  options.freestyleCustomer = readBool("che.video.freestyle_customer", false);
  options.videoContent = readInt("che.video.video_content", 0);
  options.screenSharingBitrate = readBool("che.video.screen_sharing_bitrate", false);
  const int bits = ValidateVideoParameters(*width, *height, *frameRate, *bitrate, !live, &options);
  if (options.freestyleCustomer) {
    trace(TavroRTC::kTraceStateInfo,
          "%s: customer freestyle, only force the width and height to be 4x.", name);
    return bits;
  }
  struct SideCheck {
    int bit;
    const char* text;
    int requested, used;
  };
  const SideCheck sides[] = {{kWidthCutToMax, "%s: width %d larger than pre-set %d.", w, *width},
                             {kWidthRaisedToMin, "%s: width %d smaller than supported %d.", w, *width},
                             {kHeightCutToMax, "%s: height %d larger than pre-set %d.", h, *height},
                             {kHeightRaisedToMin, "%s: height %d smaller than supported %d.", h, *height}};
  for (const SideCheck& c : sides) {
    if (!(bits & c.bit)) continue;
    trace(TavroRTC::kTraceWarning, c.text, name, c.requested, c.used);
    reportStatus(3, 1);
  }
  if (bits & kFrameRateCutTo60) {
    trace(TavroRTC::kTraceWarning, "%s: fps %d higher than pre-set %d.", name, fps, 60);
    reportStatus(3, 2);
  } else if (bits & kFrameRateZeroRaised) {
    trace(TavroRTC::kTraceWarning, "%s: fps %d higher than supported %d.", name, 0, 1);
    reportStatus(3, 2);
  }
  // An H.265 size below the encoder's lowest level asks for H.264.
  if (codec_index_ == 2 &&
      H265LevelFor(*width, *height, *frameRate) < readInt("che.video.h265_min_enc_level", 0))
    updateCodecRequest(1);
  if (bits & kBitrateCutToUpper) {
    trace(TavroRTC::kTraceWarning, "%s: rate %d too large, clip to a smaller value.", name, rate);
    reportStatus(3, 3);
  } else if (bits & kBitrateRaisedToLower) {
    trace(TavroRTC::kTraceWarning, "%s: rate %d too small, clip to a larger value.", name, rate);
    reportStatus(3, 3);
  }
  return bits;
}

int VideoEngine::updateCodec(int index, int, int) {
  trace(TavroRTC::kTraceStateInfo, "%s: index=%d", "updateCodec", index);
  codec_index_ = index;
  if (MediaEngineParameterCollection* c = collection()) c->writeInt("che.video.videoCodecIndex", index);
  int width = codec_width_, height = codec_height_;
  TavroRTC::VideoCodec current;
  std::memset(&current, 0, sizeof(current));
  if (send_module_ && send_module_->SendCodec(&current) == 0 && current.width > 0 && current.height > 0) {
    width = current.width;
    height = current.height;
  }
  queueSetCodec(index, static_cast<uint16_t>(width), static_cast<uint16_t>(height));
  return 0;
}

int VideoEngine::updateCodecRequest(int index) {
  trace(TavroRTC::kTraceStateInfo, "%s: index=%d", "updateCodecRequest", index);
  const int current = codec_index_;
  if (index >= current) {
    trace(TavroRTC::kTraceStateInfo, "%s: increase codec index from %d to %d not allowed",
          "updateCodecRequest", current, index);
    return 0;
  }
  if (IVideoListener* l = listener_)
    l->onUpdateVideoCodecRequest(index);
  else
    updateCodec(index, 0, 0);
  return 0;
}

int VideoEngine::setCodec(int index) {
  trace(TavroRTC::kTraceStateInfo, "%s: switch codec to index %d", "setCodec", index);
  if (!initialised_) return notInitialised("setCodec", -1);
  if (index < 0 || index > 8) {
    trace(TavroRTC::kTraceError, "%s: switch codec to invalid index %d", "setCodec", index);
    return -1;
  }
  // The evp indexes name the same encoders; the mode switch is not built.
  if (index == 7) index = 0;
  if (index == 8) index = 1;
  if (index > 2) return -1;
  // A size or rate change queued after this one must keep the new codec.
  codec_index_ = index;
  return queueSetCodec(index, static_cast<uint16_t>(codec_width_),
                       static_cast<uint16_t>(codec_height_));
}

int VideoEngine::applySendCodec(int index, int width, int height) {
  trace(TavroRTC::kTraceStateInfo, "%s: index=%d width=%d height=%d framerate=%d", "_setCodec",
        index, width, height, max_frame_rate_);
  if (!initialised_) return notInitialised("_setCodec", -1);
  if (readBool("che.extSmoothMode", false)) {
    // A weak network (type 3) on either side takes a smaller, slower picture.
    if (local_network_type_ == 3 || remote_network_type_ == 3) {
      max_frame_rate_ = 10;
      if (width == 240 && height == 240) {
        width = height = 180;
      } else if (width == 320 && height == 180) {
        width = 212;
        height = 120;
      }
    } else {
      max_frame_rate_ = 15;
    }
  }
  const VideoEngineModules& m = videoEngineModules();
  TavroRTC::VideoCodec codec;
  std::memset(&codec, 0, sizeof(codec));
  if (!m.codecSettings || !m.codecSettings(index, &codec)) {
    trace(TavroRTC::kTraceApiCall, "%s: Could not get codec for index: %u", "_setCodec",
          static_cast<unsigned>(index));
    return -1;
  }
  if (width <= 0 || height <= 0) {
    width = codec_width_ > 0 ? codec_width_ : 640;
    height = codec_height_ > 0 ? codec_height_ : 360;
  }
  if (width % 4 != 0 || height % 4 != 0) {
    trace(TavroRTC::kTraceWarning, "Warning: requested video size is %d x %d. Change it to %d x %d",
          width, height, RoundUp4(width), RoundUp4(height));
    width = RoundUp4(width);
    height = RoundUp4(height);
  }
  codec_index_ = index;
  TavroRTC::VideoCodec current;
  std::memset(&current, 0, sizeof(current));
  const bool haveCurrent = send_module_ && send_module_->SendCodec(&current) == 0;
  const bool changed =
      !haveCurrent || current.codecType != codec.codecType || current.plType != codec.plType;

  codec.width = static_cast<uint16_t>(width);
  codec.height = static_cast<uint16_t>(height);
  if (max_frame_rate_ > 0) codec.maxFramerate = static_cast<uint8_t>(max_frame_rate_);
  if (max_bitrate_bps_ > 999) {
    codec.maxBitrate = static_cast<uint32_t>(max_bitrate_bps_ / 1000);
    // Start where the configured rate allows, not at the list's default.
    codec.startBitrate = codec.maxBitrate;
  }
  if (!changed && current.width == codec.width && current.height == codec.height &&
      current.maxFramerate == codec.maxFramerate && current.maxBitrate == codec.maxBitrate)
    return 0;
  if (vpm_ && vpm_->SetTarget(codec.width, codec.height, codec.maxFramerate) != 0) {
    trace(TavroRTC::kTraceError, "%s : Could not set VPM target dimensions", "_setCodec");
    return -1;
  }
  const uint32_t maxPayload = packer_ ? packer_->MaxDataPayloadLength() : 0;
  if (!send_module_ ||
      send_module_->RegisterSendCodec(&codec, static_cast<uint32_t>(cores_), maxPayload) != 0) {
    trace(TavroRTC::kTraceError, "%s: VCM Could not register send codec %d, %s", "_setCodec",
          index, codec.plName);
    return -1;
  }
  if (packer_ && packer_->SetSendCodec(codec, changed) != 0) {
    trace(TavroRTC::kTraceError, "%s: VideoPacker could not register send codec %d, %s",
          "_setCodec", index, codec.plName);
    return -1;
  }
  if (changed) send_module_->IntraFrameRequest(0);
  codec_width_ = width;
  codec_height_ = height;
  trace(TavroRTC::kTraceApiCall, "%s : %d :%s", "_setCodec", index, codec.plName);
  return 0;
}

int VideoEngine::setVideoParameters(int width, int height, int frameRate, int, int bitrate,
                                    int orientationMode, int, int minBitrate) {
  if (!initialised_) return notInitialised("setVideoParameters", -1);
  const int mask = validateVideoParameters(&width, &height, &frameRate, &bitrate);
  orientation_mode_ = orientationMode;
  if (orientationMode == 2) std::swap(width, height);
  if (frameRate > 0) max_frame_rate_ = frameRate > 60 ? 60 : frameRate;
  if (bitrate > 0) {
    max_bitrate_bps_ = bitrate;
    if (send_module_) send_module_->SetMaxBitrate(static_cast<uint32_t>(bitrate));
  }
  if (width > 0 && height > 0) {
    codec_width_ = width;
    codec_height_ = height;
  }
  if (bc_manager_) {
    const int minimum = bitrate < minBitrate ? -1 : (minBitrate > 0 ? minBitrate / 1000 : minBitrate);
    bc_manager_->SetBroadcastMinBitrate(minimum);
  }
  const int index = codec_index_;
  if (index >= 0 && index <= 2)
    queueSetCodec(index, static_cast<uint16_t>(codec_width_), static_cast<uint16_t>(codec_height_));
  return mask;
}

void VideoEngine::DeliverFrame(int, TavroRTC::I420VideoFrame* frame, int csrcCount,
                               const uint32_t* csrcs) {
  if (!frame || !capturing_ || !send_module_) return;
  local_stat_.capturedPictures += 1;
  if (csrcCount > 0 && packer_) packer_->SetCSRCs(csrcs, csrcCount);
  frame->set_timestamp(static_cast<uint32_t>(frame->render_time_ms() * 90));
  TavroRTC::I420VideoFrame* processed = nullptr;
  if (vpm_) {
    const int result = vpm_->Preprocess(*frame, &processed, 0, codec_width_, codec_height_, false);
    if (result == 1) return;
    if (result != 0) {
      trace(TavroRTC::kTraceError, "%s: Error preprocessing frame %u", "DeliverFrame",
            frame->timestamp());
      return;
    }
  }
  const TavroRTC::I420VideoFrame& picture = processed ? *processed : *frame;
  reportVideoSize(0, picture.width(), picture.height(), 0);
  if (readBool("che.video.audienceMode", false)) return;
  if (send_module_->AddVideoFrame(picture, nullptr, nullptr) != 0) {
    trace(TavroRTC::kTraceError, "%s: Error encoding frame %u", "DeliverFrame", frame->timestamp());
    return;
  }
  ++frames_to_encode_;
}

}  // namespace media
}  // namespace tavro
