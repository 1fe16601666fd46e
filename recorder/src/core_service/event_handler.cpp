#include "core_service/event_handler.h"

#include <json/json.h>
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "ITavroService.h"
#include "base/crash_tracer.h"
#include "base/log.h"
#include "base/protocol/pulse_packet.h"
#include "base/time_helpers.h"
#include "base/recorded_files.h"
#include "cloud_application_library/avcodec/common/av_log.h"
#include "cloud_application_library/avcodec/nodes/factory.h"
#include "cloud_application_library/avcodec/nodes/format/ffmpeg_utils.h"
#include "core_service/codec/CodecLog.h"
#include "core_service/event_handler_log.h"
#include "core_service/file_info/info_file_repair.h"
#include "core_service/session_temp_files.h"
#include "core_service/time_manager.h"
#include "media_engine_api.h"

namespace tavro {
namespace recording {

using base::DEBUG_LOG;
using base::ERROR_LOG;
using base::FATAL_LOG;
using base::INFO_LOG;
using base::NOTICE_LOG;
using base::WARN_LOG;

namespace {


// LEAVE_PATH_CODE bits.
constexpr uint32_t kLeaveCodeSig = 1u << 1;
constexpr uint32_t kLeaveCodeNoUsers = 1u << 2;
constexpr uint32_t kLeaveCodeTimerCatch = 1u << 3;
constexpr uint32_t kLeaveCodeClientLeave = 1u << 4;

// Error and stat codes of the recording API.
constexpr int kErrFailed = 1;
constexpr uint32_t kStatErrFromEngine = 1;
constexpr int kStatErrJoinChannel = 2;
constexpr int kStatErrRecordingWriteFailed = 64;
// The engine's error of media it cannot decrypt: a warning of the recording
// API (WARN_DECRYPTION_FAILED).
constexpr int kWarnDecryptionFailed = 120;
// The channel's warnings of the recording API, WARN_NO_AVAILABLE_CHANNEL to
// WARN_OPEN_CHANNEL_REJECTED: the engine gives them the same numbers.
constexpr int kWarnNoAvailableChannel = 103;
constexpr int kWarnOpenChannelRejected = 107;

// RTC engine log filter levels.
constexpr int kEngineLogWarn = 2;
constexpr int kEngineLogError = 4;
constexpr int kEngineLogDebug = 2048;

constexpr int kAudioProfileHighQualityStereo = 2;

std::string compact_json(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

std::string one_key_json(const char* key, const Json::Value& value) {
  Json::Value object(Json::objectValue);
  object[key] = value;
  return compact_json(object);
}

int encryption_mode_number(const std::string& name) {
  static const struct {
    const char* name;
    int mode;
  } kModes[] = {{"aes-128-xts", 1}, {"aes-128-ecb", 2}, {"aes-256-xts", 3},
                {"sm4-128-ecb", 4}, {"aes-128-gcm", 5}, {"aes-256-gcm", 6}};
  for (const auto& m : kModes) {
    if (name == m.name) return m.mode;
  }
  return 0;
}

// Reports through the engine, to its call reporter.
class EngineOmbrisReporter final : public IOmbrisReporter {
 public:
  explicit EngineOmbrisReporter(const std::atomic<rtc::IRtcEngineEx*>* engine) : engine_(engine) {}
  int reportOmbrisCounters(int* ids, int* values, int count, unsigned int uid) override {
    rtc::IRtcEngineEx* engine = engine_->load();
    return engine != nullptr ? engine->reportOmbrisCounters(ids, values, count, uid) : -7;
  }
  int reportRecordingOmbrisEvent(unsigned int* ids, long* values, int count,
                                 rtc::RecordingEventType type) override {
    rtc::IRtcEngineEx* engine = engine_->load();
    return engine != nullptr ? engine->reportRecordingOmbrisEvent(ids, values, count, type) : -7;
  }

 private:
  const std::atomic<rtc::IRtcEngineEx*>* engine_;
};

bool supported_frame_rate(int fps) {
  switch (fps) {
    case 1: case 7: case 10: case 15: case 24: case 30: case 60:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::atomic<bool> event_handler::term_sig{false};

int event_handler::canvasFrameRate() const {
  return supported_frame_rate(frame_rate_) ? frame_rate_ : 15;
}
std::atomic<bool> event_handler::term_sig_once{false};
std::atomic<uint32_t> event_handler::leave_code{0};
std::atomic<bool> event_handler::engine_debug{false};

void AVCodecLogFilter(int level, const char* message) {
  int recorder_level = INFO_LOG;
  if (level >= FATAL_LOG && level <= DEBUG_LOG) recorder_level = level;
  TAVRO_LOG(Corvel2::codecLogConfig(), recorder_level, kHandlerModule, "%s",
            message != nullptr ? message : "");
}

Corvel2::GraphSettings graph_settings_of(const cfg_settings& settings,
                                         const std::string& recording_dir, uint32_t service_mode,
                                         int frame_rate, int bitrate_kbps) {
  Corvel2::GraphSettings g;
  g.recording_dir = recording_dir;
  g.segmentDuration = settings.segmentDuration;
  g.chunk_time_span = settings.chunk_time_span;
  g.audio_only = settings.audio_only;
  g.video_only = settings.video_only;
  g.mixedVideoAudio = settings.mixedVideoAudio;
  g.triggerMode = settings.triggerMode;
  g.serviceMode = service_mode;
  g.frame_rate = frame_rate;
  g.bitrate_kbps = bitrate_kbps;
  g.audioSampleRate = settings.audioSampleRate;
  g.secondaryRecorder = settings.secondaryRecorder;
  g.audioOnlyRecorder = settings.audioOnlyRecorder;
  g.decode_video = settings.decode_video;
  g.capture_interval = settings.capture_interval;
  g.avSyncType = settings.avSyncType;
  return g;
}

void audio_parameters_of(int profile, int& sampleRate, int& channels, int& samplesPerCall,
                         int& bitrate) {
  switch (profile) {
    case 0:
      sampleRate = 48000; channels = 1; samplesPerCall = 480; bitrate = 48000;
      break;
    case 1:
      sampleRate = 48000; channels = 1; samplesPerCall = 480; bitrate = 128000;
      break;
    case 2:
      sampleRate = 48000; channels = 2; samplesPerCall = 960; bitrate = 192000;
      break;
    default:
      break;
  }
}

int getLogLevel(int rtcLevel) {
  switch (rtcLevel) {
    case 8: return FATAL_LOG;
    case 4: return ERROR_LOG;
    case 2: return WARN_LOG;
    default: return INFO_LOG;
  }
}

event_handler::event_handler(uint32_t uid, const std::string& user_account,
                             const std::string& app_id, const std::string& channel_key,
                             const std::string& channel_id, const std::string& recording_dir,
                             const std::string& encrypt_mode, const std::string& encrypt_secret,
                             bool live, const cfg_settings& settings, base::router* router,
                             uint32_t service_mode, base::ConfigManager* cfg_mgr)
    : loop_(new base::gallivor()),
      cfg_mgr_(cfg_mgr),
      service_mode_(service_mode),
      uid_(uid),
      user_account_(user_account),
      app_id_(app_id),
      channel_key_(channel_key),
      channel_id_(channel_id),
      recording_dir_(recording_dir),
      live_(live),
      encrypt_mode_(encrypt_mode),
      encrypt_secret_(encrypt_secret),
      settings_(settings),
      snapshot_dir_(recording_dir),
      router_(router) {
  clock_gettime(CLOCK_REALTIME, &constructed_at_);
  event_queue_.reset(new base::event_queue<packet_ptr>(loop_.get(), this, kQueueCapacity, cfg_mgr_));
  ref_cfg_mgr_ = cfg_mgr_;

  renderer_.reset(new rtmp_renderer(cfg_mgr_, this, recording_dir_, settings_.avSyncType));

  writer_settings_.recording_dir = recording_dir_;
  writer_settings_.mixedVideoAudio = static_cast<uint32_t>(settings_.mixedVideoAudio);
  writer_settings_.audio_only = settings_.audio_only;
  writer_settings_.video_only = settings_.video_only;
  writer_settings_.triggerMode = settings_.triggerMode;
  writer_settings_.serviceMode = service_mode_;
  writer_settings_.avSyncType = settings_.avSyncType;
  writer_settings_.live = live_;
  writer_settings_.mix = settings_.mix;

  engine_reporter_.reset(new EngineOmbrisReporter(&engine_));
  reporter_ = engine_reporter_.get();

  if (cfg_mgr_ != nullptr) {
    video_ts_table_.reset(new TimeStampTable(*cfg_mgr_, "video"));
    audio_ts_table_.reset(new TimeStampTable(*cfg_mgr_, "audio"));
  }
  joined_.store(false);

  if (router_) {
    router_->register_listener(this);
    router_->set_config_manager(cfg_mgr_);
    // Without the library there are no descriptors to attach to.
    if (!settings_.brum_debug) {
      const std::string read_fd = std::to_string(settings_.read);
      const std::string write_fd = std::to_string(settings_.write);
      std::vector<const char*> fds = {read_fd.c_str(), write_fd.c_str()};
      router_->start(fds, loop_.get());
    }
  }

  base::TraceCrash(recording_dir_.c_str());
  base::set_write_failure_listener(
      [this](const std::string& path, int error) { on_write_failure(path, error); });

  avcodec::GlobalInit();
  avcodec::SetLogPrinter(&AVCodecLogFilter);
}

event_handler::~event_handler() {
  // Failures found from here on (files closing) end the session as failed
  // through the exit status; the pipe is going.
  base::set_write_failure_listener(nullptr);
  if (engine_.load() != nullptr) cleanup();
  if (remuxer_ != nullptr) {
    remuxer_->stop();
    avcodec::DestoryRemuxer(&remuxer_);
  }
  if (timer_ != nullptr) {
    loop_->remove_timer(timer_);
    timer_ = nullptr;
    TAVRO_LOG(cfg_mgr_, NOTICE_LOG, kHandlerModule, "event handler delete timer");
  }
  // Streams push into the graphs and the compositor, and their writers
  // close their files when they go: before the remux, and first.
  {
    std::lock_guard<std::mutex> guard(streams_lock_);
    streams_.clear();
  }
  checkMP4FileCompatibility();
  graphs_.reset();
  parameters_.reset();
  video_ts_table_.reset();
  audio_ts_table_.reset();
  renderer_.reset();
  // The library waits for the service's end as long as pulses come; the
  // pipe is given back only when every file is closed.
  pulse_.reset();
  if (router_) {
    router_->release();
    router_.reset();
  }
  event_queue_.reset();
  loop_.reset();
}

void event_handler::set_ombris_reporter(IOmbrisReporter* reporter) {
  reporter_ = reporter != nullptr ? reporter : engine_reporter_.get();
}

void event_handler::set_resolution(int width, int height, int frame_rate, int bitrate_kbps) {
  width_ = width;
  height_ = height;
  frame_rate_ = frame_rate;
  bitrate_kbps_ = bitrate_kbps;
}

void event_handler::activate_session(bool active) {
  session_active_.store(active);
  if (renderer_) renderer_->activate_session(active);
}

bool event_handler::push_event(packet_ptr p) { return event_queue_->push(std::move(p)); }

bool event_handler::can_register_avtransport_packet_observer() const {
  return !settings_.mix && settings_.avSyncType == 2 && !settings_.video_only &&
         !settings_.audio_only && settings_.decode_audio == 0 && settings_.decode_video == 0;
}

bool event_handler::idle_limit_exceeded(uint32_t idle_s, uint32_t quit_interval,
                                        bool join_succeeded) {
  const uint32_t limit = join_succeeded ? quit_interval : quit_interval + kJoinGraceSeconds;
  return idle_s > limit;
}

void event_handler::term_handler(int /*signal*/) {
  term_sig.store(true);
  leave_code.fetch_or(kLeaveCodeSig);
}

void event_handler::debug_handler(int signal) {
  if (signal != SIGUSR2) return;
  engine_debug.store(!engine_debug.load());
}

void event_handler::EngineLog(int level, const char* format, ...) {
  rtc::IRtcEngineEx* engine = engine_.load();
  if (engine == nullptr) return;
  char text[256] = {0};
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  engine->printLog(level, text);
}

void event_handler::reportError(int statCode, int errorCode, const char* reason) {
  std::unique_ptr<protocol::recorder_error3> p(new protocol::recorder_error3());
  p->error_code = errorCode;
  p->reason = reason != nullptr ? reason : "";
  p->stat_code = static_cast<uint32_t>(statCode);
  if (router_) router_->write_packet(std::move(p));
}

void event_handler::on_write_failure(const std::string& path, int error) {
  char buffer[128];
  const std::string text = ::strerror_r(error, buffer, sizeof buffer);
  TAVRO_LOG(cfg_mgr_, ERROR_LOG, kHandlerModule, "cannot write the recorded file %s: %s",
            path.c_str(), text.c_str());
  const size_t slash = path.rfind('/');
  std::unique_ptr<protocol::recorder_error3> p(new protocol::recorder_error3());
  p->error_code = kErrFailed;
  p->reason = "cannot write " + path.substr(slash == std::string::npos ? 0 : slash + 1) + ": " + text;
  p->stat_code = kStatErrRecordingWriteFailed;
  push_event(std::move(p));
}

int event_handler::set_parameters_json(const std::string& text) {
  rtc::IRtcEngineEx* engine = engine_.load();
  return engine != nullptr ? engine->setParameters(text.c_str()) : -7;
}

int event_handler::run() {
  {
    std::lock_guard<std::mutex> guard(view_sizes_lock_);
    view_sizes_.clear();
  }
  register_protocol_send_handler(this);

  rtc::IRtcEngine* created = createTavroRtcEngine();
  rtc::IRtcEngineEx* const engine =
      created != nullptr ? dynamic_cast<rtc::IRtcEngineEx*>(created) : nullptr;
  if (engine == nullptr) {
    if (created != nullptr) created->release(true);
    TAVRO_LOG(cfg_mgr_, FATAL_LOG, kHandlerModule, "Failed to create an Tavro Rtc Engine!");
    return -1;
  }
  engine_.store(engine);

  const char* sdk_version = base::ITavroServiceEx::getSourceVersion();
  const char* chat_version = getChatEngineSourceVersion();
  HANDLER_LOG_BOTH(NOTICE_LOG, kEngineLogInfo, "SDK version: %s; chat engine: %s",
                   sdk_version ? sdk_version : "", chat_version ? chat_version : "");

  RegisterICMFileObserver(this);

  TAVRO_SLOG(cfg_mgr_, NOTICE_LOG, kHandlerModule)
      << "decode_video:" << settings_.decode_video << ",decode_audio:" << settings_.decode_audio;
  renderer_->set_decode_video(settings_.decode_video);
  renderer_->set_decode_audio(settings_.decode_audio);
  renderer_->set_mix(settings_.mix);
  renderer_->set_mosaic_always(true);
  renderer_->set_layout_mode(FRAME_MODE_CUSTOMIZED);
  renderer_->set_canvas_dimension(static_cast<uint32_t>(width_), static_cast<uint32_t>(height_));
  renderer_->set_video_bg(settings_.defaultVideoBg, settings_.defaultUserBg);
  registerAudioFrameObserver(renderer_.get());
  registerVideoFrameObserver(renderer_.get());

  rtc::RtcEngineContextEx context;
  context.eventHandler = this;
  context.isExHandler = true;
  context.reservedFlag = false;
  context.appId = app_id_.c_str();
  context.context = nullptr;
  context.configDir = nullptr;
  context.dataDir = snapshot_dir_.c_str();
  engine->initializeEx(context);
  engine->setLogCallback(true);

  set_parameters_json("{\"che.video.videoCodecIndex\":1}");
  set_parameters_json(settings_.enableH265Support ? "{\"che.video.h265_dec_enable\":true}"
                                                  : "{\"che.video.h265_dec_enable\":false}");
  TAVRO_LOG(cfg_mgr_, NOTICE_LOG, kHandlerModule, " user had %s the h.265 capbility.",
            settings_.enableH265Support ? "enable" : "disable");

  {
    void* p = nullptr;
    if (engine->queryInterface(TAVRO_IID_RTC_ENGINE_PARAMETER, &p) != 0) p = nullptr;
    parameters_.reset(new rtc::RtcEngineParameters(static_cast<rtc::IRtcEngineParameter*>(p)));
  }

  if (settings_.min_port == settings_.max_port) {
    HANDLER_LOG_BOTH(NOTICE_LOG, kEngineLogInfo, "Using random lowUdpPort & highUdpPort");
  } else {
    Json::Value range(Json::arrayValue);
    range.append(settings_.min_port);
    range.append(settings_.max_port);
    set_parameters_json(one_key_json("rtc.udp_port_range", range));
    HANDLER_LOG_BOTH(NOTICE_LOG, kEngineLogInfo, "config specific lowUdpPort:%d, highUdpPort:%d ",
                     settings_.min_port, settings_.max_port);
  }

  if (live_) {
    engine->setChannelProfile(rtc::CHANNEL_PROFILE_LIVE_BROADCASTING);
    engine->setClientRole(service_mode_ == 0 ? rtc::CLIENT_ROLE_AUDIENCE
                                              : rtc::CLIENT_ROLE_BROADCASTER);
  } else {
    engine->setChannelProfile(rtc::CHANNEL_PROFILE_COMMUNICATION);
  }

  set_server_lists();

  if (settings_.enable_cloud_proxy) set_parameters_json("{\"rtc.enable_proxy\": true}");
  if (!settings_.proxy_json.empty()) set_parameters_json(settings_.proxy_json);

  const int set_up = set_up_and_join(engine);
  if (set_up != 0) return set_up;

  return run_internal();
}

// From the typed parameter settings to the join. The parameter interface
// taken here is given back before the session loop runs.
int event_handler::set_up_and_join(rtc::IRtcEngineEx* engine) {
  rtc::AParameter msp(engine);
  if (!msp) {
    TAVRO_LOG(cfg_mgr_, FATAL_LOG, kHandlerModule, "AParameter msp is null pointer!");
    return -1;
  }

  int rate = 48000;
  int channels = 1;
  int samples_per_call = 480;
  if (settings_.mix) {
    getAudioParameters(settings_.audioProfile, rate, channels, samples_per_call, audio_bitrate_);
  } else if (settings_.decode_video != 2) {
    msp->setInt("rtc.recording.config", 1);
  }
  TAVRO_LOG(cfg_mgr_, NOTICE_LOG, kHandlerModule,
            "======> sample rate : %d, channels :%d, bitrate : %d", rate, channels, audio_bitrate_);

  msp->setBool("che.audio.external_device", true);
  msp->setInt("che.audio.audioSampleRate", rate);
  TAVRO_LOG(cfg_mgr_, NOTICE_LOG, kHandlerModule, " av_sync_type: %d, mix:%d, mixedVideoAudio:%d",
            settings_.avSyncType, settings_.mix ? 1 : 0, settings_.mixedVideoAudio);
  if (settings_.avSyncType == 1) msp->setBool("che.audio.new_avsync_method", true);

  if (service_mode_ == 1 || service_mode_ == 2) {
    if (service_mode_ == 1) set_parameters_json("{\"che.video.keep_prerotation\":false}");
    msp->setBool("che.video.recording", false);
    msp->setBool("che.video.server_mode", true);
    // The engine encodes the recorder's picture: the file keeps its size.
    msp->setInt("che.video.enableAutoVideoResize", 0);
    msp->setInt("che.video.maxVideoFrameRate", frame_rate_);
    downstream_decode_video(msp.get(), settings_.decode_video);
    build_codec_graphs();
  } else if (service_mode_ == 0) {
    set_parameters_json("{\"che.video.keep_prerotation\":false}");
    set_parameters_json("{\"rtc.client_type\": 3}");
    set_parameters_json(settings_.enableIntraRequest ? "{\"che.video.cap_intra_request\":true}"
                                                     : "{\"che.video.cap_intra_request\":false}");
    TAVRO_LOG(cfg_mgr_, NOTICE_LOG, kHandlerModule, "%s IntraRequest: %d", "run",
              settings_.enableIntraRequest ? 1 : 0);
    msp->setBool("che.audio.audienceMode", true);
    msp->setBool("che.video.audienceMode", true);
    msp->setInt("che.video.recordingDelay", live_ ? 1000 : 350);
    msp->setBool("che.video.recordingScene", true);
    msp->setBool("rtc.video.recordingScene", true);
    if (settings_.mix) msp->setBool("che.video.recording", true);

    downstream_decode_video(msp.get(), settings_.decode_video);
    build_codec_graphs();
  }

  parameters_->setObject("che.audio.set_capture_raw_audio_format",
                         "{\"sampleRate\":%d,\"channelCnt\":%d,\"mode\":%d,\"samplesPerCall\":%d}",
                         rate, channels, 1, samples_per_call);
  parameters_->setObject("che.audio.set_render_raw_audio_format",
                         "{\"sampleRate\":%d,\"channelCnt\":%d,\"mode\":%d,\"samplesPerCall\":%d}",
                         rate, channels, 0, samples_per_call);
  if (channels == 2 && settings_.mix) {
    // Profile 3, scenario 0: stereo for the mixed audio.
    engine->setAudioProfile(static_cast<rtc::AUDIO_PROFILE_TYPE>(3),
                            static_cast<rtc::AUDIO_SCENARIO_TYPE>(0));
  }
  TAVRO_LOG(cfg_mgr_, NOTICE_LOG, kHandlerModule,
            "Audio profile : samplerate %d, channels %d, sampelsPerCall %d", rate, channels,
            samples_per_call);

  if (settings_.audio_indication_interval > 0) {
    parameters_->setObject("che.audio.volume_indication", "{\"interval\":%d,\"smooth\":%d}",
                           settings_.audio_indication_interval, 8);
    msp->setInt("che.audio.active.speaker.rate", 4);
  }

  if (parameters_->get() != nullptr) {
    const std::string log_file = recording_dir_ + "recording_0.log";
    parameters_->get()->setString("rtc.log_file", log_file.c_str());
  }

  init_stream();
  apply_encryption();

  if (settings_.mix && !live_) {
    msp->setInt("che.video.default_codec_width", width_);
    msp->setInt("che.video.default_codec_height", height_);
  }

  if (!settings_.audio_only) {
    const int fps = canvasFrameRate();
    if (fps != frame_rate_) {
      TAVRO_LOG(cfg_mgr_, ERROR_LOG, kHandlerModule,
                "Unsupported frame rate: %d! Set default frame rate: %d", frame_rate_, 15);
    }
    rtc::VideoEncoderConfiguration config;
    config.width = width_;
    config.height = height_;
    config.frameRate = fps;
    config.miniFrameRate = -1;
    config.bitrate = bitrate_kbps_;
    config.minBitrate = -1;
    config.orientationMode = width_ > height_ ? 1 : 2;
    config.degradationPrefer = 0;
    engine->setVideoEncoderConfiguration(config);
    msp->setInt("che.video.local.camera_index", 1024);
    if (service_mode_ != 1) engine->enableVideo();
  }

  {
    std::lock_guard<std::mutex> guard(active_lock_);
    last_active_s_ = base::tick_seconds();
  }
  term_sig.store(false);
  term_sig_once.store(false);
  leave_code.store(0);

  if (settings_.mix) {
    if (!settings_.audio_only) msp->setBool("che.video.recording", false);
  } else if (settings_.decode_audio != 3) {
    msp->setBool("che.audio.hard.limiter.mixing", false);
    // Each user's audio goes to its own file: the engine's playout mix is
    // heard nowhere, unless the volume indication reads its speaker levels.
    if (settings_.audio_indication_interval <= 0) msp->setBool("che.audio.recording.allow_mixing", false);
  }

  if (can_register_avtransport_packet_observer()) {
    TAVRO_LOG(cfg_mgr_, INFO_LOG, kHandlerModule, "registerAvTransportPacketInfoObserver");
    engine->registerAvTransportPacketInfoObserver(this);
  }

  if (settings_.mixedVideoAudio != 0 && !live_) msp->setInt("che.video.h264Profile", 66);
  if (fesk_) msp->setBool("che.video.enable_fesk", true);

  int joined = 0;
  if (!user_account_.empty()) {
    joined = engine->joinChannelWithUserAccount(channel_key_.c_str(), channel_id_.c_str(),
                                                  user_account_.c_str());
  } else {
    joined = engine->joinChannel(channel_key_.c_str(), channel_id_.c_str(), nullptr, uid_);
  }
  if (joined < 0) {
    TAVRO_LOG(cfg_mgr_, ERROR_LOG, kHandlerModule, "Failed to create the channel %s",
              channel_id_.c_str());
    if (!settings_.brum_debug) {
      reportError(kStatErrJoinChannel, kErrFailed, "Failed to create the channel");
    }
    return -2;
  }

  set_parameters_json("{\"che.video.has_intra_request\":false}");
  msp->setInt("che.audio.audioSampleRate", rate);

  if (settings_.recoveryid != 0) start_recovery_remux();
  return 0;
}

void event_handler::set_server_lists() {
  if (!settings_.zezi.empty()) {
    Json::Value list(Json::arrayValue);
    list.append(settings_.zezi);
    set_parameters_json(one_key_json("rtc.zezi_list", list));
  }
  if (settings_.zezi_port != 0) {
    const std::string text = one_key_json("rtc.zezi_port", Json::UInt(settings_.zezi_port));
    set_parameters_json(text);
    TAVRO_LOG(cfg_mgr_, NOTICE_LOG, kHandlerModule, "Using config zezi port : %s", text.c_str());
  }
  if (!settings_.vur.empty()) {
    Json::Value list(Json::arrayValue);
    list.append(settings_.vur);
    set_parameters_json(one_key_json("rtc.vur_list", list));
  }
  if (settings_.vur_port != 0) {
    const std::string text = one_key_json("rtc.vur_port", Json::UInt(settings_.vur_port));
    set_parameters_json(text);
    TAVRO_LOG(cfg_mgr_, NOTICE_LOG, kHandlerModule, "Using config vur port : %s", text.c_str());
  }
  if (!settings_.user_account_server.empty()) {
    Json::Value list(Json::arrayValue);
    list.append(settings_.user_account_server);
    set_parameters_json(one_key_json("rtc.user_account_server_list", list));
  }
  if (settings_.user_account_server_port != 0) {
    set_parameters_json(
        one_key_json("rtc.user_account_server_port", Json::UInt(settings_.user_account_server_port)));
  }
}

void event_handler::apply_encryption() {
  const int mode = encryption_mode_number(encrypt_mode_);
  if (encrypt_secret_.empty() || mode == 0) return;
  // The mode name only: the secret is never logged.
  HANDLER_LOG_BOTH(NOTICE_LOG, kEngineLogError, "Encryption mode:%s", encrypt_mode_.c_str());
  rtc::EncryptionConfig config;
  config.encryptionMode = mode;
  config.encryptionKey = encrypt_secret_.c_str();
  if (rtc::IRtcEngineEx* engine = engine_.load()) engine->enableEncryption(true, config);
}

void event_handler::getAudioParameters(int profile, int& sampleRate, int& channels,
                                       int& samplesPerCall, int& bitrate) {
  TAVRO_SLOG(cfg_mgr_, NOTICE_LOG, kHandlerModule) << "getAudioParameters with type : " << profile;
  audio_parameters_of(profile, sampleRate, channels, samplesPerCall, bitrate);
}

// The media engine keeps video encoded for the recorders and the snapshot
// decoder, and decodes it when the library wants YUV frames.
void event_handler::downstream_decode_video(rtc::IRtcEngineParameter* parameters,
                                            unsigned int decodeVideo) {
  if (parameters == nullptr) return;
  switch (decodeVideo) {
    case 0:
    case 1:
    case 3:
    case 4:
    case 5:
      parameters->setBool("che.video.recording", true);
      break;
    case 2:
      parameters->setBool("che.video.recording", false);
      break;
    default:
      break;
  }
}

// The main graph (encoder over recorder) in recording mode, the secondary
// MP3 graph when asked for, and the snapshot graph for JPEG output.
void event_handler::build_codec_graphs() {
  const Corvel2::GraphSettings g =
      graph_settings_of(settings_, recording_dir_, service_mode_, frame_rate_, bitrate_kbps_);
  std::unique_ptr<Corvel2::CodecGraphs> graphs(new Corvel2::CodecGraphs(g, cfg_mgr_, this));
  // Streams read the graphs when they are made, under the same lock.
  std::lock_guard<std::mutex> guard(streams_lock_);
  graphs_ = std::move(graphs);
}

namespace {

// The lines of a killed run's information files are only in their hidden
// copies; the media files hold their packets already (a WebM's duration is
// kept on disk while it is written), so this does not wait for the remux.
void repair_info_files(base::ConfigManager* cfg_mgr, const std::string& dir,
                       const timespec& written_before) {
  InfoFileRepairConfig config;
  config.written_before = written_before;
  config.dir = dir.empty() || dir.back() == '/' ? dir : dir + "/";
  config.accept = &is_session_file;
  config.media_duration_ms = &avcodec::MediaFileDurationMs;
  const int written = repairInfoFiles(cfg_mgr, config);
  TAVRO_SLOG(cfg_mgr, NOTICE_LOG, kHandlerModule)
      << "information files of killed runs written: " << written;
}

}  // namespace

void repair_killed_runs(base::ConfigManager* cfg_mgr, const std::string& dir) {
  repair_info_files(cfg_mgr, dir, timespec{});
  avcodec::RemuxAppConfig config;
  config.src_file_name = dir.c_str();
  config.speed_ratio = 0;
  config.accept = &is_session_file;
  avcodec::IRemuxApp* remuxer = avcodec::CreateRemuxer(config);
  if (remuxer == nullptr) return;
  if (remuxer->start() == 0) remuxer->stop();  // runs to the end, then returns
  avcodec::DestoryRemuxer(&remuxer);
}

// A restarted service first rebuilds what the crashed run left behind: the
// information files at once, the media files on the remuxer's own thread.
void event_handler::start_recovery_remux() {
  repair_info_files(cfg_mgr_, recording_dir_, constructed_at_);
  avcodec::RemuxAppConfig config;
  config.written_before = constructed_at_;
  config.src_file_name = recording_dir_.c_str();
  config.speed_ratio = 5.0f;
  config.accept = &is_session_file;
  remuxer_ = avcodec::CreateRemuxer(config);
  if (remuxer_ != nullptr) remuxer_->start();
}

// In the modes that keep MPEG-TS beside MP4, unreadable MP4 files are
// rebuilt from their TS files before the session counts as done.
void event_handler::checkMP4FileCompatibility() {
  if (settings_.mixedVideoAudio != 5 && settings_.mixedVideoAudio != 7) return;
  avcodec::RemuxAppConfig config;
  config.src_file_name = recording_dir_.c_str();
  config.speed_ratio = 0;
  config.accept = &is_session_file;
  avcodec::IRemuxApp* remuxer = avcodec::CreateRemuxer(config);
  if (remuxer == nullptr) return;
  remuxer->start();
  remuxer->stop();  // runs to the end, then returns
  avcodec::DestoryRemuxer(&remuxer);
}

void event_handler::init_stream() {
  if (!parameters_ || parameters_->get() == nullptr) return;
  rtc::IRtcEngineParameter* p = parameters_->get();
  const bool manual = settings_.triggerMode == 1;
  TAVRO_SLOG(cfg_mgr_, NOTICE_LOG, kHandlerModule)
      << "initStream, trigger mode: " << settings_.triggerMode << " service mode: "
      << service_mode_ << " init stream, autoSubscribe: " << settings_.autoSubscribe;

  init_subscriptions();

  activate_session(!manual);

  p->setBool("rtc.audio.mute_peers", manual ? true : settings_.video_only);
  p->setBool("rtc.video.mute_peers", manual ? true : settings_.audio_only);
  TAVRO_LOG(cfg_mgr_, INFO_LOG, kHandlerModule, "initStream muteAllRemoteAudioStreams %d %d",
            manual ? 1 : 0, settings_.video_only ? 1 : 0);
  TAVRO_LOG(cfg_mgr_, INFO_LOG, kHandlerModule, "initStream muteAllRemoteVideoStreams %d %d",
            manual ? 1 : 0, settings_.audio_only ? 1 : 0);

  const bool recording_mode = service_mode_ == 0;
  if (manual || recording_mode) {
    parameters_->setParameters("{\"rtc.video.mute_me\":%s,\"che.video.local.send\":%s}", "true",
                               "false");
    parameters_->setParameters("{\"rtc.audio.mute_me\":%s,\"che.audio.mute_me\":%s}", "true",
                               "true");
  } else {
    parameters_->setParameters("{\"rtc.video.mute_me\":%s,\"che.video.local.send\":%s}", "false",
                               "true");
    parameters_->setParameters("{\"rtc.audio.mute_me\":%s,\"che.audio.mute_me\":%s}", "false",
                               "false");
  }
  TAVRO_LOG(cfg_mgr_, INFO_LOG, kHandlerModule, "initStream RecordingMode muteLocalAudio/VideoStream %d %d",
            recording_mode ? 1 : 0, manual ? 1 : 0);

  const int stream_type = settings_.streamType != 0 ? 1 : 0;
  p->setInt("rtc.video.set_remote_default_video_stream_type", stream_type);
  TAVRO_LOG(cfg_mgr_, INFO_LOG, kHandlerModule, "initStream streamType high[0]:low[1] with %d",
            stream_type);
}

// --- session loop ---

void event_handler::timer_callback(int /*fd*/, void* context) {
  static_cast<event_handler*>(context)->on_timer();
}

int event_handler::run_internal() {
  loop_->set_config_manager(cfg_mgr_);
  timer_ = loop_->add_timer(kTimerIntervalMs, &event_handler::timer_callback, this);
  loop_->run(settings_.brum_debug);
  if (router_ && !settings_.brum_debug) {
    pulse_.reset(new session_pulse(router_.get()));
    pulse_->start();
  }

  reportLeaveEventToOmbris();

  const int err = errno;
  size_t views = 0;
  {
    std::lock_guard<std::mutex> guard(view_sizes_lock_);
    views = view_sizes_.size();
  }
  HANDLER_LOG_BOTH(
      NOTICE_LOG, kEngineLogWarn,
      "Before cleanup cnt %d, errno %d %d, joined_ %d, term_sig %d, leave path code %d",
      static_cast<int>(views), err, 4, joined_.load() ? 1 : 0, term_sig.load() ? 1 : 0,
      static_cast<int>(leave_code.load()));
  cleanup();
  return 0;
}

void event_handler::on_timer() {
  // A sign of life for the library; the writer drops it when anything
  // else waits for the pipe.
  if (router_ && !settings_.brum_debug) {
    router_->write_packet(std::make_unique<protocol::pulse_packet>());
  }
  if (term_sig.load() && !term_sig_once.load()) {
    std::unique_ptr<protocol::leave_packet> leave(new protocol::leave_packet());
    const uint32_t code = leave_code.fetch_or(kLeaveCodeTimerCatch) | kLeaveCodeTimerCatch;
    leave->reason = code;
    // A full queue must not swallow the leave: it is tried again next tick.
    if (event_queue_->push(std::move(leave))) {
      term_sig_once.store(true);
      HANDLER_LOG_BOTH(NOTICE_LOG, kEngineLogInfo, "BRUM push leave pkt to queue inform wrapper");
    } else {
      TAVRO_LOG(cfg_mgr_, WARN_LOG, kHandlerModule, "leave pkt not queued, retry at next tick");
    }
    if (settings_.brum_debug) loop_->stop();
  }

  const uint32_t n = ++tick_count_;
  tell_silent_join(n);

  if (n % 1200 == 0 || (n != 60 && n > 60 && (n - 60) % 1200 == 0)) {
    rtc::AParameter msp(engine_.load());
    if (msp) msp->setBool("che.audio.dump", n % 1200 == 0);
  }

  if (n % 30 == 0) {
    HANDLER_LOG_BOTH(
        NOTICE_LOG, kEngineLogInfo,
        "[BRUM/15s]event cnts:%lu, audio pkts:%lu, mix audio pkts:%lu, yuv video pkts:%lu, "
        "h264 video pkts:%lu",
        static_cast<unsigned long>(event_cnt_), static_cast<unsigned long>(audio_pkts_),
        static_cast<unsigned long>(mix_audio_pkts_), static_cast<unsigned long>(yuv_video_pkts_),
        static_cast<unsigned long>(h264_video_pkts_));
    event_cnt_ = audio_pkts_ = mix_audio_pkts_ = yuv_video_pkts_ = h264_video_pkts_ = 0;
  }
  if (n % 10 == 0) reportCountersToOmbris();
  if (n % 4 == 0) checkCountersMissed();
  if (session_active_.load() && n % 2 == 0 && settings_.chunk_time_span != 0) {
    split_peer_recording(settings_.chunk_time_span);
  }
}

void event_handler::on_event(packet_ptr p) {
  if (!p) return;
  updateCounters(*p);
  ++event_cnt_;
  if (!router_) return;

  const uint16_t uri = p->uri;
  switch (uri) {
    case protocol::USER_DROPPED_URI:
      reportUserDropCounterToOmbris(static_cast<protocol::user_dropped*>(p.get())->uid);
      break;
    case protocol::JOIN_CHANNEL_SUCCESS: {
      rtc::AParameter msp(engine_.load());
      if (msp && settings_.mix) {
        msp->setString("che.audio.specify.codec",
                       settings_.audioProfile == kAudioProfileHighQualityStereo ? "AACLC_2ch"
                                                                                : "AACLC");
        msp->setBool("che.audio.audienceMode", false);
        msp->setBool("che.video.audienceMode", false);
        if (!settings_.audio_only) {
          msp->setBool("che.video.server_mode", true);
          // The engine encodes the composed picture: the file keeps its size.
          msp->setInt("che.video.enableAutoVideoResize", 0);
        }
      }
      reportJoinChannelEventToOmbris();
      break;
    }
    case protocol::USER_JOINED_URI: {
      const uint32_t uid = static_cast<protocol::user_joined*>(p.get())->uid;
      HANDLER_LOG_BOTH(NOTICE_LOG, kEngineLogInfo, "User %u request %u stream", uid,
                       settings_.streamType);
      reportUserJoinCounterToOmbris(uid);
      break;
    }
    default:
      break;
  }

  if (!settings_.brum_debug) router_->write_packet(std::move(p));

  if (uri == protocol::LEAVE_URI) {
    // Gives the pipe writer a chance to deliver it before the loop ends.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    loop_->stop();
  }
}

void event_handler::onRtcStats(const rtc::RtcStats& stats) {
  TAVRO_LOG(cfg_mgr_, DEBUG_LOG, kHandlerModule, "%s", "onRtcStats");
  if (!session_active_.load()) return;

  uint32_t idle = 0;
  {
    std::lock_guard<std::mutex> guard(active_lock_);
    const uint32_t now = base::tick_seconds();
    const bool received = stats.rxBytes != last_rx_bytes_;
    last_rx_bytes_ = stats.rxBytes;
    if (stats.userCount <= 1 || !received) {
      idle = now - last_active_s_;
    } else {
      last_active_s_ = now;
    }
  }
  const bool joined = join_success_s_.load() != 0;
  if (idle_limit_exceeded(idle, quit_interval_, joined)) {
    const uint32_t limit = joined ? quit_interval_ : quit_interval_ + kJoinGraceSeconds;
    term_sig.store(true);
    const uint32_t code = leave_code.fetch_or(kLeaveCodeNoUsers) | kLeaveCodeNoUsers;
    TAVRO_LOG(cfg_mgr_, NOTICE_LOG, kHandlerModule,
              "No users in channel %s join channel successfullly for %d seconds, aborting, "
              "leave_code:%d, quit_duration_:%d .",
              joined ? "after" : "before", static_cast<int>(limit), static_cast<int>(code),
              static_cast<int>(idle));
    EngineLog(kEngineLogWarn,
              "No users in channel %s join channel successfullly for  %d seconds, aborting, "
              "leave_code:%d, quit_duration_:%d .",
              joined ? "after" : "before", static_cast<int>(limit), static_cast<int>(code),
              static_cast<int>(idle));
  }

  std::unique_ptr<protocol::recording_stats> p(new protocol::recording_stats());
  p->duration = stats.duration;
  p->rxBytes = stats.rxBytes;
  p->rxKBitRate = stats.rxKBitRate;
  p->rxAudioKBitRate = stats.rxAudioKBitRate;
  p->rxVideoKBitRate = stats.rxVideoKBitRate;
  p->lastmileDelay = stats.lastmileDelay;
  p->userCount = stats.userCount;
  // The engine's figures reach this handler cut to whole percent, which
  // turns a service at a few percent of one core into 0: the service
  // measures itself, in percent of the machine as the engine does.
  unsigned total = 0;
  unsigned app = 0;
  if (cpu_ && cpu_->get_usage(total, app)) {
    p->cpuAppUsage = app / 100.0;
    p->cpuTotalUsage = total / 100.0;
  } else {
    p->cpuAppUsage = stats.cpuAppUsage;
    p->cpuTotalUsage = stats.cpuTotalUsage;
  }
  push_event(std::move(p));
}

bool event_handler::first_time_told(std::set<int>* told, int code) {
  std::lock_guard<std::mutex> guard(told_lock_);
  channel_told_ = true;
  return told->insert(code).second;
}

void event_handler::forget_told_codes() {
  std::lock_guard<std::mutex> guard(told_lock_);
  told_warnings_.clear();
  told_errors_.clear();
  channel_told_ = true;
}

void event_handler::tell_silent_join(uint32_t ticks) {
  if (ticks != kSilentJoinTicks || joined_.load() || settings_.brum_debug) return;
  {
    std::lock_guard<std::mutex> guard(told_lock_);
    if (channel_told_) return;
    channel_told_ = true;
    told_warnings_.insert(kWarnNoAvailableChannel);
  }
  // Nothing configured, or nothing that answers in a way the engine
  // reports: the engine itself stays silent, and the customer would hear
  // of it only when the idle limit ends the session.
  HANDLER_LOG_BOTH(WARN_LOG, kEngineLogWarn,
                   "no server of the channel has answered in %u s (none configured, or none "
                   "reachable): told as warning %d",
                   kSilentJoinTicks / 2, kWarnNoAvailableChannel);
  std::unique_ptr<protocol::recorder_warning> p(new protocol::recorder_warning());
  p->warn_code = kWarnNoAvailableChannel;
  push_event(std::move(p));
}

bool event_handler::on_error(int events) {
  TAVRO_LOG(cfg_mgr_, NOTICE_LOG, kHandlerModule, "%s request to stop loop, events:%d", "on_error",
            events);
  loop_->stop();
  return true;
}

void event_handler::on_leave(uint32_t reason) {
  leave_code.fetch_or(kLeaveCodeClientLeave);
  HANDLER_LOG_BOTH(NOTICE_LOG, kEngineLogInfo, "gallivor Required to stop :%d",
                   static_cast<int>(reason));
  loop_->stop();
}

void event_handler::on_start_service(const protocol::start_service_packet& /*p*/) {
  if (session_active_.load() || !parameters_) return;
  TAVRO_LOG(cfg_mgr_, NOTICE_LOG, kHandlerModule, " on start service ");
  time_manager::Get()->reset_time_log();
  activate_session(true);
  {
    std::lock_guard<std::mutex> guard(active_lock_);
    last_active_s_ = base::tick_seconds();
  }
  start_peer_recording();
  if (service_mode_ == 1) {
    parameters_->setParameters("{\"rtc.video.mute_me\":%s,\"che.video.local.send\":%s}", "false",
                               "true");
    parameters_->setParameters("{\"rtc.audio.mute_me\":%s,\"che.audio.mute_me\":%s}", "false",
                               "false");
  }
  rtc::IRtcEngineParameter* p = parameters_->get();
  if (!settings_.audio_only) {
    if (p) p->setBool("rtc.video.mute_peers", false);
    TAVRO_LOG(cfg_mgr_, INFO_LOG, kHandlerModule, "audioonly unmute muteAllRemoteAudio");
  }
  if (!settings_.video_only) {
    if (p) p->setBool("rtc.audio.mute_peers", false);
    TAVRO_LOG(cfg_mgr_, INFO_LOG, kHandlerModule, "videoonly unmute muteAllRemoteAudio");
  }
}

void event_handler::on_stop_service(const protocol::stop_service_packet& /*p*/) {
  TAVRO_LOG(cfg_mgr_, NOTICE_LOG, kHandlerModule, " on stop service ");
  _on_stop_service();
}

void event_handler::_on_stop_service() {
  if (!session_active_.load() || !parameters_) return;
  activate_session(false);
  if (rtc::IRtcEngineParameter* p = parameters_->get()) {
    p->setBool("rtc.audio.mute_peers", true);
    p->setBool("rtc.video.mute_peers", true);
  }
  TAVRO_LOG(cfg_mgr_, INFO_LOG, kHandlerModule, "stopService muteRemoteAudio/Video");
  if (service_mode_ == 1) {
    parameters_->setParameters("{\"rtc.video.mute_me\":%s,\"che.video.local.send\":%s}", "true",
                               "false");
    parameters_->setParameters("{\"rtc.audio.mute_me\":%s,\"che.audio.mute_me\":%s}", "true",
                               "true");
  }
  stop_peer_recording();
}

void event_handler::cleanup() {
  HANDLER_LOG_BOTH(NOTICE_LOG, kEngineLogInfo, "Leaving channel and ready to cleanup");
  // The engine's leave hands out what the users still in the channel sent
  // before it (the audio in its jitter buffers, the held pictures): their
  // files stay open for it and close after.
  const bool recording = session_active_.load() && parameters_;
  if (rtc::IRtcEngineEx* engine = engine_.load()) {
    // The parameter interface belongs to the engine: give it back first.
    parameters_.reset();
    engine->leaveChannel();
    engine_.store(nullptr);
    engine->release(true);
    // The engine's threads are gone; nothing may reach us through it.
    registerAudioFrameObserver(nullptr);
    registerVideoFrameObserver(nullptr);
    RegisterICMFileObserver(nullptr);
  }
  if (recording) {
    activate_session(false);
    stop_peer_recording();
  }
  // The engine is silent now: what it repeated last is counted.
  for (const auto& held : engine_lines_.take_held()) write_held_engine_line(held.first, held.second);
  // Flushes and closes every file of the graphs.
  if (graphs_) graphs_->cleanup();
}

// --- RTC events to the library ---

void event_handler::onJoinChannelSuccess(const char* channel, unsigned int uid, int elapsed) {
  const char* name = channel != nullptr ? channel : "";
  HANDLER_LOG_BOTH(NOTICE_LOG, kEngineLogInfo, "User %u join channel %s success, elapsed: %d ms",
                   uid, name, elapsed);
  joined_.store(true);
  const uint32_t now = base::tick_seconds();
  {
    std::lock_guard<std::mutex> guard(active_lock_);
    last_active_s_ = now;
  }
  join_success_s_.store(now);
  forget_told_codes();
  std::unique_ptr<protocol::join_channel_success> p(new protocol::join_channel_success());
  p->uid = uid;
  p->channelId = name;
  push_event(std::move(p));
}

void event_handler::onRejoinChannelSuccess(const char* channel, unsigned int uid, int elapsed) {
  const char* name = channel != nullptr ? channel : "";
  forget_told_codes();
  std::unique_ptr<protocol::rejoin_channel_success> p(new protocol::rejoin_channel_success());
  p->uid = uid;
  p->channel = name;
  push_event(std::move(p));
  HANDLER_LOG_BOTH(DEBUG_LOG, kEngineLogDebug, "%u rejoin to channel: %s,  time offset %d ms", uid,
                   name, elapsed);
}

void event_handler::onWarning(int warn, const char* msg) {
  TAVRO_LOG(cfg_mgr_, NOTICE_LOG, kHandlerModule, "code: %d, %s", warn, msg != nullptr ? msg : "");
  // The channel's warnings among the recording API's codes reach the
  // customer; the engine's others are only logged.
  if (warn < kWarnNoAvailableChannel || warn > kWarnOpenChannelRejected) return;
  // The engine repeats them at each retry: the customer hears each once
  // until the channel is joined again.
  if (!first_time_told(&told_warnings_, warn)) return;
  std::unique_ptr<protocol::recorder_warning> p(new protocol::recorder_warning());
  p->warn_code = warn;
  push_event(std::move(p));
}

void event_handler::onError(int err, const char* msg) {
  const char* text = msg != nullptr ? msg : "";
  if (err == kWarnDecryptionFailed) {
    // A warning to the customer, whatever the engine calls it: the session
    // goes on.
    HANDLER_LOG_BOTH(WARN_LOG, kEngineLogInfo, "Warning in mediasdk: %d, %s", err, text);
    push_stream_state(0, protocol::STREAM_TYPE_AUDIO, protocol::STREAM_EVENT_DECRYPTION_FAILED,
                      static_cast<long>(base::utc_now_ms()));
    return;
  }
  HANDLER_LOG_BOTH(ERROR_LOG, kEngineLogInfo, "Error in mediasdk: %d, %s", err, text);
  // A refused login comes again at every retry of the engine: told once
  // until the channel is joined again.
  if (!first_time_told(&told_errors_, err)) return;
  std::unique_ptr<protocol::recorder_error3> p(new protocol::recorder_error3());
  p->error_code = err;
  p->reason = "Error occured in media SDK";
  p->stat_code = kStatErrFromEngine;
  push_event(std::move(p));
}

void event_handler::onUserJoined(unsigned int uid, int elapsed) {
  user_joined_.store(true);
  const bool debug = engine_debug.load();
  // The stream counts the join before the library hears of it: the join
  // counter is reported as the packet is written.
  if (!debug) peer_joined(uid);
  std::unique_ptr<protocol::user_joined> p(new protocol::user_joined());
  p->uid = uid;
  p->attachment = recording_dir_;
  push_event(std::move(p));
  if (video_ts_table_) video_ts_table_->Add(uid);
  if (audio_ts_table_) audio_ts_table_->Add(uid);
  {
    std::lock_guard<std::mutex> guard(active_lock_);
    last_active_s_ = base::tick_seconds();
  }
  HANDLER_LOG_BOTH(NOTICE_LOG, kEngineLogInfo, "offset %dms: %u joined the channel", elapsed, uid);
  if (debug) return;
  renderer_->set_user_joined();
  renderer_->onUserJoined(uid);
  std::lock_guard<std::mutex> guard(view_sizes_lock_);
  view_sizes_.emplace(uid, view_size());
}

void event_handler::onUserOffline(unsigned int uid, rtc::USER_OFFLINE_REASON_TYPE reason) {
  const char* how = reason == rtc::USER_OFFLINE_QUIT ? "quit" : "dropped";
  HANDLER_LOG_BOTH(NOTICE_LOG, kEngineLogInfo, "User %u %s", uid, how);
  {
    std::lock_guard<std::mutex> guard(view_sizes_lock_);
    view_sizes_.erase(uid);
  }
  const bool debug = engine_debug.load();
  // Counted before the packet, as for a join.
  if (!debug) peer_offline(uid);
  std::unique_ptr<protocol::user_dropped> p(new protocol::user_dropped());
  p->uid = uid;
  push_event(std::move(p));
  if (video_ts_table_) video_ts_table_->Remove(uid);
  if (audio_ts_table_) audio_ts_table_->Remove(uid);
  if (!debug) renderer_->onUserOffline(uid);
  // The engine freed the user's decoders, buffers and threads before this
  // call; the allocator would keep that memory for reuse, and after a churn
  // of users the service would hold its peak for good.
  malloc_trim(0);
}

void event_handler::on_peer_flag(uint32_t uid, const char* what, PeerStream::userEvent event,
                                 bool value) {
  HANDLER_LOG_BOTH(NOTICE_LOG, kEngineLogInfo, "User %u %s %u", uid, what, value ? 1u : 0u);
  if (live_ && !engine_debug.load()) peer_status(uid, event, value);
}

void event_handler::onUserMuteAudio(unsigned int uid, bool muted) {
  on_peer_flag(uid, "mute Audio", PeerStream::USER_STATUS_MUTE_AUDIO, muted);
}

void event_handler::onUserMuteVideo(unsigned int uid, bool muted) {
  on_peer_flag(uid, "mute video", PeerStream::USER_STATUS_MUTE_VIDEO, muted);
}

void event_handler::onUserEnableVideo(unsigned int uid, bool enabled) {
  on_peer_flag(uid, "enabled video", PeerStream::USER_STATUS_ENABLE_VIDEO, enabled);
}

void event_handler::onUserEnableLocalVideo(unsigned int uid, bool enabled) {
  on_peer_flag(uid, "enabled local video", PeerStream::USER_STATUS_ENABLE_LOCAL_VIDEO, enabled);
}

void event_handler::onConnectionLost() {
  TAVRO_LOG(cfg_mgr_, NOTICE_LOG, kHandlerModule, "onConnectionLost ");
  push_event(packet_ptr(new protocol::connection_lost()));
}

void event_handler::onConnectionInterrupted() {
  TAVRO_LOG(cfg_mgr_, NOTICE_LOG, kHandlerModule, "onConnectionInterrupted ");
  push_event(packet_ptr(new protocol::connection_interrupted()));
}

void event_handler::onConnectionStateChanged(rtc::CONNECTION_STATE_TYPE state,
                                             rtc::CONNECTION_CHANGED_REASON_TYPE reason) {
  TAVRO_LOG(cfg_mgr_, DEBUG_LOG, kHandlerModule, "onConnectionStateChanged");
  std::unique_ptr<protocol::connection_state_changed> p(new protocol::connection_state_changed());
  p->state = static_cast<uint32_t>(state);
  const int r = static_cast<int>(reason);
  // The library knows the reasons up to leaving the channel only.
  p->reason = (r >= 0 && r <= 5) ? static_cast<uint32_t>(r)
                                 : static_cast<uint32_t>(rtc::CONNECTION_CHANGED_INTERRUPTED);
  push_event(std::move(p));
}

void event_handler::onRemoteVideoStats(const rtc::RemoteVideoStats& stats) {
  TAVRO_SLOG(cfg_mgr_, DEBUG_LOG, kHandlerModule)
      << "onRemoteVideoStats" << ", uid: " << stats.uid << ", delay : " << stats.delay
      << ", width : " << stats.width << ", height : " << stats.height
      << ", receivedBitrate : " << stats.receivedBitrate
      << ", decoderOutputFrameRate : " << stats.decoderOutputFrameRate
      << ", stream type : " << stats.rxStreamType;
  std::unique_ptr<protocol::remote_video_stats> p(new protocol::remote_video_stats());
  p->uid = stats.uid;
  p->delay = stats.delay;
  if (settings_.mix || stats.uid == 0) {
    p->width = stats.width;
    p->height = stats.height;
  } else {
    int width = 0;
    int height = 0;
    if (!stream_dimension(stats.uid, width, height)) width = height = 0;
    p->width = width;
    p->height = height;
  }
  p->receivedBitrate = stats.receivedBitrate;
  p->decoderOutputFramRate = stats.decoderOutputFrameRate;
  p->rxStreamType = stats.rxStreamType;
  push_event(std::move(p));
}

void event_handler::onRemoteAudioStats(const rtc::RemoteAudioStats& stats) {
  TAVRO_SLOG(cfg_mgr_, DEBUG_LOG, kHandlerModule)
      << "onRemoteAudioStats" << ", uid: " << stats.uid << ", quality: " << stats.quality
      << ", networkTransportDelay : " << stats.networkTransportDelay
      << "< jitterBufferDelay:" << stats.jitterBufferDelay
      << ", audioLossRate : " << stats.audioLossRate;
  std::unique_ptr<protocol::remote_audio_stats> p(new protocol::remote_audio_stats());
  p->uid = stats.uid;
  p->quality = stats.quality;
  p->networkTransportDelay = stats.networkTransportDelay;
  p->jitterBufferDelay = stats.jitterBufferDelay;
  p->audioLossRate = stats.audioLossRate;
  push_event(std::move(p));
}

void event_handler::onAudioVolumeIndication(const rtc::AudioVolumeInfo* speakers,
                                            unsigned int count, int /*totalVolume*/) {
  if (count == 0 || speakers == nullptr) return;
  std::unique_ptr<protocol::audio_volume_indication> p(new protocol::audio_volume_indication());
  p->uids.reserve(count);
  p->volumes.reserve(count);
  for (unsigned int i = 0; i < count; ++i) {
    p->uids.push_back(speakers[i].uid);
    p->volumes.push_back(speakers[i].volume);
  }
  push_event(std::move(p));
}

void event_handler::onActiveSpeaker(unsigned int uid) {
  TAVRO_SLOG(cfg_mgr_, NOTICE_LOG, kHandlerModule) << "onActiveSpeaker uid: " << uid;
  std::unique_ptr<protocol::active_speaker> p(new protocol::active_speaker());
  p->uid = uid;
  push_event(std::move(p));
}

void event_handler::onFirstRemoteVideoDecoded(unsigned int uid, int width, int height,
                                              int elapsed) {
  TAVRO_SLOG(cfg_mgr_, NOTICE_LOG, kHandlerModule) << "onFirstRemoteVideoDecoded User " << uid;
  EngineLog(kEngineLogInfo, "onFirstRemoteVideoDecoded User %u", uid);
  {
    std::lock_guard<std::mutex> guard(view_sizes_lock_);
    auto it = view_sizes_.find(uid);
    if (it != view_sizes_.end()) {
      it->second.width = width;
      it->second.height = height;
    }
  }
  std::unique_ptr<protocol::first_video_decoded> p(new protocol::first_video_decoded());
  p->uid = uid;
  p->width = width;
  p->height = height;
  p->elapsed = elapsed;
  push_event(std::move(p));
}

void event_handler::onFirstRemoteAudioFrame(unsigned int uid, int elapsed) {
  TAVRO_SLOG(cfg_mgr_, NOTICE_LOG, kHandlerModule) << "onFirstRemoteAudioFrame User " << uid;
  EngineLog(kEngineLogInfo, "onFirstRemoteAudioFrame User %u", uid);
  std::unique_ptr<protocol::first_audio_frame> p(new protocol::first_audio_frame());
  p->uid = uid;
  p->elapsed = elapsed;
  push_event(std::move(p));
}

void event_handler::onRemoteAudioStateChanged(unsigned int uid, rtc::REMOTE_AUDIO_STATE state,
                                              rtc::REMOTE_AUDIO_STATE_REASON reason,
                                              int /*elapsed*/) {
  if (state != rtc::REMOTE_AUDIO_STATE_FAILED) return;
  if (reason == rtc::REMOTE_AUDIO_REASON_DECRYPTION_FAILED) {
    // Told once per stay of the user; none of its media reaches a file.
    HANDLER_LOG_BOTH(WARN_LOG, kEngineLogInfo,
                     "User %u: its media cannot be decrypted here; it is not recorded", uid);
    {
      std::lock_guard<std::mutex> guard(streams_lock_);
      if (PeerStream* stream = find_or_create_stream(uid)) stream->noteUndecryptableMedia();
    }
    push_stream_state(uid, protocol::STREAM_TYPE_AUDIO, protocol::STREAM_EVENT_DECRYPTION_FAILED,
                      static_cast<long>(base::utc_now_ms()));
    return;
  }
  if (reason != rtc::REMOTE_AUDIO_REASON_CODEC_NOT_SUPPORTED) return;
  // The engine tells this once per stay of the user.
  HANDLER_LOG_BOTH(WARN_LOG, kEngineLogInfo,
                   "User %u: its audio codec cannot be decoded here; its audio is not recorded",
                   uid);
  {
    std::lock_guard<std::mutex> guard(streams_lock_);
    if (PeerStream* stream = find_or_create_stream(uid)) stream->noteUndecodableAudio();
  }
  push_stream_state(uid, protocol::STREAM_TYPE_AUDIO, protocol::STREAM_EVENT_CODEC_NOT_SUPPORTED,
                    static_cast<long>(base::utc_now_ms()));
}

void event_handler::onRemoteVideoStateChanged(unsigned int uid, rtc::REMOTE_VIDEO_STATE state,
                                              rtc::REMOTE_VIDEO_STATE_REASON /*reason*/,
                                              int /*elapsed*/) {
  TAVRO_SLOG(cfg_mgr_, INFO_LOG, kHandlerModule)
      << "onRemoteVideoStateChanged" << " uid:" << uid << ", new video state:"
      << static_cast<int>(state);
}

void event_handler::onLocalUserRegistered(unsigned int uid, const char* userAccount) {
  const std::string account = userAccount != nullptr ? userAccount : "";
  if (cfg_mgr_ != nullptr) cfg_mgr_->getUserManager().updateUserInfo(uid, account);
  std::unique_ptr<protocol::local_user_registered> p(new protocol::local_user_registered());
  p->uid = uid;
  p->userAccount = account;
  push_event(std::move(p));
}

void event_handler::onUserInfoUpdated(unsigned int uid, const rtc::UserInfo& info) {
  // The engine's record holds at most MAX_USER_ACCOUNT_LENGTH bytes.
  const std::string account(info.userAccount,
                            strnlen(info.userAccount, sizeof info.userAccount));
  TAVRO_LOG(cfg_mgr_, NOTICE_LOG, kHandlerModule, "%s: %u ==> %s", "onUserInfoUpdated", uid,
            account.c_str());
  if (!settings_.autoSubscribe) apply_subscriptions_to_user(uid, account);
  if (cfg_mgr_ != nullptr) cfg_mgr_->getUserManager().updateUserInfo(uid, account);
  std::unique_ptr<protocol::user_info_update> p(new protocol::user_info_update());
  p->uid = uid;
  p->userAccount = account;
  push_event(std::move(p));
}

void event_handler::onLogEvent(int level, const char* message, int length) {
  if (message == nullptr || length < 0) return;
  const std::string line(message, static_cast<size_t>(length));
  // The engine's prefix (level, time, thread) ends at the first "; ".
  const size_t text = line.find("; ");
  const std::string key =
      std::to_string(level) + ' ' + (text == std::string::npos ? line : line.substr(text + 2));
  uint32_t held = 0, evicted_held = 0;
  std::string evicted;
  const bool pass = engine_lines_.pass(key, &held, &evicted, &evicted_held);
  const int pid = static_cast<int>(::getpid());
  if (evicted_held > 0) write_held_engine_line(evicted, evicted_held);
  if (!pass) return;
  if (held > 0) {
    base::log_dir(cfg_mgr_, getLogLevel(level), kHandlerModule, "(%d): %s (%u more since the last line)\n", pid,
                  line.c_str(), held);
    return;
  }
  base::log_dir(cfg_mgr_, getLogLevel(level), kHandlerModule, "(%d): %s\n", pid, line.c_str());
}

void event_handler::write_held_engine_line(const std::string& key, uint32_t held) {
  const size_t space = key.find(' ');
  base::log_dir(cfg_mgr_, getLogLevel(std::atoi(key.c_str())), kHandlerModule, "(%d): %s (%u more since the last line)\n",
                static_cast<int>(::getpid()), key.c_str() + space + 1, held);
}

// --- snapshots, media engine and transport information ---

void event_handler::onCapture(unsigned int uid, const unsigned char* data, int len, int, int) {
  if (settings_.decode_video != 3 || data == nullptr || len <= 0) return;
  std::unique_ptr<protocol::jpg_frame> p(new protocol::jpg_frame());
  p->uid = uid;
  p->frame_ms = base::tick_ms();
  p->data.assign(reinterpret_cast<const char*>(data), static_cast<size_t>(len));
  push_event(std::move(p));
}

void event_handler::onCaptureFile(unsigned int uid, const char* path, int, int) {
  if (uid == 0 || path == nullptr) return;
  std::unique_ptr<protocol::jpg_file> p(new protocol::jpg_file());
  p->uid = uid;
  p->frame_ms = base::tick_ms();
  p->file_name = path;
  push_event(std::move(p));
}

void event_handler::onVideoTransportPacketInfo(const rtc::video_transport_packet_info& info) {
  if (!can_register_avtransport_packet_observer() || !video_ts_table_) return;
  PeerTimeStamps* peer = video_peers_.Get(video_ts_table_.get(), info.uid);
  if (!peer) return;
  TAVRO_SLOG(cfg_mgr_, DEBUG_LOG, kHandlerModule)
      << "onVideoNetPacket uid:" << info.uid << " frame num: " << info.frame_num
      << " sent_ts: " << info.sent_ts << " ts: " << info.ts;
  peer->Insert(info.ts, info.sent_ts);
}

void event_handler::onAudioTransportPacketInfo(const rtc::audio_transport_packet_info& info) {
  if (!can_register_avtransport_packet_observer() || !audio_ts_table_) return;
  PeerTimeStamps* peer = audio_peers_.Get(audio_ts_table_.get(), info.uid);
  if (!peer) return;
  TAVRO_SLOG(cfg_mgr_, DEBUG_LOG, kHandlerModule)
      << "onAudioNetPacket uid:" << info.uid << " ts: " << info.ts << " sent_ts: " << info.sent_ts;
  peer->Insert(info.ts, info.sent_ts);
}

}  // namespace recording
}  // namespace tavro
