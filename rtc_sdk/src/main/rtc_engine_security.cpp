// Encryption settings and the sent video's profile and encoder configuration.
#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/call/engine_command_records.h"
#include "rtc_sdk/src/call/video_net_options.h"
#include "rtc_sdk/src/main/plugin_manager.h"
#include "rtc_sdk/src/main/rtc_context.h"
#include "rtc_sdk/src/main/rtc_engine.h"
#include "rtc_sdk/src/main/rtc_engine_parameter.h"
#include "rtc_sdk/src/report/api_tracer.h"

namespace tavro {
namespace rtc {

using commons::cjson::JsonWrapper;

namespace {

const char* const kEncryptionModes[] = {"aes-128-xts", "aes-128-ecb", "aes-256-xts",
                                        "sm4-128-ecb", "aes-128-gcm", "aes-256-gcm"};
constexpr int kOwnMode = 4;  // served by the RTC core without the plug-in

void traceSecurityApi(RtcContext& context, const JsonWrapper& record) {
  if (base::ApiTracer* tracer = context.getServiceContext().getApiTracer())
    tracer->trace(record.toString(false), true, false);
}

}  // namespace

// ---- encryption ----

int RtcEngine::setEncryptionMode(const char* encryptionMode) {
  if (!started_.load()) return -7;
  const char* mode = encryptionMode ? encryptionMode : "";
  commons::log(commons::LOG_FILTER_INFO, "API call to setEncryptionMode: '%s'", mode);
  return setStringParameter("rtc.encryption.mode", mode);
}

int RtcEngine::setEncryptionSecret(const char* secret) {
  if (!started_.load()) return -7;
  commons::log(commons::LOG_FILTER_INFO, "API call to setEncryptionSecret");
  return setStringParameter("rtc.encryption.master_key", secret ? secret : "");
}

int RtcEngine::enableEncryption(bool enabled, const EncryptionConfig& config) {
  if (!started_.load()) return -7;
  if (!enabled) return setStringParameter("rtc.encryption.master_key", "");
  const int mode = config.encryptionMode;
  const bool hasKey = config.encryptionKey && *config.encryptionKey;
  JsonWrapper answer;
  const int waited = awaitTask(
      [this, mode, hasKey] {
        int code = 0;
        if (mode < 1 || mode > 6) {
          code = -4;
        } else if (!hasKey) {
          code = -2;
        } else if (mode != kOwnMode) {
          base::PluginManager* plugins = context_->getServiceContext().getPluginManager();
          if (plugins && !plugins->getEncryptionPlugin()) {
            code = -4;
            commons::log(commons::LOG_FILTER_ERROR, "API call to %s, return error code:%d", "operator()", code);
          }
        }
        JsonWrapper result;
        result.setIntValue(code);
        return result;
      },
      &answer);
  const int code = waited == 0 ? answer.getIntValue(-7) : -7;
  if (code != 0) return code;
  AParameter parameter(this);
  if (!parameter) return -7;
  const char* modeText = kEncryptionModes[mode - 1];
  commons::log(commons::LOG_FILTER_INFO, "API call to %s, encryptionMode: '%s'", "enableEncryption", modeText);
  const int set = parameter->setString("rtc.encryption.mode", modeText);
  if (set != 0) return set;
  return parameter->setString("rtc.encryption.master_key", config.encryptionKey);
}

// ---- video profiles and encoder configuration ----

int RtcEngine::setVideoProfile(VIDEO_PROFILE_TYPE profile, bool swapWidthAndHeight) {
  if (static_cast<int>(profile) < 0) return -2;
  commons::log(commons::LOG_FILTER_INFO, "API call to setVideoProfile %d swap %s", static_cast<int>(profile),
               swapWidthAndHeight ? "true" : "false");
  if (!started_.load()) return -7;
  return do_setVideoProfile(profile, swapWidthAndHeight);
}

int RtcEngine::do_setVideoProfile(VIDEO_PROFILE_TYPE profile, bool swapWidthAndHeight) {
  RtcEngineParameterImpl parameter(this);
  JsonWrapper array;
  array.setArrayType();
  array.addIntValueToArray(static_cast<int>(profile));
  array.addBoolValueToArray(swapWidthAndHeight);
  return parameter.setArray("rtc.video.profile", array);
}

int RtcEngine::setVideoProfileEx(int width, int height, int frameRate, int bitrate) {
  if (!started_.load() || !context_) return -7;
  if (width < 1 || height < 1 || frameRate < 1 || bitrate < 1) return -2;
  commons::log(commons::LOG_FILTER_INFO, "API call to setVideoProfileEx %dx%d %d fps %d kbps", width, height,
               frameRate, bitrate);
  protocol::CmdSetVideoProfileEx record;
  record.width = width;
  record.height = height;
  record.frameRate = frameRate;
  record.bitrate = bitrate;
  return postTask([this, record]() mutable {
    JsonWrapper trace;
    trace.setObjectType();
    trace.setIntValue("rtc.api.set_video_profile_ex", 0);
    trace.setIntValue("width", record.width);
    trace.setIntValue("height", record.height);
    trace.setIntValue("frameRate", record.frameRate);
    trace.setIntValue("bitrate", record.bitrate);
    traceSecurityApi(*context_, trace);
    CallContext* call = context_->getCallContext();
    const int result = call ? call->setVideoProfileEx(record) : -7;
    context_->notification().onApiCallExecuted(result, "rtc.api.set_video_profile_ex", nullptr);
  });
}

int RtcEngine::setVideoEncoderConfiguration(const VideoEncoderConfiguration& config) {
  if (!started_.load() || !context_) return -7;
  // miniFrameRate, minBitrate and degradationPrefer are taken as given.
  if (config.width <= 0 || config.height <= 0 || config.frameRate <= 0 || config.bitrate < -1 ||
      static_cast<unsigned>(config.orientationMode) > 2)
    return -2;
  commons::log(commons::LOG_FILTER_INFO,
               "API call to setVideoEncoderConfiguration %dx%d %d fps %d minFps %d kbps min %d kbps mode %d "
               "degradation prefer %d",
               config.width, config.height, config.frameRate, config.miniFrameRate, config.bitrate,
               config.minBitrate, config.orientationMode, config.degradationPrefer);
  protocol::CmdSetVideoEncoderConfiguration record;
  record.width = config.width;
  record.height = config.height;
  record.frameRate = config.frameRate;
  record.miniFrameRate = config.miniFrameRate;
  record.bitrate = config.bitrate;
  record.minBitrate = config.minBitrate;
  record.orientationMode = config.orientationMode;
  record.degradationPrefer = config.degradationPrefer;
  return postTask([this, record]() mutable {
    JsonWrapper trace;
    trace.setObjectType();
    trace.setIntValue("rtc.api.set_video_encoder_configuration", 0);
    trace.setIntValue("width", record.width);
    trace.setIntValue("height", record.height);
    trace.setIntValue("frameRate", record.frameRate);
    trace.setIntValue("miniFrameRate", record.miniFrameRate);
    trace.setIntValue("bitrate", record.bitrate);
    trace.setIntValue("minBitrate", record.minBitrate);
    trace.setIntValue("orientationMode", record.orientationMode);
    trace.setIntValue("degradationPrefer", record.degradationPrefer);
    traceSecurityApi(*context_, trace);
    CallContext* call = context_->getCallContext();
    const int result = call ? call->setVideoEncoderConfiguration(record) : -7;
    context_->notification().onApiCallExecuted(result, "rtc.api.set_video_encoder_configuration", nullptr);
  });
}

int RtcEngine::getOptionsByVideoProfile(int profile, VideoNetOptions& options) {
  if (!started_.load() || !context_) return -7;
  VideoNetOptions found = options;
  if (!context_->getVideoOptionsByProfile(profile, false, found)) return -2;
  options = found;
  return 0;
}

}  // namespace rtc
}  // namespace tavro
