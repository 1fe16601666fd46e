// The local picture's way to the encoder: the codec change that registers
// the send codec, the video parameters that size it, and the captured
// frames handed to the send coding module.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "chat_engine/hooks/media_hooks.h"
#include "chat_engine/parameters/media_engine_parameter_collection.h"
#include "chat_engine/participant/participant.h"
#include "chat_engine/participant/participant_table.h"
#include "chat_engine/video_engine/h265_level_table.h"
#include "chat_engine/video_engine/video_engine.h"
#include "chat_engine/video_engine/video_engine_modules.h"
#include "chat_engine/video_params.h"
#include "chat_engine/vie/vie_packer.h"
#include "modules/rtp_rtcp/interface/rtp_rtcp.h"
#include "modules/utility/interface/codec_mode.h"
#include "modules/utility/interface/stats_collector.h"
#include "modules/vbfec/bc_manager.h"
#include "modules/video_processing/main/interface/video_processing.h"
#include "system_wrappers/interface/tick_util.h"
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
  const char* const name = "setCodec";
  trace(TavroRTC::kTraceStateInfo, "%s: switch codec to index %d", name, index);
  if (!initialised_) return notInitialised(name, -1);
  bool evp = false;
  if (client_role_ == 5) {
    // This role keeps the standard form of the codec it runs.
    index = codec_index_ >= 0 ? codec_index_.load() : 0;
  } else {
    if (index < 0 || index > 8) {
      trace(TavroRTC::kTraceError, "%s: switch codec to invalid index %d", name, index);
      return -1;
    }
    evp = index == 7 || index == 8;
    if (evp) index -= 7;
  }
  // Indexes 3 to 6 name no codec of the list.
  if (index > 2) return -1;
  uint16_t width = static_cast<uint16_t>(codec_width_), height = static_cast<uint16_t>(codec_height_);
  TavroRTC::VideoCodec current;
  std::memset(&current, 0, sizeof(current));
  if (send_module_ && send_module_->SendCodec(&current) == 0 && current.width > 0 &&
      current.height > 0) {
    width = current.width;
    height = current.height;
  }
  // A size or rate change queued after this one must keep the new codec.
  codec_index_ = index;
  if (evp == TavroRTC::IsEvpCodecMode()) return queueSetCodec(index, width, height);

  // The other packet form: every remote user's decoding starts over.
  TavroRTC::SetEvpCodecMode(evp);
  std::vector<unsigned int> uids;
  table_.GetRemoteUids(uids);
  for (unsigned int uid : uids) restartUserDecoding(uid);
  if (evp && rtp_rtcp_) rtp_rtcp_->DeregisterSendRtpHeaderExtension(TavroRTC::kExtVideoRotation);
  if (send_module_) {
    send_module_->InitializeSender();
    if (send_module_->RegisterTransportCallback(this) != 0) {
      trace(TavroRTC::kTraceError, "%s: VCM::RegisterTransportCallback failure", name);
      return -1;
    }
    if (send_module_->RegisterSendStatisticsCallback(this) != 0) {
      trace(TavroRTC::kTraceError, "%s: VCM::RegisterSendStatisticsCallback failure", name);
      return -1;
    }
  }
  queueSetCodec(index, width, height);
  // A share keeps its own bitrate.
  const int device = capture_device_index_;
  const int bitrate =
      sharingDevice(device) ? screenSettings().bitrate : max_bitrate_bps_;
  if (bitrate > 0) setMaxVideoBitrate(static_cast<unsigned>(bitrate));
  giveEncoderContentMode(device);
  if (rtp_rtcp_) {
    if (evp) {
      rtp_rtcp_->SetStartTimestamp(0);
    } else {
      MediaEngineParameterCollection* c = collection();
      rtp_rtcp_->RegisterSendRtpHeaderExtension(
          TavroRTC::kExtVideoRotation, static_cast<uint8_t>(c ? c->codingOption4Value : 4));
      rtp_rtcp_->SetVideoRotation(sendQuarterTurns());
    }
  }
  return 0;
}

int VideoEngine::setClientRole(int role, bool switchCodec) {
  const int current = client_role_;
  TavroRTC::Trace::Add(TavroRTC::kTraceStateInfo, TavroRTC::kTraceVideo, engine_id_,
                       "VideoEngine: setClientRole from %d to %d ...", current, role);
  profileEvent("setClientRole", "old:" + std::to_string(current) + ",new:" + std::to_string(role));
  if (role == 0 || role == 5) TavroRTC::SetProcessApplicationMode(engineMode());
  if (role == current) return 0;
  if (!switchCodec) {
    storeClientRole(role);
    return 0;
  }
  if (current == 0 && role == 5) {
    forceRsFec(true);
    intra_request_ = true;
    if (MediaEngineParameterCollection* c = collection()) {
      c->writeInt("che.hardware_encoding", 0);
      c->writeInt("che.hardware_decoding", 0);
    }
    h264WebInteropEnable(true);
    // Unified communication keeps the standard codecs.
    role5_switching_ = true;
    setCodec(codec_index_ != 0 ? 1 : 0);
    role5_switching_ = false;
  } else if (role == 0 || current == 0) {
    // Communication and the live roles keep the codec form and the remote
    // decoding the call runs: a recorder falls back from audience to
    // communication while its live senders keep sending the standard form,
    // which an engine in the other form refuses, and nothing switches it
    // back. Without the switch, stopping the remote users would only restart
    // decoding that keeps its form.
  } else if (role != 5) {
    if (engineMode() != 1)
      assertionTrace("Bad application mode: should be APPLICATION_MODE_LIVE!", __FILE__, __LINE__);
    if ((role == 1 && current == 2) || (role == 2 && current == 1)) {
      if (bc_manager_) bc_manager_->ClearFrameHistory();
    } else if (role == 1 || role == 2) {
      LiveModeSwitchToBroadcaster();
    } else if (role == 3) {
      // An audience keeps no capture of its own while it switches.
      const bool localCapture = local_capture_;
      local_capture_ = false;
      LiveModeSwitchToAudience();
      local_capture_ = localCapture;
    } else {
      assertionTrace("Bad role mode!", __FILE__, __LINE__);
      LiveModeSwitchToBroadcaster();
    }
  }
  storeClientRole(role);
  return 0;
}

void VideoEngine::storeClientRole(int role) {
  client_role_ = role;
  profileState("iRole", role);
}

int VideoEngine::LiveModeSwitchToBroadcaster() {
  const char* const name = "LiveModeSwitchToBroadcaster";
  trace(TavroRTC::kTraceStateInfo, "Call %s", name);
  if (engineMode() != 1) {
    trace(TavroRTC::kTraceStateInfo, "Cannot switch: only under LIVE mode");
    return -1;
  }
  if (readBool("che.video.audienceMode", false))
    assertionTrace("Failed to set profile of receive mode", __FILE__, __LINE__);
  CheckForResetDecoder();
  startCapture();
  return 0;
}

int VideoEngine::LiveModeSwitchToAudience() {
  const char* const name = "LiveModeSwitchToAudience";
  trace(TavroRTC::kTraceStateInfo, "Call %s", name);
  if (engineMode() != 1) {
    trace(TavroRTC::kTraceStateInfo, "Cannot switch: only under LIVE mode");
    return -1;
  }
  CheckForResetDecoder();
  if (local_capture_) return 0;
  stopLocalRender();
  stopCapture();
  if (!readBool("che.video.audienceMode", false))
    assertionTrace("Failed to set profile of receive mode", __FILE__, __LINE__);
  return 0;
}

int VideoEngine::h264WebInteropEnable(bool enable) {
  const char* const name = "h264WebInteropEnable";
  trace(TavroRTC::kTraceStateInfo, "%s: enable %d", name, enable ? 1 : 0);
  return initialised_ ? 0 : notInitialised(name, -1);
}

int VideoEngine::EnableLowBitRateStream(int mode) {
  // Outside communication the automatic choice (-1) waits for a peer's request.
  if (engineMode() != 0 && readInt("che.video.enableLowBitRateStream", 0) == -1) return 0;
  low_stream_suppressed_ = mode == 0;
  if (bc_manager_) bc_manager_->SetMultiStreamMode(mode != 0 ? 1 : 0);
  low_stream_sending_ = mode != 0;
  trace(TavroRTC::kTraceStateInfo, "%s: dual streams enabled %d share %d details %d",
        "EnableLowBitRateStream", mode != 0 ? 1 : 0, readInt("che.video.video_content", 0) == 2 ? 1 : 0,
        readInt("che.video.screen_sharing_subclass", 0) == 2 ? 1 : 0);
  return 0;
}

int VideoEngine::requestLowStream(unsigned int uid, int type) {
  Participant* p = table_.AcquireParticipant(uid);
  if (!p) return -1;
  p->requestedStreamType = type;
  table_.ReleaseParticipant(uid);
  if (unpacker_) unpacker_->SetUserStreamType(uid, type);
  // "-1" asks for the low stream as soon as a peer wants it; in a large
  // group the group policy assigns the streams instead.
  if (!large_group_ && readInt("che.video.enableLowBitRateStream", 0) == -1 && type != 0) {
    trace(TavroRTC::kTraceStateInfo, "low bit rate stream requested - send Multi Streams");
    low_stream_suppressed_ = false;
    if (bc_manager_) bc_manager_->SetMultiStreamMode(1);
    low_stream_sending_ = true;
    if (codec_index_ != 0) return 0;
  }
  if (codec_index_ != 0 && type != 0) return 0;
  if (send_module_) send_module_->EnableReCreateFlag();
  return 0;
}

int VideoEngine::setRemoteVideoStreamType(unsigned int uid, int stream) {
  const int mode = engineMode();
  if (mode == 1) {
    const int type = stream != 0 ? 1 : 0;
    table_.SetRequestedStreamType(uid, type);
    int repeats = 0;
    table_.GetRequestedStreamType(uid, &repeats);
    bool askIntra = false;
    if (Participant* p = table_.AcquireParticipant(uid)) {
      // A user that sends on the low stream starts the new choice with a key frame.
      askIntra = p->lastPacketTimeMs > 0 && repeats == 1 && p->streamType == 1;
      table_.ReleaseParticipant(uid);
    }
    if (askIntra && bc_manager_) bc_manager_->RequestIntraFrame(uid, true);
    return 0;
  }
  if (mode != 0 || (stream != 0 && stream != 1)) return -22;
  auto_stream_assignment_ = false;
  if (IVideoListener* l = listener_) l->switchVideoStream(uid, stream != 0 ? 1 : 0);
  return 0;
}

void VideoEngine::notifyPeerCount(int count) {
  const int previous = peer_count_;
  if (count == previous) return;
  trace(TavroRTC::kTraceStateInfo, "%s: cnt %d", "notifyPeerCount", count);
  auto sizeClass = [](int n) { return n <= 5 ? 0 : n <= 9 ? 1 : 2; };
  const int oldClass = sizeClass(previous), newClass = sizeClass(count);
  peer_count_ = count;
  const int width = low_width_, height = low_height_, bitrate = low_bitrate_kbps_;
  // A low stream of at most 60 kbit/s is small enough for any channel.
  if (engineMode() == 0 || !readBool("che.audio.live_for_comm", false) || width == 0 ||
      height == 0 || (bitrate >= 1 && bitrate <= 60) || !low_stream_sending_ || oldClass == newClass)
    return;
  const int frameRate = low_frame_rate_;
  if (newClass == 0) {
    eff_low_width_ = width;
    eff_low_height_ = height;
    eff_low_frame_rate_ = frameRate;
    eff_low_bitrate_kbps_ = bitrate;
  } else if (newClass == 1) {
    eff_low_width_ = width;
    eff_low_height_ = height;
    eff_low_frame_rate_ = std::min(frameRate, 10);
    eff_low_bitrate_kbps_ = std::min(bitrate, 100);
  } else {
    struct Cap {
      float ratio;
      int width, height;
    };
    static const Cap kCaps[] = {{0.5625f, 192, 108}, {0.75f, 160, 120}, {1.0f, 160, 160},
                                {1.33f, 120, 160},   {1.78f, 108, 192}};
    const float r = static_cast<float>(height) / static_cast<float>(width);
    for (const Cap& cap : kCaps) {
      if (std::fabs(r - cap.ratio) < 0.1f) {
        eff_low_width_ = std::min(width, cap.width);
        eff_low_height_ = std::min(height, cap.height);
        break;
      }
    }
    eff_low_frame_rate_ = std::min(frameRate, 8);
    eff_low_bitrate_kbps_ = std::min(bitrate, 64);
  }
  queueSetCodec(codec_index_, static_cast<uint16_t>(codec_width_),
                static_cast<uint16_t>(codec_height_));
}

void VideoEngine::notifyWebPeerJoined(bool joined) {
  trace(TavroRTC::kTraceStateInfo, "%s: %d", "notifyWebPeerJoined", joined ? 1 : 0);
  if (!joined || engineMode() != 1 || !readBool("che.video.enable_fesk", false)) return;
  // Web receivers cannot take the FESK stream.
  trace(TavroRTC::kTraceStateInfo, "Disable FESK mode for broadcast due to web joined!");
  if (MediaEngineParameterCollection* c = collection()) c->writeBool("che.video.enable_fesk", false);
  queueSetCodec(codec_index_, static_cast<uint16_t>(codec_width_),
                static_cast<uint16_t>(codec_height_));
}

bool VideoEngine::swapForCapture(int width, int height) {
  if (!keep_prerotation_off_ || width >= height) return false;
  // The external, push and sharing sources hand their pictures as they are.
  const int device = capture_device_index_;
  if (device == 1024 || device == 1025 || device == 2048 || device == 2049) return false;
  return isCapturing();
}

void VideoEngine::giveEncoderContentMode(int device) {
  if (!send_module_) return;
  send_module_->SetEncoderContentMode(sharingDevice(device) ? device
                                                            : TavroRTC::ProcessApplicationMode());
}

void VideoEngine::giveCapturerTarget(int width, int height) {
  if (!capture_follows_codec_) return;
  // A capture start or stop holds the lock, the stop while it joins the
  // adapter's thread, which may be the caller: the next start gives the
  // target then.
  std::unique_lock<std::mutex> lock(capture_lock_, std::try_to_lock);
  if (!lock.owns_lock()) return;
  if (TavroVideoInput* input = send_track_.input()) setCapturerTarget(input, width, height);
}

void VideoEngine::setCapturerTarget(TavroVideoInput* input, int width, int height) {
  if (prerotation_)
    input->SetTargetWidthHeight(std::max(width, height), std::min(width, height));
  else
    input->SetTargetWidthHeight(width, height);
}

void VideoEngine::roundSizeUp4(int* width, int* height) const {
  if (*width % 4 == 0 && *height % 4 == 0) return;
  trace(TavroRTC::kTraceWarning, "Warning: requested video size is %d x %d. Change it to %d x %d",
        *width, *height, RoundUp4(*width), RoundUp4(*height));
  *width = RoundUp4(*width);
  *height = RoundUp4(*height);
}

void VideoEngine::applyFrameIdExtension(int codecType, bool currentHardware) {
  if (!rtp_rtcp_) return;
  // Standard-form receivers find a software H.264 frame's id in the
  // extension unless the SEI carries it.
  if (standardMode() && !readBool("che.video.ref_sei", false) &&
      readBool("che.video.ref_rtp_extension", true) && codecType == TavroRTC::kVideoCodecH264 &&
      !currentHardware) {
    MediaEngineParameterCollection* c = collection();
    rtp_rtcp_->RegisterSendRtpHeaderExtension(
        TavroRTC::kExtFrameId, static_cast<uint8_t>(c ? c->codingOption5Value : 10));
  } else {
    rtp_rtcp_->DeregisterSendRtpHeaderExtension(TavroRTC::kExtFrameId);
  }
}

int VideoEngine::setScalerTarget(int width, int height, int frameRate) {
  if (!vpm_) return 0;
  return vpm_->SetTarget(static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                         static_cast<uint32_t>(frameRate));
}

// The processing module stamps the image on every picture it lets through.
int VideoEngine::setVideoWatermark(const char* pngPath, int x, int y, int width, int height) {
  if (!vpm_) return -1;
  return vpm_->SetWatermark(pngPath, x, y, width, height);
}

int VideoEngine::applySendCodec(int index, int width, int height) {
  trace(TavroRTC::kTraceStateInfo, "%s: index=%d width=%d height=%d framerate=%d", "_setCodec",
        index, width, height, max_frame_rate_);
  if (swapForCapture(width, height)) {
    trace(TavroRTC::kTraceStateInfo, "%s: swap width and height", "_setCodec");
    return queueSetCodec(index, static_cast<uint16_t>(height), static_cast<uint16_t>(width));
  }
  if (!initialised_) return notInitialised("_setCodec", -1);
  if (readBool("che.extSmoothMode", false)) {
    // A weak network (type 3) on either side takes a smaller, slower picture.
    if (local_network_type_ == 3 || remote_network_type_ == 3) {
      max_frame_rate_ = codec_frame_rate_ = 10;
      if (width == 240 && height == 240) {
        width = height = 180;
      } else if (width == 320 && height == 180) {
        width = 212;
        height = 120;
      }
    } else {
      max_frame_rate_ = codec_frame_rate_ = 15;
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
  // A shared screen keeps its own size.
  if (!sharing()) roundSizeUp4(&width, &height);
  codec_index_ = index;
  TavroRTC::VideoCodec current;
  std::memset(&current, 0, sizeof(current));
  const bool haveCurrent = send_module_ && send_module_->SendCodec(&current) == 0;
  const bool currentHardware = haveCurrent && current.hardwareEncoding != 0;
  applyFrameIdExtension(codec.codecType, currentHardware);
  bool changed =
      !haveCurrent || current.codecType != codec.codecType || current.plType != codec.plType;
  const bool textureInput = readBool("che.video.enable_external_texture_input", false);
  if (textureInput != external_texture_input_) {
    external_texture_input_ = textureInput;
    changed = true;
  }
  // A switch between the software and the hardware encoder resets it.
  // -1 (the default) reads as unset.
  const int hardwareKey = readInt(
      codec.codecType == TavroRTC::kVideoCodecH265 ? "che.video.hw265_enc_enable" : "che.hardware_encoding",
      -1);
  if ((!currentHardware && hardwareKey == 1) || (currentHardware && hardwareKey <= 0)) changed = true;
  if (codec.codecType == TavroRTC::kVideoCodecH264 || codec.codecType == TavroRTC::kVideoCodecH265) {
    const int interval = intra_request_ ? 300 : readInt("che.video.keyFrameInterval", 0);
    if (haveCurrent && current.codecSpecific.H264.keyFrameInterval != interval) changed = true;
    codec.codecSpecific.H264.keyFrameInterval = interval;
    if (codec.codecType == TavroRTC::kVideoCodecH264 &&
        readBool("che.video.enable_fesk", false) != fesk_)
      changed = true;
    if (readBool("che.video.skar_encode", false) != skar_encode_) changed = true;
    trace(TavroRTC::kTraceStateInfo, "%s: Intra Request = %d", "_setCodec", intra_request_ ? 1 : 0);
  }

  codec.width = static_cast<uint16_t>(width);
  codec.height = static_cast<uint16_t>(height);
  if (codec_frame_rate_ > 0) codec.maxFramerate = static_cast<uint8_t>(max_frame_rate_);
  if (max_bitrate_bps_ > 999) {
    codec.maxBitrate = static_cast<uint32_t>(max_bitrate_bps_ / 1000);
    // Start where the configured rate allows, not at the list's default.
    codec.startBitrate = codec.maxBitrate;
  }
  codec.lowWidth = static_cast<uint16_t>(eff_low_width_.load());
  codec.lowHeight = static_cast<uint16_t>(eff_low_height_.load());
  codec.lowFramerate = static_cast<uint16_t>(eff_low_frame_rate_.load());
  codec.lowBitrate = static_cast<uint32_t>(eff_low_bitrate_kbps_.load());
  if (!changed && current.width == codec.width && current.height == codec.height &&
      current.maxFramerate == codec.maxFramerate && current.maxBitrate == codec.maxBitrate &&
      current.lowWidth == codec.lowWidth && current.lowHeight == codec.lowHeight &&
      current.lowFramerate == codec.lowFramerate && current.lowBitrate == codec.lowBitrate)
    return 0;
  if (width < height)
    trace(TavroRTC::kTraceWarning, "%s: codec resolution width (%u) < height (%u)", "_setCodec",
          static_cast<unsigned>(width), static_cast<unsigned>(height));
  {
    std::lock_guard<std::mutex> lock(codec_lock_);
    if (setScalerTarget(codec.width, codec.height, codec.maxFramerate) != 0) {
      trace(TavroRTC::kTraceError, "%s : Could not set VPM target dimensions", "_setCodec");
      return -1;
    }
  }
  // A live sender in the standard form starts at what the back channel
  // can carry now.
  if (standardMode() && engineMode() == 1) {
    const int target = bc_manager_ ? bc_manager_->GetSendTargetBitRate() : 0;
    codec.startBitrate = static_cast<uint32_t>(target > 0 ? target : 200);
  }
  const uint32_t maxPayload = packer_ ? packer_->MaxDataPayloadLength() : 0;
  if (!send_module_ ||
      send_module_->RegisterSendCodec(&codec, static_cast<uint32_t>(cores_), maxPayload) != 0) {
    trace(TavroRTC::kTraceError, "%s: VCM Could not register send codec %d, %s", "_setCodec",
          index, codec.plName);
    return -1;
  }
  TavroRTC::VideoCodec registered;
  std::memset(&registered, 0, sizeof(registered));
  if (send_module_->SendCodec(&registered) == 0) hardware_encoder_ = registered.hardwareEncoding != 0;
  if (codec.codecType == TavroRTC::kVideoCodecH264) fesk_ = readBool("che.video.enable_fesk", false);
  skar_encode_ = (codec.codecType == TavroRTC::kVideoCodecH264 ||
                  codec.codecType == TavroRTC::kVideoCodecH265) &&
                 readBool("che.video.skar_encode", false);
  // The new encoder raises its resize requests and reports here too.
  send_module_->SetStreamObserver(this);
  giveCapturerTarget(width, height);
  if (packer_ && packer_->SetSendCodec(codec, changed && !role5_switching_) != 0) {
    trace(TavroRTC::kTraceError, "%s: VideoPacker could not register send codec %d, %s",
          "_setCodec", index, codec.plName);
    return -1;
  }
  // The back channel's encoder-side state is kept: reset here, a live VP8
  // sender's first packets went out as frames of the H.264 encoder it
  // replaced.
  if (changed) send_module_->IntraFrameRequest(0);
  // A shared screen's size stays the screen dimension's.
  if (!sharing()) {
    codec_width_ = width;
    codec_height_ = height;
  }
  trace(TavroRTC::kTraceApiCall, "%s : %d :%s", "_setCodec", index, codec.plName);
  return 0;
}

int VideoEngine::setCodecResolution(int width, int height) {
  const char* const name = "setCodecResolution";
  if (swapForCapture(width, height)) {
    trace(TavroRTC::kTraceStateInfo, "%s: swap width and height", name);
    return setCodecResolution(height, width);
  }
  if (!initialised_) return notInitialised(name, -1);
  if (sharing()) {
    // Only the H.264 encoder takes a new screen size.
    const ScreenSettings shared = screenSettings();
    if (shared.width == width && shared.height == height) return 0;
    {
      std::lock_guard<std::mutex> lock(codec_lock_);
      if (codec_index_ != 1) return -1;
    }
    {
      std::lock_guard<std::mutex> screen(screen_lock_);
      screen_.width = width;
      screen_.height = height;
    }
    return queueSetCodec(1, static_cast<uint16_t>(width), static_cast<uint16_t>(height));
  }
  roundSizeUp4(&width, &height);
  trace(TavroRTC::kTraceStateInfo, "%s: set to %d x %d", name, width, height);
  {
    std::lock_guard<std::mutex> lock(codec_lock_);
    if (width == codec_width_ && height == codec_height_) {
      if (setScalerTarget(width, height, max_frame_rate_) != 0) {
        trace(TavroRTC::kTraceError, "%s : Could not set resolution to %d x %d (w == h)", name,
              width, height);
        return -1;
      }
      return 0;
    }
    TavroRTC::VideoCodec current;
    std::memset(&current, 0, sizeof(current));
    const bool haveCurrent = send_module_ && send_module_->SendCodec(&current) == 0;
    // A smaller VP8 picture of a running capture is scaled, not re-registered.
    if (haveCurrent && width * height <= current.width * current.height && capturing_ &&
        codec_index_ == 0) {
      if (setScalerTarget(width, height, max_frame_rate_) != 0) {
        trace(TavroRTC::kTraceError, "%s : Could not set resolution to %d x %d", name, width, height);
        return -1;
      }
      codec_width_ = width;
      codec_height_ = height;
      giveCapturerTarget(width, height);
      return 0;
    }
  }
  return queueSetCodec(codec_index_, static_cast<uint16_t>(width), static_cast<uint16_t>(height));
}

void VideoEngine::CheckEncoderResolution() {
  if (!swapForCapture(codec_width_, codec_height_)) return;
  trace(TavroRTC::kTraceStateInfo, "%s: swap width and height", "CheckEncoderResolution");
  setCodecResolution(codec_height_, codec_width_);
}

int VideoEngine::setCodecRates(int, int frameRate) {
  const char* const name = "setCodecRates";
  if (!initialised_) return notInitialised(name, -1);
  trace(TavroRTC::kTraceStateInfo, "%s: set frame rate to %d", name, frameRate);
  const bool smooth = readBool("che.extSmoothMode", false);
  if (smooth) frameRate = (local_network_type_ == 3 || remote_network_type_ == 3) ? 10 : 15;
  const bool screen = sharing();
  const ScreenSettings shared = screenSettings();
  if (smooth || !isCapturing()) {
    max_frame_rate_ = codec_frame_rate_ = frameRate;
    return queueSetCodec(codec_index_, static_cast<uint16_t>(screen ? shared.width : codec_width_),
                         static_cast<uint16_t>(screen ? shared.height : codec_height_));
  }
  // A camera cannot give more than it was started with; the push source can.
  if (capture_device_index_ != 1025 && frameRate > max_frame_rate_) {
    trace(TavroRTC::kTraceWarning,
          "%s: set frame rate to %d might not work because it higher than the capture frameRate is "
          "roughly %d",
          name, frameRate, max_frame_rate_);
    frameRate = max_frame_rate_;
  }
  max_frame_rate_ = frameRate;
  {
    // A shared screen keeps its own size and rate.
    std::lock_guard<std::mutex> lock(codec_lock_);
    const int result = screen ? setScalerTarget(shared.width, shared.height, shared.frameRate)
                              : setScalerTarget(codec_width_, codec_height_, frameRate);
    if (result != 0) {
      trace(TavroRTC::kTraceError, "%s : Could not set max frame rate to %d", name, frameRate);
      return -1;
    }
  }
  if (send_module_)
    send_module_->SetEncoderRates(0, static_cast<uint32_t>(screen ? shared.frameRate : frameRate));
  codec_frame_rate_ = frameRate;
  return 0;
}

int VideoEngine::setCodecHardware(bool hardware) {
  trace(TavroRTC::kTraceStateInfo, "%s: %s", "setCodecHardware", hardware ? "true" : "false");
  if (MediaEngineParameterCollection* c = collection())
    c->writeInt("che.hardware_encoding", hardware ? 1 : 0);
  return queueSetCodec(codec_index_, static_cast<uint16_t>(codec_width_),
                       static_cast<uint16_t>(codec_height_));
}

int VideoEngine::adjustCodecFrameRates(int frameRate) {
  const char* const name = "adjustCodecFrameRates";
  if (sharing()) return -1;
  if (!initialised_) return notInitialised(name, -1);
  // An encoder whose quality control steers the frame rate keeps it.
  if (readInt("che.video.video_quality_preference", 0) >= 0 && send_module_ &&
      send_module_->QualityControlsFrameRate()) {
    trace(TavroRTC::kTraceError, "%s: Cannot adjust frame rate when VQC is on", name);
    return -1;
  }
  if (readInt("che.video.video_content", 0) == 2) {
    trace(TavroRTC::kTraceError, "%s: Cannot adjust frame rate for scc mode", name);
    return -1;
  }
  if (frameRate > max_frame_rate_) {
    trace(TavroRTC::kTraceError, "%s: can not adjust frame rate greater than codec max framerate",
          name);
    return -1;
  }
  trace(TavroRTC::kTraceStateInfo, "%s: adjust frame rate to %d", name, frameRate);
  {
    std::lock_guard<std::mutex> lock(codec_lock_);
    if (setScalerTarget(codec_width_, codec_height_, frameRate) != 0) {
      trace(TavroRTC::kTraceError, "%s : Could not adjust frame rate to %d", name, frameRate);
      return -1;
    }
  }
  if (send_module_) send_module_->SetEncoderRates(0, static_cast<uint32_t>(frameRate));
  return 0;
}

int VideoEngine::onRequestVideoFrameResize(int width, int height) {
  const char* const name = "onRequestVideoFrameResize";
  if (readInt("che.video.enableAutoVideoResize", 0) == 0 || width <= 0 || height <= 0) return -1;
  TavroRTC::VideoCodec current;
  std::memset(&current, 0, sizeof(current));
  if (!send_module_ || send_module_->SendCodec(&current) != 0) return -1;
  if (width * height > current.width * current.height) {
    trace(TavroRTC::kTraceError, "%s : resize to a bigger resolution than initialized values", name);
    return -1;
  }
  const double ratio = static_cast<double>(width) / height;
  int baseWidth = codec_width_, baseHeight = codec_height_;
  if (sharing()) {
    const ScreenSettings shared = screenSettings();
    baseWidth = shared.width;
    baseHeight = shared.height;
  }
  if (baseWidth <= 0 || baseHeight <= 0) return -1;
  const double codecRatio = static_cast<double>(baseWidth) / baseHeight;
  if (!(std::fabs(ratio - codecRatio) < 0.05)) {
    trace(TavroRTC::kTraceError, "%s : Could not resize to a new ratio (%d / %d)", name, width,
          height);
    return -1;
  }
  {
    std::lock_guard<std::mutex> lock(codec_lock_);
    if (setScalerTarget(width, height, codec_frame_rate_) != 0) {
      trace(TavroRTC::kTraceError, "%s : Could not set VPM target dimensions", name);
      return -1;
    }
  }
  // An H.26x encoder starts the new size with its own key frame.
  const int index = codec_index_;
  if ((index == 1 || index == 2) && send_module_) send_module_->ClearBcManagerState();
  trace(TavroRTC::kTraceStateInfo, "%s: request (%d x %d)", name, width, height);
  return 0;
}

int VideoEngine::GetPreferedFrameSettings(int* width, int* height, int* frameRate) {
  TavroRTC::VideoCodec current;
  std::memset(&current, 0, sizeof(current));
  if (!width || !height || !frameRate || !send_module_ || send_module_->SendCodec(&current) != 0) {
    trace(TavroRTC::kTraceError, "%s: Could not get VCM send codec", "GetPreferedFrameSettings");
    return -1;
  }
  *width = current.width;
  *height = current.height;
  *frameRate = current.maxFramerate;
  // A camera is asked for 4:3 when the codec's 16:9 or 8:5 size follows it.
  const bool wide = (*width == 640 && *height == 360) || (*width == 360 && *height == 640) ||
                    (*width == 512 && *height == 320) || (*width == 320 && *height == 512);
  if (wide && capture_follows_codec_) {
    *width = 640;
    *height = 480;
  }
  return 0;
}

int VideoEngine::setVideoParameters(int width, int height, int frameRate, int minFrameRate,
                                    int bitrate, int orientationMode, int degradation,
                                    int minBitrate) {
  const char* const name = "setVideoParameters";
  if (!initialised_) return notInitialised(name, -1);
  video_parameters_ = {width, height, frameRate, minFrameRate, bitrate, degradation};
  if (sharingDevice(capture_device_index_)) return -1;
  const int mask = validateVideoParameters(&width, &height, &frameRate, &bitrate);
  // A running camera asked for more than it captures starts over.
  const int device = capture_device_index_;
  const TavroRTC::VideoCaptureCapability& captured = camera_capture_.requested();
  bool restart = false;
  if (capturing_ && device >= 0 && device < 1024 &&
      (width > captured.width || height > captured.height || frameRate > max_frame_rate_)) {
    trace(TavroRTC::kTraceStateInfo,
          "%s: %dx%d at %d fps exceeds the capture %dx%d at %d fps, stop camera!", name, width,
          height, frameRate, captured.width, captured.height, max_frame_rate_);
    enableLocalVideo(false);
    restart = true;
  }
  if (bitrate > 0) setMaxVideoBitrate(static_cast<unsigned int>(bitrate));
  setCodecRates(0, frameRate);
  if (orientationMode == 0)
    prerotation_ = false;
  else if (orientationMode == 1 || orientationMode == 2)
    prerotation_ = !readBool("che.video.server_mode", false);
  if (orientationMode == 2)
    setCodecResolution(height, width);
  else
    setCodecResolution(width, height);
  if (restart) {
    trace(TavroRTC::kTraceStateInfo, "%s: Start camera!", name);
    enableLocalVideo(true);
  }
  orientation_mode_ = orientationMode;
  if (bc_manager_) {
    const int minimum = bitrate < minBitrate ? -1 : (minBitrate > 0 ? minBitrate / 1000 : minBitrate);
    bc_manager_->SetBroadcastMinBitrate(minimum);
  }
  return mask;
}

void VideoEngine::DeliverFrame(int captureId, TavroRTC::I420VideoFrame* frame, int csrcCount,
                               const uint32_t* csrcs) {
  if (!frame || !send_module_) return;
  // An application's video source (capture id -1) may come after a start
  // that found no camera: its pictures are taken while capture is asked for.
  if (!capturing_ && !(captureId == -1 && capture_requested_ && PipelineManager::Instance().hasSource()))
    return;
  {
    using TavroRTC::kYPlane;
    using TavroRTC::kUPlane;
    using TavroRTC::kVPlane;
    const int64_t start = TavroRTC::TickTime::MillisecondTimestamp();
    // A texture has no planes to hand over.
    if (!frame->texture_handle() &&
        runVideoPreProcessor(frame->buffer(kYPlane), frame->buffer(kUPlane), frame->buffer(kVPlane),
                             frame->stride(kYPlane), frame->stride(kUPlane),
                             frame->stride(kVPlane), frame->width(), frame->height()))
      TavroRTC::StatsCollector::AddPreprocessedFrame(
          static_cast<int32_t>(TavroRTC::TickTime::MillisecondTimestamp() - start));
  }
  if (readBool("che.video.customRotation", false)) capture_rotation_ = frame->rotation();
  {
    std::lock_guard<std::mutex> lock(local_stat_lock_);
    local_stat_.capturedPictures += 1;
  }
  if (csrcCount > 0 && packer_) packer_->SetCSRCs(csrcs, csrcCount);
  frame->set_timestamp(static_cast<uint32_t>(frame->render_time_ms() * 90));
  renderLocalView(*frame);
  TavroRTC::I420VideoFrame* processed = nullptr;
  if (vpm_) {
    // Pre-rotated pictures are turned here; others carry their rotation.
    const int rotation = prerotation_ ? capture_rotation_ / 90 % 4 * 90 : 0;
    // A shared screen or window keeps its captured size.
    const bool screen = sharing();
    const int result = vpm_->Preprocess(*frame, &processed, rotation,
                                        screen ? frame->width() : codec_width_,
                                        screen ? frame->height() : codec_height_, screen);
    if (result == 1) return;
    if (result != 0) {
      trace(TavroRTC::kTraceError, "%s: Error preprocessing frame %u", "DeliverFrame",
            frame->timestamp());
      return;
    }
  }
  const TavroRTC::I420VideoFrame& picture = processed ? *processed : *frame;
  // The streams' sizes for the statistics: the low stream is half the high one.
  {
    std::lock_guard<std::mutex> lock(local_stat_lock_);
    local_stat_.highWidth = picture.width();
    local_stat_.highHeight = picture.height();
    local_stat_.lowWidth = picture.width() / 2;
    local_stat_.lowHeight = picture.height() / 2;
  }
  profileState("iWidth0", picture.width());
  profileState("iHeight0", picture.height());
  TavroRTC::VideoCodec codec;
  std::memset(&codec, 0, sizeof(codec));
  const bool haveCodec = send_module_->SendCodec(&codec) == 0;
  if (haveCodec) {
    profileState("iEncType", static_cast<int>(codec.codecType));
    profileState("iEncHardware", codec.hardwareEncoding != 0 ? 1 : 0);
  }
  reportVideoSize(0, picture.width(), picture.height(), 0);
  if (readBool("che.video.audienceMode", false)) return;
  // A picture of a codec whose encoder is not running yet is dropped.
  const int type = haveCodec ? static_cast<int>(codec.codecType) : -1;
  if (type >= 0 && type <= 2 && send_module_->CurrentSendCodecType() != codec.codecType) return;
  // The caller's own picture is handed to the encode queue, not copied (a
  // whole canvas per picture in mix mode): the frame shows it read-only.
  const int32_t queued = processed ? send_module_->AddVideoFrame(picture, nullptr, nullptr)
                                   : send_module_->HandOverVideoFrame(frame);
  if (queued != 0) {
    trace(TavroRTC::kTraceError, "%s: Error encoding frame %u", "DeliverFrame", frame->timestamp());
    return;
  }
  profileCount("iFrameToEnc", 1);
  ++frames_to_encode_;
}

}  // namespace media
}  // namespace tavro
