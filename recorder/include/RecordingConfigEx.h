// The engine's own copy of a join configuration: it owns its texts, so the
// customer's RecordingConfig needs to live only during the join call.
#ifndef TAVRO_RECORDING_CONFIG_EX_H_
#define TAVRO_RECORDING_CONFIG_EX_H_

#include <stdint.h>

#include <string>

#include "IRecordingEngine.h"

namespace tavro {
namespace recording {

class RecordingConfigEx {
 public:
  linuxsdk::CHANNEL_PROFILE_TYPE channelProfile;
  bool isAudioOnly;
  bool isVideoOnly;
  bool isMixingEnabled;
  bool mixedVideoAudio;  // any mode other than MIXED_AV_DEFAULT
  linuxsdk::AUDIO_FORMAT_TYPE decodeAudio;
  linuxsdk::VIDEO_FORMAT_TYPE decodeVideo;
  linuxsdk::REMOTE_VIDEO_STREAM_TYPE streamType;
  int lowUdpPort;
  int highUdpPort;
  int idleLimitSec;
  int captureInterval;
  linuxsdk::uid_t uid;
  std::string mixResolution;
  std::string decryptionMode;
  std::string secret;
  std::string appliteDir;
  std::string recordFileRootDir;
  std::string cfgFilePath;
  std::string channelKey;
  std::string channelId;
  int proxyType;
  std::string proxyServer;
  uint32_t triggerMode;
  uint32_t lang;
  uint32_t audioProfile;
  int chunkTimeSpan;

  RecordingConfigEx()
      : channelProfile(linuxsdk::CHANNEL_PROFILE_COMMUNICATION),
        isAudioOnly(false),
        isVideoOnly(false),
        isMixingEnabled(false),
        mixedVideoAudio(false),
        decodeAudio(linuxsdk::AUDIO_FORMAT_DEFAULT_TYPE),
        decodeVideo(linuxsdk::VIDEO_FORMAT_DEFAULT_TYPE),
        streamType(linuxsdk::REMOTE_VIDEO_STREAM_HIGH),
        lowUdpPort(0),
        highUdpPort(0),
        idleLimitSec(300),
        captureInterval(5),
        uid(0),
        proxyType(1),
        triggerMode(0),
        lang(0),
        audioProfile(0),
        chunkTimeSpan(0) {}

  // Copies the settings the engine keeps; uid, channelKey, channelId,
  // audioProfile and chunkTimeSpan are set elsewhere and keep their values.
  RecordingConfigEx& operator=(const RecordingConfig& config) {
    channelProfile = config.channelProfile;
    isAudioOnly = config.isAudioOnly;
    isVideoOnly = config.isVideoOnly;
    isMixingEnabled = config.isMixingEnabled;
    mixedVideoAudio = config.mixedVideoAudio != linuxsdk::MIXED_AV_DEFAULT;
    decodeAudio = config.decodeAudio;
    decodeVideo = config.decodeVideo;
    streamType = config.streamType;
    lowUdpPort = config.lowUdpPort;
    highUdpPort = config.highUdpPort;
    idleLimitSec = config.idleLimitSec;
    captureInterval = config.captureInterval;
    mixResolution = text(config.mixResolution);
    decryptionMode = text(config.decryptionMode);
    secret = text(config.secret);
    appliteDir = text(config.appliteDir);
    recordFileRootDir = text(config.recordFileRootDir);
    cfgFilePath = text(config.cfgFilePath);
    proxyType = config.proxyType;
    proxyServer = text(config.proxyServer);
    triggerMode = static_cast<uint32_t>(config.triggerMode);
    lang = static_cast<uint32_t>(config.lang);
    return *this;
  }

 private:
  static std::string text(const char* s) { return s ? std::string(s) : std::string(); }
};

}  // namespace recording
}  // namespace tavro

#endif  // TAVRO_RECORDING_CONFIG_EX_H_
