#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <system_error>

#include "base/log.h"
#include "base/utility.h"
#include "chat_engine/video_params.h"
#include "rtc_sdk/src/base/name_rules.h"
#include "base/recorded_files.h"
#include "rec_engine/brammock.h"
#include "rec_engine/ferrowin.h"

namespace tavro {
namespace recording {

namespace {

// Names of the channel encryption modes the service knows.
const char* const kDecryptionModes[] = {"aes-128-xts", "aes-128-ecb", "aes-256-xts",
                                        "sm4-128-ecb", "aes-128-gcm", "aes-256-gcm"};

bool is_decryption_mode(const char* mode) {
  for (const char* name : kDecryptionModes) {
    if (std::strcmp(mode, name) == 0) return true;
  }
  return false;
}

// Width, height, frame rate and bit rate: four positive decimal numbers
// separated by commas; text after the fourth is ignored.
bool is_mix_resolution(const char* text, int (&values)[4]) {
  const char* p = text;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (*p != ',') return false;
      ++p;
    }
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(p, &end, 10);
    if (end == p || errno == ERANGE || v <= 0 || v > INT_MAX) return false;
    values[i] = static_cast<int>(v);
    p = end;
  }
  return true;
}

// What the service's own check of the mixed picture would change, as
// "width 100000 (it takes 4096)" pieces; empty when it takes the four.
std::string mix_resolution_problem(const int (&values)[4], bool live) {
  int width = values[0];
  int height = values[1];
  int fps = values[2];
  const long long bps = static_cast<long long>(values[3]) * 1000;
  int bits = bps > INT_MAX ? INT_MAX : static_cast<int>(bps);
  const int corrected =
      media::ValidateVideoParameters(width, height, fps, bits, !live, nullptr);
  std::string out;
  const auto note = [&out](const char* what, long long asked, long long taken) {
    if (!out.empty()) out += ", ";
    out += std::string(what) + " " + std::to_string(asked) + " (it takes " +
           (taken < asked ? "at most " : "at least ") + std::to_string(taken) + ")";
  };
  if (corrected & (media::kWidthCutToMax | media::kWidthRaisedToMin)) {
    note("width", values[0], width);
  }
  if (corrected & (media::kHeightCutToMax | media::kHeightRaisedToMin)) {
    note("height", values[1], height);
  }
  if (corrected & (media::kFrameRateCutTo60 | media::kFrameRateZeroRaised)) {
    note("frame rate", values[2], fps);
  }
  if (corrected & (media::kBitrateCutToUpper | media::kBitrateRaisedToLower)) {
    note("kbit/s", values[3], bits / 1000);
  }
  return out;
}

// The length the RTC engine requires of an application id.
constexpr size_t kAppIdLength = 32;

// The header's account field holds 255 bytes and a NUL.
constexpr size_t kMaxUserAccountLength = 255;

bool has_control_character(const char* text) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
    if (*p < 0x20 || *p == 0x7f) return true;
  }
  return false;
}

// A value from the file, safe for one log line.
std::string printable(const std::string& text) {
  std::string out;
  for (unsigned char c : text.substr(0, 64)) out += (c < 0x20 || c == 0x7f) ? '?' : static_cast<char>(c);
  return out;
}

// What the service's own reading of proxyServer would refuse after the
// start ("host:port", a port of 0 to 65535; type 2 a list of hosts
// separated by ","), as the reason; empty when it takes it. An empty text
// means no proxy.
std::string proxy_address_problem(const RecordingConfig& config) {
  if (config.proxyServer == nullptr || *config.proxyServer == '\0') return std::string();
  const std::string text = config.proxyServer;
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return "proxyServer must be \"host:port\": it has no \":\"";
  const std::string port = text.substr(colon + 1);
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
      std::strtoul(port.c_str(), nullptr, 10) > 65535) {
    return "proxyServer must be \"host:port\" with a port of 0 to 65535";
  }
  const std::string host = text.substr(0, colon);
  if (host.empty()) return "proxyServer must be \"host:port\": the host is empty";
  if (config.proxyType == 2 && (host.front() == ',' || host.back() == ',' ||
                                host.find(",,") != std::string::npos)) {
    return "proxyServer of proxyType 2 has an empty host in its list";
  }
  return std::string();
}

// The port part of a proxy address for the log: the host part may hold
// credentials.
std::string proxy_port_text(const char* server) {
  if (server == nullptr) return "null";
  const char* colon = std::strchr(server, ':');
  return colon == nullptr ? "no port" : std::string("port \"") + (colon + 1) + "\"";
}

bool path_exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

int Brammock::joinChannel(const char* channelKey, const char* channelId, linuxsdk::uid_t uid,
                          const RecordingConfig& config) {
  if (!enter_join()) return -1;
  const int result = _joinChannel(channelKey, channelId, uid, nullptr, config);
  leave_join();
  return result;
}

int Brammock::joinChannelWithUserAccount(const char* channelKey, const char* channelId,
                                         const char* userAccount, const RecordingConfig& config) {
  if (!enter_join()) return -1;
  const int result = _joinChannel(channelKey, channelId, 0, userAccount, config);
  leave_join();
  return result;
}

void Brammock::add_log_modules_from_file() {
  if (pConfigItems == nullptr || !pConfigItems->hasStringConfig("Log_Module")) return;
  const std::string text = pConfigItems->getStringConfig("Log_Module");
  const uint32_t modules = static_cast<uint32_t>(std::strtol(text.c_str(), nullptr, 10));
  base::log_config::logger_mutex().lock();
  base::log_config::set_enabled_modules(base::log_config::enabled_modules | modules);
  base::log_config::logger_mutex().unlock();
}

int Brammock::_joinChannel(const char* channelKey, const char* channelName, linuxsdk::uid_t uid,
                           const char* userAccount, const RecordingConfig& config) {
  if (void (*hook)() = join_hook_.load()) hook();
  if (thread_started_.load() || stopped_.load()) {
    // One engine serves one session.
    TAVRO_LOG(&cfg_mgr_, base::ERROR_LOG, kEngineLogModule,
              "this engine has already joined; create a new engine for another session");
    return -1;
  }
  // Until the folder is made the lines of this join are held: a refused
  // join makes no folder and tells its reason on standard error and in the
  // system log.
  cfg_mgr_.setStderrFallback(true);
  const int result = join_checked(channelKey, channelName, uid, userAccount, config);
  cfg_mgr_.setStderrFallback(false, result != 0);
  return result;
}

int Brammock::join_checked(const char* channelKey, const char* channelName, linuxsdk::uid_t uid,
                           const char* userAccount, const RecordingConfig& config) {
  if (config.cfgFilePath != nullptr && *config.cfgFilePath != '\0') {
    delete pConfigItems;
    pConfigItems = new Ferrowin(cfg_mgr_, config.cfgFilePath);
    const bool read = pConfigItems->init();
    const std::string problem = pConfigItems->problem();
    if (!read || !problem.empty()) {
      delete pConfigItems;
      pConfigItems = nullptr;
      // Its server settings and folder would silently fall back otherwise.
      return refused(-2, "cfgFilePath", config.cfgFilePath, problem.c_str());
    }
    if (pConfigItems->hasUIntConfig("log_ver")) {
      cfg_mgr_.setLogVer(pConfigItems->getUIntConfig("log_ver") != 0 ? base::LOG_VER_2
                                                                      : base::LOG_VER_1);
    }
  }
  const int early = checkBeforeFolder(channelName, userAccount, config);
  if (early != 0) return early;
  config_ = config;
  channelId_ = channelName != nullptr ? channelName : "";
  const bool useAccount = userAccount != nullptr;
  const int checked =
      useAccount ? joinChannelValidationCheck(channelKey, channelName, 0, userAccount, config, true)
                 : joinChannelValidationCheck(channelKey, channelName, uid, "", config, false);
  if (checked != 0) return checked;

  made_dirs_.clear();
  log_dir_pending_.clear();
  if (setup_recording_folder(&config, logdir_) != 0) {
    remove_made_dirs();
    return -1;
  }
  // Refused here, before the service starts: a folder nothing can be
  // written to would otherwise give a "successful" session of no files.
  const int folder_error = base::folder_write_error(logdir_);
  if (folder_error != 0) {
    forget_folder();
    // The first mkdir that failed tells why: the folder's own check would
    // only find it missing.
    const std::string reason =
        folder_mkdir_errno_ != 0
            ? "cannot create the recording folder " + printable(folder_mkdir_path_) + ": " +
                  std::strerror(folder_mkdir_errno_)
            : "cannot write in the recording folder " + printable(logdir_) + ": " +
                  std::strerror(folder_error);
    return refused(linuxsdk::JOIN_ERR_RECORDING_DIR_UNWRITABLE, folder_setting_.c_str(),
                   folder_root_, reason.c_str());
  }
  // The folder of the configuration file keeps the log where it was.
  if (!log_dir_pending_.empty()) cfg_mgr_.setLogDir(log_dir_pending_);
  if (pConfigItems != nullptr) {
    // In the session's log and where the customer runs the program.
    for (const std::string& w : pConfigItems->warnings()) {
      TAVRO_LOG(&cfg_mgr_, base::WARN_LOG, kEngineLogModule, "%s", w.c_str());
      std::fprintf(stderr, "WARN: %s\n", w.c_str());
    }
  }
  add_log_modules_from_file();
  if (pConfigItems != nullptr && pConfigItems->hasUIntConfig("Service_Wait_Ms")) {
    service_wait_ms_ = static_cast<int32_t>(std::min<uint32_t>(
        std::max<uint32_t>(pConfigItems->getUIntConfig("Service_Wait_Ms"), kMinServiceWaitMs),
        INT32_MAX));
  }
  if (router_ != nullptr) {
    router_->set_config_manager(&cfg_mgr_);
    router_->set_exit_wait_ms(service_wait_ms_);
  }

  const int started =
      pushParamsToBRUM(channelKey, channelName, uid, userAccount, config, kServiceProgram);
  if (started != 0) {
    TAVRO_LOG(&cfg_mgr_, base::NOTICE_LOG, kEngineLogModule, "%s failed to pushParamsToBRUM",
              "_joinChannel");
    return started;
  }

  // Set before the thread runs: its first event may already clear them.
  joined_.store(true);
  thread_started_.store(true);
  try {
    thread_ = std::thread(&Brammock::run_internal, this);
  } catch (const std::system_error& e) {
    TAVRO_LOG(&cfg_mgr_, base::ERROR_LOG, kEngineLogModule, "cannot start the loop thread: %s", e.what());
    joined_.store(false);
    thread_started_.store(false);
    isSessionActive_.store(false);
    if (router_ != nullptr) router_->release();
    return -1;
  }
  return 0;
}

int Brammock::refused(int code, const char* option, const std::string& value, const char* reason) {
  TAVRO_LOG(&cfg_mgr_, base::ERROR_LOG, kEngineLogModule, "%s (%s: %s); join refused with %d", reason,
            option, printable(value).c_str(), code);
  return code;
}

void Brammock::remove_made_dirs() {
  for (auto it = made_dirs_.rbegin(); it != made_dirs_.rend(); ++it) ::rmdir(it->c_str());
  made_dirs_.clear();
}

void Brammock::forget_folder() {
  if (!log_dir_pending_.empty() && cfg_mgr_.getLogDir() == log_dir_pending_) {
    cfg_mgr_.setLogDir("");
    ::unlink((log_dir_pending_ + "/" + base::ConfigManager::kLogFileName).c_str());
  }
  remove_made_dirs();
  delete[] properties_.storageDir;
  properties_.storageDir = nullptr;
}

int Brammock::joinChannelValidationCheck(const char* channelKey, const char* channelName,
                                         linuxsdk::uid_t uid, const char* userAccount,
                                         const RecordingConfig& config, bool useAccount) {
  (void)channelKey;
  (void)uid;
  base::ConfigManager* const log = &cfg_mgr_;
  const auto num = [](long long v) { return std::to_string(v); };
  const auto pair = [&num](long long a, long long b) { return num(a) + ", " + num(b); };
  if (useAccount &&
      (userAccount == nullptr || *userAccount == '\0' || std::strlen(userAccount) > 256)) {
    return refused(-2, "userAccount",
                   userAccount == nullptr ? "null" : num(std::strlen(userAccount)) + " bytes",
                   "invalid user accout : ");
  }
  if (useAccount && !base::isValidUserAccountText(userAccount)) {
    return refused(-2, "userAccount", userAccount,
                   (std::string("user account may hold only ASCII letters, digits and ") +
                    base::kNamePunctuation + " (the space among them)")
                       .c_str());
  }
  const std::string ports = pair(config.lowUdpPort, config.highUdpPort);
  if (config.lowUdpPort < 0 || config.highUdpPort < 0 || config.lowUdpPort > 65535) {
    return refused(-2, "lowUdpPort, highUdpPort", ports,
                   ("Invalid port range! [" + ports + ")").c_str());
  }
  if (config.isAudioOnly && config.isVideoOnly) {
    return refused(-2, "isAudioOnly, isVideoOnly", "true, true",
                   "Can't apply both isAudioOnly & isVideoOnly at same time.");
  }
  if (config.lowUdpPort != 0 && config.highUdpPort != 0 &&
      config.highUdpPort - config.lowUdpPort < 3) {
    return refused(-2, "lowUdpPort, highUdpPort", ports,
                   ("Udp port range should contain at least 3 ports: [" + ports + ")").c_str());
  }
  if (config.isMixingEnabled && config.decodeAudio != linuxsdk::AUDIO_FORMAT_DEFAULT_TYPE) {
    return refused(-2, "decodeAudio", num(config.decodeAudio),
                   "ERROR:raw audio data feature wasn't supported in mix mode !!!");
  }
  if (config.isMixingEnabled && config.decodeVideo != linuxsdk::VIDEO_FORMAT_DEFAULT_TYPE &&
      config.decodeVideo != linuxsdk::VIDEO_FORMAT_JPG_VIDEO_FILE_TYPE) {
    return refused(-2, "decodeVideo", num(config.decodeVideo),
                   "ERROR:raw video data feature wasn't supported in mix mode !!!");
  }
  if (config.isAudioOnly && config.decodeVideo != linuxsdk::VIDEO_FORMAT_DEFAULT_TYPE) {
    return refused(-2, "decodeVideo", num(config.decodeVideo),
                   "ERROR:audioOnly doesn't supported with decodeVideo!!!");
  }
  if (!config.isMixingEnabled && config.audioProfile != linuxsdk::AUDIO_PROFILE_DEFAULT) {
    return refused(-2, "audioProfile", num(config.audioProfile),
                   "ERROR: audio profile can be set only in case isMixingEnables is true!!!");
  }
  if (config.mixResolution != nullptr && (!config.isMixingEnabled || config.isAudioOnly)) {
    TAVRO_LOG(log, base::ERROR_LOG, kEngineLogModule,
              "ERROR:mixResolution only be enabled in video mix mode!!!");
  }
  if (config.isMixingEnabled && !config.isAudioOnly && config.mixResolution != nullptr) {
    int values[4] = {0, 0, 0, 0};
    if (!is_mix_resolution(config.mixResolution, values)) {
      return refused(-1, "mixResolution", config.mixResolution,
                     ("Illegal resolution: " + printable(config.mixResolution)).c_str());
    }
    // Refused here with the service's own limits, not by the service later.
    const std::string problem = mix_resolution_problem(
        values, config.channelProfile == linuxsdk::CHANNEL_PROFILE_LIVE_BROADCASTING);
    if (!problem.empty()) {
      return refused(-1, "mixResolution", config.mixResolution,
                     ("Illegal resolution: the recorder service does not take " + problem +
                      "; sides from 64 to 4096 by 2160, 1 to 60 frames a second, and a bit rate "
                      "fitting the size and channel profile")
                         .c_str());
    }
  }
  const int mode = static_cast<int>(config.mixedVideoAudio);
  if (mode < 0 || mode == 3 || mode > 7) {
    return refused(-1, "mixedVideoAudio", num(mode),
                   "ERROR:mixedVideoAudio only support(0/1/2/4/5/6/7) mode!!!");
  }
  if (!config.isMixingEnabled && mode != 0 && mode != 4 && mode != 5) {
    return refused(-1, "mixedVideoAudio", num(mode),
                   "ERROR:mixedVideoAudio only support(0/4/5) mode in individual mode!!!");
  }
  if (channelName == nullptr || *channelName == '\0') {
    return refused(-2, "channelId", channelName == nullptr ? "null" : "\"\"",
                   "channel id is empty");
  }
  if (std::strlen(channelName) > 64) {
    return refused(-2, "channelId", num(std::strlen(channelName)) + " bytes",
                   "The length of channel id should not be more than 64");
  }
  // What the RTC engine in the service would refuse after the start.
  if (!base::isValidChannelNameText(channelName)) {
    return refused(-2, "channelId", channelName,
                   (std::string("channel id may hold only ASCII letters, digits and ") +
                    base::kNamePunctuation + " (the space among them), and must not be \"null\"")
                       .c_str());
  }
  // The name becomes part of the recording folder's path.
  if (!isSafeChannelName(channelName)) {
    return refused(-2, "channelId", channelName,
                   "channel id must not contain \"/\" and must not be \".\" or \"..\"");
  }
  if (config.idleLimitSec <= 2) {
    return refused(-2, "idleLimitSec", num(config.idleLimitSec),
                   "Idle limit should be more than 2 seconds");
  }
  TAVRO_LOG(log, base::NOTICE_LOG, kEngineLogModule, "Brammock configItems:%p",
            static_cast<void*>(pConfigItems));
  if (pConfigItems != nullptr && pConfigItems->hasStringConfig("Avsync_Type")) {
    const std::string text = pConfigItems->getStringConfig("Avsync_Type");
    // Checked before: 0, 1 or 2 here.
    if (!text.empty()) {
      avsync_type_ = static_cast<base::avsyncType>(std::strtol(text.c_str(), nullptr, 10));
    }
  }
  if (config.decodeVideo == linuxsdk::VIDEO_FORMAT_JPG_FRAME_TYPE ||
      config.decodeVideo == linuxsdk::VIDEO_FORMAT_JPG_FILE_TYPE ||
      config.decodeVideo == linuxsdk::VIDEO_FORMAT_JPG_VIDEO_FILE_TYPE) {
    if (config.isMixingEnabled) {
      TAVRO_LOG(log, base::ERROR_LOG, kEngineLogModule,
                "Video capture mode must be set isMixingEnabled = 0");
    }
    if (config.captureInterval < 1) {
      return refused(-2, "captureInterval", num(config.captureInterval),
                     "Illegal video capture interval.");
    }
  }
  if (static_cast<uint32_t>(config.triggerMode) > 1) {
    return refused(-2, "triggerMode", num(static_cast<uint32_t>(config.triggerMode)),
                   "triggerMode out of range, it should be 0 or 1");
  }
  if (pConfigItems != nullptr && pConfigItems->hasStringConfig("Chunk_Time_Span")) {
    const std::string text = pConfigItems->getStringConfig("Chunk_Time_Span");
    config_.chunkTimeSpan = static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
    const char* const option = "Chunk_Time_Span in the configuration file";
    if (config_.chunkTimeSpan > 0) {
      if (config.isMixingEnabled) {
        return refused(-2, option, text, "we can't generate chunk file under mix mode");
      }
      if (config.channelProfile == linuxsdk::CHANNEL_PROFILE_COMMUNICATION) {
        return refused(-2, option, text, "we can only generate chunk file under broadcasting mode");
      }
    }
    if (config_.chunkTimeSpan != 0 && config_.chunkTimeSpan <= 9) {
      return refused(-2, option, text, "chunk time span should be more than 10s");
    }
  }
  if (config.audioIndicationInterval < 0) {
    return refused(-2, "audioIndicationInterval", num(config.audioIndicationInterval),
                   "audioIndicationInterval out of range, it should be 0 more");
  }
  if (!config.autoSubscribe && !useAccount) {
    if (config.subscribeVideoUids != nullptr && !checkSubscribeUids(config.subscribeVideoUids)) {
      return refused(-2, "subscribeVideoUids", config.subscribeVideoUids,
                     "checkSubscribeUids video failed.");
    }
    if (config.subscribeAudioUids != nullptr && !checkSubscribeUids(config.subscribeAudioUids)) {
      return refused(-2, "subscribeAudioUids", config.subscribeAudioUids,
                     "checkSubscribeUids audio failed.");
    }
  }
  if (!checkProxyServerFormat(config)) {
    // The server text may hold credentials: only its presence is told.
    return refused(-2, "proxyType, proxyServer",
                   num(config.proxyType) + (config.proxyServer != nullptr ? ", set" : ", null"),
                   "checkProxyServerFormat format check failed.");
  }
  const std::string proxy_problem = proxy_address_problem(config);
  if (!proxy_problem.empty()) {
    return refused(-2, "proxyServer", proxy_port_text(config.proxyServer), proxy_problem.c_str());
  }
  if (config.decryptionMode != nullptr && !is_decryption_mode(config.decryptionMode)) {
    return refused(-2, "decryptionMode", config.decryptionMode,
                   "decryptionMode invalid,check failed.");
  }
  return 0;
}

bool Brammock::checkStrUid(const std::string& text) {
  if (text.empty() || text.size() > 10) return false;
  if (text.find_first_not_of("0123456789") != std::string::npos) return false;
  return std::strtoull(text.c_str(), nullptr, 10) <= 4294967295ull;
}

bool Brammock::checkSubscribeUids(const std::string& text) {
  if (text.empty()) return true;
  std::set<std::string> items;
  base::SplitString(text, items, ",");
  for (const std::string& item : items) {
    if (!checkStrUid(item)) return false;
  }
  return true;
}

bool Brammock::checkProxyServerFormat(const RecordingConfig& config) {
  switch (config.proxyType) {
    case 0:
    case 2:
      return config.proxyServer != nullptr;
    case 1:
      return true;
    default:
      return false;
  }
}

int Brammock::checkBeforeFolder(const char* channelName, const char* userAccount,
                                const RecordingConfig& config) {
  // The engine in the service refuses any other length, and the service
  // would then die at every restart.
  if (m_appId.size() != kAppIdLength) {
    return refused(-2, "appId", std::to_string(m_appId.size()) + " characters",
                   "app id must be 32 characters, as the recorder service requires");
  }
  if (channelName != nullptr && has_control_character(channelName)) {
    return refused(-2, "channelId", channelName, "channel id must not contain control characters");
  }
  if (userAccount != nullptr && std::strlen(userAccount) > kMaxUserAccountLength) {
    return refused(-2, "userAccount", std::to_string(std::strlen(userAccount)) + " bytes",
                   ("user account is longer than " + std::to_string(kMaxUserAccountLength) +
                    " bytes").c_str());
  }
  const int audio = static_cast<int>(config.decodeAudio);
  if (audio < linuxsdk::AUDIO_FORMAT_DEFAULT_TYPE ||
      audio > linuxsdk::AUDIO_FORMAT_MIXED_PCM_FRAME_TYPE) {
    return refused(-2, "decodeAudio", std::to_string(audio), "decodeAudio is not one of 0..3");
  }
  const int video = static_cast<int>(config.decodeVideo);
  if (video < linuxsdk::VIDEO_FORMAT_DEFAULT_TYPE ||
      video > linuxsdk::VIDEO_FORMAT_JPG_VIDEO_FILE_TYPE) {
    return refused(-2, "decodeVideo", std::to_string(video), "decodeVideo is not one of 0..5");
  }
  // Enumerations the service reads as they come: any other number would be
  // taken without a word and recorded as something else.
  const struct {
    const char* option;
    long long value;
    int high;
    const char* reason;
  } enums[] = {
      {"channelProfile", static_cast<long long>(config.channelProfile), 1,
       "channelProfile is not 0 (communication) or 1 (live broadcasting)"},
      {"streamType", static_cast<long long>(config.streamType), 1,
       "streamType is not 0 (high) or 1 (low)"},
      {"lang", static_cast<long long>(config.lang), 1, "lang is not 0 (C++) or 1 (Java)"},
      {"audioProfile", static_cast<long long>(config.audioProfile), 2,
       "audioProfile is not one of 0..2"},
  };
  for (const auto& e : enums) {
    if (e.value < 0 || e.value > e.high) {
      return refused(-2, e.option, std::to_string(e.value), e.reason);
    }
  }
  // The service reads it unsigned in every mode: a negative one would stop
  // its start.
  if (config.captureInterval < 0) {
    return refused(-2, "captureInterval", std::to_string(config.captureInterval),
                   "captureInterval is negative");
  }
  // A range with a port past 65535 is one the engine cannot take, so it
  // would choose its ports as if none were given. With no lowest port the
  // highest one is not used.
  if (config.lowUdpPort != 0 && config.highUdpPort > 65535) {
    return refused(-2, "highUdpPort", std::to_string(config.highUdpPort),
                   "highUdpPort is above 65535");
  }
  if (pConfigItems != nullptr && pConfigItems->hasStringConfig("Avsync_Type")) {
    const std::string text = pConfigItems->getStringConfig("Avsync_Type");
    if (!text.empty() && text != "0" && text != "1" && text != "2") {
      return refused(-2, "Avsync_Type in the configuration file", "\"" + text + "\"",
                     "Avsync_Type is not 0, 1 or 2");
    }
  }
  return 0;
}

bool Brammock::isSafeChannelName(const char* name) {
  if (name == nullptr) return true;  // refused earlier as empty
  if (std::strchr(name, '/') != nullptr) return false;
  return std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

// ---- recording folder ----

int Brammock::replace_storage_dir(const std::string& folder) {
  char* copy = new (std::nothrow) char[folder.size() + 1];
  if (copy == nullptr) {
    TAVRO_LOG(&cfg_mgr_, base::ERROR_LOG, kEngineLogModule, "there's no memory to malloc");
    return -1;
  }
  std::memcpy(copy, folder.c_str(), folder.size() + 1);
  delete[] properties_.storageDir;
  properties_.storageDir = copy;
  return 0;
}

int Brammock::setup_recording_folder(const RecordingConfig* config, std::string& folder) {
  if (config == nullptr) return -1;
  if (pConfigItems != nullptr && pConfigItems->hasStringConfig("Recording_Dir")) {
    std::string dir = pConfigItems->getStringConfig("Recording_Dir");
    if (dir.empty()) {
      TAVRO_LOG(&cfg_mgr_, base::INFO_LOG, kEngineLogModule, "recording path is empty in cfg file");
    } else {
      if (dir.back() != '/') dir += '/';
      folder_setting_ = "Recording_Dir in the configuration file";
      folder_root_ = dir;
      if (!path_exists(dir)) {
        if (::mkdir(dir.c_str(), 0777) != 0) {
          const int error = errno;
          TAVRO_LOG(&cfg_mgr_, base::ERROR_LOG, kEngineLogModule,
                    "Failed to create the recording folder in config file (Recording_Dir: %s): "
                    "%s; join refused with -1",
                    printable(dir).c_str(), std::strerror(error));
          return -1;
        }
        made_dirs_.push_back(dir);
      }
      folder = dir;
      if (replace_storage_dir(folder) != 0) return -1;
      add_log_modules_from_file();
      return 0;
    }
  }
  if (config->recordFileRootDir != nullptr && *config->recordFileRootDir != '\0') {
    folder = config->recordFileRootDir;
    folder_setting_ = "recordFileRootDir";
  } else if (const char* env = std::getenv("TAVRO_FILE_ROOT")) {
    folder = env;
    folder_setting_ = "TAVRO_FILE_ROOT";
  } else {
    folder = ".";
    folder_setting_ = "recordFileRootDir not set, the current folder";
  }
  folder_root_ = folder;
  set_record_folder(folder, channelId_.c_str());
  return replace_storage_dir(folder);
}

void Brammock::set_record_folder(std::string& folder, const char* channelName) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  char date[20] = {0};
  const time_t now = ::time(nullptr);
  struct tm utc;
  if (gmtime_r(&now, &utc) != nullptr) strftime(date, sizeof date, "%Y%m%d/", &utc);
  folder += date;
  folder_mkdir_errno_ = 0;
  folder_mkdir_path_.clear();
  const auto make = [this](const std::string& dir) {
    if (path_exists(dir)) return;
    if (::mkdir(dir.c_str(), 0777) == 0) {
      made_dirs_.push_back(dir);
    } else if (folder_mkdir_errno_ == 0) {
      folder_mkdir_errno_ = errno;
      folder_mkdir_path_ = dir;
    }
  };
  make(folder);

  char stamp[20] = {0};
  base::Time2UTCStrWithSlash_ns(stamp, sizeof stamp);
  folder += channelName != nullptr ? channelName : "";
  folder += "_";
  folder += stamp;
  // The name was validated before: it cannot leave the root.
  make(folder);
  // The log file is opened once the folder is known to take files.
  log_dir_pending_ = folder;
}

}  // namespace recording
}  // namespace tavro
