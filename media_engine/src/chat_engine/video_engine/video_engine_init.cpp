// The engine's start-up: parameters read, role and codec mode derived, send
// and receive modules wired, the process thread started and the "che.video."
// keys bound.
#include <cstring>

#include "ICMFile.h"
#include "chat_engine/hooks/media_hooks.h"
#include "chat_engine/parameter_access.h"
#include "chat_engine/parameters/media_engine_parameter_collection.h"
#include "chat_engine/participant/participant_table.h"
#include "chat_engine/video_engine/receive_bitrate_estimator_holder.h"
#include "chat_engine/video_engine/video_engine.h"
#include "chat_engine/video_engine/video_engine_modules.h"
#include "chat_engine/vie/vie_packer.h"
#include "chat_engine/vie/vie_remb.h"
#include "modules/remote_bitrate_estimator/include/bitrate_controller.h"
#include "modules/rtp_rtcp/interface/rtp_header.h"
#include "modules/rtp_rtcp/interface/rtp_rtcp.h"
#include "modules/rtp_rtcp/source/rtcp_receiver.h"
#include "modules/utility/interface/codec_mode.h"
#include "modules/utility/interface/process_thread.h"
#include "modules/vbfec/bc_manager.h"
#include "modules/video_processing/main/interface/video_processing.h"
#include "rtc_sdk/src/base/json_wrapper.h"
#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/tick_util.h"
#include "system_wrappers/interface/trace.h"

namespace tavro {
namespace media {

namespace {

constexpr uint32_t kMinBitrateBps = 100000;
constexpr int kControlMode = 1;
constexpr uint8_t kRedPayloadType = 116;
constexpr uint8_t kFecPayloadType = 117;
constexpr int kH265Refused = -20;

// Hands the estimate to the REMB aggregator.
class RembObserver : public TavroRTC::RemoteBitrateObserver {
 public:
  explicit RembObserver(TavroRTC::VieRemb* remb) : remb_(remb) {}
  void OnRemoteEstimate(const std::vector<unsigned int>& ssrcs, unsigned int bitrate) override {
    remb_->HandleBitrateEstimate(ssrcs, bitrate);
  }

 private:
  TavroRTC::VieRemb* remb_;
};

}  // namespace

int VideoEngine::Init() {
  if (initialised_) {
    trace(TavroRTC::kTraceWarning, "VideoEngine::Init() VideoEngine have already init");
    return 0;
  }
  return init();
}

int VideoEngine::init() {
  s_last_send_statistic_ = -1;
  setVideoSendTargetKbps(-1);
  MediaEngineParameterCollection* c = collection();
  const int mode = engineMode();
  const bool audience = readBool("che.video.audienceMode", false);
  const bool liveNotForComm = c && c->liveNotCommunication;
  if (mode != 1) {
    client_role_ = 0;
  } else if (readBool("che.enable.unified.comm", false)) {
    client_role_ = 5;
  } else if (audience) {
    client_role_ = 3;
  } else {
    client_role_ = liveNotForComm ? 2 : 1;
  }

  if (mode != 1)
    prerotation_ = false;
  else if (!keep_prerotation_off_)
    prerotation_ = true;
  trace(TavroRTC::kTraceStateInfo, "%s: feature prerotation %s", "init",
        prerotation_ ? "enabled" : "disabled");

  const bool custom = !readBool("che.video.standardVP8", false);
  TavroRTC::SetEvpCodecMode(custom);
  if (custom && client_role_ >= 1 && client_role_ <= 3) {
    assertionTrace("should set standardVP8() for live mode!", __FILE__, __LINE__);
  } else if (client_role_ < 0 || client_role_ > 3) {
    assertionTrace("Not supported mode!", __FILE__, __LINE__);
  }
  trace(TavroRTC::kTraceStateInfo, "Tavro Engine video codec set to %s mode role mode %d",
        custom ? "custom" : "standard", client_role_.load());

  codec_index_ = readInt("che.video.videoCodecIndex", 0);
  if (codec_index_ == 2 && !readBool("che.video.h265_dec_enable", false)) {
    codec_index_ = 1;
    if (c) c->writeInt("che.video.videoCodecIndex", 1);
  }
  trace(TavroRTC::kTraceStateInfo, "Tavro Engine video codec index %d", codec_index_.load());

  if (send_module_) {
    if (send_module_->InitializeSender() != 0) {
      trace(TavroRTC::kTraceError, "%s VCM::InitializeSender failure", "init");
      return -1;
    }
    if (send_module_->SetVideoProtection(TavroRTC::kProtectionKeyOnLoss, true) != 0) {
      trace(TavroRTC::kTraceError, "%s: VCM::SetVideoProtection failure", "init");
      return -1;
    }
  }

  // Made once: the RTP module and the packer keep pointing at them.
  if (!bitrate_controller_) {
    bitrate_controller_.reset(
        TavroRTC::BitrateController::Create(TavroRTC::Clock::SystemClockInstance(), false));
    if (bitrate_controller_) rtcp_rate_observer_.reset(bitrate_controller_->CreateRtcpRateObserver());
  }
  remb_.reset(new TavroRTC::VieRemb());
  remb_observer_ = std::make_shared<RembObserver>(remb_.get());
  const VideoEngineModules& m = videoEngineModules();
  estimator_holder_.reset(new TavroRTC::ReceiveBitrateEstimatorHolder(
      remb_observer_.get(), kControlMode, kMinBitrateBps, m.createTimeOffsetEstimator,
      m.createAbsSendTimeEstimator));

  TavroRTC::RtpRtcp::Config config;
  config.id = 0;
  config.audio = false;
  config.newAvSyncMethod = readBool("che.audio.new_avsync_method", false);
  config.outgoingTransport = packer_.get();
  config.rtcpBandwidthObserver = rtcp_rate_observer_.get();
  config.receiveStatistics = unpacker_.get();
  config.remoteBitrateEstimator = estimator_holder_.get();
  config.bcManager = bc_manager_.get();
  config.transport = packer_ ? packer_->SendTransport() : nullptr;
  config.pacedSender = packer_ ? packer_->SendPacer() : nullptr;
  rtp_rtcp_ = m.createRtpRtcp ? m.createRtpRtcp(config) : nullptr;
  if (packer_) packer_->AttachSendModule(rtp_rtcp_.get());

  const int payload = readInt("che.video.maxVideoPayload", 0);
  if (rtp_rtcp_ && payload > 0)
    rtp_rtcp_->SetMaxTransferUnit(static_cast<uint16_t>(payload + rtp_rtcp_->PacketOverHead()));
  if (client_role_ == 5) intra_request_ = true;

  if (rtp_rtcp_) {
    rtp_rtcp_->SetREMBStatus(false);
    if (custom) rtp_rtcp_->SetStartTimestamp(0);
    if (fec_method_ > 0)
      rtp_rtcp_->SetGenericFECStatus(true, kRedPayloadType, kFecPayloadType,
                                     static_cast<uint8_t>(fec_method_));
    if (!custom)
      rtp_rtcp_->RegisterSendRtpHeaderExtension(
          TavroRTC::kExtVideoRotation, static_cast<uint8_t>(c ? c->codingOption4Value : 4));
  }
  if (packer_) {
    packer_->SetBandwidthController(bitrate_controller_.get());
    packer_->Init();
  }

  if (TavroRTC::ICMFileObserver* files = currentICMFileObserver())
    icm_file_ = files->GetICMFileObject(0);
  if (send_module_) send_module_->SetICMFile(icm_file_);

  if (codec_index_ == 2 && registerSendCodec(2) == kH265Refused) {
    codec_index_ = 1;
    if (c) c->writeInt("che.video.videoCodecIndex", 1);
  }
  if (codec_index_ == 0 || codec_index_ == 1) registerSendCodec(codec_index_.load());

  if (unpacker_) {
    // The unpacker reads its packet observer as the unpacker's observer face.
    unpacker_->SetPacketObserver(static_cast<TavroRTC::UnpackerObserver*>(this));
    unpacker_->SetEngineObserver(static_cast<IVideoEngine*>(this));
    unpacker_->SetSendRtpModule(rtp_rtcp_.get());
  }

  if (vpm_ &&
      vpm_->SetTarget(static_cast<uint32_t>(codec_width_), static_cast<uint32_t>(codec_height_),
                      static_cast<uint32_t>(max_frame_rate_)) != 0) {
    trace(TavroRTC::kTraceError, "%s :Could not set VPM target dimensions", "init");
    return -1;
  }
  codec_width_ = readInt("che.video.default_codec_width", 0);
  codec_height_ = readInt("che.video.default_codec_height", 0);

  qm_settings_.reset(new QMSettings(vpm_.get()));
  if (send_module_ && send_module_->RegisterTransportCallback(this) != 0) {
    trace(TavroRTC::kTraceError, "%s: VCM::RegisterTransportCallback failure", "init");
    return -1;
  }
  if (send_module_ && send_module_->RegisterSendStatisticsCallback(this) != 0) {
    trace(TavroRTC::kTraceError, "%s: VCM::RegisterSendStatisticsCallback failure", "init");
    return -1;
  }
  if (send_module_ && send_module_->RegisterQMCallback(qm_settings_.get()) != 0) {
    trace(TavroRTC::kTraceError, "%s: VCM::RegisterQMCallback failure", "init");
    return -1;
  }

  if (process_thread_) {
    if (process_thread_->RegisterModule(sync_module_.get()) != 0) {
      trace(TavroRTC::kTraceError, "%s: VSM::RegisterModule(vsm) failure", "init");
      return -1;
    }
    process_thread_->RegisterModule(estimator_holder_.get());
    TavroRTC::ProcessThread* thread = process_thread_;
    estimator_holder_->SetWakeUp([thread] { thread->WakeUp(); });
    if (process_thread_->Start() != 0)
      trace(TavroRTC::kTraceWarning, "%s: ModuleProcessThread::Start failure", "init");
  }

  engine_started_ = true;
  initialised_ = true;

  int maxSupported = 0;
  if (c && c->readInt("che.video.maxBitRateSupported", &maxSupported)) {
    max_bitrate_supported_ = maxSupported;
    if (maxSupported > 0) setMaxVideoBitrate(static_cast<unsigned>(maxSupported));
  } else {
    max_bitrate_supported_ = 0;
  }
  if (unpacker_) unpacker_->SetReceiveMode(readBool("che.video.recording", false) ? 1 : 0);
  if (bc_manager_) {
    bc_manager_->Reset();
    bc_manager_->SetFeedbackOptions(true, 1, 0);
    bc_manager_->SetAudioRateControl(local_send_);
  }
  low_stream_enabled_ = readInt("che.video.enableLowBitRateStream", 0) > 0;
  remote_network_type_ = 2;

  bindParameters();

  if (packer_) packer_->UpdateProtectionMethod(true);
  trace(TavroRTC::kTraceApiCall, "%s", "init");
  return 0;
}

// Registers the codec list entry as the send codec; the result is the send
// module's registration answer.
int VideoEngine::registerSendCodec(int index) {
  const VideoEngineModules& m = videoEngineModules();
  TavroRTC::VideoCodec codec;
  std::memset(&codec, 0, sizeof(codec));
  if (!m.codecSettings || !m.codecSettings(index, &codec)) return -1;
  const uint32_t maxPayload = packer_ ? packer_->MaxDataPayloadLength() : 0;
  const int result = send_module_ ? send_module_->RegisterSendCodec(
                                        &codec, static_cast<uint32_t>(cores_), maxPayload)
                                  : -1;
  if (result == kH265Refused && index == 2) return result;
  if (packer_) packer_->SetSendCodec(codec, true);
  if (unpacker_) unpacker_->RegisterReceiveCodec(codec);
  return result;
}

int VideoEngine::setMaxVideoBitrate(unsigned int bps) {
  trace(TavroRTC::kTraceStateInfo, "%s: max bitrate=%d", "setMaxVideoBitrate", static_cast<int>(bps));
  // A shared screen's rate is the request's own.
  if (sharing()) return send_module_ ? send_module_->SetMaxBitrate(bps) : -1;
  if (!initialised_) return notInitialised("setMaxVideoBitrate", -1);
  int value = static_cast<int>(bps);
  if (readBool("che.extSmoothMode", false)) {
    const int local = local_network_type_, remote = remote_network_type_;
    auto either = [local, remote](int type) { return local == type || remote == type; };
    value = either(3) ? 80000 : either(4) ? 240000 : either(5) ? 400000 : 500000;
    if (max_bitrate_supported_ > 0 && max_bitrate_supported_ < value) max_bitrate_supported_ = value;
  } else if (max_bitrate_supported_ > 0 && value > max_bitrate_supported_) {
    value = max_bitrate_supported_;
  }
  max_bitrate_bps_ = value;
  return send_module_ ? send_module_->SetMaxBitrate(static_cast<uint32_t>(value)) : -1;
}

void VideoEngine::applyFecMethod() {
  const int method = fec_method_;
  if (rtp_rtcp_)
    rtp_rtcp_->SetGenericFECStatus(method > 0, kRedPayloadType, kFecPayloadType,
                                   static_cast<uint8_t>(method));
  if (packer_) packer_->UpdateProtectionMethod(true);
}

int VideoEngine::setFecMethod(int value) {
  if (static_cast<unsigned>(value) > 2) {
    trace(TavroRTC::kTraceError, "Setting video fec method error (%d)", value);
    return 0;
  }
  // A receiver's forced choice outranks the setting.
  const int forced = forced_fec_;
  const int method = forced < 0 ? value : forced != 0 ? 2 : (value != 0 ? 1 : 0);
  fec_method_ = method;
  trace(TavroRTC::kTraceStateInfo, "Setting video fec method %d, real using %d", value, method);
  applyFecMethod();
  return 0;
}

void VideoEngine::forceRsFec(bool enable) {
  forced_fec_ = enable ? 1 : 0;
  trace(TavroRTC::kTraceStateInfo, "force rsfec enable %d", enable ? 1 : 0);
  fec_method_ = enable ? 2 : (readInt("che.video.fecMethod", 0) > 0 ? 1 : 0);
  if (initialised_) applyFecMethod();
}

int VideoEngine::setCodecResolutionLow(int width, int height) {
  const char* const name = "setCodecResolutionLow";
  auto fit = [this, name](const char* side, int v) {
    if (v < 64) {
      trace(TavroRTC::kTraceStateInfo, "%s: %s(%d) is less than 64", name, side, v);
      v = 64;
    } else if (v > 320) {
      trace(TavroRTC::kTraceStateInfo, "%s: %s(%d) is more than 320", name, side, v);
      v = 320;
    }
    if (v % 2 != 0) {
      trace(TavroRTC::kTraceStateInfo, "%s: %s(%d) is not multiple of 2", name, side, v);
      ++v;
    }
    return v;
  };
  width = fit("width", width);
  height = fit("height", height);
  trace(TavroRTC::kTraceStateInfo, "%s: %d * %d", name, width, height);
  low_width_ = eff_low_width_ = width;
  low_height_ = eff_low_height_ = height;
  return 0;
}

int VideoEngine::setCodecFramerateLow(int frameRate) {
  const char* const name = "setCodecFramerateLow";
  if (frameRate > 15) {
    trace(TavroRTC::kTraceStateInfo, "%s: framerate(%d) is more than 15", name, frameRate);
    frameRate = 15;
  } else if (frameRate <= 0) {
    trace(TavroRTC::kTraceStateInfo, "%s: framerate(%d) is smaller than 1", name, frameRate);
    frameRate = 1;
  }
  trace(TavroRTC::kTraceStateInfo, "%s: %d", name, frameRate);
  low_frame_rate_ = eff_low_frame_rate_ = frameRate;
  return 0;
}

int VideoEngine::setMaxVideoBitrateLow(int kbps) {
  const char* const name = "setMaxVideoBitrateLow";
  if (kbps > 400) {
    trace(TavroRTC::kTraceStateInfo, "%s: bitrate(%d) is more than 400", name, kbps);
    kbps = 400;
  } else if (kbps <= 4) {
    trace(TavroRTC::kTraceStateInfo, "%s: bitrate(%d) is less than 5", name, kbps);
    kbps = 5;
  }
  trace(TavroRTC::kTraceStateInfo, "%s: %d", name, kbps);
  low_bitrate_kbps_ = eff_low_bitrate_kbps_ = kbps;
  return 0;
}

int VideoEngine::setLowStreamParameters(const void* node) {
  // A share keeps the stream settings it was started with.
  if (sharing()) return 0;
  if (!node) return -22;
  commons::cjson::JsonWrapper j(static_cast<cJSON*>(const_cast<void*>(node)), false);
  for (const char* key : {"width", "height", "frameRate", "bitRate"})
    if (!j.hasNode(key)) return -22;
  const int width = j.getIntValue("width", 0), height = j.getIntValue("height", 0);
  const int frameRate = j.getIntValue("frameRate", 0), bitrate = j.getIntValue("bitRate", 0);
  trace(TavroRTC::kTraceStateInfo, "set lowBitRateStreamParamete w/h/fps/br (%d/%d/%d/%d)", width,
        height, frameRate, bitrate);
  int result = 0;
  bool applied = false;
  if (width > 0 && height > 0) {
    result += setCodecResolutionLow(width, height);
    applied = true;
  }
  if (frameRate > 0) {
    result += setCodecFramerateLow(frameRate);
    applied = true;
  }
  if (bitrate > 0) {
    result += setMaxVideoBitrateLow(bitrate);
    applied = true;
  }
  if (applied)
    result += queueSetCodec(codec_index_, static_cast<uint16_t>(codec_width_),
                            static_cast<uint16_t>(codec_height_));
  return result;
}

int VideoEngine::updateVideoBitrate(int maxBitrate, int minBitrate) {
  if (!initialised_) return notInitialised("updateVideoBitrate", -1);
  requested_max_bitrate_bps_ = maxBitrate;
  setMaxVideoBitrate(static_cast<unsigned>(maxBitrate));
  if (bc_manager_)
    bc_manager_->SetBroadcastMinBitrate(maxBitrate < minBitrate ? -1
                                        : minBitrate > 0        ? minBitrate / 1000
                                                                : minBitrate);
  return 0;
}

int VideoEngine::setActualSendBitrate(int a, int b) {
  if (!initialised_ || !bc_manager_) {
    trace(TavroRTC::kTraceError, "VideoEngine::setActualSendBitrate() VideoEngine not init");
    return -1;
  }
  bc_manager_->SetActualSendBitrate(a, b);
  return 0;
}

int VideoEngine::getSendTargetBitRate() {
  if (!initialised_) return notInitialised("getSendTargetBitRate", 0);
  const int target = bc_manager_ ? bc_manager_->GetSendTargetBitRate() : -1;
  return target < 0 ? 200 : target;
}

int VideoEngine::RequestEncodeKeyFrame() {
  trace(TavroRTC::kTraceStateInfo, "%s", "RequestEncodeKeyFrame");
  if (bc_manager_) bc_manager_->SetKeyFrameRequest(3);
  // Nothing runs the back channel's encoder control, so its intra state
  // alone never reaches the encoder: the send module is asked directly,
  // at most once per spacing (receivers repeat their requests).
  const int64_t now = TavroRTC::TickTime::MillisecondTimestamp();
  const int64_t last = last_key_frame_request_ms_;
  if (last >= 0 && now - last < kKeyFrameRequestSpacingMs) return 0;
  last_key_frame_request_ms_ = now;
  if (send_module_) {
    send_module_->IntraFrameRequest(0);
    if (low_stream_sending_) send_module_->IntraFrameRequest(1);
  }
  return 0;
}

void VideoEngine::answerIntraRequest(unsigned int uid) {
  if (!bc_manager_ || !bc_manager_->TakeIntraRequest(uid)) return;
  trace(TavroRTC::kTraceStateInfo, "Key frame asked by %u", uid);
  RequestEncodeKeyFrame();
}


int VideoEngine::setDefaultLiveVideoDelay(int delayMs) {
  if (delayMs < 200 || delayMs > 10000) {
    trace(TavroRTC::kTraceWarning, "%s: invalid default live video delay: %d",
          "setDefaultLiveVideoDelay", delayMs);
    return -1;
  }
  default_live_video_delay_ = delayMs;
  return 0;
}

int VideoEngine::numOfCodecs() {
  if (!initialised_) return notInitialised("numOfCodecs", -1);
  return 3;
}

int VideoEngine::getCodecInfo(int index, char* name, int nameLength, int* payloadType) {
  static const char* const kNames[] = {"VP8", "H264", "H265"};
  static const int kTypes[] = {100, 107, 109};
  if (index < 0 || index > 2 || !name || nameLength < 5) {
    trace(TavroRTC::kTraceApiCall, "%s: Could not get codec for index: %u", "getCodecInfo",
          static_cast<unsigned>(index));
    return -1;
  }
  std::snprintf(name, static_cast<size_t>(nameLength), "%s", kNames[index]);
  if (payloadType) *payloadType = kTypes[index];
  return 0;
}

// ---- parameter bindings ----------------------------------------------------------

namespace {
using commons::cjson::JsonWrapper;
}  // namespace

void VideoEngine::bindParameters() {
  MediaEngineParameterCollection* cp = collection();
  if (!cp) return;
  MediaEngineParameterCollection& c = *cp;
  VideoEngine* e = this;

  flag(c, "che.video.local.capture", false, [e](bool v) { return e->EnableLocalVideoCapture(v); });
  flag(c, "che.video.local.render", false, [e](bool v) {
    e->local_render_enabled_ = v;
    return v ? e->doStartLocalRender() : e->stopLocalRender();
  });
  flag(c, "che.video.local.send", false, [e](bool v) { return e->enableLocalVideoSend(v); });
  flag(c, "che.video.color_enhancement", false, [e](bool v) { return e->enableColorEnhancement(v); });
  flag(c, "che.video.peer.stop_all_renders", true,
       [e](bool v) { return v ? e->stopRemoteRender() : 0; });
  flag(c, "che.video.stopVideoFile", true, [e](bool) { return e->stopVideoFile(); });
  flag(c, "che.video.stop_rtp_dump", true, [e](bool) { return e->stopRtpDump(); });
  number(c, "che.video.enableLowBitRateStream", true, [e](int v) {
    e->low_stream_enabled_ = v > 0;
    return e->EnableLowBitRateStream(v);
  });
  flag(c, "che.video.server_mode", false, [e](bool v) { return e->switchServerMode(v); });
  flag(c, "che.video.web_h264_interop_enable", true,
       [e](bool v) { return e->h264WebInteropEnable(v); });
  flag(c, "che.video.h264_new_packetizer", true, [e](bool v) {
    e->new_h264_packetizer_ = v;
    return 0;
  });
  flag(c, "che.video.avsync", true, [e](bool v) { return e->enableAvSync(v); });
  number(c, "che.video.local.camera_index", true, [e](int v) { return e->setCaptureDevice(v); });
  rawJson(c, "che.video.start_screen_capture_screen", true,
          [e](const void* node) { return e->startScreenCaptureScreenNode(node); });
  rawJson(c, "che.video.start_screen_capture_window", true,
          [e](const void* node) { return e->startScreenCaptureWindowNode(node); });
  number(c, "che.video.screen_capture_content_hint", true, [e](int v) {
    e->trace(TavroRTC::kTraceStateInfo, "VideoEngine::setScreenCaptureContentHint : %d", v);
    return e->setScreenCaptureContentHint(v == 1 || v == 2 ? v : 0);
  });
  rawJson(c, "che.video.update_screen_capture_parameters", true,
          [e](const void* node) { return e->changeScreenCaptureParametersNode(node); });
  rawJson(c, "che.video.update_screen_capture_region", true,
          [e](const void* node) { return e->changeScreenCaptureRegionNode(node); });
  flag(c, "che.video.stop_screen_capture", true,
       [e](bool v) { return v ? e->stopScreenCapture() : 0; });
  number(c, "che.video.local.max_bitrate", true,
         [e](int v) { return e->setMaxVideoBitrate(static_cast<unsigned>(v)); });
  number(c, "che.video.local.adjust.frame_rate", true, [e](int v) { return e->adjustCodecFrameRates(v); });
  number(c, "che.video.capture.rotate", false, [e](int v) { return e->setCaptureRotation(v); });
  unsignedNumber(c, "che.video.peer.stop_render", true,
                 [e](unsigned uid) { return e->stopRemoteVideo(uid); });
  number(c, "che.video.LogcatVideoQoS", true, [e](int v) { return e->setQosLog(v > 0, v > 0 ? (v + 1) / 2 : 0); });
  number(c, "che.video.layout.type", true, [e](int v) {
    e->table_.SetStreamAssignPolicy(v);
    return 0;
  });
  valueFilter(c, "che.video.live.default_min_delay", false,
              [e](int v) { return e->setDefaultLiveVideoDelay(v); });
  text(c, "che.video.start_video_file", true, [e](const char* v) { return e->startVideoFile(v); });
  text(c, "che.video.start_rtp_dump", true, [e](const char* v) { return e->startRtpDump(v); });
  text(c, "che.video.local.camera_id", false,
       [e](const char* v) { return e->setCaptureDevice(v); });
  json(c, "che.video.switch_view_by_uid", true, [e](const JsonWrapper& j) {
    if (!j.isObject() || !j.hasNode("uid1") || !j.hasNode("uid2")) return -22;
    return e->SwitchViewByUid(j.getUIntValue("uid1", 0), j.getUIntValue("uid2", 0));
  });
  rawJson(c, "che.video.local.resolution", true,
          [e](const void* node) { return e->setResolutionNode(node); });
  rawJson(c, "che.video.local.bitrate", true,
          [e](const void* node) { return e->setVideoBitrateNode(node); });
  json(c, "che.video.peer.receive", true, [e](const JsonWrapper& j) {
    if (!j.isObject() || !j.hasNode("uid") || !j.hasNode("enabled")) return -22;
    return e->EnableRemoteVideo(static_cast<uint32_t>(j.getUIntValue("uid", 0)),
                                j.getBooleanValue("enabled", false));
  });
  rawJson(c, "che.video.render_mode", true,
          [e](const void* node) { return e->setRenderModeNode(node); });
  rawJson(c, "che.video.view_orientation", true,
          [e](const void* node) { return e->setViewOrientationNode(node); });
  rawJson(c, "che.video.setstream", true, [e](const void* node) {
    if (!node) return -22;
    JsonWrapper j(static_cast<cJSON*>(const_cast<void*>(node)), false);
    if (!j.hasNode("uid") || !j.hasNode("stream")) return -22;
    return e->setRemoteVideoStreamType(static_cast<unsigned>(j.getUIntValue("uid", 0)),
                                       j.getIntValue("stream", 0));
  });
  rawJson(c, "che.video.codec.sei", false, [e](const void* node) {
    if (!node) return -22;
    JsonWrapper j(static_cast<cJSON*>(const_cast<void*>(node)), false);
    const std::string text = j.toString();
    return e->setCodecSEI(text.c_str(), static_cast<int>(text.size()));
  });
  rawJson(c, "che.video.lowBitRateStreamParameter", true,
          [e](const void* node) { return e->setLowStreamParameters(node); });
  number(c, "che.video.fecMethod", true, [e](int v) { return e->setFecMethod(v); });
  number(c, "che.video.bandwidth_aggressive_level", true, [e](int v) {
    if (v >= 0 && e->bc_manager_) e->bc_manager_->SetBandwidthAgressiveLevel(v);
    return 0;
  });
  number(c, "che.video.fec_protection_factor", true,
         [e](int v) { return e->setFecProtectionFactor(v); });
  number(c, "che.video.keyFrameInterval", true, [e](int v) {
    if (v <= 0) {
      if (MediaEngineParameterCollection* col = e->collection())
        col->writeInt("che.video.keyFrameInterval", 2);
    }
    return 0;
  });
  real(c, "che.video.camera.zoom", true, [e](double v) { return e->cameraZoom(v); });
  number(c, "che.video.set_dynamic_paced_sender_enabled", true,
         [e](int v) { return e->setDynamicPacedSending(v); });
  rawJson(c, "che.video.camera.focus", true, [e](const void* node) { return e->setCameraFocus(node); });
  rawJson(c, "che.video.camera.exposure", true,
          [e](const void* node) { return e->setCameraExposure(node); });
  flag(c, "che.video.camera.face_detection", true,
       [e](bool v) { return e->cameraFaceDetection(v); });
  flag(c, "che.video.camera.flash", true, [e](bool v) { return e->cameraFlash(v); });
  number(c, "che.video.maxVideoPayload", true, [e](int v) {
    if (e->rtp_rtcp_)
      e->rtp_rtcp_->SetMaxTransferUnit(static_cast<uint16_t>(v + e->rtp_rtcp_->PacketOverHead()));
    return 0;
  });
  number(c, "che.video.startVideoBitRate", false, [e](int v) {
    if (IVideoListener* l = e->listener_) l->onAppSetVideoStartBitRate(v);
    return 0;
  });
}

int32_t VideoEngine::QMSettings::SetVideoQMSettings(uint32_t frameRate, uint32_t width,
                                                    uint32_t height) {
  return vpm_ ? vpm_->SetTarget(width, height, frameRate) : -1;
}

}  // namespace media
}  // namespace tavro
