#include "modules/audio_device/audio_device_mgr_impl.h"

#include <cstring>
#include <string>
#include <vector>

#include "common_audio/resampler/include/frame_resampler.h"
#include "modules/audio_device/audio_device_impl.h"
#include "modules/audio_processing/include/apm_engine_context.h"
#include "system_wrappers/interface/leak_parking.h"
#include "system_wrappers/interface/thread_wrapper.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {

namespace {

constexpr size_t kIdSize = 128;
constexpr int kDeviceKind = 4;
constexpr int kPlaybackDirection = 1;
constexpr int kRecordingDirection = 0;
constexpr size_t kHeaderBytes = 2048;

class DeviceInfo : public AudioDeviceInfo {
 public:
  DeviceInfo(int index, std::string name, std::string id, int kind, int direction)
      : index_(index),
        name_(std::move(name)),
        id_(std::move(id)),
        kind_(kind),
        direction_(direction) {}
  const char* id() const override { return id_.c_str(); }
  const char* name() const override { return name_.c_str(); }
  int32_t kind() const override { return kind_; }
  int32_t direction() const override { return direction_; }
  void release() override { delete this; }
  int index() const { return index_; }

 private:
  ~DeviceInfo() override = default;
  int index_;
  std::string name_;
  std::string id_;
  int kind_;
  int direction_;
};

class DeviceInfoList : public AudioDeviceInfoList {
 public:
  const AudioDeviceInfo* Current() const override {
    return cursor_ < devices_.size() ? devices_[cursor_] : nullptr;
  }
  bool MoveNext() override {
    if (cursor_ + 1 >= devices_.size()) {
      cursor_ = devices_.size();
      return false;
    }
    ++cursor_;
    return true;
  }
  void Reset() override { cursor_ = 0; }
  int32_t Count() const override { return static_cast<int32_t>(devices_.size()); }
  void release() override { delete this; }
  void AddDevice(int index, const char* name, const char* id, int kind, int direction) {
    devices_.push_back(new DeviceInfo(index, name, id, kind, direction));
  }

 private:
  ~DeviceInfoList() override {
    for (DeviceInfo* d : devices_) d->release();
  }
  std::vector<DeviceInfo*> devices_;
  size_t cursor_ = 0;
};

class IdText : public AudioDeviceIdText {
 public:
  explicit IdText(const char* text) : text_(text) {}
  bool empty() const override { return text_.empty(); }
  const char* c_str() const override { return text_.c_str(); }
  const char* data() const override { return text_.data(); }
  uint32_t length() const override { return static_cast<uint32_t>(text_.size()); }
  void release() override { delete this; }

 private:
  ~IdText() override = default;
  std::string text_;
};

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

uint32_t Tag(const char* t) { return Le32(reinterpret_cast<const uint8_t*>(t)); }

}  // namespace

AudioDeviceMgr* CreateAudioDeviceMgrImpl(std::unique_ptr<ApmEngineContext> context) {
  return new AudioDeviceMgrImpl(std::move(context), 0);
}

AudioDeviceMgrImpl::AudioDeviceMgrImpl(std::unique_ptr<ApmEngineContext> context,
                                       int32_t audioLayer)
    : AudioDeviceMgrImpl(context.get(), audioLayer) {
  owned_context_ = std::move(context);
}

AudioDeviceMgrImpl::AudioDeviceMgrImpl(const ApmEngineContext* context, int32_t audioLayer) {
  module_ = AudioDeviceModuleImpl::Create(context, 0, audioLayer);
  if (module_) {
    module_->AddRef();
    module_->Init();
    module_->SetPlayoutDeviceKind(-2);
    module_->SetRecordingDeviceKind(-2);
  }
  AudioDeviceModuleImpl* module = module_;
  thread_.reset(ThreadWrapper::CreateThread(
      [module] {
        if (module) module->Process();
        SleepMs(500);
        return true;
      },
      kRealtimePriority, "ADM_THREAD"));
  unsigned int id = 0;
  if (thread_ && !thread_->Start(id)) thread_.reset();
}

AudioDeviceMgrImpl::~AudioDeviceMgrImpl() {
  if (thread_) {
    thread_->ClearAlive();
    if (!thread_->Stop()) {
      // Still running: it keeps the thread object and the module it calls.
      Trace::Add(kTraceWarning, kTraceAudioDevice, -1, "ADM_THREAD did not stop");
      ParkLeaked(thread_.release());
      ParkLeaked(module_);
      module_ = nullptr;
    } else {
      thread_.reset();
    }
  }
  if (module_) {
    module_->Terminate();
    module_->Release();
  }
  CloseFile();
}

void AudioDeviceMgrImpl::release() {
  delete this;
  Trace::Add(kTraceStateInfo, kTraceAudioDevice, -1, "[AUDIO_DEVICE] release");
}

bool AudioDeviceMgrImpl::Ready() const { return module_ && module_->Initialized(); }

int AudioDeviceMgrImpl::Traced(int result, const char* operation) const {
  char text[255];
  snprintf(text, sizeof(text), "[%8d]%s", result, operation);
  Trace::Add(kTraceStateInfo, kTraceAudioDevice, -1, "[AUDIO_DEVICE] %s", text);
  return result;
}

int AudioDeviceMgrImpl::ListDevices(AudioDeviceInfoListHolder& holder, int direction) {
  auto* list = new DeviceInfoList();
  char name[kIdSize];
  char id[kIdSize];
  if (direction != kRecordingDirection) {
    const int n = module_->PlayoutDevices();
    for (int i = 0; i < n; ++i)
      if (module_->PlayoutDeviceName(static_cast<uint16_t>(i), name, id) == 0)
        list->AddDevice(i, name, id, kDeviceKind, kPlaybackDirection);
  }
  if (direction != kPlaybackDirection) {
    const int n = module_->RecordingDevices();
    for (int i = 0; i < n; ++i)
      if (module_->RecordingDeviceName(static_cast<uint16_t>(i), name, id) == 0)
        list->AddDevice(i, name, id, kDeviceKind, kRecordingDirection);
  }
  holder.Set(list);
  return 0;
}

int AudioDeviceMgrImpl::getDevicesInfo(AudioDeviceInfoListHolder& holder) {
  if (!Ready()) return Traced(-1, "getDevicesInfo");
  return Traced(ListDevices(holder, -1), "getDevicesInfo");
}

int AudioDeviceMgrImpl::getDeviceInfoByType(int type, AudioDeviceInfoListHolder& holder) {
  if (!Ready()) return Traced(-1, "getDeviceInfoByType");
  if (type != 0 && type != 1) return Traced(-2, "getDeviceInfoByType");
  return Traced(ListDevices(holder, type == 1 ? kPlaybackDirection : kRecordingDirection),
                "getDeviceInfoByType");
}

// Index of the description with that id and direction (-1 any), or -1.
int AudioDeviceMgrImpl::FindDevice(const char* id, int direction) {
  if (!id) return -1;
  AudioDeviceInfoListHolder holder;
  if (getDevicesInfo(holder) != 0 || !holder.list) return -1;
  for (holder.list->Reset(); const AudioDeviceInfo* d = holder.list->Current();
       holder.list->MoveNext()) {
    if (strcmp(d->id(), id) == 0 && (direction < 0 || d->direction() == direction))
      return static_cast<const DeviceInfo*>(d)->index();
  }
  return -1;
}

int AudioDeviceMgrImpl::getDeviceInfoById(const char* id, AudioDeviceInfo*& info) {
  if (!Ready()) return Traced(-1, "getDeviceInfoById");
  if (!id) return Traced(-2, "getDeviceInfoById");
  AudioDeviceInfoListHolder holder;
  if (getDevicesInfo(holder) != 0 || !holder.list) return Traced(-2, "getDeviceInfoById");
  for (holder.list->Reset(); const AudioDeviceInfo* d = holder.list->Current();
       holder.list->MoveNext()) {
    if (strcmp(d->id(), id) != 0) continue;
    if (info) info->release();
    info = new DeviceInfo(static_cast<const DeviceInfo*>(d)->index(), d->name(), d->id(), d->kind(),
                          d->direction());
    return Traced(0, "getDeviceInfoById");
  }
  return Traced(-2, "getDeviceInfoById");
}

int AudioDeviceMgrImpl::setActiveRecordingDevice(const char* id) {
  if (!Ready()) return Traced(-1, "setActiveRecordingDevice");
  if (FindDevice(id, kRecordingDirection) < 0) return Traced(-2, "setActiveRecordingDevice");
  module_->StopRecording();
  if (module_->SelectRecordingDevice(id) != 0) return Traced(-3, "setActiveRecordingDevice");
  return Traced(0, "setActiveRecordingDevice");
}

int AudioDeviceMgrImpl::setActivePlaybackDevice(const char* id) {
  if (!Ready()) return Traced(-1, "setActivePlaybackDevice");
  if (FindDevice(id, kPlaybackDirection) < 0) return Traced(-2, "setActivePlaybackDevice");
  module_->StopPlayout();
  if (module_->SelectPlayoutDevice(id) != 0) return Traced(-3, "setActivePlaybackDevice");
  return Traced(0, "setActivePlaybackDevice");
}

int AudioDeviceMgrImpl::getActiveRecordingDevice(AudioDeviceIdText*& id) {
  if (!Ready()) return Traced(-1, "getActiveRecordingDevice");
  char text[kIdSize] = {};
  if (module_->DeviceDescriptionQuery3(text) != 0) return Traced(-3, "getActiveRecordingDevice");
  text[kIdSize - 1] = 0;
  if (id) id->release();
  id = new IdText(text);
  return Traced(0, "getActiveRecordingDevice");
}

int AudioDeviceMgrImpl::getActivePlaybackDevice(AudioDeviceIdText*& id) {
  if (!Ready()) return Traced(-1, "getActivePlaybackDevice");
  char text[kIdSize] = {};
  if (module_->DeviceDescriptionQuery1(text) != 0) return Traced(-3, "getActivePlaybackDevice");
  text[kIdSize - 1] = 0;
  if (id) id->release();
  id = new IdText(text);
  return Traced(0, "getActivePlaybackDevice");
}

void AudioDeviceMgrImpl::CloseFile() {
  if (file_) fclose(file_);
  file_ = nullptr;
}

// 0, or -4 when the header is not a WAV this manager can play.
int AudioDeviceMgrImpl::CheckWav(FILE* file) {
  uint8_t header[kHeaderBytes];
  if (fread(header, 1, kHeaderBytes, file) != kHeaderBytes) return -4;
  if (Le32(header) != Tag("RIFF") || Le32(header + 8) != Tag("WAVE") ||
      Le32(header + 12) != Tag("fmt "))
    return -4;
  const int channels = Le16(header + 22);
  const int rate = static_cast<int>(Le32(header + 24));
  const int block_align = Le16(header + 32);
  // A block the file buffer or the resampler cannot take is refused.
  if (channels < 1 || channels > 2 || rate < 8000 || rate > 48000 || block_align != 2 * channels ||
      rate / 100 * block_align > kFileBlockBytes)
    return -4;
  uint32_t data = 0;
  if (Le32(header + 36) == Tag("data")) {
    data = 36;
  } else {
    for (uint32_t at = 37; at <= 2043 && !data; ++at)
      if (Le32(header + at) == Tag("data")) data = at;
  }
  if (!data) return -4;
  data_offset_ = data + 8;
  if (fseek(file, static_cast<long>(data_offset_), SEEK_SET) != 0) return -4;
  file_channels_ = channels;
  file_rate_ = rate;
  file_block_align_ = block_align;
  return 0;
}

int AudioDeviceMgrImpl::startPlaybackDeviceTest(const char* path, int repeats) {
  if (!Ready()) return Traced(-1, "startPlaybackDeviceTest");
  FILE* file = path ? fopen(path, "rb") : nullptr;
  if (!file) return Traced(-2, "startPlaybackDeviceTest");
  {
    std::lock_guard<std::mutex> lock(lock_);
    CloseFile();
    file_ = file;
    file_channels_ = file_rate_ = file_block_align_ = 0;
    if (CheckWav(file) != 0) {
      // Not playable: the device thread must not read it.
      file_channels_ = file_rate_ = file_block_align_ = 0;
      return Traced(-4, "startPlaybackDeviceTest");
    }
  }
  if (module_->InitPlayout() != 0 || module_->StartPlayout() != 0)
    return Traced(-3, "startPlaybackDeviceTest");
  std::lock_guard<std::mutex> lock(lock_);
  repeats_ = repeats;
  playback_test_ = true;
  return Traced(0, "startPlaybackDeviceTest");
}

int AudioDeviceMgrImpl::stopPlaybackDeviceTest() {
  if (!Ready()) return Traced(-1, "stopPlaybackDeviceTest");
  if (module_->StopPlayout() != 0) return Traced(-3, "stopPlaybackDeviceTest");
  std::lock_guard<std::mutex> lock(lock_);
  playback_test_ = false;
  CloseFile();
  return Traced(0, "stopPlaybackDeviceTest");
}

int AudioDeviceMgrImpl::startRecordingDeviceTest(int) {
  if (!Ready()) return Traced(-1, "startRecordingDeviceTest");
  if (module_->InitRecording() != 0 || module_->StartRecording() != 0)
    return Traced(-3, "startRecordingDeviceTest");
  std::lock_guard<std::mutex> lock(lock_);
  recording_test_ = true;
  return Traced(0, "startRecordingDeviceTest");
}

int AudioDeviceMgrImpl::stopRecordingDeviceTest() {
  if (!Ready()) return Traced(-1, "stopRecordingDeviceTest");
  if (module_->StopRecording() != 0) return Traced(-3, "stopRecordingDeviceTest");
  std::lock_guard<std::mutex> lock(lock_);
  recording_test_ = false;
  return Traced(0, "stopRecordingDeviceTest");
}

int AudioDeviceMgrImpl::getAudioDeviceCapabilities(const char*, int32_t caps[3]) {
  if (!Ready()) return Traced(-1, "getAudioDeviceCapabilities");
  if (!caps) return Traced(-2, "getAudioDeviceCapabilities");
  caps[0] = caps[1] = caps[2] = 1;
  return Traced(0, "getAudioDeviceCapabilities");
}

#define ADM_UNSUPPORTED(call, name)        \
  int AudioDeviceMgrImpl::call {           \
    if (!Ready()) return Traced(-1, name); \
    return Traced(-5, name);               \
  }
ADM_UNSUPPORTED(applyRecordingDeviceSettings(), "applyRecordingDeviceSettings")
ADM_UNSUPPORTED(applyPlaybackDeviceSettings(), "applyPlaybackDeviceSettings")
ADM_UNSUPPORTED(setSystemVolume(int), "setSystemVolume")
ADM_UNSUPPORTED(getSystemVolume(int*), "getSystemVolume")
ADM_UNSUPPORTED(setSystemMuteState(bool), "setSystemMuteState")
ADM_UNSUPPORTED(getSystemMuteState(bool*), "getSystemMuteState")
#undef ADM_UNSUPPORTED

int AudioDeviceMgrImpl::setPlaybackDeviceVolume(int volume) {
  if (!Ready()) return Traced(-1, "setPlaybackDeviceVolume");
  const int rc = module_->SetSpeakerVolume(static_cast<uint32_t>(volume)) != 0 ? -3 : 0;
  return Traced(rc, "setPlaybackDeviceVolume");
}

int AudioDeviceMgrImpl::setRecordingDeviceVolume(int volume) {
  if (!Ready()) return Traced(-1, "setRecordingDeviceVolume");
  const int rc = module_->SetMicrophoneVolume(static_cast<uint32_t>(volume)) != 0 ? -3 : 0;
  return Traced(rc, "setRecordingDeviceVolume");
}

int AudioDeviceMgrImpl::getPlaybackDeviceVolume(int* volume) {
  if (!Ready()) return Traced(-1, "getPlaybackDeviceVolume");
  uint32_t v = 0;
  if (module_->SpeakerVolume(&v) != 0 &&
      (module_->InitPlayout() != 0 || module_->SpeakerVolume(&v) != 0))
    return Traced(-3, "getPlaybackDeviceVolume");
  if (volume) *volume = static_cast<int>(v);
  return Traced(0, "getPlaybackDeviceVolume");
}

int AudioDeviceMgrImpl::getRecordingDeviceVolume(int* volume) {
  if (!Ready()) return Traced(-1, "getRecordingDeviceVolume");
  uint32_t v = 0;
  if (module_->MicrophoneVolume(&v) != 0 &&
      (module_->InitRecording() != 0 || module_->MicrophoneVolume(&v) != 0))
    return Traced(-3, "getRecordingDeviceVolume");
  if (volume) *volume = static_cast<int>(v);
  return Traced(0, "getRecordingDeviceVolume");
}

int AudioDeviceMgrImpl::setPlaybackDeviceMuteState(bool mute) {
  if (!Ready()) return Traced(-1, "setPlaybackDeviceMuteState");
  return Traced(module_->SetSpeakerMute(mute) != 0 ? -3 : 0, "setPlaybackDeviceMuteState");
}

int AudioDeviceMgrImpl::setRecordingDeviceMuteState(bool mute) {
  if (!Ready()) return Traced(-1, "setRecordingDeviceMuteState");
  return Traced(module_->SetMicrophoneMute(mute) != 0 ? -3 : 0, "setRecordingDeviceMuteState");
}

int AudioDeviceMgrImpl::getRecordingDeviceMuteState(bool* mute) {
  if (!Ready()) return Traced(-1, "getRecordingDeviceMuteState");
  return Traced(module_->MicrophoneMute(mute) != 0 ? -3 : 0, "getRecordingDeviceMuteState");
}

int AudioDeviceMgrImpl::getPlaybackDeviceMuteState(bool* mute) {
  if (!Ready()) return Traced(-1, "getPlaybackDeviceMuteState");
  return Traced(module_->SpeakerMute(mute) != 0 ? -3 : 0, "getPlaybackDeviceMuteState");
}

int AudioDeviceMgrImpl::registerObserver(AudioDeviceMgrObserver* observer) {
  if (!Ready()) return Traced(-1, "registerObserver");
  module_->RegisterEventObserver(this);
  module_->RegisterAudioCallback(this);
  std::lock_guard<std::mutex> lock(lock_);
  observer_ = observer;
  return Traced(0, "registerObserver");
}

int AudioDeviceMgrImpl::unregisterObserver() {
  if (!Ready()) return Traced(-1, "unregisterObserver");
  module_->RegisterEventObserver(nullptr);
  module_->RegisterAudioCallback(nullptr);
  std::lock_guard<std::mutex> lock(lock_);
  observer_ = nullptr;
  return Traced(0, "unregisterObserver");
}

void AudioDeviceMgrImpl::OnDeviceChanged() {
  // Neither device of this system answers the device-control queries.
  bool playback;
  bool recording;
  AudioDeviceMgrObserver* observer;
  {
    std::lock_guard<std::mutex> lock(lock_);
    playback = playback_test_;
    recording = recording_test_;
    observer = observer_;
  }
  if (!playback) module_->SetPlayoutDeviceKind(-2);
  if (!recording) module_->SetRecordingDeviceKind(-2);
  if (observer) observer->onDeviceEvent(AudioDeviceEvent{0});
}

int32_t AudioDeviceMgrImpl::RecordedDataIsAvailable(const void* samples, uint32_t samplesPerChannel,
                                                    uint8_t, uint8_t, uint32_t, uint32_t, int32_t,
                                                    uint32_t, bool, uint32_t&) {
  std::lock_guard<std::mutex> lock(lock_);
  if (observer_ && samples && samplesPerChannel > 0)
    observer_->onRecordingSample(static_cast<uint16_t>(*static_cast<const int16_t*>(samples)));
  return 0;
}

int32_t AudioDeviceMgrImpl::NeedMorePlayData(uint32_t samplesPerChannel, uint8_t, uint8_t channels,
                                             uint32_t sampleRate, void* samples,
                                             uint32_t& samplesOut) {
  std::lock_guard<std::mutex> lock(lock_);
  samplesOut = 0;
  if (!file_ || file_rate_ == 0) return 0;
  const size_t want =
      static_cast<size_t>(file_rate_ / 100) * static_cast<size_t>(file_block_align_);
  const size_t got = fread(file_block_, 1, want, file_);
  if (got == 0) {
    if (repeats_ == 0) return -1;
    fseek(file_, static_cast<long>(data_offset_), SEEK_SET);
    --repeats_;
  } else if (got < want) {
    memset(file_block_ + got, 0, want - got);
  }
  if (!resampler_) resampler_.reset(new FrameResampler());
  int written =
      Resample(reinterpret_cast<const int16_t*>(file_block_), file_rate_ / 100, file_channels_,
               file_rate_, static_cast<int16_t*>(samples), static_cast<int>(sampleRate / 100),
               channels, static_cast<int>(sampleRate), resampler_.get());
  if (file_channels_ == 1 && channels == 2 && written > 0) written /= 2;
  if (written != static_cast<int>(samplesPerChannel)) return -1;
  samplesOut = samplesPerChannel;
  return 0;
}

}  // namespace TavroRTC
