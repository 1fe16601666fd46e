#include "chat_engine/audio_engine/audio_engine_impl.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <cstdio>
#include <cstring>
#include <string>

#include "ICMFile.h"
#include "IChatEngine.h"
#include "chat_engine/engine_seams.h"
#include "chat_engine/hooks/media_hooks.h"
#include "chat_engine/parameter_access.h"
#include "modules/utility/interface/audio_frame.h"
#include "modules/utility/interface/audio_frame_operations.h"
#include "modules/utility/interface/process_thread.h"
#include "system_wrappers/interface/tick_util.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {

namespace {
int* EventWords() { return tavro::media::getChatEngineEventData()->words; }
}  // namespace


namespace {

constexpr char kEngineMonitorThreadName[] = "EngineMonitorThread";

std::atomic<int32_t> g_engines_created{0};
std::atomic<const AudioEngineModuleCreators*> g_module_creators{nullptr};

bool ReadInt(const Config* config, const char* key, int* value) {
  return config && config->context &&
         tavro::media::readIntParameter(config->context->parameters, key, value);
}

bool IsTrue(const Config* config, const char* key) {
  return config && config->context &&
         tavro::media::parameterIsTrue(config->context->parameters, key);
}

ProcessThread* CreateThread(const AudioEngineModuleCreators* c, const char* name) {
  if (c && c->createProcessThread) return c->createProcessThread(name);
  return ProcessThread::CreateProcessThread(name);
}

void DestroyThread(const AudioEngineModuleCreators* c, ProcessThread* thread) {
  if (!thread) return;
  if (c && c->destroyProcessThread) {
    c->destroyProcessThread(thread);
    return;
  }
  ProcessThread::DestroyProcessThread(thread);
}

}  // namespace

void setAudioEngineModuleCreators(const AudioEngineModuleCreators* creators) {
  g_module_creators.store(creators);
}

const AudioEngineModuleCreators* audioEngineModuleCreators() { return g_module_creators.load(); }

// ---- shared data ------------------------------------------------------

int32_t EngineSharedData::EnginesCreated() { return g_engines_created.load(); }

EngineSharedData::EngineSharedData(const Config* config)
    : config_(config), instance_id_(++g_engines_created), statistics_(instance_id_) {
  const AudioEngineModuleCreators* c = audioEngineModuleCreators();
  if (c && c->createProcessing) apm_.reset(c->createProcessing(instance_id_));
  process_thread_ = CreateThread(c, kEngineMonitorThreadName);
  Trace::CreateTrace();
  int layer = 0;
  if (!ReadInt(config_, "che.audio.windows.audio.platform", &layer)) layer = 0;
  audio_layer_ = layer;
  if (c && c->createDevice) adm_ = c->createDevice(instance_id_, audio_layer_);
  if (c && c->createCoding) acm_.reset(c->createCoding(instance_id_));
  if (c && c->createMixerIn)
    mixer_.reset(c->createMixerIn(instance_id_, config_ ? config_->context : nullptr));
  else if (c && c->createMixer)
    mixer_.reset(c->createMixer(instance_id_));
  if (mixer_) mixer_->SetAudioProcessing(apm_.get());
  // The engine's own sent audio reaches the recorder through uid 0's file.
  if (ICMFileObserver* files = tavro::media::currentICMFileObserver())
    own_file_ = files->GetICMFileObject(0);
  if (acm_) acm_->RegisterFileCallback(own_file_ ? static_cast<ACMAudioFileCallback*>(own_file_)
                                                 : nullptr);
}

EngineSharedData::~EngineSharedData() {
  mixer_.reset();
  acm_.reset();
  if (adm_) adm_->Release();
  adm_ = nullptr;
  DestroyThread(audioEngineModuleCreators(), process_thread_);
  process_thread_ = nullptr;
  Trace::ReleaseTrace();
  apm_.reset();
}

int EngineSharedData::SetAudioDeviceLayer(int32_t layer) {
  if (layer == audio_layer_) return 0;
  const AudioEngineModuleCreators* c = audioEngineModuleCreators();
  // The creator's module comes with its one reference.
  EngineAudioDevice* device = c && c->createDevice ? c->createDevice(instance_id_, layer) : nullptr;
  if (!device) return -1;
  if (adm_) adm_->Release();
  adm_ = device;
  audio_layer_ = layer;
  return 0;
}

void EngineSharedData::SetLastError(int32_t error) const { statistics_.SetLastError(error); }

void EngineSharedData::SetLastError(int32_t error, uint32_t level) const {
  statistics_.SetLastError(error, level);
}

void EngineSharedData::SetLastError(int32_t error, uint32_t level, const char* message) const {
  statistics_.SetLastError(error, level, message);
}

// ---- base interface ---------------------------------------------------

ChEBaseImpl::ChEBaseImpl(const Config* config)
    : EngineSharedData(config),
      file_mixer_(new FileEffectMixer(this)),
      last_playout_check_ms_(TickTime::MillisecondTimestamp()) {}

ChEBaseImpl::~ChEBaseImpl() {
  Terminate();
  if (mixer_) mixer_->SetFileEffectMixer(nullptr);
  // A device test leaves the test engine as the device's callback.
  if (test_ && adm_) {
    adm_->StopPlayout();
    adm_->StopRecording();
    adm_->RegisterAudioCallback(nullptr);
  }
}

int ChEBaseImpl::RegisterAudioEngineObserver(AudioEngineObserver* observer) {
  std::lock_guard<std::recursive_mutex> lock(callback_lock_);
  if (observer_) {
    SetLastError(8088, kTraceError, "RegisterAudioEngineObserver() observer already enabled");
    return -1;
  }
  observer_ = observer;
  return 0;
}

int ChEBaseImpl::DeRegisterAudioEngineObserver() {
  std::lock_guard<std::recursive_mutex> lock(callback_lock_);
  if (!observer_)
    SetLastError(8088, kTraceWarning, "DeRegisterAudioEngineObserver() observer already disabled");
  observer_ = nullptr;
  return 0;
}

int ChEBaseImpl::registerJitterStatisticsCallBack(JitterStatisticsCallBack* callback) {
  std::lock_guard<std::recursive_mutex> lock(callback_lock_);
  if (jitter_callback_) {
    SetLastError(8088, kTraceError,
                 "registerJitterStatisticsCallBack() external transport already enabled");
    return -1;
  }
  jitter_callback_ = callback;
  return 0;
}

int ChEBaseImpl::deRegisterJitterStatisticsCallBack() {
  {
    std::lock_guard<std::recursive_mutex> lock(callback_lock_);
    if (!jitter_callback_)
      SetLastError(8088, kTraceWarning,
                   "deRegisterJitterStatisticsCallBack() external transport already disabled");
    jitter_callback_ = nullptr;
  }
  // The mixer and its players report into the sink: they must not keep one
  // its owner may destroy now.
  if (mixer_) mixer_->SetStatisticsSink(nullptr);
  return 0;
}

int ChEBaseImpl::RegisterExternalTransport(RtpTransport* transport) {
  std::lock_guard<std::recursive_mutex> lock(callback_lock_);
  if (external_transport_) {
    SetLastError(8088, kTraceError, "RegisterExternalTransport() external transport already enabled");
    return -1;
  }
  external_transport_ = transport;
  return 0;
}

int ChEBaseImpl::DeRegisterExternalTransport() {
  std::lock_guard<std::recursive_mutex> lock(callback_lock_);
  if (!external_transport_)
    SetLastError(8088, kTraceWarning,
                 "DeRegisterExternalTransport() external transport already disabled");
  external_transport_ = nullptr;
  return 0;
}

int ChEBaseImpl::RegisterChETransport(ChETransport* transport) {
  std::lock_guard<std::mutex> lock(che_transport_lock_);
  if (che_transport_) {
    SetLastError(8088, kTraceError, "RegisterChETransport() external transport already enabled");
    return -1;
  }
  che_transport_ = transport;
  return 0;
}

int ChEBaseImpl::DeRegisterChETransport() {
  std::lock_guard<std::mutex> lock(che_transport_lock_);
  if (!che_transport_)
    SetLastError(8088, kTraceWarning, "DeRegisterChETransport() external transport already disabled");
  che_transport_ = nullptr;
  return 0;
}

int ChEBaseImpl::ReceivedRTPPacket(const void*, int) { return 0; }

int ChEBaseImpl::ReceiveSetting(int result, const char* failure) {
  if (result == 0) return 0;
  if (failure) SetLastError(10027, kTraceError, failure);
  return -1;
}

int ChEBaseImpl::SetAudioRouting(int routing) {
  Trace::Add(kTraceApiCall, kTraceVoice, instance_id_, "SetAudioRouting(mode=%i)", routing);
  if (!statistics_.Initialized() || !mixer_) {
    SetLastError(8026, kTraceError, "SetAudioRouting");
    return -1;
  }
  return ReceiveSetting(mixer_->SetAudioRouting(routing),
                        "SetAudioRouting() failed to set routing mode to dejitter");
}

int ChEBaseImpl::SetDtxMode(int mode) {
  Trace::Add(kTraceApiCall, kTraceVoice, instance_id_, "SetDtxMode(mode=%i)", mode);
  if (!statistics_.Initialized() || !mixer_) {
    SetLastError(8026, kTraceError, "SetDtxMode");
    return -1;
  }
  return ReceiveSetting(mixer_->SetDtxMode(mode), "SetDtxMode() failed to set dtx mode");
}

int ChEBaseImpl::SetDejitterPlayoutMode(int mode) {
  Trace::Add(kTraceApiCall, kTraceVoice, instance_id_, "SetDejitterPlayoutMode(mode=%i)", mode);
  std::lock_guard<std::recursive_mutex> lock(api_lock_);
  if (!statistics_.Initialized()) {
    SetLastError(8026, kTraceError, "SetDejitterPlayoutMode");
    return -1;
  }
  const int module = mode == 1 ? 2 : mode == 2 ? 1 : mode == 3 ? 3 : 0;
  return ReceiveSetting(acm_ ? acm_->SetPlayoutMode(module) : -1,
                        "SetDejitterPlayoutMode() failed to set playout mode");
}

int ChEBaseImpl::GetDejitterPlayoutMode(int& mode) {
  Trace::Add(kTraceApiCall, kTraceVoice, instance_id_, "GetDejitterPlayoutMode(mode=?)");
  std::lock_guard<std::recursive_mutex> lock(api_lock_);
  if (!statistics_.Initialized()) {
    SetLastError(8026, kTraceError, "GetDejitterPlayoutMode");
    return -1;
  }
  const int module = acm_ ? acm_->PlayoutMode() : 0;
  mode = module == 1 ? 2 : module == 2 ? 1 : module == 3 ? 3 : 0;
  Trace::Add(kTraceStateInfo, kTraceVoice, instance_id_, "GetDejitterPlayoutMode() => mode=%u",
             static_cast<unsigned>(mode));
  return 0;
}

int ChEBaseImpl::SetOnHoldStatus(bool enable, int mode) {
  Trace::Add(kTraceApiCall, kTraceVoice, instance_id_, "SetOnHoldStatus(enable=%d, mode=%d)",
             enable ? 1 : 0, mode);
  std::lock_guard<std::recursive_mutex> lock(api_lock_);
  if (!statistics_.Initialized()) {
    SetLastError(8026, kTraceError, "SetOnHoldStatus");
    return -1;
  }
  if (mode == 0 || mode == 1) hold_send_ = enable;
  if (mode == 0 || mode == 2) hold_play_ = enable;
  return 0;
}

int ChEBaseImpl::GetOnHoldStatus(bool& enabled, int& mode) {
  Trace::Add(kTraceApiCall, kTraceVoice, instance_id_, "GetOnHoldStatus()");
  std::lock_guard<std::recursive_mutex> lock(api_lock_);
  if (!statistics_.Initialized()) {
    SetLastError(8026, kTraceError, "GetOnHoldStatus");
    return -1;
  }
  enabled = hold_send_ || hold_play_;
  mode = hold_send_ && hold_play_ ? 0 : hold_play_ ? 2 : hold_send_ ? 1 : 0;
  return 0;
}

int ChEBaseImpl::SetDejitterMaximumPlayoutDelay(unsigned int uid, int delayMs) {
  Trace::Add(kTraceApiCall, kTraceVoice, instance_id_,
             "SetDejitterMaximumPlayoutDelay(uid=%u, delayMs=%i)", uid, delayMs);
  if (!statistics_.Initialized() || !mixer_) {
    SetLastError(8026, kTraceError, "SetDejitterMaximumPlayoutDelay");
    return -1;
  }
  return ReceiveSetting(mixer_->SetMaximumPlayoutDelay(uid, delayMs),
                        "SetDejitterMaximumPlayoutDelay() failed to set playout maximum delay");
}

int ChEBaseImpl::SetDejitterMinimumPlayoutDelay(unsigned int uid, int delayMs) {
  Trace::Add(kTraceApiCall, kTraceVoice, instance_id_,
             "SetDejitterMinimumPlayoutDelay(uid=%u, delayMs=%i)", uid, delayMs);
  if (!statistics_.Initialized() || !mixer_) {
    SetLastError(8026, kTraceError, "SetDejitterMinimumPlayoutDelay");
    return -1;
  }
  return ReceiveSetting(mixer_->SetMinimumPlayoutDelay(uid, delayMs),
                        "SetDejitterMinimumPlayoutDelay() failed to set playout minimum delay");
}

int ChEBaseImpl::SetExternalJitterInfo(unsigned int uid, int delayMs, bool flag) {
  Trace::Add(kTraceApiCall, kTraceVoice, instance_id_,
             "SetExternalJitterInfo(uid=%u, delayMs=%i, flag=%d)", uid, delayMs, flag ? 1 : 0);
  if (!statistics_.Initialized() || !mixer_) {
    SetLastError(8026, kTraceError, "SetExternalJitterInfo");
    return -1;
  }
  return ReceiveSetting(mixer_->SetExternalJitterInfo(uid, delayMs, flag),
                        nullptr);
}

int ChEBaseImpl::SetRemoteUserMute(unsigned int uid, bool muted) {
  if (!mixer_) return -1;
  mixer_->SetUserReceiveMute(uid, muted);
  return 0;
}

int ChEBaseImpl::FlushUserJitterBuffer(unsigned int uid) { return FlushUserJitterBufferThen(uid, nullptr); }

int ChEBaseImpl::FlushUserJitterBufferThen(unsigned int uid, std::function<void()> done) {
  Trace::Add(kTraceApiCall, kTraceVoice, instance_id_, "FlushUserJitterBuffer(uid=%u)", uid);
  if (!statistics_.Initialized() || !mixer_) {
    SetLastError(8026, kTraceError, "FlushUserJitterBuffer");
    if (done) done();
    return -1;
  }
  // A leave must not wait for the clock's pass (at 200 users it holds the
  // users for milliseconds): the clock hands the audio out itself.
  if (uid != 0 && clock_pulls_.load()) {
    const int id = instance_id_;
    return mixer_->DrainUserOnClock(uid, [id, uid, done](int blocks) {
      if (blocks > 0)
        Trace::Add(kTraceStateInfo, kTraceVoice, id,
                   "FlushUserJitterBuffer(uid=%u): %d ms of buffered audio handed out", uid, blocks * 10);
      if (done) done();
    });
  }
  const int blocks = mixer_->DrainUser(uid);
  if (blocks > 0)
    Trace::Add(kTraceStateInfo, kTraceVoice, instance_id_,
               "FlushUserJitterBuffer(uid=%u): %d ms of buffered audio handed out", uid, blocks * 10);
  if (done) done();
  return blocks < 0 ? -1 : 0;
}

void ChEBaseImpl::UpdatePlayoutTimestamp(bool rtcp) {
  if (rtcp) ++rtcp_playout_updates_;
  uint32_t timestamp = 0;
  if (!acm_ || acm_->PlayoutTimestamp(&timestamp) != 0) {
    SetLastError(9033, kTraceWarning,
                 "UpdatePlayoutTimestamp() failed to read playout timestamp from the ACM");
    return;
  }
  uint16_t delay = 0;
  if (!adm_ || adm_->PlayoutDelay(&delay) != 0) {
    SetLastError(9033, kTraceWarning,
                 "UpdatePlayoutTimestamp() failed to read playout delay from the ADM");
    return;
  }
  CodecInst codec{-1, "", 0, 0, 0, 0};
  const bool known = acm_->ReceiveCodec(&codec) == 0;
  int khz = known ? codec.plfreq / 1000 : 0;
  if (known && strcasecmp(codec.plname, "G722") == 0) khz = 8;
  if (known && strcasecmp(codec.plname, "opus") == 0) khz = 48;
  const uint32_t played = timestamp - static_cast<uint32_t>(delay) * static_cast<uint32_t>(khz);
  (rtcp ? rtcp_playout_timestamp_ : playout_timestamp_) = played;
  playout_delay_ms_ = delay;
}

int ChEBaseImpl::ReceivedRawPacket(uint32_t uid, const uint8_t* data, uint16_t length,
                                   uint8_t payloadType, uint32_t timeStamp,
                                   uint16_t sequenceNumber) {
  if (!receiving_) return 0;
  if (!data || length < 3 || !mixer_) return -1;
  // After the push: a user's first packet makes the resting clock due.
  struct WakeAfterPush {
    EngineAudioDevice* adm;
    ~WakeAfterPush() {
      if (adm) adm->WakeClock();
    }
  } wake{adm_};
  return unpacker_.Unpack(acm_.get(), *mixer_, uid, data, length, payloadType, timeStamp,
                          sequenceNumber);
}

int ChEBaseImpl::Init(bool) {
  std::lock_guard<std::recursive_mutex> lock(api_lock_);
  Trace::Add(kTraceApiCall, kTraceVoice, instance_id_, "Init()");
  if (statistics_.Initialized()) return 0;
  if (InitDevice() != 0) {
    SetLastError(9034, kTraceError, "Init() failed to initialize Audio Device Module");
    return -1;
  }
  if (InitProcessingDefaults() != 0) {
    SetLastError(9009, kTraceError, "Init() failed to initialize Audio Processing Module");
    return -1;
  }
  if (InitCoding() != 0) {
    SetLastError(9035, kTraceError, "Init() failed to initialize Audio Coding Module");
    return -1;
  }
  if (mixer_) {
    mixer_->SetRemoteAudioStateObserver(this);
    mixer_->SetFileEffectMixer(file_mixer_.get());
  }
  if (!process_thread_ || process_thread_->Start() != 0) {
    SetLastError(10011, kTraceError, "Init() failed to start module process thread");
    return -1;
  }
  // The mixer is told outside the callback lock: its own lock is taken
  // before the callback lock on the receive and playout threads.
  JitterStatisticsCallBack* sink = nullptr;
  {
    std::lock_guard<std::recursive_mutex> callbacks(callback_lock_);
    sink = jitter_callback_;
  }
  if (mixer_) mixer_->SetStatisticsSink(sink);
  statistics_.SetInitialized();
  return 0;
}

int ChEBaseImpl::InitDevice() {
  if (!adm_) return -1;
  if (adm_->RegisterEventObserver(this) != 0)
    SetLastError(10028, kTraceWarning, "InitADM() failed to register event observer for the ADM");
  if (adm_->RegisterAudioCallback(this) != 0)
    SetLastError(10028, kTraceWarning, "InitADM() failed to register audio callback for the ADM");
  adm_->EnableExternalDevice(IsTrue(config_, "che.audio.external_device"));
  const int32_t code = adm_->Init();
  if (code != 0) {
    {
      std::lock_guard<std::recursive_mutex> lock(callback_lock_);
      if (observer_) observer_->onEngineError(code);
    }
    Trace::Add(kTraceError, kTraceVoice, instance_id_,
               "InitADM() failed to initialize the ADM with error code : %d", code);
    return -1;
  }
  // A repeated Init after a later step failed finds the device registered.
  if (!adm_registered_) {
    if (!process_thread_ || process_thread_->RegisterModule(adm_) != 0) {
      SetLastError(10028, kTraceError, "InitADM() failed to register the ADM");
      return -1;
    }
    adm_registered_ = true;
  }
  if (adm_->SetPlayoutDevice(0) != 0)
    SetLastError(10028, kTraceError, "InitADM() failed to set the default output device");
  bool available = false;
  if (adm_->SpeakerIsAvailable(&available) != 0) {
    SetLastError(9005, kTraceWarning,
                 "InitADM() failed to check speaker availability, trying to initialize speaker "
                 "anyway");
  } else if (!available) {
    SetLastError(9005, kTraceWarning,
                 "InitADM() speaker not available, trying to initialize speaker anyway");
  }
  if (adm_->InitSpeaker() != 0)
    SetLastError(9005, kTraceWarning, "InitADM() failed to initialize the speaker");
  if (adm_->SetRecordingDevice(0) != 0)
    SetLastError(8090, kTraceError, "InitADM() failed to set the default input device");
  available = false;
  if (adm_->MicrophoneIsAvailable(&available) != 0) {
    SetLastError(9004, kTraceWarning,
                 "InitADM() failed to check microphone availability, trying to initialize "
                 "microphone anyway");
  } else if (!available) {
    SetLastError(9004, kTraceWarning,
                 "InitADM() microphone not available, trying to initialize microphone anyway");
  }
  if (adm_->InitMicrophone() != 0)
    SetLastError(9004, kTraceWarning, "InitADM() failed to initialize the microphone");
  available = false;
  if (adm_->StereoPlayoutIsAvailable(&available) != 0)
    SetLastError(8090, kTraceWarning, "InitADM() failed to query stereo playout mode");
  if (adm_->SetStereoPlayout(available) != 0)
    SetLastError(8090, kTraceWarning, "InitADM() failed to set mono/stereo playout mode");
  available = false;
  adm_->StereoRecordingIsAvailable(&available);
  if (adm_->SetStereoRecording(available) != 0)
    SetLastError(8090, kTraceWarning, "InitADM() failed to set mono/stereo recording mode");
  return 0;
}

int ChEBaseImpl::InitProcessingDefaults() {
  EngineAudioProcessing* apm = apm_.get();
  if (!apm) return -1;
  auto failed = [this](const char* call, const char* setting, int value) {
    Trace::Add(kTraceError, kTraceVoice, instance_id_, "%s failed: %s=%d", call, setting, value);
    return -1;
  };
  if (apm->set_device_sample_rate_hz(48000) != 0)
    return failed("set_device_sample_rate_hz", "48000", 48000);
  if (apm->set_sample_rate_hz(16000) != 0) return failed("set_sample_rate_hz", "16000", 16000);
  if (apm->set_num_channels(1, 1) != 0) {
    Trace::Add(kTraceError, kTraceVoice, instance_id_, "set_num_channels failed: 1=1, 1=1");
    return -1;
  }
  if (apm->set_num_reverse_channels(1) != 0) return failed("set_num_reverse_channels", "1", 1);
  if (apm->EnableHighPassFilter(false) != 0)
    return failed("high_pass_filter()->Enable", "kDefaultHpState", 0);
  if (apm->enable_drift_compensation(false) != 0)
    return failed("enable_drift_compensation", "false", 0);
  if (apm->SetNoiseSuppressionLevel(1) != 0)
    return failed("noise_suppression_hb()->set_level", "kDefaultNsMode", 1);
  if (apm->SetNoiseSuppressionHbLevel(1) != 0)
    return failed("noise_suppression_hb()->set_level", "kDefaultNsMode", 1);
  if (apm->set_analog_level_limits(0, 255) != 0) {
    Trace::Add(kTraceError, kTraceVoice, instance_id_,
               "agc->set_analog_level_limits failed: kMinVolumeLevel=0, kMaxVolumeLevel=255");
    return -1;
  }
  if (apm->set_agc_mode(1) != 0) return failed("agc->set_mode", "kDefaultAgcMode", 1);
  if (apm->EnableGainControl(false) != 0) return failed("agc->Enable", "kDefaultAgcState", 0);
  if (apm->EnableLevelEstimator(true) != 0)
    return failed("level_estimator->Enable", "kDefaultLeState", 1);
  if (apm->EnableExceptionDetection(false) != 0)
    return failed("exception_detection->Enable", "kDefaultEdState", 0);
  SetLastError(0);
  return 0;
}

int ChEBaseImpl::InitCoding() {
  EngineCodingModule* acm = acm_.get();
  if (!acm) return -1;
  if (acm->InitializeReceiver() == -1 || acm->InitializeSender() == -1) {
    SetLastError(10027, kTraceError, "Init() unable to initialize the ACM - 1");
    return -1;
  }
  if (acm->RegisterTransportCallback(this) == -1 || acm->RegisterVADCallback(this) == -1) {
    SetLastError(10032, kTraceError, "Init() ACM callbacks not registered");
    return -1;
  }
  const int count = acm->NumberOfCodecs();
  for (int i = 0; i < count; ++i) {
    CodecInst codec{-1, "", 0, 0, 0, 0};
    if (acm->Codec(i, &codec) != 0) {
      codec.plname[sizeof(codec.plname) - 1] = '\0';
      Trace::Add(kTraceWarning, kTraceVoice, instance_id_,
                 "InitACMAndRtpRtcp() unable to register %s (%d/%d/%d/%d) to RTP/RTCP receiver",
                 codec.plname, codec.payload_type, codec.plfreq, codec.channels, codec.rate);
      continue;
    }
    codec.plname[sizeof(codec.plname) - 1] = '\0';
    if (strcasecmp(codec.plname, "PCMU") == 0 && codec.channels == 1) {
      if (acm->RegisterSendCodec(codec) != 0) {
        Trace::Add(kTraceError, kTraceVoice, instance_id_,
                   "InitACMAndRtpRtcp() failed to register codec to ACM");
        return -1;
      }
    } else if (strcasecmp(codec.plname, "CN") == 0) {
      if (acm->RegisterSendCodec(codec) != 0 || acm->RegisterReceiveCodec(codec) != 0)
        Trace::Add(kTraceWarning, kTraceVoice, instance_id_,
                   "InitACMAndRtpRtcp() failed to register CN (%d/%d) correctly - 1",
                   codec.payload_type, codec.plfreq);
    } else if (strcasecmp(codec.plname, "RED") == 0) {
      if (acm->RegisterReceiveCodec(codec) != 0)
        Trace::Add(kTraceWarning, kTraceVoice, instance_id_,
                   "InitACMAndRtpRtcp() failed to register RED (%d/%d) correctly",
                   codec.payload_type, codec.plfreq);
    }
  }
  for (PacketAssembler& a : assemblers_) a.Clear();
  return 0;
}

int ChEBaseImpl::Terminate() {
  std::lock_guard<std::recursive_mutex> lock(api_lock_);
  Trace::Add(kTraceApiCall, kTraceVoice, instance_id_, "Terminate()");
  if (!statistics_.Initialized()) return 0;
  TerminateInternal();
  return 0;
}

void ChEBaseImpl::TerminateInternal() {
  if (process_thread_) {
    if (adm_ && process_thread_->UnregisterModule(adm_) != 0)
      SetLastError(10011, kTraceWarning, "TerminateInternal() failed to deregister ADM");
    adm_registered_ = false;
    if (process_thread_->Stop() != 0)
      SetLastError(10011, kTraceWarning, "TerminateInternal() failed to stop module process thread");
  }
  StopSend();
  StopPlayout();
  if (acm_) {
    if (acm_->RegisterTransportCallback(nullptr) == -1)
      Trace::Add(kTraceWarning, kTraceVoice, instance_id_,
                 "TerminateInternal() failed to de-register transport callback (Audio coding "
                 "module)");
    if (acm_->RegisterVADCallback(nullptr) == -1)
      Trace::Add(kTraceWarning, kTraceVoice, instance_id_,
                 "TerminateInternal() failed to de-register VAD callback (Audio coding module)");
  }
  if (adm_) {
    if (adm_->StopPlayout() != 0)
      SetLastError(8090, kTraceWarning, "TerminateInternal() failed to stop playout");
    if (adm_->StopRecording() != 0)
      SetLastError(8090, kTraceWarning, "TerminateInternal() failed to stop recording");
    if (adm_->RegisterEventObserver(nullptr) != 0)
      SetLastError(10028, kTraceWarning,
                   "TerminateInternal() failed to de-register event observer for the ADM");
    if (adm_->RegisterAudioCallback(nullptr) != 0)
      SetLastError(10028, kTraceWarning,
                   "TerminateInternal() failed to de-register audio callback for the ADM");
    if (adm_->Terminate() != 0)
      SetLastError(10028, kTraceError, "TerminateInternal() failed to terminate the ADM");
  }
  if (mixer_) mixer_->SetRemoteAudioStateObserver(nullptr);
  loopback_.clear();
  loopback_.shrink_to_fit();
  statistics_.SetUnInitialized();
}

int ChEBaseImpl::StartReceive() {
  std::lock_guard<std::recursive_mutex> lock(api_lock_);
  if (!statistics_.Initialized()) {
    SetLastError(8026, kTraceError, "StartReceive()");
    return -1;
  }
  receiving_ = true;
  return 0;
}

int ChEBaseImpl::StopReceive() {
  std::lock_guard<std::recursive_mutex> lock(api_lock_);
  receiving_ = false;
  return 0;
}

int ChEBaseImpl::StartPlayout() {
  Trace::Add(kTraceApiCall, kTraceVoice, instance_id_, "StartPlayout");
  std::lock_guard<std::recursive_mutex> lock(api_lock_);
  playout_requested_ = true;
  if (!statistics_.Initialized()) {
    SetLastError(8026, kTraceError, "StartPlayout()");
    return -1;
  }
  if (playing_) return 0;
  if (adm_ && adm_->Playing()) {
    playing_ = true;
    clock_pulls_ = true;
    return 0;
  }
  // The device pulls on its own thread as soon as it plays, before its start
  // returns: that first pull's check reads this session's clock.
  const int64_t now = TickTime::MillisecondTimestamp();
  playout_checks_ = 0;
  last_playout_check_ms_ = now;
  playout_start_ms_ = now;
  if (adm_) {
    if (const int code = adm_->InitPlayout()) {
      if (observer_) observer_->onEngineError(code);
      Trace::Add(kTraceError, kTraceVoice, instance_id_,
                 "StartPlayout() failed to initialize playout with error code : %d", code);
      return -1;
    }
    if (const int code = adm_->StartPlayout()) {
      if (observer_) observer_->onEngineError(code);
      Trace::Add(kTraceError, kTraceVoice, instance_id_,
                 "StartPlayout() failed to start playout with error code : %d", code);
      return -1;
    }
  }
  if (observer_) {
    int type = 0;
    const bool set = ReadInt(config_, "che.audio.stream.Type", &type);
    observer_->onEngineEvent(set && type != 0 ? 113 : 112, 0);
  }
  EventWords()[kStateFlagsWord] |= kPlayingFlag;
  playing_ = true;
  clock_pulls_ = true;
  Trace::Add(kTraceStateInfo, kTraceVoice, instance_id_, "StartPlayout complete");
  return 0;
}

int ChEBaseImpl::StopPlayout() {
  Trace::Add(kTraceApiCall, kTraceVoice, instance_id_, "StopPlayout");
  std::lock_guard<std::recursive_mutex> lock(api_lock_);
  playout_requested_ = false;
  if (!statistics_.Initialized()) {
    SetLastError(8026, kTraceError, "StopPlayout()");
    return -1;
  }
  if (playing_) {
    playing_ = false;
    clock_pulls_ = false;
    send_level_.Clear();
    if (adm_) {
      if (const int code = adm_->StopPlayout()) {
        if (observer_) observer_->onEngineError(code);
        Trace::Add(kTraceError, kTraceVoice, instance_id_,
                   "StopPlayout() failed to stop playout with error code : %d", code);
      }
    }
    // What leaving users' drains still waited for from the clock.
    if (mixer_) mixer_->FinishClockDrains();
    EventWords()[kStateFlagsWord] &= ~kPlayingFlag;
    Trace::Add(kTraceStateInfo, kTraceVoice, instance_id_, "StopPlayout complete");
  }
  return 0;
}

void ChEBaseImpl::CheckPlayoutStatistics() {
  ++playout_callbacks_;
  int* words = EventWords();
  words[kPlayoutCountWord] = playout_callbacks_ / 2;
  const int64_t now = TickTime::MillisecondTimestamp();
  // A device clock that rested (nothing was due) is not a glitch: the
  // count starts again from its first block.
  if (last_playout_callback_ms_ >= 0 && now - last_playout_callback_ms_ > kClockRestGapMs) {
    last_playout_check_ms_ = now;
    playout_count_at_check_ = playout_callbacks_ - 1;
  }
  last_playout_callback_ms_ = now;
  const int64_t interval = now - playout_start_ms_ < 10000 ? 2000 : 6000;
  if (now - last_playout_check_ms_ < interval) return;
  ++playout_checks_;
  last_playout_check_ms_ = now;
  const int far_in = apm_ ? apm_->SignalLevel(3) : 0;
  words[kFarInWord] = far_in;
  int glitches = adm_ ? adm_->PlayoutGlitches() : -1;
  if (glitches < 0) glitches = std::max(0, 600 - (playout_callbacks_ - playout_count_at_check_));
  if (now - playout_start_ms_ >= 8000) {
    words[kGlitchWord] = glitches;
    if (previous_glitches_ > 10 && glitches > 10) {
      Trace::Add(kTraceStateInfo, kTraceVoice, instance_id_,
                 "Audio playout glitch detected, will lower CPU complexity");
      std::lock_guard<std::recursive_mutex> lock(callback_lock_);
      if (observer_) observer_->onEngineWarning(1052);
    }
  } else {
    words[kGlitchWord] = 0;
    glitches = 0;
  }
  previous_glitches_ = glitches;
  if (playout_checks_ > 2) {
    Trace::Add(kTraceStateInfo, kTraceVoice, instance_id_,
               "Audio statistics - play count: playout count = %d  signal level: far_in = %d",
               playout_callbacks_ - playout_count_at_check_, far_in);
    playout_checks_ = 0;
  }
  playout_count_at_check_ = playout_callbacks_;
}

bool ChEBaseImpl::CaptureParameter(const char* key) const {
  bool value = false;
  return config_ && config_->context &&
         capture_readers_.readBool(config_->context->parameters, key, &value) && value;
}

int ChEBaseImpl::IntParameter(const char* key, int fallback) const {
  int value = 0;
  return ReadInt(config_, key, &value) ? value : fallback;
}

ChEBaseImpl::RawAudioFormat ChEBaseImpl::CaptureFormat() const {
  std::lock_guard<std::mutex> lock(raw_format_lock_);
  RawAudioFormat format = capture_raw_;
  if (!capture_raw_handler_) {
    format.sampleRate = 0;
    format.channels = 0;
    format.mode = -1;
  }
  return format;
}

ChEBaseImpl::RawAudioFormat ChEBaseImpl::MixedFormat() const {
  std::lock_guard<std::mutex> lock(raw_format_lock_);
  return mixed_raw_;
}

int ChEBaseImpl::QueryLoudspeakerStatus(int& route) {
  std::lock_guard<std::recursive_mutex> lock(api_lock_);
  if (!statistics_.Initialized()) {
    SetLastError(8026, kTraceError, "QueryLoudspeakerStatus()");
    return -1;
  }
  if (!external_playout_ && (!adm_ || adm_->GetLoudspeakerStatus(&route) != 0)) {
    SetLastError(8026, kTraceError, "QueryLoudspeakerStatus() failed to query playout");
    return -1;
  }
  Trace::Add(kTraceApiCall, kTraceVoice, instance_id_, "QueryLoudspeakerStatus(route=%d)", route);
  return 0;
}

int ChEBaseImpl::SetDualChannelProcessing(bool enable) {
  std::lock_guard<std::recursive_mutex> lock(api_lock_);
  if (!statistics_.Initialized()) {
    SetLastError(8026, kTraceError, "SetDualChannelProcessing()");
    return -1;
  }
  dual_channel_ = enable;
  Trace::Add(kTraceApiCall, kTraceVoice, instance_id_, "SetDualChannelProcessing(enabled=%d)",
             enable ? 1 : 0);
  return 0;
}

int ChEBaseImpl::SetMultiFrameInterleave(int frames, int interleave) {
  std::lock_guard<std::recursive_mutex> lock(api_lock_);
  if (frames < 1 || frames > 15 || interleave < 0 || interleave > 7 || interleave >= frames)
    return -1;
  // The send callback changes these too.
  std::lock_guard<std::recursive_mutex> callbacks(callback_lock_);
  frames_per_packet_ = frames;
  interleave_ = interleave;
  for (PacketAssembler& a : assemblers_) {
    a.SetParameters(frames, frames - interleave, 1);
    a.Clear();
  }
  return 0;
}

int ChEBaseImpl::GetMultiFrameInterleaveStatus(int& frames, int& interleave) {
  std::lock_guard<std::recursive_mutex> lock(callback_lock_);
  frames = frames_per_packet_;
  interleave = interleave_;
  return 0;
}

int ChEBaseImpl::GetVersion(char* version) {
  if (!version) {
    SetLastError(8005, kTraceError, "GetVersion");
    return -1;
  }
  char text[1024];
  snprintf(text, sizeof(text),
           "AudioEngine 4.1.0\nBuild: svn:%s %s\nExternal recording and playout build\n", "1.0",
           __DATE__ " " __TIME__);
  memcpy(version, text, strlen(text) + 1);
  // Logged in pieces that end at line breaks, at most 180 characters each.
  std::string all(text);
  size_t start = 0;
  bool first = true;
  while (start < all.size()) {
    size_t end = all.find('\n', start);
    end = end == std::string::npos ? all.size() : end + 1;
    if (end - start > 180) end = start + 180;
    const std::string piece = all.substr(start, end - start);
    Trace::Add(kTraceStateInfo, kTraceVoice, instance_id_, "%s%s", first ? "GetVersion() =>" : "",
               piece.c_str());
    first = false;
    start = end;
  }
  return 0;
}

int ChEBaseImpl::LastError() { return statistics_.LastError(); }

int ChEBaseImpl::SetCaptureRawAudioInterval(int samples) {
  std::lock_guard<std::recursive_mutex> lock(api_lock_);
  if (samples < 80) {
    Trace::Add(kTraceError, kTraceVoice, instance_id_,
               "Tavro Engine does NOT support raw report interval = %d", samples);
    return -1;
  }
  std::lock_guard<std::mutex> formats(raw_format_lock_);
  capture_raw_.samples = samples;
  return 0;
}

namespace {

bool oneOf(int value, std::initializer_list<int> allowed) {
  for (int a : allowed)
    if (a == value) return true;
  return false;
}

}  // namespace

bool ChEBaseImpl::RawFormatSupported(int sampleRate, bool mixed, int channels, int mode) const {
  const bool rate = mixed ? oneOf(sampleRate, {8000, 16000, 32000, 44100, 48000})
                          : oneOf(sampleRate, {8000, 16000, 22050, 32000, 44100, 48000});
  if (!rate) {
    Trace::Add(kTraceError, kTraceVoice, instance_id_,
               "Tavro Engine does NOT support raw sample rate = %d", sampleRate);
    return false;
  }
  if (channels != 1 && channels != 2) {
    Trace::Add(kTraceError, kTraceVoice, instance_id_,
               "Tavro Engine does NOT support channel count = %d", channels);
    return false;
  }
  if (mode < 0 || mode > 2) {
    Trace::Add(kTraceError, kTraceVoice, instance_id_,
               "Tavro Engine does NOT support operation mode = %d", mode);
    return false;
  }
  return true;
}

int ChEBaseImpl::MixerSwitch(int result, int error, const char* message) {
  if (result == 0) return 0;
  SetLastError(error, kTraceError, message);
  return -1;
}

int ChEBaseImpl::StartRecapPlaying() {
  std::lock_guard<std::recursive_mutex> lock(api_lock_);
  return MixerSwitch(mixer_ ? mixer_->SetRecapPlaying(true) : -1, 10027,
                     "StartRecapPlaying() failed to set recap status");
}

int ChEBaseImpl::StopRecapPlaying() {
  std::lock_guard<std::recursive_mutex> lock(api_lock_);
  return MixerSwitch(mixer_ ? mixer_->SetRecapPlaying(false) : -1, 10027,
                     "StopRecapPlaying() failed to set recap status");
}

int ChEBaseImpl::SetBweEnable(bool enable) {
  std::lock_guard<std::recursive_mutex> lock(api_lock_);
  return MixerSwitch(mixer_ ? mixer_->SetBweEnable(enable) : -1, 10027,
                     "SetBweEnable() failed to set BWE enable");
}

int ChEBaseImpl::SetRecapFunctionEnable(bool enable) {
  std::lock_guard<std::recursive_mutex> lock(api_lock_);
  return MixerSwitch(mixer_ ? mixer_->SetRecapEnable(enable) : -1, 10027,
                     "SetRecapFunctionEnable() failed to set recap enable");
}

int ChEBaseImpl::SetPlayoutSignalVolume(int volume) {
  std::lock_guard<std::recursive_mutex> lock(api_lock_);
  return mixer_ ? mixer_->SetPlayoutGain(volume) : -1;
}

int ChEBaseImpl::SetVolumeReportEnable(int intervalMs, int smooth) {
  std::lock_guard<std::recursive_mutex> lock(api_lock_);
  if (MixerSwitch(mixer_ ? mixer_->SetVolumeReport(intervalMs, smooth) : -1, 10035,
                  "SetVolumeReportEnable() failed to set volume report enable") != 0)
    return -1;
  // One report per this many 10 ms blocks.
  send_level_report_period_ = intervalMs < 10 ? -1 : intervalMs / 10;
  return 0;
}

int ChEBaseImpl::ResetSendTimestamp() {
  std::lock_guard<std::recursive_mutex> lock(api_lock_);
  if (!acm_) return -1;
  acm_->ResetEncoder();
  acm_->SetSendTimestamp(0);
  return 0;
}

int ChEBaseImpl::SetCaptureRawAudioFormat(int sampleRate, int channels, int mode) {
  std::lock_guard<std::recursive_mutex> lock(api_lock_);
  if (!RawFormatSupported(sampleRate, false, channels, mode)) return -1;
  std::lock_guard<std::mutex> formats(raw_format_lock_);
  capture_raw_handler_ = true;
  capture_raw_.sampleRate = sampleRate;
  capture_raw_.channels = channels;
  capture_raw_.mode = mode;
  return 0;
}

int ChEBaseImpl::SetRenderRawAudioFormat(int sampleRate, int channels, int mode) {
  std::lock_guard<std::recursive_mutex> lock(api_lock_);
  if (!RawFormatSupported(sampleRate, false, channels, mode)) return -1;
  if (adm_) {
    if (channels == 2) adm_->SetStereoPlayout(true);
    adm_->SetPlayoutSampleRate(static_cast<uint32_t>(sampleRate));
  }
  if (!mixer_ || mixer_->SetRenderRawFormat(sampleRate, channels, mode) != 0) return -1;
  return 0;
}

int ChEBaseImpl::SetRenderRawAudioInterval(int samples) {
  std::lock_guard<std::recursive_mutex> lock(api_lock_);
  if (samples < 80) {
    Trace::Add(kTraceError, kTraceVoice, instance_id_,
               "Tavro Engine does NOT support raw report interval = %d", samples);
    return -1;
  }
  if (!mixer_ || mixer_->SetRenderRawInterval(samples) != 0) return -1;
  return 0;
}

int ChEBaseImpl::SetMixedRawAudioFormat(int sampleRate, int samples) {
  std::lock_guard<std::recursive_mutex> lock(api_lock_);
  if (!RawFormatSupported(sampleRate, true, 1, 0)) return -1;
  std::lock_guard<std::mutex> formats(raw_format_lock_);
  mixed_raw_.sampleRate = sampleRate;
  mixed_raw_.channels = 1;
  mixed_raw_.samples = samples;
  return 0;
}

int ChEBaseImpl::DisableSendLevelReport(bool disable) {
  std::lock_guard<std::recursive_mutex> lock(api_lock_);
  send_level_report_disabled_ = disable;
  return 0;
}

// The capture path's own (discarding) recording for the raw observers does
// not count: with nobody's audio in the mixer it would only carry silence.
// The composed stream's audio (the engine's own file) goes on once a user's
// audio came, silent after the last user's went: a rest would leave a gap
// in its track (players expire 15 s after their last packet).
bool ChEBaseImpl::ClockDue() {
  if (!mixer_ || mixer_->HasWork()) {
    if (own_file_) own_audio_started_ = true;
    return true;
  }
  if (own_audio_started_) return true;
  std::lock_guard<std::recursive_mutex> lock(recording_lock_);
  return call_writer_ != nullptr || far_.writer != nullptr;
}

int32_t ChEBaseImpl::NeedMorePlayData(uint32_t nSamples, uint8_t nBytesPerSample,
                                      uint8_t nChannels, uint32_t samplesPerSec, void* samples,
                                      uint32_t& samplesOut) {
  samplesOut = 0;
  if (!samples || nChannels == 0) return -1;
  const int64_t t0 = TickTime::MillisecondTimestamp();
  int16_t* out = static_cast<int16_t*>(samples);
  EngineOutputMixer* mixer = mixer_.get();
  int32_t rc = -1;
  if (mixer && (nChannels == 1 || nChannels == 2)) {
    rc = mixer->PullPlayoutAudio(nSamples, nBytesPerSample, nChannels, samplesPerSec, out,
                                 samplesOut);
  } else if (mixer) {
    // Pull stereo (4 channels) or mono (others) and spread it over the
    // device's channels: L, L, R, R or the mono mix in every channel.
    const int pulled = nChannels == 4 ? 2 : 1;
    const uint32_t block = std::min<uint32_t>(samplesPerSec / 100, nSamples);
    int16_t narrow[AudioFrame::kMaxDataSizeSamples];
    if (block * static_cast<uint32_t>(pulled) <= AudioFrame::kMaxDataSizeSamples) {
      rc = mixer->PullPlayoutAudio(nSamples, static_cast<uint8_t>(pulled == 2 ? nBytesPerSample / 2 : 2),
                                   static_cast<uint8_t>(pulled), samplesPerSec, narrow, samplesOut);
      AudioFrameOperations::UpmixChannels(narrow, pulled, static_cast<int>(block), nChannels, out);
    }
  }
  FeedCallRecording(out, nSamples, nChannels, rc);
  playout_time_ms_ += static_cast<int32_t>(TickTime::MillisecondTimestamp() - t0);
  EventWords()[kPlayoutTimeWord] = playout_time_ms_;
  if (mute_output_.load()) memset(samples, 0, static_cast<size_t>(nSamples) * nBytesPerSample);
  CheckPlayoutStatistics();
  return rc;
}

void ChEBaseImpl::PushLoopbackData(const int16_t* samples, int samplesPerChannel, int channels) {
  if (!samples || samplesPerChannel <= 0 || channels <= 0) return;
  const size_t n = static_cast<size_t>(samplesPerChannel) * static_cast<size_t>(channels);
  std::lock_guard<std::recursive_mutex> lock(callback_lock_);
  if (loopback_.size() + n > static_cast<size_t>(kLoopbackCapacity)) {
    Trace::Add(kTraceError, kTraceVoice, instance_id_, "Loopback buffer is overflow, length %d > %d",
               static_cast<int>(loopback_.size() + n), kLoopbackCapacity);
    loopback_.clear();
    if (n > static_cast<size_t>(kLoopbackCapacity)) return;
  }
  loopback_.insert(loopback_.end(), samples, samples + n);
}

void ChEBaseImpl::OnRuntimeError(int which) {
  std::lock_guard<std::recursive_mutex> lock(callback_lock_);
  if (!observer_) return;
  observer_->onEngineEvent(which == 0 ? 1017 : which == 1 ? 1015 : 0, 0);
}

void ChEBaseImpl::OnRuntimeWarning(int type) {
  std::lock_guard<std::recursive_mutex> lock(callback_lock_);
  if (!observer_) return;
  if (type == 2) {
    int state = 0;
    int value = 0;
    if (adm_) adm_->RuntimeState(&state, &value);
    if (state == 4)
      observer_->onCallStateChanged(value != 0);
    else if (state == 5)
      observer_->onEngineError(value);
    else
      observer_->onEngineEvent(1016, 0);
    return;
  }
  observer_->onEngineEvent(type == 3 ? 1014 : 0, 0);
}

void ChEBaseImpl::OnDeviceListChanged() {
  std::lock_guard<std::recursive_mutex> lock(callback_lock_);
  if (!observer_ || !adm_) return;
  const int32_t kind = adm_->ChangedDeviceKind();
  if (kind != 2 && kind != 3) return;
  char id[EngineAudioDevice::kDeviceNameSize];
  int state = 0;
  int type = 0;
  // Bounded: a device that keeps answering cannot hold this thread.
  for (int n = 0; n < 64 && adm_->NextChangedDevice(id, sizeof(id), &state, &type); ++n) {
    id[sizeof(id) - 1] = '\0';
    observer_->onAudioDeviceStateChange(id, state, type);
  }
  char name[EngineAudioDevice::kDeviceNameSize] = {0};
  char guid[EngineAudioDevice::kDeviceNameSize] = {0};
  adm_->RecordingDeviceName(0, name, guid);
  if (sending_) {
    adm_->StopRecording();
    adm_->SetRecordingDevice(0);
    adm_->InitRecording();
    adm_->StartRecording();
    name[sizeof(name) - 1] = '\0';
    if (adm_->Recording())
      Trace::Add(kTraceStateInfo, kTraceVoice, instance_id_,
                 "OnWindowsDeviceChange, current recording device name: %s", name);
  } else {
    adm_->SetRecordingDevice(0);
  }
  name[0] = '\0';
  guid[0] = '\0';
  adm_->PlayoutDeviceName(0, name, guid);
  if (playing_) {
    adm_->StopPlayout();
    adm_->SetPlayoutDevice(0);
    adm_->InitPlayout();
    adm_->StartPlayout();
    name[sizeof(name) - 1] = '\0';
    if (adm_->Playing())
      Trace::Add(kTraceStateInfo, kTraceVoice, instance_id_,
                 "OnWindowsDeviceChange, current playout device name: %s", name);
  } else {
    adm_->SetPlayoutDevice(0);
  }
}

void ChEBaseImpl::OnNoDataReady(int argument) {
  std::lock_guard<std::recursive_mutex> lock(callback_lock_);
  if (!observer_) return;
  observer_->onEngineWarning(1040);
  observer_->onEngineEvent(110, argument);
  Trace::Add(kTraceWarning, kTraceVoice, instance_id_,
             "No data ready event callback from device in 5 seconds, require audio engine "
             "restart");
}

void ChEBaseImpl::OnDeviceEvent(int a, int b, int c, int d, int e) {
  std::lock_guard<std::recursive_mutex> lock(callback_lock_);
  if (observer_) observer_->onDeviceEvent(a, b, c, d, e);
}

void ChEBaseImpl::OnDeviceFailure(int) {
  std::lock_guard<std::recursive_mutex> lock(callback_lock_);
  if (observer_) observer_->onEngineError(1027);
}

void ChEBaseImpl::OnRestartNeeded() {
  std::lock_guard<std::recursive_mutex> lock(callback_lock_);
  if (!observer_) return;
  observer_->onEngineWarning(1041);
  observer_->onEngineEvent(110, -1);
}

void ChEBaseImpl::OnSampleRateProblem(int code, int rate) {
  std::lock_guard<std::recursive_mutex> lock(callback_lock_);
  if (!observer_) return;
  observer_->onEngineWarning(code);
  const bool known = rate == 8000 || rate == 16000 || rate == 32000 || rate == 44100;
  observer_->onEngineEvent(110, known ? rate : 48000);
}

void ChEBaseImpl::OnRoutingChanged(int route) {
  std::lock_guard<std::recursive_mutex> lock(callback_lock_);
  if (!observer_) return;
  observer_->onEngineEvent(100 + route, 0);
  Trace::Add(kTraceStateInfo, kTraceVoice, instance_id_, "ChEBaseImpl, audio routing is changed to %d",
             route);
}

void ChEBaseImpl::OnInterrupted(bool interrupted) {
  std::lock_guard<std::recursive_mutex> lock(callback_lock_);
  if (!observer_) return;
  observer_->onCallStateChanged(interrupted);
  Trace::Add(kTraceStateInfo, kTraceVoice, instance_id_, "ChEBaseImpl, audio interrupted = %d",
             interrupted ? 1 : 0);
}

void ChEBaseImpl::OnWarning(int code) {
  std::lock_guard<std::recursive_mutex> lock(callback_lock_);
  if (observer_) observer_->onEngineWarning(code);
}

void ChEBaseImpl::OnError(int code) {
  std::lock_guard<std::recursive_mutex> lock(callback_lock_);
  if (observer_) observer_->onEngineError(code);
}

void ChEBaseImpl::OnCurrentDeviceLost() {
  std::lock_guard<std::recursive_mutex> lock(callback_lock_);
  if (!observer_) return;
  observer_->onEngineError(1115);
  observer_->onAudioCurrentDeviceChange(nullptr, nullptr, -1, -1);
}

int ChEBaseImpl::SendPacket(int channel, const void* data, int length) {
  std::lock_guard<std::recursive_mutex> lock(callback_lock_);
  if (!external_transport_) {
    Trace::Add(kTraceError, kTraceVoice, instance_id_,
               "SendPacket() failed to send RTP packet due to invalid transport object");
    return -1;
  }
  const int n = external_transport_->SendPacket(channel, data, length);
  return n < 0 ? -1 : n;
}

int ChEBaseImpl::SendRTCPPacket(int channel, const void* data, int length) {
  std::lock_guard<std::recursive_mutex> lock(callback_lock_);
  if (!external_transport_) {
    Trace::Add(kTraceError, kTraceVoice, instance_id_,
               "SendRTCPPacket() failed to send RTCP packet due to invalid transport object");
    return -1;
  }
  const int n = external_transport_->SendRTCPPacket(channel, data, length);
  return n < 0 ? -1 : n;
}

int32_t ChEBaseImpl::OnFrameType(int32_t frameType) {
  std::lock_guard<std::recursive_mutex> lock(callback_lock_);
  send_frame_is_speech_ = frameType == 1;
  return 0;
}

// ---- other sub-interfaces --------------------------------------------


ChENetworkImpl::ChENetworkImpl(ChEBaseImpl* engine) : engine_(engine) {
  Trace::Add(kTraceMemory, kTraceVoice, 0, "ChENetworkImpl() - ctor");
}

ChENetworkImpl::~ChENetworkImpl() {
  Trace::Add(kTraceMemory, kTraceVoice, 0, "~ChENetworkImpl() - dtor");
}

int ChENetworkImpl::SetExternalTransport(RtpTransport* transport) {
  Trace::Add(kTraceApiCall, kTraceVoice, 0, "SetExternalTransport(transport=0x%x)",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(transport)));
  return engine_->RegisterExternalTransport(transport);
}

int ChENetworkImpl::DeRegisterExternalTransport() {
  Trace::Add(kTraceApiCall, kTraceVoice, 0, "DeRegisterExternalTransport()");
  return engine_->DeRegisterExternalTransport();
}

int ChENetworkImpl::RegisterChETransport(ChETransport* transport) {
  return engine_->RegisterChETransport(transport);
}

int ChENetworkImpl::DeRegisterChETransport() { return engine_->DeRegisterChETransport(); }

int ChENetworkImpl::ReceivedRTPPacket(const void* data, int length) {
  if (!engine_->statistics().Initialized()) {
    engine_->SetLastError(8026);
    return -1;
  }
  // One unsigned comparison covers both bounds.
  if (static_cast<unsigned>(length - 12) > 1280u) {
    engine_->SetLastError(8032);
    TAVRO_TRACE_DROPS("refused packets", kTraceError, kTraceVoice, engine_->instanceId(), "Invalid packet length: %d",
                      length);
    return -1;
  }
  if (!data) {
    engine_->SetLastError(8005, kTraceError, "ReceivedRTPPacket() invalid data vector");
    return -1;
  }
  return engine_->ReceivedRTPPacket(data, length);
}

int ChENetworkImpl::ReceivedRTCPPacket(const void* data, int length) {
  if (!engine_->statistics().Initialized()) {
    engine_->SetLastError(8026);
    return -1;
  }
  if (length < 4) {
    engine_->SetLastError(8032, kTraceError, "ReceivedRTCPPacket() invalid packet length");
    return -1;
  }
  if (!data) {
    engine_->SetLastError(8005, kTraceError, "ReceivedRTCPPacket() invalid data vector");
    return -1;
  }
  engine_->UpdatePlayoutTimestamp(true);
  return 0;
}

int ChENetworkImpl::ReceivedRawPacket(unsigned int uid, const unsigned char* data, int length,
                                      int payloadType, unsigned int timestamp,
                                      unsigned short sequence) {
  if (!engine_->statistics().Initialized()) {
    engine_->SetLastError(8026);
    return -1;
  }
  if (length < 3) {
    engine_->SetLastError(8032, kTraceError, "ReceivedRawPacket() invalid packet length");
    return -1;
  }
  if (!data) {
    engine_->SetLastError(8005, kTraceError, "ReceivedRawPacket() invalid data vector");
    return -1;
  }
  // The packet length is 16-bit on the engine's side; a longer buffer is
  // read only up to that.
  const uint16_t length16 = length > 0xffff ? 0xffff : static_cast<uint16_t>(length);
  return engine_->ReceivedRawPacket(uid, data, length16, static_cast<uint8_t>(payloadType),
                                    timestamp, sequence);
}

int VoEVideoSyncImpl::SetAudioBitrateControl(int, int) {
  return shared_->statistics().Initialized() ? 0 : -1;
}

VoEVideoSyncImpl::VoEVideoSyncImpl(EngineSharedData* shared) : shared_(shared) {
  Trace::Add(kTraceMemory, kTraceVoice, shared_->instanceId(),
             "VoEVideoSyncImpl::VoEVideoSyncImpl() - ctor");
}

VoEVideoSyncImpl::~VoEVideoSyncImpl() {
  Trace::Add(kTraceMemory, kTraceVoice, shared_->instanceId(),
             "VoEVideoSyncImpl::~VoEVideoSyncImpl() - dtor");
}

int VoEVideoSyncImpl::Initialised() const {
  if (shared_->statistics().Initialized()) return 0;
  shared_->SetLastError(8026, kTraceError);
  return -1;
}

int VoEVideoSyncImpl::GetDelayEstimate(unsigned int uid, int* jitterDelayMs, int* playoutDelayMs) {
  if (Initialised() != 0) return -1;
  uint16_t delay = 0;
  EngineAudioDevice* device = shared_->audioDevice();
  if (!device || device->PlayoutDelay(&delay) != 0) delay = 0;
  if (delay > kSuspectDelayMs) {
    Trace::Add(kTraceWarning, kTraceVoice, shared_->instanceId(),
               "GetDelayEstimate(uid=%u) too big audio playout buffer delay(%u), something wrong?",
               uid, static_cast<unsigned>(delay));
    if (delay > kImpossibleDelayMs) delay = 200;
  }
  if (playoutDelayMs) *playoutDelayMs = delay;
  int jitter = 0;
  EngineOutputMixer* mixer = shared_->outputMixer();
  if (jitterDelayMs && mixer && mixer->GetJitterDelayMs(uid, jitter) == 0) *jitterDelayMs = jitter;
  return 0;
}

int VoEVideoSyncImpl::GetPlayoutBufferSize(int& bufferMs) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->instanceId(), "GetPlayoutBufferSize(bufferMs=?)");
  if (Initialised() != 0) return -1;
  int type = 0;
  uint16_t size = 0;
  EngineAudioDevice* device = shared_->audioDevice();
  if (!device || device->PlayoutBuffer(&type, &size) != 0) {
    shared_->SetLastError(10028, kTraceError, "GetPlayoutBufferSize() failed to read buffer size");
    return -1;
  }
  bufferMs = size;
  Trace::Add(kTraceInfo, kTraceVoice, shared_->instanceId(), "GetPlayoutBufferSize() => bufferMs=%d",
             bufferMs);
  return 0;
}

int VoEVideoSyncImpl::SetMinimumPlayoutDelay(unsigned int uid, int delayMs) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->instanceId(),
             "SetMinimumPlayoutDelay(uid=%u, delayMs=%d)", uid, delayMs);
  if (Initialised() != 0) return -1;
  EngineOutputMixer* mixer = shared_->outputMixer();
  return mixer ? mixer->SetMinimumPlayoutDelay(uid, delayMs) : -1;
}

int VoEVideoSyncImpl::SetInitialPlayoutDelay(unsigned int uid, int delayMs) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->instanceId(),
             "SetInitialPlayoutDelay(uid=%u, delay_ms=%d)", uid, delayMs);
  if (Initialised() != 0) return -1;
  EngineOutputMixer* mixer = shared_->outputMixer();
  return mixer ? mixer->SetInitialPlayoutDelay(uid, delayMs) : -1;
}

int VoEVideoSyncImpl::GetLeastRequiredDelayMS(unsigned int uid) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->instanceId(), "GetLeastRequiredDelayMS(uid=%u)",
             uid);
  Initialised();
  return -1;
}

int VoEVideoSyncImpl::SetInitTimestamp(unsigned int uid, uint32_t timestamp) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->instanceId(),
             "SetInitTimestamp(uid=%u, timestamp=%lu)", uid, static_cast<unsigned long>(timestamp));
  Initialised();
  return -1;
}

int VoEVideoSyncImpl::SetInitSequenceNumber(unsigned int uid, int16_t sequence) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->instanceId(),
             "SetInitSequenceNumber(uid=%u, sequenceNumber=%hd)", uid, sequence);
  Initialised();
  return -1;
}

int VoEVideoSyncImpl::GetPlayoutTimestamp(unsigned int uid, uint32_t& timestamp) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->instanceId(),
             "GetPlayoutTimestamp(uid=%u, timestamp=?)", uid);
  if (Initialised() != 0) return -1;
  EngineOutputMixer* mixer = shared_->outputMixer();
  return mixer ? mixer->GetPlayoutTimestamp(uid, timestamp) : -1;
}

int VoEVideoSyncImpl::GetNTP(unsigned int uid, int* a, int* b) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->instanceId(), "GetNTP(uid=%u)", uid);
  if (Initialised() != 0) return -1;
  uint32_t first = 0, second = 0;
  EngineOutputMixer* mixer = shared_->outputMixer();
  if (!mixer || mixer->GetNTP(uid, first, second) != 0) return -1;
  if (a) *a = static_cast<int>(first);
  if (b) *b = static_cast<int>(second);
  return 0;
}

int VoEVideoSyncImpl::GetUserDelayValue(unsigned int uid, int* value) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->instanceId(), "GetLeastRequiredDelayMS(uid=%u)",
             uid);
  if (Initialised() != 0) return -1;
  int v = 0;
  EngineOutputMixer* mixer = shared_->outputMixer();
  if (!mixer || mixer->GetUserDelayValue(uid, v) != 0) return -1;
  if (value) *value = v;
  return 0;
}

int VoEVideoSyncImpl::GetLastPacketTime(unsigned int uid, uint64_t* ms) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->instanceId(), "GetLeastRequiredDelayMS(uid=%u)",
             uid);
  if (Initialised() != 0) return -1;
  int64_t at = 0;
  EngineOutputMixer* mixer = shared_->outputMixer();
  if (!mixer || mixer->GetLastPacketTime(uid, at) != 0) return -1;
  if (ms) *ms = static_cast<uint64_t>(at);
  return 0;
}

int VoEVideoSyncImpl::SetAudioBandwidth(int value) {
  if (Initialised() != 0) return -1;
  if (EngineCodingModule* acm = shared_->codingModule()) acm->SetAudioBandwidth(value);
  return 0;
}

// ---- the engine object ------------------------------------------------

AudioEngineImpl::AudioEngineImpl(const Config* config, Config* owned)
    : ChEBaseImpl(config),
      ChEAudioProcessingImpl(this),
      ChECodecImpl(this),
      ChEHardwareImpl(this),
      ChENetworkImpl(static_cast<ChEBaseImpl*>(this)),
      ChEVolumeControlImpl(this),
      VoEVideoSyncImpl(this),
      owned_config_(owned) {}

// Terminated here, while the owned configuration still lives.
AudioEngineImpl::~AudioEngineImpl() { ChEBaseImpl::Terminate(); }

int AudioEngineImpl::Release() {
  const int32_t left = --ref_count_;
  if (left < 0) {
    ++ref_count_;  // released more often than referenced
    return 0;
  }
  if (left == 0) {
    Trace::Add(kTraceApiCall, kTraceVoice, instance_id_,
               "AudioEngineImpl self deleting (audioEngine=0x%p)", static_cast<void*>(this));
    delete this;
  }
  return left;
}

void AudioEngineImpl::DeleteByOwner() {
  const int32_t id = instance_id_;
  const int left = Release();
  if (left > 0)
    Trace::Add(kTraceWarning, kTraceVoice, id,
               "AudioEngine::Delete did not release the very last reference.  %d references "
               "remain.",
               left);
}

namespace {

AudioEngine* CreateEngine(tavro::media::MediaEngineContext* context) {
  if (!audioEngineModuleCreators()) return nullptr;
  Config* config = new Config();
  config->context = context;
  AudioEngineImpl* engine = new AudioEngineImpl(config, config);
  engine->AddCreatorReference();
  return engine;
}

}  // namespace

AudioEngine* AudioEngine::Create(const Config& config) {
  if (!audioEngineModuleCreators()) return nullptr;
  AudioEngineImpl* engine = new AudioEngineImpl(&config, nullptr);
  engine->AddCreatorReference();
  return engine;
}

void installAudioEngineCreator() { AudioEngine::SetCreator(&CreateEngine); }

int AudioEngine::SetTraceFilter(unsigned int filter) {
  Trace::Add(kTraceApiCall, kTraceVoice, EngineSharedData::EnginesCreated(),
             "SetTraceFilter(filter=0x%x)", filter);
  const uint32_t previous = Trace::level_filter();
  Trace::set_level_filter(filter);
  // With the filter at 0 the first line was dropped.
  if (previous == 0)
    Trace::Add(kTraceApiCall, kTraceVoice, -1, "SetTraceFilter(filter=0x%x)", filter);
  return 0;
}

int AudioEngine::SetTraceFile(const char* fileNameUTF8, bool addFileCounter) {
  const int result = Trace::SetTraceFile(fileNameUTF8, addFileCounter ? 1 : 0, 0);
  Trace::Add(kTraceApiCall, kTraceVoice, EngineSharedData::EnginesCreated(),
             "SetTraceFile(fileNameUTF8=%s, addFileCounter=%d)", fileNameUTF8 ? fileNameUTF8 : "",
             addFileCounter ? 1 : 0);
  return result;
}

int AudioEngine::SetTraceCallback(TraceCallback* callback) {
  Trace::Add(kTraceApiCall, kTraceVoice, EngineSharedData::EnginesCreated(),
             "SetTraceCallback(callback=0x%lx)",
             static_cast<unsigned long>(reinterpret_cast<uintptr_t>(callback)));
  return Trace::SetTraceCallback(callback);
}

}  // namespace TavroRTC
