#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/log.h"
#include "rec_engine/brammock.h"
#include "rec_engine/ferrowin.h"

namespace tavro {
namespace recording {

namespace {

std::string fmt_d(long long v) { return std::to_string(v); }
std::string fmt_u(unsigned long long v) { return std::to_string(v); }

void add(std::vector<std::string>& args, const char* option, const std::string& value) {
  args.emplace_back(option);
  args.push_back(value);
}

bool given(const char* text) { return text != nullptr && *text != '\0'; }

bool executable(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Without appliteDir the service is looked for in the folders of PATH
// (where exec finds it by its name), then in the folder the SDK's install
// puts it in. Empty when it is in neither.
std::string find_service(const char* program) {
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "";
  size_t from = 0;
  while (path != nullptr && from <= folders.size()) {
    size_t to = folders.find(':', from);
    if (to == std::string::npos) to = folders.size();
    const std::string folder = to == from ? "." : folders.substr(from, to - from);
    if (executable(folder + "/" + program)) return program;
    from = to + 1;
  }
  const std::string installed = std::string(TAVRO_SDK_SERVICE_DIR) + "/" + program;
  return executable(installed) ? installed : std::string();
}

// 32 hexadecimal digits from the system's random source.
std::string new_session_id() {
  std::random_device source;
  static const char kDigits[] = "0123456789abcdef";
  std::string id;
  for (int i = 0; i < 4; ++i) {
    const uint32_t word = source();
    for (int shift = 28; shift >= 0; shift -= 4) id += kDigits[(word >> shift) & 0xF];
  }
  return id;
}

// The setting an element of the service's start comes from.
std::string setting_of(const std::vector<std::string>& args, size_t at, bool lists_from_file) {
  const std::string option = at > 0 ? args[at - 1] : std::string();
  if (option == "--videoUidList") {
    return lists_from_file ? "videoUidList in the configuration file" : "subscribeVideoUids";
  }
  if (option == "--audioUidList") {
    return lists_from_file ? "audioUidList in the configuration file" : "subscribeAudioUids";
  }
  if (at == 0) return "appliteDir";
  return option;
}

}  // namespace

std::string Brammock::launch_size_problem(const std::vector<std::string>& args,
                                          const std::vector<std::string>& env,
                                          std::string* setting_out, size_t* size_out) const {
  // One text of the vector or the environment may hold 32 pages with its
  // NUL; the whole, pointers included, what _SC_ARG_MAX gives.
  const long page = ::sysconf(_SC_PAGESIZE);
  const size_t one_max = static_cast<size_t>(page > 0 ? page : 4096) * 32;
  const long arg_max = ::sysconf(_SC_ARG_MAX);
  const bool file_lists = pConfigItems != nullptr && (pConfigItems->hasStringConfig("videoUidList") ||
                                                      pConfigItems->hasStringConfig("audioUidList"));
  size_t total = 0;
  size_t largest = 0;
  std::string largest_setting;
  const auto weigh = [&](const std::string& text, const std::string& setting) {
    total += text.size() + 1 + sizeof(char*);
    if (text.size() + 1 > largest) {
      largest = text.size() + 1;
      largest_setting = setting;
    }
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string setting = setting_of(args, i, file_lists);
    if (args[i].size() + 1 > one_max) {
      *setting_out = setting;
      *size_out = args[i].size();
      return setting + " is longer than the recorder service's start can carry (at most " +
             std::to_string(one_max - 1) + " bytes)";
    }
    weigh(args[i], setting);
  }
  for (const std::string& e : env) {
    const std::string name = e.substr(0, e.find('='));
    const std::string setting = name == "TAVRO_ENCRYPT_SECRET" ? "secret"
                                : name == "TAVRO_CHANNEL_KEY" ? "channelKey"
                                                              : name;
    const size_t value_size = e.size() - name.size() - 1;
    if (e.size() + 1 > one_max) {
      *setting_out = setting;
      *size_out = value_size;
      return setting + " is longer than the recorder service's start can carry (at most " +
             std::to_string(one_max - 1 - name.size() - 1) + " bytes)";
    }
    weigh(e, setting);
  }
  // The rest of the child's environment is this process's own.
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) total += std::strlen(*e) + 1 + sizeof(char*);
  // Pipe descriptors, the terminators and some slack.
  total += 256;
  if (arg_max > 0 && total > static_cast<size_t>(arg_max)) {
    *setting_out = largest_setting;
    *size_out = largest - 1;
    return "the recorder service's start would take " + std::to_string(total) +
           " bytes with its environment, more than the " + std::to_string(arg_max) +
           " the system allows; " + largest_setting + " is its largest part";
  }
  return std::string();
}

// The configuration file is read once by Ferrowin; these answer for the
// few keys the argument vector takes straight from the file.
std::string Brammock::get_internal_val_from_cfg(const std::string& key) const {
  if (pConfigItems == nullptr) return std::string();
  return pConfigItems->getValueText(key);
}

uint32_t Brammock::get_uint_val_from_cfg(const std::string& key) const {
  if (pConfigItems == nullptr) return 0;
  return pConfigItems->getUIntConfig(key);
}

void Brammock::add_secondary_recorder_args(const RecordingConfig& config,
                                           std::vector<std::string>& args) {
  std::string secondary = "off";
  std::string audio_only = "off";
  const bool file_choice =
      config.isMixingEnabled && config.decodeVideo == linuxsdk::VIDEO_FORMAT_DEFAULT_TYPE &&
      config.decodeAudio == linuxsdk::AUDIO_FORMAT_DEFAULT_TYPE && pConfigItems != nullptr &&
      (pConfigItems->hasStringConfig("Secondary_Recorder") ||
       pConfigItems->hasStringConfig("Audio_Only_Record"));
  if (!file_choice) {
    add(args, "--secondaryRecorder", "off");
    add(args, "--audioOnlyRecorder", "off");
    add(args, "--audioSampleRate", "0");
    TAVRO_LOG(&cfg_mgr_, base::NOTICE_LOG, kEngineLogModule,
              "Brammock secondaryRecorder off, audioOnlyRecorder off");
    return;
  }
  if (pConfigItems->hasStringConfig("Secondary_Recorder")) {
    secondary = pConfigItems->getStringConfig("Secondary_Recorder");
  } else {
    audio_only = pConfigItems->getStringConfig("Audio_Only_Record");
  }
  std::string rate = "16000";
  if (pConfigItems->hasUIntConfig("Audio_Sample_Rate")) {
    rate = fmt_u(pConfigItems->getUIntConfig("Audio_Sample_Rate"));
  } else if (pConfigItems->hasStringConfig("Audio_Sample_Rate")) {
    const std::string text = pConfigItems->getStringConfig("Audio_Sample_Rate");
    rate = fmt_u(static_cast<uint32_t>(std::strtol(text.c_str(), nullptr, 10)));
  }
  add(args, "--secondaryRecorder", secondary);
  add(args, "--audioOnlyRecorder", audio_only);
  add(args, "--audioSampleRate", rate);
  TAVRO_LOG(&cfg_mgr_, base::NOTICE_LOG, kEngineLogModule,
            "Brammock secondaryRecorder: %s, audioOnlyRecorder: %s, audioSampleRate: %s",
            secondary.c_str(), audio_only.c_str(), rate.c_str());
}

// Secrets are not in the vector at all (they go in the environment), so
// every element can be written.
void Brammock::log_args(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    TAVRO_LOG(&cfg_mgr_, base::NOTICE_LOG, kEngineLogModule, "%s", a.c_str());
  }
}

int Brammock::pushParamsToBRUMEx(const RecordingConfig*, std::vector<const char*>&) { return 0; }

int Brammock::pushParamsToBRUM(const char* channelKey, const char* channelName,
                               linuxsdk::uid_t uid, const char* userAccount,
                               const RecordingConfig& config, const char* programName) {
  std::vector<std::string> args;
  if (given(config.appliteDir)) {
    std::string path = config.appliteDir;
    if (path.back() != '/') path += '/';
    args.push_back(path + programName);
  } else {
    args.emplace_back(programName);
  }

  // Secrets never go on the command line, where every local user can read
  // them: the channel key and the encryption secret travel in the child's
  // environment as TAVRO_CHANNEL_KEY and TAVRO_ENCRYPT_SECRET, in an
  // environment block built for the child alone (nothing is set in this
  // process). The service reads them from there.
  std::vector<std::string> env;
  if (!m_appId.empty()) add(args, "--app_id", m_appId);
  env.push_back(std::string("TAVRO_CHANNEL_KEY=") + (given(channelKey) ? channelKey : m_appId));
  // Names this session's files for every run of it (restarts keep it).
  env.push_back("TAVRO_SESSION_ID=" + new_session_id());
  add(args, "--channel_id", channelName);
  add(args, "--recording_file_dir", logdir_);
  if (userAccount != nullptr) {
    add(args, "--user_account", userAccount);
  } else if (uid != 0) {
    add(args, "--uid", fmt_u(uid));
  }
  if (config.isAudioOnly) add(args, "--audio_only", "1");
  if (config.enableCloudProxy) add(args, "--enable_cloud_proxy", "1");
  if (config.isVideoOnly) add(args, "--video_only", "1");
  if (config.isMixingEnabled) add(args, "--mix", "1");
  add(args, "--mixedVideoAudio", fmt_d(config.mixedVideoAudio));
  if (config.channelProfile == linuxsdk::CHANNEL_PROFILE_LIVE_BROADCASTING) {
    add(args, "--live", "1");
  }
  if (config.decryptionMode != nullptr && config.secret != nullptr) {
    add(args, "--encrypt_mode", config.decryptionMode);
    env.push_back(std::string("TAVRO_ENCRYPT_SECRET=") + config.secret);
  }
  add(args, "--chunk_time_span", fmt_d(config_.chunkTimeSpan));
  add(args, "--idle", fmt_d(config.idleLimitSec));
  add(args, "--decode_audio", fmt_d(config.decodeAudio));
  if (pConfigItems != nullptr && pConfigItems->hasUIntConfig("Pcm_Sample_Rate")) {
    add(args, "--pcmSampleRate", fmt_u(pConfigItems->getUIntConfig("Pcm_Sample_Rate")));
  }
  add(args, "--decode_video", fmt_d(config.decodeVideo));
  add(args, "--capture_interval", fmt_d(config.captureInterval));
  add(args, "--audio_indication_interval", fmt_d(config.audioIndicationInterval));

  base::log_config::logger_mutex().lock();
  const uint32_t facility = base::log_config::facility;
  const int log_level = base::log_config::enabled_level;
  const uint32_t log_modules = base::log_config::enabled_modules;
  base::log_config::logger_mutex().unlock();

  add(args, "--syslog_fclt", fmt_u(facility));
  add(args, "--streamType", fmt_d(config.streamType));
  add(args, "--serviceMode", fmt_d(service_mode_));
  if (given(config.cfgFilePath)) {
    const std::string zezi = get_internal_val_from_cfg("zezi");
    const uint32_t zezi_port = get_uint_val_from_cfg("zezi_port");
    const std::string vur = get_internal_val_from_cfg("vur");
    const uint32_t vur_port = get_uint_val_from_cfg("vur_port");
    if (!zezi.empty()) add(args, "--zezi", zezi);
    if (zezi_port != 0) add(args, "--zezi_port", fmt_d(static_cast<int32_t>(zezi_port)));
    if (!vur.empty()) add(args, "--vur", vur);
    if (vur_port != 0) add(args, "--vur_port", fmt_d(static_cast<int32_t>(vur_port)));
    const std::string account_server = get_internal_val_from_cfg("user_account_server");
    const uint32_t account_server_port = get_uint_val_from_cfg("user_account_server_port");
    if (!account_server.empty()) add(args, "--user_account_server", account_server);
    if (account_server_port != 0)
      add(args, "--user_account_server_port", fmt_d(static_cast<int32_t>(account_server_port)));
  }
  if (config.isMixingEnabled && !config.isAudioOnly && config.mixResolution != nullptr) {
    add(args, "--mix_resolution", config.mixResolution);
  }
  if (config.lowUdpPort != 0) add(args, "--min_port", fmt_d(config.lowUdpPort));
  if (config.highUdpPort != 0) add(args, "--max_port", fmt_d(config.highUdpPort));
  if (config.triggerMode != 0) add(args, "--triggerMode", fmt_d(config.triggerMode));
  add(args, "--lang", fmt_d(config.lang));
  add(args, "--logVer", fmt_d(cfg_mgr_.getLogVer()));
  if (config.proxyType == 0 || config.proxyType == 2 ||
      (config.proxyType == 1 && config.proxyServer != nullptr)) {
    add(args, "--proxy_type", fmt_d(config.proxyType));
    add(args, "--proxy_server", config.proxyServer != nullptr ? config.proxyServer : "");
  }
  add(args, "--audioProfile", fmt_d(config.audioProfile));
  if (given(config.defaultVideoBg)) add(args, "--defaultVideoBg", config.defaultVideoBg);
  if (given(config.defaultUserBg)) add(args, "--defaultUserBg", config.defaultUserBg);
  add(args, "--logLevel", fmt_d(log_level));
  add(args, "--enabledModules", fmt_d(static_cast<int32_t>(log_modules)));
  add(args, "--avSyncType", fmt_d(avsync_type_));
  add(args, "--autoSubscribe", config.autoSubscribe ? "1" : "0");
  if (!config.autoSubscribe) {
    std::string video;
    if (pConfigItems != nullptr && pConfigItems->hasStringConfig("videoUidList")) {
      video = pConfigItems->getStringConfig("videoUidList");
      TAVRO_LOG(&cfg_mgr_, base::NOTICE_LOG, kEngineLogModule, "read subscribe video uids from config file");
    } else if (config.subscribeVideoUids != nullptr) {
      video = config.subscribeVideoUids;
      TAVRO_LOG(&cfg_mgr_, base::NOTICE_LOG, kEngineLogModule, "get subscribe video uids from user");
    }
    std::string audio;
    if (pConfigItems != nullptr && pConfigItems->hasStringConfig("audioUidList")) {
      audio = pConfigItems->getStringConfig("audioUidList");
      TAVRO_LOG(&cfg_mgr_, base::NOTICE_LOG, kEngineLogModule,
                "read subscribed audio uids from config file");
    } else if (config.subscribeAudioUids != nullptr) {
      audio = config.subscribeAudioUids;
      TAVRO_LOG(&cfg_mgr_, base::NOTICE_LOG, kEngineLogModule, "get subscribe audio uids from user");
    }
    if (!video.empty()) {
      add(args, "--isVideoUidWhiteList", "1");
      add(args, "--videoUidList", video);
    }
    if (!audio.empty()) {
      add(args, "--isAudioUidWhiteList", "1");
      add(args, "--audioUidList", audio);
    }
  }
  add(args, "--enableFesk", fmt_d(static_cast<int32_t>(
                                pConfigItems != nullptr ? pConfigItems->getUIntConfig("Enable_Fesk")
                                                        : 0)));
  add(args, "--enableIntraRequest", config.enableIntraRequest ? "1" : "0");
  add(args, "--enableH265Support", config.enableH265Support ? "1" : "0");
  // The one way to segmented HLS: the file's "Segment_Duration".
  add(args, "--segmentDuration", fmt_u(pConfigItems != nullptr
                                           ? pConfigItems->getUIntConfig("Segment_Duration")
                                           : 0));
  add_secondary_recorder_args(config, args);

  // exec refuses a start whose single text or whole size is over the
  // kernel's limits, and the customer would learn only of a service that
  // could not be started: refused here, naming the setting.
  std::string too_large_setting;
  size_t too_large_size = 0;
  const std::string too_large = launch_size_problem(args, env, &too_large_setting, &too_large_size);
  if (!too_large.empty()) {
    forget_folder();
    return refused(-2, too_large_setting.c_str(), std::to_string(too_large_size) + " bytes",
                   too_large.c_str());
  }

  std::vector<const char*> hook_args;
  hook_args.reserve(args.size() + 1);
  for (const std::string& a : args) hook_args.push_back(a.c_str());
  const int hooked = pushParamsToBRUMEx(&config, hook_args);
  if (hooked != 0) return hooked;

  loop_.set_config_manager(&cfg_mgr_);
  TAVRO_LOG(&cfg_mgr_, base::NOTICE_LOG, kEngineLogModule, "[Wrapper version] %s", TAVRO_SDK_REVISION);
  TAVRO_LOG(&cfg_mgr_, base::NOTICE_LOG, kEngineLogModule, "=======params ======");
  log_args(args);

  // A service that cannot run is refused here with the join's code, and
  // the folder is undone, instead of a session that fails in the child.
  const std::string program = given(config.appliteDir) ? args[0] : find_service(programName);
  struct stat st;
  const char* missing = nullptr;
  if (program.empty() || (given(config.appliteDir) && ::stat(program.c_str(), &st) != 0)) {
    missing = "Can not find Quintrel, please check recording config: appliteDir.";
  } else if (given(config.appliteDir) && (!S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0)) {
    missing = "Do not have exec permission of Quintrel, please chmod of Quintrel.";
  }
  if (missing != nullptr) {
    forget_folder();
    return refused(kServiceStartFailed, "appliteDir",
                   given(config.appliteDir)
                       ? args[0]
                       : std::string("not set: looked in PATH and ") + TAVRO_SDK_SERVICE_DIR,
                   missing);
  }
  args[0] = program;
  if (config.triggerMode == linuxsdk::AUTOMATICALLY_MODE) isSessionActive_.store(true);

  backup_args(args);
  child_env_ = env;
  if (router_ == nullptr) return 0;
  std::vector<const char*> start_args(args_.begin(), args_.end());
  const int started = router_->start(start_args, &loop_, &child_env_);
  if (started == 0) return 0;
  // The router answers with an errno, which could be taken for one of the
  // join's own codes (ENOENT is 2).
  TAVRO_LOG(&cfg_mgr_, base::ERROR_LOG, kEngineLogModule, "cannot start %s: %s", args_[0],
            std::strerror(started < 0 ? -started : started));
  return kServiceStartFailed;
}

}  // namespace recording
}  // namespace tavro
