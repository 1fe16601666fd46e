#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <system_error>

#include "base/log.h"
#include "base/utility.h"
#include "base/recorded_files.h"
#include "rec_engine/brammock.h"
#include "rec_engine/ferrowin.h"

namespace tavro {
namespace recording {

namespace {

constexpr uint32_t kModule = base::TAVRO_LOG_MODULE_RECORDING_ENGINE;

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
bool is_mix_resolution(const char* text) {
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
    p = end;
  }
  return true;
}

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
    TAVRO_LOG(&cfg_mgr_, base::ERROR_LOG, kModule,
              "this engine has already joined; create a new engine for another session");
    return -1;
  }
  std::string file_problem;
  if (config.cfgFilePath != nullptr && *config.cfgFilePath != '\0') {
    delete pConfigItems;
    pConfigItems = new Ferrowin(cfg_mgr_, config.cfgFilePath);
    const bool read = pConfigItems->init();
    file_problem = pConfigItems->problem();
    if (!read) {
      delete pConfigItems;
      pConfigItems = nullptr;
    } else if (pConfigItems->hasUIntConfig("log_ver")) {
      cfg_mgr_.setLogVer(pConfigItems->getUIntConfig("log_ver") != 0 ? base::LOG_VER_2
                                                                      : base::LOG_VER_1);
    }
  }
  cfg_mgr_.setStderrFallback(true);
  const int early = checkBeforeFolder(channelName, userAccount, config);
  cfg_mgr_.setStderrFallback(false);
  if (early != 0) return early;
  config_ = config;
  channelId_ = channelName != nullptr ? channelName : "";
  if (setup_recording_folder(&config, logdir_) != 0) return -1;
  // Refused here, before the service starts: a folder nothing can be
  // written to would otherwise give a "successful" session of no files.
  const int folder_error = base::folder_write_error(logdir_);
  if (folder_error != 0) {
    TAVRO_LOG(&cfg_mgr_, base::ERROR_LOG, kModule, "recording folder %s cannot be written: %s",
              logdir_.c_str(), std::strerror(folder_error));
    return linuxsdk::JOIN_ERR_RECORDING_DIR_UNWRITABLE;
  }
  // Only now is there a log file for the reason the file was not used.
  if (!file_problem.empty()) {
    TAVRO_LOG(&cfg_mgr_, base::ERROR_LOG, kModule, "%s; joining with the defaults",
              file_problem.c_str());
  }
  if (pConfigItems != nullptr) {
    for (const std::string& w : pConfigItems->warnings()) {
      TAVRO_LOG(&cfg_mgr_, base::WARN_LOG, kModule, "%s", w.c_str());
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

  const bool useAccount = userAccount != nullptr;
  const int checked =
      useAccount ? joinChannelValidationCheck(channelKey, channelName, 0, userAccount, config, true)
                 : joinChannelValidationCheck(channelKey, channelName, uid, "", config, false);
  if (checked != 0) return checked;

  const int started =
      pushParamsToBRUM(channelKey, channelName, uid, userAccount, config, kServiceProgram);
  if (started != 0) {
    TAVRO_LOG(&cfg_mgr_, base::NOTICE_LOG, kModule, "%s failed to pushParamsToBRUM",
              "_joinChannel");
    return started;
  }

  // Set before the thread runs: its first event may already clear them.
  joined_.store(true);
  thread_started_.store(true);
  try {
    thread_ = std::thread(&Brammock::run_internal, this);
  } catch (const std::system_error& e) {
    TAVRO_LOG(&cfg_mgr_, base::ERROR_LOG, kModule, "cannot start the loop thread: %s", e.what());
    joined_.store(false);
    thread_started_.store(false);
    isSessionActive_.store(false);
    if (router_ != nullptr) router_->release();
    return -1;
  }
  return 0;
}

int Brammock::joinChannelValidationCheck(const char* channelKey, const char* channelName,
                                         linuxsdk::uid_t uid, const char* userAccount,
                                         const RecordingConfig& config, bool useAccount) {
  (void)channelKey;
  (void)uid;
  base::ConfigManager* const log = &cfg_mgr_;
  if (useAccount &&
      (userAccount == nullptr || *userAccount == '\0' || std::strlen(userAccount) > 256)) {
    TAVRO_LOG(log, base::ERROR_LOG, kModule, "invalid user accout : ");
    return -2;
  }
  if (config.lowUdpPort < 0 || config.highUdpPort < 0 || config.lowUdpPort > 65535) {
    TAVRO_SLOG(log, base::ERROR_LOG, kModule) << "Invalid port range! [" << config.lowUdpPort
                                              << ", " << config.highUdpPort << ")";
    return -2;
  }
  if (config.isAudioOnly && config.isVideoOnly) {
    TAVRO_LOG(log, base::ERROR_LOG, kModule,
              "Can't apply both isAudioOnly & isVideoOnly at same time.");
    return -2;
  }
  if (config.lowUdpPort != 0 && config.highUdpPort != 0 &&
      config.highUdpPort - config.lowUdpPort < 3) {
    TAVRO_SLOG(log, base::ERROR_LOG, kModule)
        << "Udp port range should contain at least 3 ports: [" << config.lowUdpPort << ", "
        << config.highUdpPort << ")";
    return -2;
  }
  if (config.isMixingEnabled && config.decodeAudio != linuxsdk::AUDIO_FORMAT_DEFAULT_TYPE) {
    TAVRO_LOG(log, base::ERROR_LOG, kModule,
              "ERROR:raw audio data feature wasn't supported in mix mode !!!");
    return -2;
  }
  if (config.isMixingEnabled && config.decodeVideo != linuxsdk::VIDEO_FORMAT_DEFAULT_TYPE &&
      config.decodeVideo != linuxsdk::VIDEO_FORMAT_JPG_VIDEO_FILE_TYPE) {
    TAVRO_LOG(log, base::ERROR_LOG, kModule,
              "ERROR:raw video data feature wasn't supported in mix mode !!!");
    return -2;
  }
  if (config.isAudioOnly && config.decodeVideo != linuxsdk::VIDEO_FORMAT_DEFAULT_TYPE) {
    TAVRO_LOG(log, base::ERROR_LOG, kModule,
              "ERROR:audioOnly doesn't supported with decodeVideo!!!");
    return -2;
  }
  if (!config.isMixingEnabled && config.audioProfile != linuxsdk::AUDIO_PROFILE_DEFAULT) {
    TAVRO_LOG(log, base::ERROR_LOG, kModule,
              "ERROR: audio profile can be set only in case isMixingEnables is true!!!");
    return -2;
  }
  if (config.mixResolution != nullptr && (!config.isMixingEnabled || config.isAudioOnly)) {
    TAVRO_LOG(log, base::ERROR_LOG, kModule,
              "ERROR:mixResolution only be enabled in video mix mode!!!");
  }
  if (config.isMixingEnabled && !config.isAudioOnly && config.mixResolution != nullptr) {
    if (!is_mix_resolution(config.mixResolution)) {
      TAVRO_LOG(log, base::ERROR_LOG, kModule, "Illegal resolution: %s", config.mixResolution);
      return -1;
    }
  }
  const int mode = static_cast<int>(config.mixedVideoAudio);
  if (mode < 0 || mode == 3 || mode > 7) {
    TAVRO_LOG(log, base::ERROR_LOG, kModule,
              "ERROR:mixedVideoAudio only support(0/1/2/4/5/6/7) mode!!!");
    return -1;
  }
  if (!config.isMixingEnabled && mode != 0 && mode != 4 && mode != 5) {
    TAVRO_LOG(log, base::ERROR_LOG, kModule,
              "ERROR:mixedVideoAudio only support(0/4/5) mode in individual mode!!!");
    return -1;
  }
  if (channelName == nullptr || *channelName == '\0') {
    TAVRO_LOG(log, base::ERROR_LOG, kModule, "channel id is empty");
    return -2;
  }
  if (std::strlen(channelName) > 64) {
    TAVRO_LOG(log, base::ERROR_LOG, kModule,
              "The length of channel id should not be more than 64");
    return -2;
  }
  // The name becomes part of the recording folder's path.
  if (!isSafeChannelName(channelName)) {
    TAVRO_LOG(log, base::ERROR_LOG, kModule,
              "channel id must not contain \"/\" and must not be \".\" or \"..\"");
    return -2;
  }
  if (config.idleLimitSec <= 2) {
    TAVRO_LOG(log, base::ERROR_LOG, kModule, "Idle limit should be more than 2 seconds");
    return -2;
  }
  TAVRO_LOG(log, base::NOTICE_LOG, kModule, "Brammock configItems:%p",
            static_cast<void*>(pConfigItems));
  if (pConfigItems != nullptr && pConfigItems->hasStringConfig("Avsync_Type")) {
    const std::string text = pConfigItems->getStringConfig("Avsync_Type");
    // Checked before the folder was made: 0, 1 or 2 here.
    if (!text.empty()) {
      avsync_type_ = static_cast<base::avsyncType>(std::strtol(text.c_str(), nullptr, 10));
    }
  }
  if (config.decodeVideo == linuxsdk::VIDEO_FORMAT_JPG_FRAME_TYPE ||
      config.decodeVideo == linuxsdk::VIDEO_FORMAT_JPG_FILE_TYPE ||
      config.decodeVideo == linuxsdk::VIDEO_FORMAT_JPG_VIDEO_FILE_TYPE) {
    if (config.isMixingEnabled) {
      TAVRO_LOG(log, base::ERROR_LOG, kModule,
                "Video capture mode must be set isMixingEnabled = 0");
    }
    if (config.captureInterval < 1) {
      TAVRO_LOG(log, base::ERROR_LOG, kModule, "Illegal video capture interval.");
      return -2;
    }
  }
  if (static_cast<uint32_t>(config.triggerMode) > 1) {
    TAVRO_LOG(log, base::ERROR_LOG, kModule, "triggerMode out of range, it should be 0 or 1");
    return -2;
  }
  if (pConfigItems != nullptr && pConfigItems->hasStringConfig("Chunk_Time_Span")) {
    config_.chunkTimeSpan = static_cast<int>(
        std::strtol(pConfigItems->getStringConfig("Chunk_Time_Span").c_str(), nullptr, 10));
    if (config_.chunkTimeSpan > 0) {
      if (config.isMixingEnabled) {
        TAVRO_LOG(log, base::ERROR_LOG, kModule, "we can't generate chunk file under mix mode");
        return -2;
      }
      if (config.channelProfile == linuxsdk::CHANNEL_PROFILE_COMMUNICATION) {
        TAVRO_LOG(log, base::ERROR_LOG, kModule,
                  "we can only generate chunk file under broadcasting mode");
        return -2;
      }
    }
    if (config_.chunkTimeSpan != 0 && config_.chunkTimeSpan <= 9) {
      TAVRO_LOG(log, base::ERROR_LOG, kModule, "chunk time span should be more than 10s");
      return -2;
    }
  }
  if (config.audioIndicationInterval < 0) {
    TAVRO_LOG(log, base::ERROR_LOG, kModule,
              "audioIndicationInterval out of range, it should be 0 more");
    return -2;
  }
  if (!config.autoSubscribe && !useAccount) {
    if (config.subscribeVideoUids != nullptr && !checkSubscribeUids(config.subscribeVideoUids)) {
      TAVRO_LOG(log, base::ERROR_LOG, kModule, "checkSubscribeUids video failed.");
      return -2;
    }
    if (config.subscribeAudioUids != nullptr && !checkSubscribeUids(config.subscribeAudioUids)) {
      TAVRO_LOG(log, base::ERROR_LOG, kModule, "checkSubscribeUids audio failed.");
      return -2;
    }
  }
  if (!checkProxyServerFormat(config)) {
    TAVRO_LOG(log, base::ERROR_LOG, kModule, "checkProxyServerFormat format check failed.");
    return -2;
  }
  if (config.decryptionMode != nullptr && !is_decryption_mode(config.decryptionMode)) {
    TAVRO_LOG(log, base::ERROR_LOG, kModule, "decryptionMode invalid,check failed.");
    return -2;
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
  base::ConfigManager* const log = &cfg_mgr_;
  if (channelName != nullptr && has_control_character(channelName)) {
    TAVRO_LOG(log, base::ERROR_LOG, kModule,
              "channel id must not contain control characters; join refused");
    return -2;
  }
  if (userAccount != nullptr && std::strlen(userAccount) > kMaxUserAccountLength) {
    TAVRO_LOG(log, base::ERROR_LOG, kModule,
              "user account is %zu bytes, longer than %zu; join refused", std::strlen(userAccount),
              kMaxUserAccountLength);
    return -2;
  }
  const int audio = static_cast<int>(config.decodeAudio);
  if (audio < linuxsdk::AUDIO_FORMAT_DEFAULT_TYPE ||
      audio > linuxsdk::AUDIO_FORMAT_MIXED_PCM_FRAME_TYPE) {
    TAVRO_LOG(log, base::ERROR_LOG, kModule, "decodeAudio %d is not one of 0..3; join refused",
              audio);
    return -2;
  }
  const int video = static_cast<int>(config.decodeVideo);
  if (video < linuxsdk::VIDEO_FORMAT_DEFAULT_TYPE ||
      video > linuxsdk::VIDEO_FORMAT_JPG_VIDEO_FILE_TYPE) {
    TAVRO_LOG(log, base::ERROR_LOG, kModule, "decodeVideo %d is not one of 0..5; join refused",
              video);
    return -2;
  }
  if (pConfigItems != nullptr && pConfigItems->hasStringConfig("Avsync_Type")) {
    const std::string text = pConfigItems->getStringConfig("Avsync_Type");
    if (!text.empty() && text != "0" && text != "1" && text != "2") {
      TAVRO_LOG(log, base::ERROR_LOG, kModule,
                "Avsync_Type \"%s\" in the configuration file is not 0, 1 or 2; join refused",
                printable(text).c_str());
      return -2;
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
    TAVRO_LOG(&cfg_mgr_, base::ERROR_LOG, kModule, "there's no memory to malloc");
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
      TAVRO_LOG(&cfg_mgr_, base::INFO_LOG, kModule, "recording path is empty in cfg file");
    } else {
      if (dir.back() != '/') dir += '/';
      if (!path_exists(dir) && ::mkdir(dir.c_str(), 0777) != 0) {
        TAVRO_LOG(&cfg_mgr_, base::ERROR_LOG, kModule,
                  "Failed to create the recording folder in config file");
        return -1;
      }
      folder = dir;
      if (replace_storage_dir(folder) != 0) return -1;
      add_log_modules_from_file();
      return 0;
    }
  }
  if (config->recordFileRootDir != nullptr && *config->recordFileRootDir != '\0') {
    folder = config->recordFileRootDir;
  } else if (const char* env = std::getenv("TAVRO_FILE_ROOT")) {
    folder = env;
  } else {
    folder = ".";
  }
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
  if (!path_exists(folder)) ::mkdir(folder.c_str(), 0777);
  const size_t date_folder_length = folder.size();

  char stamp[20] = {0};
  base::Time2UTCStrWithSlash_ns(stamp, sizeof stamp);
  folder += channelName != nullptr ? channelName : "";
  folder += "_";
  folder += stamp;
  // A name that could point outside the root is refused by the validation
  // that follows; nothing is made for it, and the refusal is logged in the
  // date folder.
  if (!isSafeChannelName(channelName)) {
    folder.resize(date_folder_length);
  } else if (!path_exists(folder)) {
    ::mkdir(folder.c_str(), 0777);
  }
  cfg_mgr_.setLogDir(folder);
}

}  // namespace recording
}  // namespace tavro
