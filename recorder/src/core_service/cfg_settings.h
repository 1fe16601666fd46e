// The session settings that the service's main fills from its command line
// and the event handler copies. Options that are constructor arguments of
// the handler or configure logging are not in here.
#pragma once

#include <cstdint>
#include <string>

namespace tavro {
namespace recording {

struct cfg_settings {
  bool audio_only = false;
  bool video_only = false;
  bool mix = false;
  bool autoSubscribe = true;
  bool enable_cloud_proxy = false;
  int32_t mixedVideoAudio = 0;  // MIXED_AV_CODEC_TYPE
  int32_t read = -1;
  int32_t write = -1;
  int32_t min_port = -1;
  int32_t max_port = -1;
  uint32_t capture_interval = 5;
  int32_t audio_indication_interval = 0;
  bool brum_debug = false;
  uint32_t decode_audio = 0;  // AUDIO_FORMAT_TYPE
  uint32_t decode_video = 0;  // VIDEO_FORMAT_TYPE
  uint32_t streamType = 0;    // REMOTE_VIDEO_STREAM_TYPE
  uint32_t triggerMode = 0;   // TRIGGER_MODE_TYPE
  std::string zezi;
  std::string vur;
  uint32_t zezi_port = 0;
  uint32_t vur_port = 0;
  // Where an account is registered before the join; empty and 0: the
  // engine's own choice.
  std::string user_account_server;
  uint32_t user_account_server_port = 0;
  int32_t proxy_type = 1;
  std::string proxy_json;  // the engine parameter built from proxy_server; empty: none
  uint32_t lang = 0;
  int32_t recoveryid = 0;
  uint64_t recoverytime = 0;
  int32_t audioProfile = 0;
  std::string defaultVideoBg;
  std::string defaultUserBg;
  int32_t avSyncType = 2;
  uint32_t chunk_time_span = 0;
  bool isVideoUidWhiteList = true;
  std::string videoUidList;
  bool isAudioUidWhiteList = true;
  std::string audioUidList;
  bool enableIntraRequest = true;
  bool enableH265Support = false;
  int32_t segmentDuration = 0;
  std::string secondaryRecorder;
  std::string audioOnlyRecorder;
  uint32_t audioSampleRate = 16000;
  uint32_t pcmSampleRate = 0;
};

}  // namespace recording
}  // namespace tavro
