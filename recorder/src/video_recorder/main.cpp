// Quintrel: the recorder service program. The recording library starts one
// per session, hands every setting as a long option and talks to it over
// the two inherited pipes named by --read and --write. The channel key and
// the encryption secret come in the environment, never on the command line.
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "base/config_manager.h"
#include "base/jarrowel.h"
#include "base/kestrum.h"
#include "base/log.h"
#include "base/recorded_files.h"
#include "core_service/cfg_settings.h"
#include "core_service/event_handler.h"
#include "core_service/session_files.h"
#include "core_service/session_temp_files.h"
#include "core_service/startup_tables.h"

#ifndef TAVRO_REVISION
#define TAVRO_REVISION "unknown"
#endif

namespace {

using tavro::base::ERROR_LOG;
using tavro::base::INFO_LOG;
using tavro::base::NOTICE_LOG;
using tavro::base::TAVRO_LOG_MODULE_COMMON;
using tavro::recording::cfg_settings;
using tavro::recording::event_handler;

constexpr int kStartupFailure = 255;
constexpr int kErrInvalidArgument = 2;
constexpr int kStatErrMixedInvalidVideoParam = 4;
constexpr int kStatErrProxyServerInvalidParam = 6;
constexpr int kStatErrRecordingDirUnwritable = 65;
// The session ran but a recorded file could not be written.
constexpr int kWriteFailureExit = 1;
constexpr int kAvCodecIndividualTsAndMp4 = 5;
constexpr int kAvCodecMixedTsAndMp4 = 7;

// Takes a secret out of the environment so nothing started later sees it.
std::string take_env(const char* name) {
  const char* v = std::getenv(name);
  std::string out = v != nullptr ? v : "";
  ::unsetenv(name);
  return out;
}

uint32_t accepted_sample_rate(uint32_t rate) {
  switch (rate) {
    case 16000: case 22050: case 32000: case 44100: case 48000:
      return rate;
    default:
      return 16000;
  }
}

uint32_t accepted_pcm_rate(uint32_t rate) {
  switch (rate) {
    case 0: case 8000: case 16000: case 32000:
      return rate;
    default:
      return 0;
  }
}

// Tells the library, gives its pipe writer time to deliver, and ends.
int fail_session(event_handler* handler, int stat_code, const char* reason) {
  handler->reportError(stat_code, kErrInvalidArgument, reason);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  delete handler;
  return kStartupFailure;
}

}  // namespace

int main(int argc, char* argv[]) {
  const std::string env_channel_key = take_env("TAVRO_CHANNEL_KEY");
  const std::string env_encrypt_secret = take_env("TAVRO_ENCRYPT_SECRET");
  const std::string session_id = take_env("TAVRO_SESSION_ID");
  // Started by the library after the last run it restarts was killed: no
  // session, only the repair of what that run left.
  const bool repair_only = take_env("TAVRO_REPAIR_ONLY") == "1";

  tavro::base::ConfigManager cfg_mgr;
  tavro::base::kestrum parser;

  std::string app_id;
  std::string user_account;
  std::string channel_key;
  std::string channel_id;
  uint32_t uid = 0;
  bool live = false;
  std::string encrypt_mode;
  int write_fd = -1;
  int read_fd = -1;
  bool audio_only = false;
  bool video_only = false;
  bool mix = false;
  std::string encrypt_secret;
  uint32_t idle = 30;
  std::string recording_file_dir = ".";
  std::string mix_resolution = "360,640,15,500";
  int mixed_video_audio = 0;
  int min_port = -1;
  int max_port = -1;
  bool brum_debug = false;
  uint32_t decode_audio = 0;
  uint32_t pcm_sample_rate = 0;
  uint32_t decode_video = 0;
  uint32_t syslog_fclt = tavro::base::log_config::facility;
  uint32_t capture_interval = 5;
  uint32_t stream_type = 0;
  uint32_t service_mode = 0;
  std::string upstream_resolution = "1280, 720, 15, 1200";
  uint32_t trigger_mode = 0;
  std::string zezi;
  uint32_t zezi_port = 0;
  std::string vur;
  uint32_t vur_port = 0;
  std::string user_account_server;
  uint32_t user_account_server_port = 0;
  int proxy_type = 1;
  std::string proxy_server;
  uint32_t lang = 0;
  uint32_t log_ver = 1;
  int recoveryid = 0;
  unsigned long recoverytime = 0;
  int audio_profile = 0;
  int audio_indication_interval = 0;
  std::string default_video_bg;
  std::string default_user_bg;
  int log_level = 0;
  uint32_t enabled_modules = 0;
  int av_sync_type = 2;
  uint32_t chunk_time_span = 0;
  bool enable_cloud_proxy = false;
  bool auto_subscribe = true;
  int is_video_uid_white_list = 1;
  int is_audio_uid_white_list = 1;
  std::string video_uid_list;
  std::string audio_uid_list;
  uint32_t enable_fesk = 0;
  bool enable_intra_request = true;
  bool enable_h265_support = false;
  int segment_duration = 0;
  std::string secondary_recorder;
  std::string audio_only_recorder;
  uint32_t audio_sample_rate = 16000;

  using K = tavro::base::kestrum;
  parser.add_long_opt("app_id", &app_id, "App Id/must", K::require_argu);
  parser.add_long_opt("user_account", &user_account, "user account and uid, one is must", K::opt_argu);
  parser.add_long_opt("channel_key", &channel_key, "channelKey/option", K::opt_argu);
  parser.add_long_opt("channel_id", &channel_id, "Channel Id/must", K::require_argu);
  parser.add_long_opt("uid", &uid, "User Id default is 0/ user account and uid,  one is must", K::opt_argu);
  parser.add_long_opt("live", &live, "(0:COMMUNICATION),(1:broadcast) default is 0/option", K::opt_argu);
  parser.add_long_opt("encrypt_mode", &encrypt_mode, "decryption Mode, default is NULL/option", K::opt_argu);
  parser.add_long_opt("write", &write_fd, "BRUM write to wrapper", K::opt_argu);
  parser.add_long_opt("read", &read_fd, "BRUM read from warpper", K::opt_argu);
  parser.add_long_opt("audio_only", &audio_only, "Default 0:A/V, 1:AudioOnly (0:1)/option", K::opt_argu);
  parser.add_long_opt("video_only", &video_only, "Default 0:A/V, 1:VideoOnly (0:1)/option", K::opt_argu);
  parser.add_long_opt("mix", &mix, "Mixing Enable? (0:1)/option", K::opt_argu);
  parser.add_long_opt("encrypt_secret", &encrypt_secret, "input secret when enable decryptionMode/option", K::opt_argu);
  parser.add_long_opt("idle", &idle, "Default 30s/option", K::opt_argu);
  parser.add_long_opt("recording_file_dir", &recording_file_dir, "recording file dir/option", K::opt_argu);
  parser.add_long_opt("mix_resolution", &mix_resolution, "change default resolution", K::opt_argu);
  parser.add_long_opt("mixedVideoAudio", &mixed_video_audio,
                      "mixVideoAudio:(0:seperated Audio,Video) (1:mixed Audio & Video with legacy codec) "
                      "(2:mixed Audio & Video with new codec), default is 0 /option",
                      K::opt_argu);
  parser.add_long_opt("min_port", &min_port, "random value by default/option", K::opt_argu);
  parser.add_long_opt("max_port", &max_port, "random value by default/option", K::opt_argu);
  parser.add_long_opt("brum_debug", &brum_debug, "Default 0 disable:BRUM debug (0:1)/option", K::opt_argu);
  parser.add_long_opt("decode_audio", &decode_audio,
                      "default 0 (0:save as file, 1:get AAC audio frame, 2:get PCM audio frame)/option",
                      K::opt_argu);
  parser.add_long_opt("pcmSampleRate", &pcm_sample_rate,
                      "pcmSampleRate:(8000: 8KHZ sampleRate, 0,8000,16000,32000) default is 0(disable "
                      "resample pcm)/option",
                      K::opt_argu);
  parser.add_long_opt("decode_video", &decode_video,
                      "default 0 (0:save as file, 1:get videoFrameBuffer)/option", K::opt_argu);
  parser.add_long_opt("syslog_fclt", &syslog_fclt, "syslog facility config /option", K::opt_argu);
  parser.add_long_opt("capture_interval", &capture_interval,
                      "Video snapshot interval(second), default 1", K::opt_argu);
  parser.add_long_opt("streamType", &stream_type,
                      "remote video stream type(0:STREAM_HIGH,1:STREAM_LOW), default is 0/option",
                      K::opt_argu);
  parser.add_long_opt("serviceMode", &service_mode, "service mode, defult is 0", K::opt_argu);
  parser.add_long_opt("upstream_resolution", &upstream_resolution, "change default upstream_resolution",
                      K::opt_argu);
  parser.add_long_opt("triggerMode", &trigger_mode,
                      "triggerMode:(0: automatically mode, 1: manually mode) default is 0/option",
                      K::opt_argu);
  parser.add_long_opt("zezi", &zezi, "zezi for internal test/option", K::opt_argu);
  parser.add_long_opt("zezi_port", &zezi_port, "zezi port for internal test/option", K::opt_argu);
  parser.add_long_opt("vur", &vur, "vur for internal test/option", K::opt_argu);
  parser.add_long_opt("vur_port", &vur_port, "vur port for internal test/option", K::opt_argu);
  parser.add_long_opt("user_account_server", &user_account_server,
                      "user-account server for internal test/option", K::opt_argu);
  parser.add_long_opt("user_account_server_port", &user_account_server_port,
                      "user-account server port for internal test/option", K::opt_argu);
  parser.add_long_opt("proxy_type", &proxy_type, "proxy type param/option", K::opt_argu);
  parser.add_long_opt("proxy_server", &proxy_server, "proxy server param/option", K::opt_argu);
  parser.add_long_opt("lang", &lang, "lang:(0: cpp, 1: java) default is 0/option", K::opt_argu);
  parser.add_long_opt("logVer", &log_ver,
                      "logVer : ( 0 : version 1 log, 1: version2 log) default is 1/option", K::opt_argu);
  parser.add_long_opt("recoveryid", &recoveryid, "recoveryid", K::opt_argu);
  parser.add_long_opt("recoverytime", &recoverytime, "recoverytime", K::opt_argu);
  parser.add_long_opt("audioProfile", &audio_profile, "intended audio profile.", K::opt_argu);
  parser.add_long_opt("audio_indication_interval", &audio_indication_interval,
                      "lang:(0: no indication, audio indication interval(ms)) default is 0/option",
                      K::opt_argu);
  parser.add_long_opt("defaultVideoBg", &default_video_bg,
                      "default video background image file path/option", K::opt_argu);
  parser.add_long_opt("defaultUserBg", &default_user_bg,
                      "default user background image file path/option", K::opt_argu);
  parser.add_long_opt("logLevel", &log_level, "log level, default INFO/option", K::opt_argu);
  parser.add_long_opt("enabledModules", &enabled_modules, "log enabled modules /option", K::opt_argu);
  parser.add_long_opt("avSyncType", &av_sync_type,
                      "Av sync type, default 2 (0.legacy avsync, 1, new avsync mode which should "
                      "upgrade native sdk to 2.3 version at least) /option",
                      K::opt_argu);
  parser.add_long_opt("chunk_time_span", &chunk_time_span, "time span for chunk, default is 10/option",
                      K::opt_argu);
  parser.add_long_opt("enable_cloud_proxy", &enable_cloud_proxy,
                      "enable cloud proxy or not(0 : not, 1: enable, default 0 /option", K::opt_argu);
  parser.add_long_opt("autoSubscribe", &auto_subscribe,
                      "Auto subscribe video/audio streams of each uid. (0: false 1: true, default 1 "
                      "/option)",
                      K::opt_argu);
  parser.add_long_opt("isVideoUidWhiteList", &is_video_uid_white_list,
                      "video uids blacklist or whitelist/option", K::opt_argu);
  parser.add_long_opt("isAudioUidWhiteList", &is_audio_uid_white_list,
                      "audio uids blacklist or whitelist/option", K::opt_argu);
  parser.add_long_opt("videoUidList", &video_uid_list,
                      "video stream of specific uids. uids seperated by commas, like 1234,2345/option",
                      K::opt_argu);
  parser.add_long_opt("audioUidList", &audio_uid_list,
                      "audio stream of specific uids. uids sperated by commas, like 1234,2345 /option",
                      K::opt_argu);
  parser.add_long_opt("enableFesk", &enable_fesk, "enable fesk./option", K::opt_argu);
  parser.add_long_opt("enableIntraRequest", &enable_intra_request,
                      "enable Intra Request or not(0 : not, 1: enable, default 1/option)", K::opt_argu);
  parser.add_long_opt("enableH265Support", &enable_h265_support,
                      "enable H.265 video codec or not(0 : not, 1: enable, default 0/option)",
                      K::opt_argu);
  parser.add_long_opt("segmentDuration", &segment_duration,
                      "segmentDuration:(0: no segmentation, positive: segment file in seconds) "
                      "default is 0/option",
                      K::opt_argu);
  parser.add_long_opt("secondaryRecorder", &secondary_recorder,
                      "secondaryRecorder:(mp3/aac/opus/ogg: secondaryRecorder encoder format, off: "
                      "disable secondaryRecorder) default is off/option",
                      K::opt_argu);
  parser.add_long_opt("audioOnlyRecorder", &audio_only_recorder,
                      "audioOnlyRecorder:(mp3/aac/opus/ogg: audioOnlyRecorder encoder format, off: "
                      "disable audioOnlyRecorder) default is off/option",
                      K::opt_argu);
  parser.add_long_opt("audioSampleRate", &audio_sample_rate,
                      "audioSampleRate:(8000: 8KHZ sampleRate, 16000,32000,41100,48000) default is "
                      "16000/option",
                      K::opt_argu);

  auto usage_text = [&]() {
    std::ostringstream out;
    parser.print_usage(argv[0], out);
    return out.str();
  };

  if (!parser.parse_opts(argc, argv)) {
    const std::string usage = usage_text();
    TAVRO_LOG(&cfg_mgr, ERROR_LOG, TAVRO_LOG_MODULE_COMMON, "%s", usage.c_str());
    std::cerr << usage;
    return kStartupFailure;
  }
  // The environment is how the library hands secrets over.
  if (!env_channel_key.empty()) channel_key = env_channel_key;
  if (!env_encrypt_secret.empty()) encrypt_secret = env_encrypt_secret;

  cfg_mgr.setLogDir(recording_file_dir);
  cfg_mgr.setLogVer(log_ver != 0 ? tavro::base::LOG_VER_2 : tavro::base::LOG_VER_1);
  tavro::base::log_config::set_facility(syslog_fclt & 0x3f8);
  if (log_level != 0 && log_level != tavro::base::log_config::enabled_level) {
    tavro::base::log_config::set_enabled_level(log_level);
  }
  if (enabled_modules != 0) tavro::base::log_config::set_enabled_modules(enabled_modules);

  TAVRO_LOG(&cfg_mgr, NOTICE_LOG, TAVRO_LOG_MODULE_COMMON,
            "video recording wrapper:%d, idle:%d write:%d, read:%d, live:%d,channelid:%s ",
            static_cast<int>(syslog_fclt), static_cast<int>(idle), write_fd, read_fd, live ? 1 : 0,
            channel_id.c_str());

  if (repair_only) {
    TAVRO_LOG(&cfg_mgr, NOTICE_LOG, TAVRO_LOG_MODULE_COMMON, "repairing the files of %s",
              recording_file_dir.c_str());
    tavro::recording::set_session_manifest(recording_file_dir, session_id);
    tavro::recording::repair_killed_runs(&cfg_mgr, recording_file_dir);
    return 0;
  }

  if (!brum_debug && (read_fd <= 0 || write_fd <= 0)) {
    const std::string usage = usage_text();
    TAVRO_LOG(&cfg_mgr, ERROR_LOG, TAVRO_LOG_MODULE_COMMON, "No pipe fd designated! %s",
              usage.c_str());
    std::cerr << "No pipe fd designated! " << usage;
    return kStartupFailure;
  }
  if (app_id.empty() || channel_id.empty()) {
    const std::string usage = usage_text();
    TAVRO_LOG(&cfg_mgr, ERROR_LOG, TAVRO_LOG_MODULE_COMMON, "%s", usage.c_str());
    std::cerr << usage;
    return kStartupFailure;
  }

  TAVRO_LOG(&cfg_mgr, NOTICE_LOG, TAVRO_LOG_MODULE_COMMON, "[BRUM version] %s%s", TAVRO_REVISION,
            tavro::recording::startup_tables_ready() ? "" : " (start-up tables missing)");
  if (!user_account.empty()) {
    TAVRO_LOG(&cfg_mgr, NOTICE_LOG, TAVRO_LOG_MODULE_COMMON, "uid :%s from vendor %s is joining channel %s",
              user_account.c_str(), app_id.c_str(), channel_id.c_str());
  } else {
    TAVRO_LOG(&cfg_mgr, NOTICE_LOG, TAVRO_LOG_MODULE_COMMON, "uid %u from vendor %s is joining channel %s",
              uid, app_id.c_str(), channel_id.c_str());
  }

  tavro::recording::write_meta_data(recording_file_dir, channel_id, "");

  struct timeval now;
  ::gettimeofday(&now, nullptr);
  std::srand(static_cast<unsigned>(static_cast<uint64_t>(now.tv_sec) * 1000000u +
                                   static_cast<uint64_t>(now.tv_usec)));
  tavro::recording::genRandomLowPort(min_port, max_port);

  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGINT, &event_handler::term_handler);
  ::signal(SIGTERM, &event_handler::term_handler);
  ::signal(SIGUSR2, &event_handler::debug_handler);

  cfg_settings settings;
  settings.audio_only = audio_only;
  settings.video_only = video_only;
  settings.mix = mix;
  settings.autoSubscribe = auto_subscribe;
  settings.enable_cloud_proxy = enable_cloud_proxy;
  settings.mixedVideoAudio = mixed_video_audio;
  settings.read = read_fd;
  settings.write = write_fd;
  settings.min_port = min_port;
  settings.max_port = max_port;
  settings.capture_interval = capture_interval;
  settings.audio_indication_interval = audio_indication_interval;
  settings.brum_debug = brum_debug;
  settings.decode_audio = decode_audio;
  settings.decode_video = decode_video;
  settings.streamType = stream_type;
  settings.triggerMode = trigger_mode;
  settings.zezi = zezi;
  settings.vur = vur;
  settings.zezi_port = zezi_port;
  settings.vur_port = vur_port;
  settings.user_account_server = user_account_server;
  settings.user_account_server_port = user_account_server_port;
  settings.proxy_type = proxy_type;
  bool proxy_valid = true;
  if (!proxy_server.empty()) {
    proxy_valid = tavro::recording::proxy_server_parser(&cfg_mgr, proxy_type, proxy_server,
                                                        settings.proxy_json);
  }
  settings.lang = lang;
  settings.recoveryid = recoveryid;
  settings.recoverytime = recoverytime;
  settings.audioProfile = audio_profile;
  settings.defaultVideoBg = default_video_bg;
  settings.defaultUserBg = default_user_bg;
  settings.avSyncType = av_sync_type;
  settings.chunk_time_span = chunk_time_span;
  settings.isVideoUidWhiteList = is_video_uid_white_list > 0;
  settings.videoUidList = video_uid_list;
  settings.isAudioUidWhiteList = is_audio_uid_white_list > 0;
  settings.audioUidList = audio_uid_list;
  settings.enableIntraRequest = enable_intra_request;
  settings.enableH265Support = enable_h265_support;
  settings.segmentDuration = segment_duration;
  settings.secondaryRecorder = secondary_recorder;
  settings.audioOnlyRecorder = audio_only_recorder;
  settings.audioSampleRate = accepted_sample_rate(audio_sample_rate);
  settings.pcmSampleRate = accepted_pcm_rate(pcm_sample_rate);
  if (secondary_recorder != "mp3" && audio_only_recorder == "mp3") settings.audio_only = true;

  // Every run of the session notes what it creates, so the repair and the
  // clean-up touch the session's own files only.
  tavro::recording::set_session_manifest(recording_file_dir, session_id);
  tavro::base::set_file_created_listener(&tavro::recording::note_session_file);

  event_handler* handler = new event_handler(
      uid, user_account, app_id, channel_key, channel_id, recording_file_dir, encrypt_mode,
      encrypt_secret, live, settings, new tavro::base::jarrowel(false), service_mode, &cfg_mgr);

  // Checked before anything joins: the only other trace of such a folder
  // would be a log file that cannot be written either.
  const int folder_error = tavro::base::folder_write_error(recording_file_dir);
  if (folder_error != 0) {
    char buffer[128];
    TAVRO_LOG(&cfg_mgr, ERROR_LOG, TAVRO_LOG_MODULE_COMMON,
              "recording folder %s cannot be written: %s", recording_file_dir.c_str(),
              ::strerror_r(folder_error, buffer, sizeof buffer));
    return fail_session(handler, kStatErrRecordingDirUnwritable,
                        "recording folder cannot be written");
  }

  int width = 640;
  int height = 360;
  int fps = 15;
  int kbps = 500;
  if (mix && !audio_only) {
    const uint32_t r = tavro::recording::video_resolution_check(mix_resolution, width, height, fps,
                                                                kbps, live);
    if (r != 0) {
      TAVRO_LOG(&cfg_mgr, ERROR_LOG, TAVRO_LOG_MODULE_COMMON,
                "video mix mode resolution is illegal:ret=0x%x, setting:(%d,%d,%d,%d), mode:%s", r,
                width, height, fps, kbps, live ? "live" : "com");
      return fail_session(handler, kStatErrMixedInvalidVideoParam,
                          "video mix mode resolution is illegal");
    }
  }
  if (!proxy_server.empty() && !proxy_valid) {
    return fail_session(handler, kStatErrProxyServerInvalidParam, "Proxy Server param is illegal");
  }
  if (service_mode == 1) {
    const uint32_t r = tavro::recording::video_resolution_check(upstream_resolution, width, height,
                                                                fps, kbps, live);
    if (r != 0) {
      TAVRO_LOG(&cfg_mgr, ERROR_LOG, TAVRO_LOG_MODULE_COMMON,
                "video server mode upstream resolution is illegal:ret=0x%x, setting:(%d,%d,%d,%d), "
                "mode:%s",
                r, width, height, fps, kbps, live ? "live" : "com");
      return fail_session(handler, kStatErrMixedInvalidVideoParam,
                          "video server mode upstream resolution is illegal");
    }
  }

  handler->set_resolution(width, height, fps, kbps);
  handler->set_quit_interval(idle);
  handler->enable_fesk(enable_fesk != 0);
  const int result = handler->run();
  TAVRO_LOG(&cfg_mgr, INFO_LOG, TAVRO_LOG_MODULE_COMMON, "video server handler run finished with %d",
            result);

  // Every writer and remux of the session ends with the handler; only then
  // are the temporary files gone and the folder marked complete.
  delete handler;
  // Segmented, the TS files are the segments the playlists list: they stay.
  const bool segmented = segment_duration > 0 && chunk_time_span == 0;
  if ((mixed_video_audio == kAvCodecIndividualTsAndMp4 || mixed_video_audio == kAvCodecMixedTsAndMp4) &&
      !segmented) {
    tavro::recording::clear_temp_files(&cfg_mgr, recording_file_dir);
  }
  tavro::base::set_file_created_listener(nullptr);
  tavro::recording::remove_session_manifest();
  // A folder with a file that could not be written is not complete.
  if (tavro::base::write_failure_reported()) {
    TAVRO_LOG(&cfg_mgr, ERROR_LOG, TAVRO_LOG_MODULE_COMMON,
              "recording files could not be written, %s not written", "recording2-done.txt");
    return kWriteFailureExit;
  }
  tavro::recording::write_recording_done(recording_file_dir, &cfg_mgr);
  return 0;
}
