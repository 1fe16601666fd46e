#include "chat_engine/video_engine/video_engine.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "ICMFile.h"
#include "chat_engine/audio_engine/che_interfaces.h"
#include "chat_engine/parameters/media_engine_parameter_collection.h"
#include "chat_engine/participant/participant.h"
#include "chat_engine/participant/participant_table.h"
#include "chat_engine/pipeline_manager.h"
#include "chat_engine/video_engine/receive_bitrate_estimator_holder.h"
#include "chat_engine/video_engine/video_engine_modules.h"
#include "chat_engine/vie/vie_input_manager.h"
#include "chat_engine/vie/vie_packer.h"
#include "chat_engine/vie/vie_remb.h"
#include "chat_engine/vie/vie_render_manager.h"
#include "modules/remote_bitrate_estimator/include/bitrate_controller.h"
#include "modules/remote_bitrate_estimator/include/remote_bitrate_estimator.h"
#include "modules/rtp_rtcp/source/paced_sender.h"
#include "modules/rtp_rtcp/source/rtcp_receiver.h"
#include "modules/utility/interface/codec_mode.h"
#include "modules/utility/interface/process_thread.h"
#include "modules/vbfec/bc_manager.h"
#include "modules/video_processing/main/interface/video_processing.h"
#include "modules/video_render/include/video_render_defines.h"
#include "system_wrappers/interface/cpu_info.h"
#include "system_wrappers/interface/trace.h"

namespace tavro {
namespace media {

using TavroRTC::Trace;

namespace {

VideoEngineModules& installedModules() {
  static VideoEngineModules modules = builtInVideoEngineModules();
  return modules;
}

}  // namespace

void setVideoEngineModules(const VideoEngineModules& modules) { installedModules() = modules; }
const VideoEngineModules& videoEngineModules() { return installedModules(); }

IVideoEngine* createVideoEngine(config::IParameterCollection** parameters,
                                IChatEngineObserver* observer, TavroRTC::VoEVideoSync* videoSync) {
  return new VideoEngine(parameters, observer, videoSync);
}

VideoEngine::VideoEngine(config::IParameterCollection** parameters, IChatEngineObserver* observer,
                         TavroRTC::VoEVideoSync* videoSync, ParticipantTable* table)
    : TavroRTC::ViEFrameProviderBase(0, engine_id_),
      parameters_(parameters),
      receive_context_{parameters ? *parameters : nullptr, nullptr},
      observer_(observer),
      video_sync_(videoSync),
      table_(table ? *table : ParticipantTable::Global()) {
  cores_ = TavroRTC::CpuInfo::CountCores();
  if (cores_ < 1) cores_ = 1;
  trace(TavroRTC::kTraceStateInfo, "Available number of cores:%d", cores_);
  local_send_ = readBool("che.video.local.send", false);
  resetLocalStat(true);

  const VideoEngineModules& m = videoEngineModules();
  send_module_.reset(TavroRTC::VideoCodingModule::Create(nullptr, engine_id_),
                     TavroRTC::VideoCodingModule::Destroy);
  if (m.createProcessingModule) vpm_ = m.createProcessingModule();
  process_thread_ = TavroRTC::ProcessThread::CreateProcessThread("VideoProcessThread");
  render_listener_ = makeRenderListener();
  render_manager_.reset(new TavroRTC::ViERenderManager(engine_id_));

  capture_rotation_ = readInt("che.video.capture.rotate", 0);
  keep_prerotation_off_ = !readBool("che.video.keep_prerotation", false);
  table_.SetKeepLastFrame(readBool("che.video.keepLastFrame", false));

  if (m.createPacker) packer_ = m.createPacker(engine_id_, process_thread_, send_module_.get());
  // Every packet the packer sends is described here before it leaves.
  if (packer_) packer_->SetSendObserver(this);
  if (m.createBcManager) bc_manager_ = m.createBcManager(this);
  if (m.createUnpacker) unpacker_ = m.createUnpacker(0, bc_manager_.get());
  if (send_module_) send_module_->SetSendBcManager(bc_manager_.get());

  sync_module_.reset(
      new TavroRTC::ViESyncModule(send_module_.get(), unpacker_.get(), this, video_sync_));
  sync_module_->EnableAvSync(true);

  max_frame_rate_ = codec_frame_rate_ = readInt("che.video.maxVideoFrameRate", 0);
  table_.ClearPendingViews(true);
  PipelineManager::Instance().SetDest(this, parameters_);
  local_capture_ = readBool("che.video.local.capture", false);
  local_render_enabled_ = readBool("che.video.local.render", false);
  color_enhancement_ = readBool("che.video.color_enhancement", false);

  Trace::Add(TavroRTC::kTraceStateInfo, TavroRTC::kTraceChatEngine, -1, "%s",
             "CreateVideoSendTrack");
  send_track_.engine = this;
  camera_capture_.setFeedback(this, this);
  camera_capture_.setModeReader([this](int* value) {
    MediaEngineParameterCollection* c = collection();
    return c && c->readInt("che.video.camera_capture_mode", value);
  });
  input_manager_.reset(new TavroRTC::ViEInputManager(nullptr, engine_id_));
  if (m.createCameraList) input_manager_->SetDeviceList(m.createCameraList());

  task_event_.reset(TavroRTC::EventWrapper::Create());
  sleep_event_.reset(TavroRTC::EventWrapper::Create());
  task_thread_.reset(TavroRTC::ThreadWrapper::CreateThread(
      &VideoEngine::TaskThreadRun, this, TavroRTC::kHighPriority, "VideoAsyncTask"));
  unsigned int id = 0;
  if (task_thread_ && !task_thread_->Start(id)) task_thread_.reset();
}

VideoEngine::~VideoEngine() {
  // Let queued tasks run before anything they use goes away.
  if (task_thread_) {
    while (pendingTasks() > 0) {
      task_event_->Set();
      sleep_event_->Wait(100);
    }
    task_stop_ = true;
    task_event_->Set();
    task_thread_->Stop();
    task_thread_.reset();
  }
  PipelineManager::Instance().SetDest(nullptr);
  terminate();
  // The adapter's thread calls back into the engine: it ends first.
  send_track_.SetCapturer(nullptr);

  // Users' modules and threads go before the shared modules they call.
  std::vector<unsigned int> uids;
  table_.GetRemoteUids(uids);
  for (unsigned int uid : uids) {
    Participant::DecodingThread thread;
    if (Participant* p = table_.AcquireParticipant(uid)) {
      thread = p->TakeDecodingThread();
      table_.ReleaseParticipant(uid);
    }
    // Stopped outside the table lock: a decoding pass may be waiting for it.
    thread.Stop();
    if (Participant* p = table_.AcquireParticipant(uid)) {
      p->AssignVcm(nullptr);
      p->SetUnpacker(nullptr);
      table_.ReleaseParticipant(uid);
    }
  }
  // No decode thread is left to hand them pictures.
  std::vector<uint32_t> viewed;
  {
    std::lock_guard<std::mutex> lock(view_render_lock_);
    for (const auto& entry : view_renders_) viewed.push_back(entry.first);
  }
  for (uint32_t uid : viewed) stopViewRender(uid);
  send_module_.reset();
  qm_settings_.reset();
  vpm_.reset();
  sync_module_.reset();
  unpacker_.reset();
  // After the unpacker, whose RTCP leaves through the send module's packer.
  packer_.reset();
  if (process_thread_) TavroRTC::ProcessThread::DestroyProcessThread(process_thread_);
  process_thread_ = nullptr;
  table_.ClearPendingViews(false);
  rtp_rtcp_.reset();
  // After the packer and the RTP module, which hold them.
  rtcp_rate_observer_.reset();
  bitrate_controller_.reset();
  bc_manager_.reset();
  estimator_holder_.reset();
  remb_observer_.reset();
  remb_.reset();
  {
    std::lock_guard<std::mutex> lock(receive_track_lock_);
    receive_tracks_.clear();
  }
  disconnectAll();
}

// ---- helpers ----------------------------------------------------------------

MediaEngineParameterCollection* VideoEngine::collection() const {
  if (!parameters_ || !*parameters_) return nullptr;
  return dynamic_cast<MediaEngineParameterCollection*>(*parameters_);
}

bool VideoEngine::readBool(const char* key, bool fallback) const {
  bool v = fallback;
  MediaEngineParameterCollection* c = collection();
  return c && c->readBool(key, &v) ? v : fallback;
}

bool VideoEngine::readPacketBool(const char* key, bool fallback) const {
  bool v = fallback;
  MediaEngineParameterCollection* c = collection();
  return c && packet_readers_.readBool(c, key, &v) ? v : fallback;
}

int VideoEngine::readInt(const char* key, int fallback) const {
  int v = fallback;
  MediaEngineParameterCollection* c = collection();
  return c && c->readInt(key, &v) ? v : fallback;
}

int VideoEngine::engineMode() const {
  MediaEngineParameterCollection* c = collection();
  return c ? c->engineMode : 1;
}

int VideoEngine::engine_mode() const { return engineMode(); }

bool VideoEngine::BoolParameter(const char* key) const { return key && readBool(key, false); }

bool VideoEngine::standardMode() const { return !TavroRTC::IsEvpCodecMode(); }

void VideoEngine::assertionTrace(const char* text, const char* file, int line) {
  TavroRTC::Trace::Add(TavroRTC::kTraceError, TavroRTC::kTraceVideo, 0, "ASSERTION FAILED! %s (%s:%d)", text,
                       file, line);
}

void VideoEngine::trace(int level, const char* format, ...) const {
  char buffer[TavroRTC::Trace::kMessageBufferSize];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  Trace::AddString(static_cast<TavroRTC::TraceLevel>(level), TavroRTC::kTraceVideo, engine_id_,
                   buffer);
}

int VideoEngine::notInitialised(const char* name, int result, bool warning) const {
  trace(warning ? TavroRTC::kTraceWarning : TavroRTC::kTraceError, "%s: VideoEngine haven't init",
        name);
  return result;
}

void VideoEngine::profileState(const char* key, const std::string& value) {
  if (!TavroRTC::DataRecorder::IsEnabled()) return;
  TavroRTC::DataRecorder::Token token = profiling_.Lock();
  profiling_.SetState(token, key, value);
  profiling_.Unlock(token);
}

void VideoEngine::profileCount(const char* key, int delta) {
  if (!TavroRTC::DataRecorder::IsEnabled()) return;
  TavroRTC::DataRecorder::Token token = profiling_.Lock();
  profiling_.AddToCounter(token, key, delta);
  profiling_.Unlock(token);
}

void VideoEngine::profileEvent(const char* name, const std::string& value) {
  if (!TavroRTC::DataRecorder::IsEnabled()) return;
  TavroRTC::DataRecorder::Token token = profiling_.Lock();
  profiling_.AddEvent(token, name, value);
  profiling_.Unlock(token);
}

void VideoEngine::reportStatus(int category, int code) {
  if (observer_) observer_->OnChatEngineStatus((category << 24) | code);
}

// ---- listener, state queries, stop and terminate ----------------------------------

int VideoEngine::setVideoListener(IVideoListener* listener) {
  listener_ = listener;
  return 0;
}

int VideoEngine::clearVideoListener() {
  listener_ = nullptr;
  return 0;
}

int VideoEngine::stopCall() {
  if (!initialised_) return notInitialised("stopCall", 0, true);
  if (MediaEngineParameterCollection* c = collection()) {
    if (config::IParameter* p = c->parameter("che.video.camera.face_detection"))
      p->setValue(config::AnyValue(false), false);
  }
  stopLocalRender();
  stopRemoteRender();
  stopCapture();
  return 0;
}

int VideoEngine::terminate() {
  if (!initialised_) return notInitialised("terminate", 0, true);
  const bool localSend = local_send_;
  local_send_ = false;
  if (video_sync_) video_sync_->SetAudioBitrateControl(-1, -1);
  if (bc_manager_) bc_manager_->SetAudioRateControl(false);
  stopCall();
  if (bc_manager_) bc_manager_->SetRtpSenderVideo(nullptr);
  if (process_thread_) {
    process_thread_->UnregisterModule(sync_module_.get());
    if (estimator_holder_) process_thread_->UnregisterModule(estimator_holder_.get());
    if (process_thread_->Stop() != 0)
      trace(TavroRTC::kTraceWarning, "%s: failed to stop module process thread", "terminate");
  }
  // The send module forgets the QM object before it goes.
  if (send_module_) send_module_->RegisterQMCallback(nullptr);
  qm_settings_.reset();
  initialised_ = false;
  trace(TavroRTC::kTraceApiCall, "%s", "terminate");
  local_send_ = localSend;
  return 0;
}

// ---- task thread ----------------------------------------------------------------

bool VideoEngine::TaskThreadRun(void* engine) {
  return static_cast<VideoEngine*>(engine)->taskLoop();
}

bool VideoEngine::taskLoop() {
  task_thread_id_ = TavroRTC::ThreadWrapper::GetThreadId();
  // Asleep until a task or the stop comes: both set the event.
  if (pendingTasks() == 0) task_event_->Wait(TavroRTC::kEventInfinite);
  if (task_stop_) return false;
  TASK_TYPE type;
  {
    std::lock_guard<std::mutex> lock(task_lock_);
    if (tasks_.empty()) return true;
    type = tasks_.front();
  }
  {
    std::unique_lock<std::mutex> lock(hold_lock_);
    hold_changed_.wait(lock, [this] { return !hold_tasks_; });
  }
  runTask(type);
  {
    std::lock_guard<std::mutex> lock(task_lock_);
    tasks_.pop_front();
    if (!tasks_.empty()) task_event_->Set();
  }
  return true;
}

int VideoEngine::postTask(TASK_TYPE type) {
  const uint32_t self = TavroRTC::ThreadWrapper::GetThreadId();
  if (task_thread_id_ != 0 && task_thread_id_ == self) return runTask(type);
  {
    std::lock_guard<std::mutex> lock(task_lock_);
    last_poster_id_ = self;
    tasks_.push_back(type);
  }
  task_event_->Set();
  return 0;
}

int VideoEngine::runTask(TASK_TYPE type) {
  last_task_runner_id_ = TavroRTC::ThreadWrapper::GetThreadId();
  switch (type) {
    case START_CAPTURE:
      return doStartCapture();
    case SET_CLIENT_ROLE: {
      int role;
      bool switchCodec;
      {
        std::lock_guard<std::mutex> lock(task_lock_);
        role = pending_role_;
        switchCodec = pending_video_enabled_;
      }
      return setClientRole(role, switchCodec);
    }
    case SET_CODEC: {
      int index;
      uint16_t width, height;
      {
        std::lock_guard<std::mutex> lock(task_lock_);
        index = pending_codec_index_;
        width = pending_codec_width_;
        height = pending_codec_height_;
      }
      return applySendCodec(index, width, height);
    }
  }
  return -1;
}

void VideoEngine::holdTasksForTest(bool hold) {
  {
    std::lock_guard<std::mutex> lock(hold_lock_);
    hold_tasks_ = hold;
  }
  hold_changed_.notify_all();
}

int VideoEngine::pendingTasks() const {
  std::lock_guard<std::mutex> lock(task_lock_);
  return static_cast<int>(tasks_.size());
}

bool VideoEngine::taskQueued(TASK_TYPE type) const {
  std::lock_guard<std::mutex> lock(task_lock_);
  for (TASK_TYPE t : tasks_)
    if (t == type) return true;
  return false;
}

int VideoEngine::queueSetCodec(int index, uint16_t width, uint16_t height) {
  {
    std::lock_guard<std::mutex> lock(task_lock_);
    pending_codec_index_ = index;
    pending_codec_width_ = width;
    pending_codec_height_ = height;
  }
  return postTask(SET_CODEC);
}

int VideoEngine::applyEngineMode(int mode, bool videoEnabled) {
  {
    std::lock_guard<std::mutex> lock(task_lock_);
    pending_role_ = mode;
    pending_video_enabled_ = videoEnabled;
  }
  return postTask(SET_CLIENT_ROLE);
}

int VideoEngine::startCapture() {
  capture_requested_ = true;
  return postTask(START_CAPTURE);
}

namespace {
// The chat engine's error for a capturer that would not start.
constexpr int kErrorStartCamera = 1003;

// The capturer's unique id for a non-camera capture type.
const char* captureUniqueId(int type) {
  switch (type) {
    case 1024: return "External Device";
    case 1025: return "External Push Device";
    case 2048: return "Screen Sharing Device";
    case 2049: return "Window Sharing Device";
    default: return "Custom Video Device";
  }
}
}  // namespace

// Starts the send track's capturer at the codec size and the maximum rate.
int VideoEngine::doStartCapture() {
  std::lock_guard<std::mutex> lock(capture_lock_);
  int type = capture_device_index_;
  if (!local_capture_) {
    trace(TavroRTC::kTraceError, "Enable local video capture first!");
    return 0;
  }
  if (PipelineManager::Instance().hasSource()) {
    // The application's source brings every picture through the pipeline:
    // the push-off external device, so no timer picture goes between them.
    trace(TavroRTC::kTraceStateInfo, "Use external video source");
    if (type != 1024) {
      trace(TavroRTC::kTraceError, "Assert external camera failed! Force using 1024");
      type = 1024;
    }
  }
  {
    if (!table_.AcquireParticipant(0)) table_.CreateParticipant(0);
    else table_.ReleaseParticipant(0);
    int localEnabled = 0;
    if (Participant* p = table_.AcquireParticipant(0)) {
      localEnabled = p->videoEnabled;
      table_.ReleaseParticipant(0);
    }
    trace(TavroRTC::kTraceStateInfo, "%s: device? %d init? %d local enabled? %d capturing? %d rendering? %d",
          "_startCapture", type, initialised_ ? 1 : 0, localEnabled, capturing_ ? 1 : 0,
          local_rendering_ ? 1 : 0);
  }
  if (type == 1024) send_track_.SetCapturer(&external_capture_);
  if (!initialised_) return notInitialised("_startCapture", -1);
  if (readBool("che.video.audienceMode", false)) {
    trace(TavroRTC::kTraceStateInfo, "%s: Receive Only Mode, capture still on. Encode will be turned off",
          "_startCapture");
    reportStatus(2, 3);
  }
  capture_requested_ = true;
  if (capturing_) {
    reportStatus(2, 4);
    return 0;
  }
  if (readBool("che.video.enable_external_texture_input", false)) {
    trace(TavroRTC::kTraceError, "%s: Using External device for capture", "_startCapture");
    type = 1025;
  }
  const bool screen = sharingDevice(type);
  MediaEngineParameterCollection* params = collection();
  s_last_send_statistic_ = -1;
  capture_device_index_ = type;
  // Silent: the device key's own handler would choose a device again, under
  // the capture lock this start holds.
  if (params) {
    params->writeString("che.video.local.camera_id", captureIdFromIndex(type).c_str());
    params->writeInt("che.video.video_content", screen ? 2 : 0);
  }
  giveEncoderContentMode(type);
  setScreenCaptureContentHint(readInt("che.video.screen_sharing_subclass", 0));
  if (rtp_rtcp_) {
    int dynamicPacing = 0;
    const bool dynamic = params && params->readInt("che.video.set_dynamic_paced_sender_enabled", &dynamicPacing) &&
                         dynamicPacing != 0 && engineMode() == 1;
    if (readInt("che.video.video_content", 0) == 2) {
      rtp_rtcp_->SetStorePacketsStatus(true, 600);
      rtp_rtcp_->SetPacedSenderStatus(true);
      rtp_rtcp_->SetPacedSenderMode(1);
      trace(TavroRTC::kTraceStateInfo, "Enabling paced sender for screen capture, camIndex = %d", type);
    } else if (dynamic) {
      rtp_rtcp_->SetStorePacketsStatus(true, 600);
      rtp_rtcp_->SetPacedSenderStatus(true);
      rtp_rtcp_->SetPacedSenderMode(0);
      trace(TavroRTC::kTraceStateInfo, "Initializing paced sender for broadcasting, strategy %d.",
            dynamicPacing);
      if (IVideoListener* l = listener_) l->onSendVideoPaced(true);
    } else {
      rtp_rtcp_->SetPacedSenderStatus(false);
      rtp_rtcp_->SetStorePacketsStatus(false, 600);
    }
  }
  TavroVideoInput* input = send_track_.input();
  if (!input) {
    trace(TavroRTC::kTraceStateInfo, "%s: startCapture Error: No capturer for video send track",
          "_startCapture");
    reportStatus(2, 9);
    return -1;
  }
  std::string uniqueId = captureUniqueId(type);
  if (type >= 0 && type < 1024) {
    char name[512] = {};
    char id[512] = {};
    if (numOfCaptureDevices() == 0 || GetDeviceName(type, name, sizeof(name), id, sizeof(id)) != 0) {
      no_camera_ = true;
      reportStatus(2, 6);
      trace(TavroRTC::kTraceError, "%s: no video capture devices found on this device",
            "_startCapture");
      return -1;
    }
    no_camera_ = false;
    uniqueId = id;
  }
  capture_source_kind_ = 0;
  if (!screen) reportCameraList(uniqueId.c_str());
  if (!input->Init(uniqueId.c_str())) {
    trace(TavroRTC::kTraceError, "%s: failed to initialize camera, camIndex = %d", "_startCapture",
          type);
    reportStatus(2, 5);
    return -1;
  }
  VideoCaptureCapability capability;
  int screenBitrate = 0;
  if (screen) {
    const ScreenSettings shared = screenSettings();
    desktop_capture_.setCaptureCursor(shared.captureMouseCursor);
    input->SetScreenShareDimension(shared.width, shared.height);
    trace(TavroRTC::kTraceStateInfo, "Enabling PS for screen capture, camIndex = %d", type);
    capture_source_kind_ = type == 2048 ? 1 : 2;
    desktop_capture_.setCaptureSourceKind(capture_source_kind_);
    int width = shared.width, height = shared.height;
    int frameRate = shared.frameRate, bitrate = shared.bitrate;
    normaliseCaptureSize(&width, &height);
    validateVideoParameters(&width, &height, &frameRate, &bitrate);
    if (IVideoListener* l = listener_) l->onVideoProfile(width, height, frameRate, bitrate);
    screenBitrate = bitrate;
    capability.width = width;
    capability.height = height;
    capability.frameRate = frameRate;
  } else {
    capability.width = codec_width_;
    capability.height = codec_height_;
    capability.frameRate = max_frame_rate_ > 0 ? max_frame_rate_ : 15;
    if (params) params->writeInt("che.video.capture_fps", capability.frameRate);
  }
  const bool role5 = client_role_ == 5;
  intra_request_ = (readBool("che.video.has_intra_request", false) || role5) &&
                   readBool("che.video.cap_intra_request_neg", false);
  h264WebInteropEnable(readBool("che.video.web_h264_interop_enable", false) || role5);
  // The send codec follows the source: the screen's size and rate, else the codec's.
  capture_follows_codec_ = true;
  if (screen) {
    if (codec_index_ >= 0) applySendCodec(codec_index_, capability.width, capability.height);
    max_frame_rate_ = codec_frame_rate_ = capability.frameRate;
    if (screenBitrate > 0) setMaxVideoBitrate(static_cast<unsigned int>(screenBitrate));
    input->SetTargetWidthHeight(capability.width, capability.height);
  } else {
    if (codec_index_ >= 0) applySendCodec(codec_index_, codec_width_, codec_height_);
    if (max_bitrate_bps_ > 0) setMaxVideoBitrate(static_cast<unsigned int>(max_bitrate_bps_));
    setCapturerTarget(input, codec_width_, codec_height_);
  }
  if (input_manager_) {
    IVideoEngine::RotateCapturedFrame orientation = IVideoEngine::RotateCapturedFrame_90;
    if (input_manager_->GetOrientation(type < 1024 ? uniqueId.c_str() : "", orientation) != 0)
      trace(TavroRTC::kTraceError, "%s: GetOrientation %d failed", "_startCapture", type);
  }
  camera_capture_.setRotation(captureRotationSteps() * 90);
  if (input->Start(capability) != 0) {
    trace(TavroRTC::kTraceError, "%s: failed to start capture", "_startCapture");
    reportStatus(2, 11);
    if (observer_) observer_->OnChatEngineError(kErrorStartCamera);
    return -1;
  }
  trace(TavroRTC::kTraceStateInfo, "%s: startCapture success", "_startCapture");
  capturing_ = true;
  if (IVideoListener* l = listener_) l->onStartCaptureSuccess();
  SetStreamState(1, 0);
  CheckEncoderResolution();
  if (bc_manager_) {
    bc_manager_->Reset();
    bc_manager_->ZeroStatisticCounters();
    const int level = readInt("che.video.bandwidth_aggressive_level", 0);
    if (IVideoListener* l = listener_) {
      if (level >= 0) {
        bc_manager_->SetBandwidthAgressiveLevel(level);
        l->onBWELevel(level);
      }
    }
    bc_manager_->SetMultiStreamMode(0);
  }
  if (TavroRTC::IsEvpCodecMode()) {
    if (large_group_) low_stream_enabled_ = true;
    if (max_bitrate_supported_ > 0)
      setMaxVideoBitrate(static_cast<unsigned int>(max_bitrate_supported_));
  } else if (max_bitrate_supported_ > 0 && packer_) {
    // The standard form paces at the supported maximum itself.
    if (TavroRTC::PacedSender* pacer = packer_->SendPacer())
      pacer->UpdateBitrate(max_bitrate_supported_ / 1000, 0, 0);
  }
  bandwidth_state_ = 1;
  bandwidth_low_since_ms_ = -1;
  EnableLowBitRateStream(low_stream_enabled_ ? 1 : 0);
  RequestEncodeKeyFrame();
  if (send_module_) send_module_->SetStreamObserver(this);
  if (unpacker_) unpacker_->ResetReceiveState();
  startLocalRender();
  if (icm_file_) icm_file_->startVideoRecord();
  profileState("iCapture", type);
  if (TavroRTC::DataRecorder::IsEnabled()) {
    if (rtp_rtcp_) {
      TavroRTC::DataRecorder& figures = input->profiling();
      TavroRTC::DataRecorder::Token token = figures.Lock();
      figures.SetState(token, "iStartTimeStamp", std::to_string(rtp_rtcp_->StartTimestamp()));
      figures.Unlock(token);
    }
  }
  return 0;
}

int VideoEngine::stopCapture() {
  capture_error_state_ = -1;
  capture_requested_ = false;
  if (!initialised_) return notInitialised("stopCapture", -1);
  std::lock_guard<std::mutex> lock(capture_lock_);
  if (!capturing_) {
    reportStatus(2, 12);
    trace(TavroRTC::kTraceWarning, "%s: VideoEngine haven't startCapture", "stopCapture");
    return 0;
  }
  TavroVideoInput* input = send_track_.input();
  if (!input) {
    trace(TavroRTC::kTraceStateInfo, "%s: startCapture Error: No capturer for video send track",
          "stopCapture");
    return -1;
  }
  if (input->Stop() != 0) {
    trace(TavroRTC::kTraceError, "%s: failed to stop capture", "stopCapture");
    reportStatus(2, 14);
    return -1;
  }
  if (!input->Destroy()) {
    trace(TavroRTC::kTraceError, "%s: failed to dispose camera", "stopCapture");
    reportStatus(2, 15);
    return -1;
  }
  trace(TavroRTC::kTraceStateInfo, "%s: stopCapture success", "stopCapture");
  capturing_ = false;
  SetStreamState(0, 0);
  // Without local video the audio's bitrate is no longer held to it.
  if (video_sync_) video_sync_->SetAudioBitrateControl(-1, -1);
  // A share that was ended goes back to the device in use before it.
  if (capture_source_kind_ == 3) {
    capture_source_kind_ = 0;
    {
      std::lock_guard<std::mutex> screen(screen_lock_);
      screen_.windowId = 0;
      screen_.regionX = screen_.regionY = screen_.regionWidth = screen_.regionHeight = 0;
    }
    capture_device_index_ = saved_device_index_.load();
    if (MediaEngineParameterCollection* c = collection())
      c->writeString("che.video.local.camera_id", captureIdFromIndex(capture_device_index_).c_str());
  }
  if (rtp_rtcp_) {
    rtp_rtcp_->SetPacedSenderStatus(false);
    rtp_rtcp_->SetStorePacketsStatus(false, 600);
  }
  if (MediaEngineParameterCollection* c = collection()) c->writeInt("che.video.video_content", 0);
  if (bc_manager_) bc_manager_->Reset();
  return 0;
}

int VideoEngine::switchServerMode(bool mosaic) {
  auto writeBool = [this](const char* key, bool v) {
    if (MediaEngineParameterCollection* c = collection())
      if (config::IParameter* p = c->parameter(key)) p->setValue(config::AnyValue(v), false);
  };
  trace(TavroRTC::kTraceStateInfo, "%s : mosaic=%d", "switchServerMode", mosaic ? 1 : 0);
  // The mixed picture is never pre-rotated.
  prerotation_ = false;
  if (!mosaic) {
    stopCapture();
    writeBool("che.video.audienceMode", true);
    writeBool("che.video.recording", true);
    return 0;
  }
  writeBool("che.video.audienceMode", false);
  writeBool("che.video.recording", false);
  stopCapture();
  // The push source, not 1024's push-off "External Device": only it makes pictures.
  capture_device_index_ = 1025;
  attachCaptureSource(&external_capture_);
  startCapture();
  return 0;
}

bool VideoEngine::isCapturing() {
  // Waits in growing stages while the caller's own tasks are queued, but
  // never past the limit: a stuck task must not hang the caller.
  int waited = 0;
  for (int stage = 1;; ++stage) {
    for (int i = 0; i < stage; ++i) {
      if (pendingTasks() == 0 || last_poster_id_ != TavroRTC::ThreadWrapper::GetThreadId())
        return capturing_;
      if (waited >= capture_wait_limit_ms_) {
        Trace::Add(TavroRTC::kTraceWarning, TavroRTC::kTraceChatEngine, -1,
                   "isCapturing() gave up waiting after %d ms, %d tasks queued", waited,
                   pendingTasks());
        return capturing_;
      }
      sleep_event_->Wait(100);
      waited += 100;
    }
    Trace::Add(TavroRTC::kTraceStateInfo, TavroRTC::kTraceChatEngine, -1,
               "blocking isCapturing() %d ms", stage * 100);
  }
}

bool VideoEngine::isCapturingNoWait() { return taskQueued(START_CAPTURE) || capturing_; }

}  // namespace media
}  // namespace tavro
