#include "modules/audio_device/audio_device_external.h"

#include <cstdio>
#include <cstring>

#include "modules/audio_device/audio_device_buffer.h"
#include "modules/audio_device/include/audio_device_timer.h"
#include "modules/audio_processing/include/apm_engine_context.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/event_wrapper.h"
#include "system_wrappers/interface/leak_parking.h"
#include "system_wrappers/interface/thread_wrapper.h"
#include "system_wrappers/interface/tick_util.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {

namespace {

constexpr char kThreadName[] = "external_audio_module_thread";
constexpr unsigned long kTickMs = 10;
constexpr unsigned long kStartWaitMs = 10000;
constexpr int64_t kCatchUpSlackMs = 40;
// Ticks with nothing due before the clock rests: the first packets of a
// stream (which may come before its player) do not stop and start it.
constexpr int kRestAfterTicks = 100;
constexpr size_t kNameSize = 128;

bool PullSwitchOn(const ApmEngineContext* context) {
  bool on = false;
  return context && context->GetBoolParameter("che.audio.external_render.pull", &on) && on;
}

}  // namespace

// Everything the device thread touches lives here, so that a thread that
// cannot be stopped keeps valid state when the device goes away.
struct AudioDeviceExternal::Core {
  const ApmEngineContext* context = nullptr;
  int32_t id = -1;
  bool extension = false;
  std::unique_ptr<CriticalSectionWrapper> lock{CriticalSectionWrapper::CreateCriticalSection()};
  std::unique_ptr<EventWrapper> timer{CreateAudioDeviceTimerEvent()};
  std::unique_ptr<EventWrapper> rec_started{EventWrapper::Create()};
  std::unique_ptr<EventWrapper> play_started{EventWrapper::Create()};
  std::unique_ptr<ThreadWrapper> thread;
  unsigned int thread_id = 0;
  AudioDeviceBuffer* buffer = nullptr;
  uint8_t rec_block[kDeviceBlockBytes] = {};
  uint8_t play_block[kDeviceBlockBytes] = {};
  std::atomic<bool> initialized{false};
  std::atomic<bool> recording{false};
  std::atomic<bool> playing{false};
  std::atomic<bool> rec_initialized{false};
  std::atomic<bool> play_initialized{false};
  std::atomic<bool> start_rec_request{false};
  std::atomic<bool> start_play_request{false};
  bool rec_specified = true;
  bool play_specified = true;
  uint16_t play_delay = 0;
  uint16_t rec_delay = 0;
  std::atomic<uint16_t> play_warning{0};
  std::atomic<uint16_t> play_error{0};
  std::atomic<uint16_t> rec_warning{0};
  std::atomic<uint16_t> rec_error{0};
  int64_t start_ms = 0;
  int64_t ticks = 0;
  // Samples per channel at the end of play_block not yet handed to a pull.
  int32_t kept = 0;
  // While no block is due the timer is stopped and the thread sleeps until
  // woken; wakes counts the calls, so a wake that races the decision to rest
  // is not lost.
  std::atomic<bool> resting{false};
  std::atomic<uint64_t> wakes{0};
  std::atomic<int64_t> handled{0};
  int not_due = 0;  // consecutive ticks with nothing due

  static bool Run(void* self) { return static_cast<Core*>(self)->Tick(); }
  bool Tick();
  void RestUnlessWoken(uint64_t wakes_seen);
  void Wake();
  AudioDeviceBuffer* Buffer() {
    CriticalSectionScoped cs(lock.get());
    return buffer;
  }
};

void AudioDeviceExternal::Core::RestUnlessWoken(uint64_t wakes_seen) {
  CriticalSectionScoped cs(lock.get());
  if (wakes != wakes_seen || start_play_request || start_rec_request) return;
  resting = true;
  timer->StopTimer();
  start_ms = 0;
  ticks = 0;
  not_due = 0;
}

void AudioDeviceExternal::Core::Wake() {
  ++wakes;
  if (!resting) return;
  CriticalSectionScoped cs(lock.get());
  if (!resting) return;
  resting = false;
  // The first tick comes on the timer's grid, 10 ms from now.
  timer->StartTimer(true, kTickMs);
}

bool AudioDeviceExternal::Core::Tick() {
  switch (timer->Wait(resting ? kEventInfinite : 1000)) {
    case kEventError:
      Trace::Add(kTraceWarning, kTraceAudioDevice, id,
                 "EventWrapper::Wait() failed => restarting timer");
      timer->StopTimer();
      start_ms = 0;
      ticks = 0;
      timer->StartTimer(true, kTickMs);
      return true;
    case kEventTimeout:
      return true;
    default:
      break;
  }
  // A signal that is not the timer's while resting (a stop) moves nothing.
  if (resting) return true;
  const int64_t now = TickTime::Now() / 1000000;
  int64_t lag;
  if (start_ms == 0) {
    start_ms = now;
    lag = -kCatchUpSlackMs;
  } else {
    ++ticks;
    lag = now - start_ms - kCatchUpSlackMs;
  }
  const bool pull = extension && PullSwitchOn(context);
  if (!pull && start_play_request.exchange(false)) {
    playing = true;
    play_started->Set();
  }
  if (start_rec_request.exchange(false)) {
    recording = true;
    rec_started->Set();
  }
  AudioDeviceBuffer* buf = Buffer();
  ++handled;
  const uint64_t wakes_seen = wakes;
  if (extension || !buf || buf->ClockDue()) {
    not_due = 0;
  } else if (++not_due >= kRestAfterTicks) {
    RestUnlessWoken(wakes_seen);
    return true;
  }
  if (buf && !pull && playing) {
    const uint32_t samples = buf->PlayoutSampleRate() / 100;
    // Only blocks that fit the fixed playout block are fetched.
    if (samples * 2u * buf->PlayoutChannels() <= kDeviceBlockBytes) {
      buf->RequestPlayoutData(samples);
      buf->GetPlayoutData(play_block, kDeviceBlockBytes);
    }
  }
  if (buf && recording) {
    const uint32_t samples = buf->RecordingSampleRate() / 100;
    if (samples * 2u * buf->RecordingChannels() <= kDeviceBlockBytes) {
      buf->SetRecordedBuffer(rec_block, samples, kDeviceBlockBytes);
      buf->DeliverRecordedData();
    }
  }
  if (ticks * static_cast<int64_t>(kTickMs) < lag) timer->Set();
  return true;
}

AudioDeviceExternal::AudioDeviceExternal(const ApmEngineContext* context, int32_t id)
    : AudioDeviceExternal(context, id, false) {}

AudioDeviceExternal::AudioDeviceExternal(const ApmEngineContext* context, int32_t id,
                                         bool extension)
    : context_(context), id_(id), core_(new Core()) {
  core_->context = context;
  core_->id = id;
  core_->extension = extension;
  if (!extension)
    Trace::Add(kTraceMemory, kTraceAudioDevice, id, "%s created", "AudioDeviceExternal");
}

AudioDeviceExternal::~AudioDeviceExternal() {
  if (!core_->extension)
    Trace::Add(kTraceMemory, kTraceAudioDevice, id_, "%s destroyed", "~AudioDeviceExternal");
  if (core_->initialized) Terminate();
  if (core_->thread) {
    // The thread would not stop: its state stays valid for the process.
    Trace::Add(kTraceWarning, kTraceAudioDevice, id_,
               "the audio thread did not stop; its state is kept");
    ParkLeaked(core_);
    return;
  }
  delete core_;
}

uint32_t AudioDeviceExternal::ConfiguredSampleRate(const ApmEngineContext* context, int32_t id) {
  int rate = 0;
  if (!context || !context->GetIntParameter("che.audio.audioSampleRate", &rate) || rate <= 0)
    return 48000;
  if (rate < 8000 || rate > 48000) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, id,
               "che.audio.audioSampleRate %d is out of range, using 48000", rate);
    return 48000;
  }
  return static_cast<uint32_t>(rate);
}

bool AudioDeviceExternal::PullMode() const { return core_->extension && PullSwitchOn(context_); }

AudioDeviceBuffer* AudioDeviceExternal::PullBuffer() const { return core_->Buffer(); }
bool AudioDeviceExternal::PullArmed() const { return core_->start_play_request; }
uint8_t* AudioDeviceExternal::PullBlock() { return core_->play_block; }
int32_t AudioDeviceExternal::PullKept() const { return core_->kept; }
void AudioDeviceExternal::SetPullKept(int32_t kept) { core_->kept = kept; }

int32_t AudioDeviceExternal::CurrentAudioLayer(int32_t& layer) const {
  layer = kDummyAudio;
  return 0;
}

int32_t AudioDeviceExternal::Init() {
  Core& c = *core_;
  CriticalSectionScoped cs(c.lock.get());
  if (c.initialized) return 0;
  if (!c.extension) {
    c.play_warning = 0;
    c.play_error = 0;
    c.rec_warning = 0;
    c.rec_error = 0;
  }
  if (c.thread) return 0;
  if (!c.timer || !c.rec_started || !c.play_started) return -1;
  c.thread.reset(ThreadWrapper::CreateThread(&Core::Run, core_, kRealtimePriority, kThreadName));
  if (!c.thread) {
    Trace::Add(kTraceCritical, kTraceAudioDevice, id_,
               "failed to create the external audio thread");
    return -1;
  }
  unsigned int thread_id = 0;
  if (!c.thread->Start(thread_id)) {
    Trace::Add(kTraceCritical, kTraceAudioDevice, id_, "failed to start the audio thread");
    c.thread.reset();
    return -1;
  }
  c.thread_id = thread_id;
  c.start_ms = 0;
  c.ticks = 0;
  if (!c.timer->StartTimer(true, kTickMs)) {
    Trace::Add(kTraceCritical, kTraceAudioDevice, id_, "failed to start the timer event");
    c.thread->ClearAlive();
    c.timer->Set();
    if (!c.thread->Stop()) {
      Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "unable to stop the activated thread");
      return -1;
    }
    c.thread.reset();
    return -1;
  }
  const uint32_t rate = ConfiguredSampleRate(context_, id_);
  if (c.buffer) {
    if (!c.extension) {
      c.buffer->SetRecordingSampleRate(rate);
      c.buffer->SetPlayoutSampleRate(rate);
      c.buffer->SetRecordingChannels(1);
      c.buffer->SetPlayoutChannels(1);
    } else {
      // Values the active device set stay.
      if (c.buffer->RecordingSampleRate() == 0) c.buffer->SetRecordingSampleRate(rate);
      if (c.buffer->PlayoutSampleRate() == 0) c.buffer->SetPlayoutSampleRate(rate);
      if (c.buffer->RecordingChannels() == 0) c.buffer->SetRecordingChannels(1);
      if (c.buffer->PlayoutChannels() == 0) c.buffer->SetPlayoutChannels(1);
    }
  }
  c.initialized = true;
  return 0;
}

int32_t AudioDeviceExternal::Terminate() {
  Core& c = *core_;
  if (!c.initialized) return 0;
  std::unique_ptr<ThreadWrapper> thread;
  {
    CriticalSectionScoped cs(c.lock.get());
    thread = std::move(c.thread);
  }
  if (thread) {
    thread->ClearAlive();
    c.timer->Set();
    if (!thread->Stop()) {
      Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "failed to close down the audio thread");
      CriticalSectionScoped cs(c.lock.get());
      c.thread = std::move(thread);
      return -1;
    }
  }
  c.timer->StopTimer();
  c.initialized = false;
  return 0;
}

bool AudioDeviceExternal::Initialized() const { return core_->initialized; }

void AudioDeviceExternal::WakeClock() { core_->Wake(); }
bool AudioDeviceExternal::ClockResting() const { return core_->resting; }
int64_t AudioDeviceExternal::ClockTicks() const { return core_->handled; }

bool AudioDeviceExternal::HasThread() const {
  CriticalSectionScoped cs(core_->lock.get());
  return core_->thread != nullptr;
}

namespace {
int32_t WriteName(char* name, char* guid, const char* text) {
  if (!name) return -1;
  memset(name, 0, kNameSize);
  snprintf(name, kNameSize, "%s", text);
  if (guid) memset(guid, 0, kNameSize);
  return 0;
}
}  // namespace

int32_t AudioDeviceExternal::PlayoutDeviceName(uint16_t, char* name, char* guid) {
  return WriteName(name, guid, "External Audio Output Device");
}

int32_t AudioDeviceExternal::RecordingDeviceName(uint16_t, char* name, char* guid) {
  return WriteName(name, guid, "External Audio Input Device");
}

int32_t AudioDeviceExternal::DeviceDescriptionQuery1(char* buffer) {
  if (buffer) memset(buffer, 0, kNameSize);
  return 0;
}

int32_t AudioDeviceExternal::DeviceDescriptionQuery2(char* first, char* second) {
  if (first) memset(first, 0, kNameSize);
  if (second) memset(second, 0, kNameSize);
  return 0;
}

int32_t AudioDeviceExternal::DeviceDescriptionQuery3(char* buffer) {
  return DeviceDescriptionQuery1(buffer);
}

int32_t AudioDeviceExternal::DeviceDescriptionQuery4(char* first, char* second) {
  return DeviceDescriptionQuery2(first, second);
}

int32_t AudioDeviceExternal::SetPlayoutDevice(uint16_t index) {
  if (core_->play_initialized) return -1;
  play_index_ = index;
  core_->play_specified = true;
  return 0;
}

int32_t AudioDeviceExternal::SelectPlayoutDevice(const char*) { return SetPlayoutDevice(0); }

int32_t AudioDeviceExternal::SetRecordingDevice(uint16_t index) {
  if (core_->rec_initialized) return -1;
  rec_index_ = index;
  core_->rec_specified = true;
  return 0;
}

int32_t AudioDeviceExternal::SelectRecordingDevice(const char*) { return SetRecordingDevice(0); }

int32_t AudioDeviceExternal::PlayoutIsAvailable(bool& available) {
  available = true;
  return 0;
}

int32_t AudioDeviceExternal::RecordingIsAvailable(bool& available) {
  available = true;
  return 0;
}

int32_t AudioDeviceExternal::InitPlayout() {
  CriticalSectionScoped cs(core_->lock.get());
  if (core_->playing || !core_->play_specified) return -1;
  core_->play_initialized = true;
  return 0;
}

int32_t AudioDeviceExternal::InitRecording() {
  CriticalSectionScoped cs(core_->lock.get());
  if (core_->recording || !core_->rec_specified) return -1;
  core_->rec_initialized = true;
  return 0;
}

bool AudioDeviceExternal::PlayoutIsInitialized() const { return core_->play_initialized; }
bool AudioDeviceExternal::RecordingIsInitialized() const { return core_->rec_initialized; }

int32_t AudioDeviceExternal::StartPlayout() {
  Core& c = *core_;
  if (!c.play_initialized) return -1;
  if (c.playing) return 0;
  if (c.extension) c.kept = 0;
  c.start_play_request = true;
  // Pull mode: the caller pulls from now on; nothing to wait for.
  if (PullMode()) return 0;
  c.Wake();
  if (c.play_started->Wait(kStartWaitMs) == kEventTimeout) {
    c.start_play_request = false;
    StopPlayout();
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "failed to activate playout");
    return -1;
  }
  if (c.playing) return 0;
  Trace::Add(kTraceError, kTraceAudioDevice, id_, "failed to activate playing");
  return -1;
}

int32_t AudioDeviceExternal::StopPlayout() {
  CriticalSectionScoped cs(core_->lock.get());
  if (core_->play_initialized) {
    core_->play_initialized = false;
    core_->playing = false;
  }
  return 0;
}

bool AudioDeviceExternal::Playing() const { return core_->playing; }

int32_t AudioDeviceExternal::StartRecording() {
  Core& c = *core_;
  if (!c.rec_initialized) return -1;
  if (c.recording) return 0;
  c.start_rec_request = true;
  c.Wake();
  if (c.rec_started->Wait(kStartWaitMs) == kEventTimeout) {
    c.start_rec_request = false;
    StopRecording();
  }
  if (!c.recording) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "failed to activate recording");
    return -1;
  }
  return 0;
}

int32_t AudioDeviceExternal::StopRecording() {
  CriticalSectionScoped cs(core_->lock.get());
  if (core_->rec_initialized) {
    core_->rec_initialized = false;
    core_->recording = false;
  }
  return 0;
}

bool AudioDeviceExternal::Recording() const { return core_->recording; }

#define ADM_WRITE(name, type, value)                   \
  int32_t AudioDeviceExternal::name(type& out) const { \
    out = value;                                       \
    return 0;                                          \
  }
#define ADM_WRITE_MUT(name, type, value)         \
  int32_t AudioDeviceExternal::name(type& out) { \
    out = value;                                 \
    return 0;                                    \
  }

ADM_WRITE_MUT(SpeakerIsAvailable, bool, true)
ADM_WRITE_MUT(MicrophoneIsAvailable, bool, true)
ADM_WRITE_MUT(SpeakerVolumeIsAvailable, bool, false)
ADM_WRITE_MUT(MicrophoneVolumeIsAvailable, bool, false)
ADM_WRITE_MUT(SpeakerMuteIsAvailable, bool, false)
ADM_WRITE_MUT(MicrophoneMuteIsAvailable, bool, false)
ADM_WRITE_MUT(StereoPlayoutIsAvailable, bool, false)
ADM_WRITE_MUT(StereoRecordingIsAvailable, bool, false)
ADM_WRITE(SpeakerVolume, uint32_t, 255)
ADM_WRITE(MaxSpeakerVolume, uint32_t, 255)
ADM_WRITE(MicrophoneVolume, uint32_t, 255)
ADM_WRITE(MaxMicrophoneVolume, uint32_t, 255)
ADM_WRITE(MinSpeakerVolume, uint32_t, 0)
ADM_WRITE(MinMicrophoneVolume, uint32_t, 0)
ADM_WRITE(SpeakerVolumeStepSize, uint16_t, 1)
ADM_WRITE(MicrophoneVolumeStepSize, uint16_t, 1)
ADM_WRITE(SpeakerMute, bool, false)
ADM_WRITE(MicrophoneMute, bool, false)
ADM_WRITE(StereoPlayout, bool, false)
ADM_WRITE(StereoRecording, bool, false)
ADM_WRITE(CPULoad, uint16_t, 0)

#undef ADM_WRITE
#undef ADM_WRITE_MUT

int32_t AudioDeviceExternal::PlayoutDelay(uint16_t& delay) const {
  CriticalSectionScoped cs(core_->lock.get());
  delay = core_->play_delay;
  return 0;
}

int32_t AudioDeviceExternal::RecordingDelay(uint16_t& delay) const {
  CriticalSectionScoped cs(core_->lock.get());
  delay = core_->rec_delay;
  return 0;
}

bool AudioDeviceExternal::PlayoutWarning() const { return core_->play_warning != 0; }
bool AudioDeviceExternal::PlayoutError() const { return core_->play_error != 0; }
bool AudioDeviceExternal::RecordingWarning() const { return core_->rec_warning != 0; }
bool AudioDeviceExternal::RecordingError() const { return core_->rec_error != 0; }
void AudioDeviceExternal::ClearPlayoutWarning() { core_->play_warning = 0; }
void AudioDeviceExternal::ClearPlayoutError() { core_->play_error = 0; }
void AudioDeviceExternal::ClearRecordingWarning() { core_->rec_warning = 0; }
void AudioDeviceExternal::ClearRecordingError() { core_->rec_error = 0; }
void AudioDeviceExternal::RaisePlayoutWarning() { core_->play_warning = 1; }
void AudioDeviceExternal::RaisePlayoutError() { core_->play_error = 1; }
void AudioDeviceExternal::RaiseRecordingWarning() { core_->rec_warning = 1; }
void AudioDeviceExternal::RaiseRecordingError() { core_->rec_error = 1; }

void AudioDeviceExternal::AttachAudioBuffer(AudioDeviceBuffer* buffer) {
  CriticalSectionScoped cs(core_->lock.get());
  core_->buffer = buffer;
}

}  // namespace TavroRTC
