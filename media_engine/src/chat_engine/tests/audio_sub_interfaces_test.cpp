// The volume, hardware, codec and processing sub-interfaces over the kit's
// device, coding and processing fakes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "chat_engine/audio_engine/audio_engine_impl.h"
#include "media_engine/fake_engine_modules.h"
#include "media_engine/decoded_audio_file.h"
#include "media_engine/recording_audio_engine_observer.h"
#include "media_engine/recording_statistics_sink.h"
#include "media_engine/wav_file_reader.h"
#include "media_engine/recording_file_object.h"
#include "media_engine_api.h"

namespace TavroRTC {
namespace {

using tavro::me_test::ScopedFakeEngineModules;

class SubInterfacesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    installAudioEngineCreator();
    engine_ = AudioEngine::Create(nullptr);
    ASSERT_NE(nullptr, engine_);
    base_ = ChEBase::GetInterface(engine_);
    volume_ = ChEVolumeControl::GetInterface(engine_);
    hardware_ = ChEHardware::GetInterface(engine_);
    codec_ = ChECodec::GetInterface(engine_);
    apm_ = ChEAudioProcessing::GetInterface(engine_);
    ASSERT_TRUE(base_ && volume_ && hardware_ && codec_ && apm_);
  }
  void TearDown() override {
    if (base_) base_->Release();
    if (volume_) volume_->Release();
    if (hardware_) hardware_->Release();
    if (codec_) codec_->Release();
    if (apm_) apm_->Release();
    AudioEngine::Delete(engine_);
    AudioEngine::SetCreator(nullptr);
  }
  void Init() { ASSERT_EQ(0, base_->Init(false)); }
  tavro::me_test::FakeEngineAudioDevice& device() { return *modules_.device; }
  int Calls(const std::string& name) { return modules_.log().Count("adm:" + name); }

  ScopedFakeEngineModules modules_;
  AudioEngine* engine_ = nullptr;
  ChEBase* base_ = nullptr;
  ChEVolumeControl* volume_ = nullptr;
  ChEHardware* hardware_ = nullptr;
  ChECodec* codec_ = nullptr;
  ChEAudioProcessing* apm_ = nullptr;
};

struct VolumeCase {
  const char* name;
  std::function<int(ChEVolumeControl*)> call;
};

const std::vector<VolumeCase>& VolumeOperations() {
  static int i = 0;
  static bool b = false;
  static float f = 0.f;
  static float g = 0.f;
  static const std::vector<VolumeCase> cases = {
      {"SetSpeakerVolume", [](ChEVolumeControl* v) { return v->SetSpeakerVolume(10); }},
      {"GetSpeakerVolume", [](ChEVolumeControl* v) { return v->GetSpeakerVolume(i); }},
      {"SetSystemOutputMute", [](ChEVolumeControl* v) { return v->SetSystemOutputMute(true); }},
      {"GetSystemOutputMute", [](ChEVolumeControl* v) { return v->GetSystemOutputMute(b); }},
      {"SetMicVolume", [](ChEVolumeControl* v) { return v->SetMicVolume(10); }},
      {"GetMicVolume", [](ChEVolumeControl* v) { return v->GetMicVolume(i); }},
      {"SetInputMute", [](ChEVolumeControl* v) { return v->SetInputMute(true); }},
      {"GetInputMute", [](ChEVolumeControl* v) { return v->GetInputMute(b); }},
      {"SetSystemInputMute", [](ChEVolumeControl* v) { return v->SetSystemInputMute(true); }},
      {"GetSystemInputMute", [](ChEVolumeControl* v) { return v->GetSystemInputMute(b); }},
      {"GetSpeechInputLevel", [](ChEVolumeControl* v) { return v->GetSpeechInputLevel(i); }},
      {"GetSpeechOutputLevel", [](ChEVolumeControl* v) { return v->GetSpeechOutputLevel(i); }},
      {"GetSpeechInputLevelFullRange",
       [](ChEVolumeControl* v) { return v->GetSpeechInputLevelFullRange(i); }},
      {"GetSpeechOutputLevelFullRange",
       [](ChEVolumeControl* v) { return v->GetSpeechOutputLevelFullRange(i); }},
      {"SetChannelOutputVolumeScaling",
       [](ChEVolumeControl* v) { return v->SetChannelOutputVolumeScaling(1.f); }},
      {"GetChannelOutputVolumeScaling",
       [](ChEVolumeControl* v) { return v->GetChannelOutputVolumeScaling(f); }},
      {"SetOutputVolumePan", [](ChEVolumeControl* v) { return v->SetOutputVolumePan(.5f, .5f); }},
      {"GetOutputVolumePan", [](ChEVolumeControl* v) { return v->GetOutputVolumePan(f, g); }},
  };
  return cases;
}

TEST_F(SubInterfacesTest, VolumeOperationsBeforeInitAnswerNotInitialised) {
  for (const auto& c : VolumeOperations()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(-1, c.call(volume_));
    EXPECT_EQ(8026, base_->LastError());
  }
  EXPECT_EQ(0u, device().speaker_volume);
  EXPECT_EQ(0, Calls("SetSpeakerMute") + Calls("SetMicrophoneMute") + Calls("SetSpeakerVolume"));
}

TEST_F(SubInterfacesTest, VolumesConvertBetweenTheInterfaceAndTheDeviceScale) {
  Init();
  struct Case {
    uint32_t max;
    int volume;
    uint32_t device;  // what the device is set to
    int back;         // what the interface then reads
  } cases[] = {{65535, 128, 32896, 128}, {65535, 255, 65535, 255}, {65535, 0, 0, 0},
               {100, 1, 0, 0},           {100, 3, 1, 3},           {255, 77, 77, 77}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.max * 1000 + c.volume);
    device().max_speaker_volume = c.max;
    device().max_microphone_volume = c.max;
    device().microphone_volume = 0;
    int back = -1;
    ASSERT_EQ(0, volume_->SetSpeakerVolume(c.volume));
    EXPECT_EQ(c.device, device().speaker_volume);
    ASSERT_EQ(0, volume_->GetSpeakerVolume(back));
    EXPECT_EQ(c.back, back);
    ASSERT_EQ(0, volume_->SetMicVolume(c.volume));
    EXPECT_EQ(c.device, device().microphone_volume);
    ASSERT_EQ(0, volume_->GetMicVolume(back));
    EXPECT_EQ(c.back, back);
  }
  // A microphone at or above its maximum reads full and is not set again.
  device().max_microphone_volume = 200;
  device().microphone_volume = 230;
  const int sets = Calls("SetMicrophoneVolume");
  int back = -1;
  EXPECT_EQ(0, volume_->GetMicVolume(back));
  EXPECT_EQ(255, back);
  EXPECT_EQ(0, volume_->SetMicVolume(255));
  EXPECT_EQ(sets, Calls("SetMicrophoneVolume"));
  EXPECT_EQ(230u, device().microphone_volume);
}

TEST_F(SubInterfacesTest, VolumeRangeAndDeviceFailuresLeaveTheDeviceUntouched) {
  Init();
  device().speaker_volume = 9;
  device().microphone_volume = 9;
  struct Case {
    const char* failing;  // device operation made to fail ("" none)
    std::function<int(ChEVolumeControl*)> call;
    int error;
  } cases[] = {
      {"", [](ChEVolumeControl* v) { return v->SetSpeakerVolume(256); }, 8005},
      {"", [](ChEVolumeControl* v) { return v->SetSpeakerVolume(-1); }, 8005},
      {"", [](ChEVolumeControl* v) { return v->SetMicVolume(256); }, 8005},
      {"MaxSpeakerVolume", [](ChEVolumeControl* v) { return v->SetSpeakerVolume(5); }, 9002},
      {"SetSpeakerVolume", [](ChEVolumeControl* v) { return v->SetSpeakerVolume(5); }, 9002},
      {"SetMicrophoneVolume", [](ChEVolumeControl* v) { return v->SetMicVolume(5); }, 9002},
      {"MicrophoneVolume", [](ChEVolumeControl* v) { return v->SetMicVolume(255); }, 9006},
      {"SpeakerVolume", [](ChEVolumeControl* v) { int x; return v->GetSpeakerVolume(x); }, 9006},
      {"MaxMicrophoneVolume", [](ChEVolumeControl* v) { int x; return v->GetMicVolume(x); }, 9006},
      {"SetSpeakerMute", [](ChEVolumeControl* v) { return v->SetSystemOutputMute(true); }, 9006},
      {"MicrophoneMute", [](ChEVolumeControl* v) { bool x; return v->GetSystemInputMute(x); }, 9006},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    modules_.script.failing = {c.failing};
    EXPECT_EQ(-1, c.call(volume_));
    EXPECT_EQ(c.error, base_->LastError());
    EXPECT_EQ(9u, device().speaker_volume);
    EXPECT_EQ(9u, device().microphone_volume);
    EXPECT_FALSE(device().speaker_mute);
  }
  // A device maximum of 0 cannot be divided by.
  modules_.script.failing.clear();
  device().max_speaker_volume = 0;
  int back = 7;
  EXPECT_EQ(-1, volume_->GetSpeakerVolume(back));
  EXPECT_EQ(9006, base_->LastError());
  EXPECT_EQ(7, back);
}

TEST_F(SubInterfacesTest, MutesReachTheDeviceAndTheFixedAnswersStay) {
  Init();
  bool on = false;
  EXPECT_EQ(0, volume_->SetSystemOutputMute(true));
  EXPECT_EQ(0, volume_->GetSystemOutputMute(on));
  EXPECT_TRUE(on && device().speaker_mute);
  EXPECT_EQ(0, volume_->SetSystemInputMute(true));
  EXPECT_EQ(0, volume_->GetSystemInputMute(on));
  EXPECT_TRUE(on && device().microphone_mute);
  // The input mute changes nothing and reads back the caller's value.
  on = true;
  EXPECT_EQ(0, volume_->SetInputMute(false));
  EXPECT_EQ(0, volume_->GetInputMute(on));
  EXPECT_TRUE(on);
  int level = 5;
  EXPECT_EQ(0, volume_->GetSpeechInputLevel(level));
  EXPECT_EQ(0, level);
  level = 5;
  EXPECT_EQ(0, volume_->GetSpeechOutputLevel(level));
  EXPECT_EQ(5, level);
  EXPECT_EQ(-1, volume_->GetSpeechOutputLevelFullRange(level));
  EXPECT_EQ(0, base_->LastError());

  // Scaling and pan are never carried out; only bad arguments and a mono
  // device record an error.
  EXPECT_EQ(-1, volume_->SetChannelOutputVolumeScaling(1.f));
  EXPECT_EQ(0, base_->LastError());
  EXPECT_EQ(-1, volume_->SetChannelOutputVolumeScaling(10.5f));
  EXPECT_EQ(8005, base_->LastError());
  modules_.script.stereo_playout = false;
  EXPECT_EQ(-1, volume_->SetOutputVolumePan(.5f, .5f));
  EXPECT_EQ(8040, base_->LastError());
}

TEST_F(SubInterfacesTest, PanOnAStereoDeviceAnswersMinusOneWithoutAnError) {
  modules_.script.stereo_playout = true;
  Init();
  EXPECT_EQ(-1, volume_->SetOutputVolumePan(.5f, .5f));
  EXPECT_EQ(0, base_->LastError());
  EXPECT_EQ(-1, volume_->SetOutputVolumePan(1.5f, .5f));
  EXPECT_EQ(8005, base_->LastError());
}

TEST_F(SubInterfacesTest, LayersMapBetweenTheInterfaceAndTheStoredNumbers) {
  auto* impl = dynamic_cast<AudioEngineImpl*>(engine_);
  ASSERT_NE(nullptr, impl);
  struct Case {
    int layer, stored, reads;
  } cases[] = {{1, 1, 1}, {2, 2, 2}, {3, 4, 3}, {4, 5, 4}, {5, 0, 0},
               {6, 0, 0}, {7, 7, 7}, {9, 9, 9}, {10, 0, 0}, {-3, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.layer);
    EXPECT_EQ(0, hardware_->SetAudioDeviceLayer(c.layer));
    EXPECT_EQ(c.stored, impl->audioDeviceLayer());
    int layer = -1;
    EXPECT_EQ(0, hardware_->GetAudioDeviceLayer(layer));
    EXPECT_EQ(c.reads, layer);
  }
  // A layer the interface has no number for leaves the output alone.
  device().active_layer = 3;
  int layer = 42;
  EXPECT_EQ(0, hardware_->GetAudioDeviceLayer(layer));
  EXPECT_EQ(42, layer);
  EXPECT_EQ(10009, base_->LastError());
  modules_.script.failing = {"ActiveAudioLayer"};
  EXPECT_EQ(-1, hardware_->GetAudioDeviceLayer(layer));

  modules_.script.failing.clear();
  Init();
  EXPECT_EQ(-1, hardware_->SetAudioDeviceLayer(3));
  EXPECT_EQ(8112, base_->LastError());
  EXPECT_EQ(0, impl->audioDeviceLayer());
}

TEST_F(SubInterfacesTest, SelectingADeviceStopsSwitchesAndRestartsWhatRan) {
  Init();
  struct Case {
    const char* what;
    std::function<int(ChEHardware*)> select;
    bool running;
    bool skipRestart;
    const char* failing;
    const char* selected;  // the device's selection afterwards
    int result;
    bool runningAfter;
  } cases[] = {
      {"index while recording", [](ChEHardware* h) { return h->SetRecordingDevice(2, 1, false, false); },
       true, false, "", "2", 0, true},
      {"skip restart", [](ChEHardware* h) { return h->SetRecordingDevice(2, 1, false, true); },
       true, true, "", "2", 0, false},
      {"idle stays idle", [](ChEHardware* h) { return h->SetRecordingDevice(3, 0, false, false); },
       false, false, "", "3", 0, false},
      {"default device", [](ChEHardware* h) { return h->SetRecordingDevice(-1, 0, false, false); },
       true, false, "", "kind -1", 0, true},
      {"communication device", [](ChEHardware* h) { return h->SetRecordingDevice(-2, 0, false, false); },
       true, false, "", "kind -2", 0, true},
      {"by id", [](ChEHardware* h) { return h->SetRecordingDevice("usb-7", 0, false, false); },
       true, false, "", "id usb-7", 0, true},
      {"refused switch", [](ChEHardware* h) { return h->SetRecordingDevice(2, 0, false, false); },
       true, false, "SetRecordingDevice", "", -1, false},
      {"refused restart", [](ChEHardware* h) { return h->SetRecordingDevice(2, 0, false, false); },
       true, false, "InitRecording", "2", -1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    device().recording_device.clear();
    device().recording = c.running;
    modules_.script.failing = {c.failing};
    EXPECT_EQ(c.result, c.select(hardware_));
    EXPECT_EQ(c.selected, device().recording_device);
    EXPECT_EQ(c.runningAfter, device().recording);
  }
  // A channel other than 0 and 1 is asked as 2; a refused channel goes on.
  modules_.script.failing = {"SetRecordingChannel"};
  EXPECT_EQ(0, hardware_->SetRecordingDevice(4, 7, false, true));
  EXPECT_EQ(2, device().recording_channel);
  EXPECT_EQ("4", device().recording_device);
  EXPECT_EQ(10028, base_->LastError());
  // Index -10 is refused before anything is touched; a null id with 8005.
  const size_t calls = modules_.log().Calls().size();
  device().recording = true;
  EXPECT_EQ(-1, hardware_->SetRecordingDevice(-10, 0, false, false));
  EXPECT_EQ(-1, hardware_->SetPlayoutDevice(-10, false));
  EXPECT_EQ(calls, modules_.log().Calls().size());
  EXPECT_TRUE(device().recording);
  EXPECT_EQ(-1, hardware_->SetRecordingDevice(static_cast<const char*>(nullptr), 0, false, false));
  EXPECT_EQ(8005, base_->LastError());
}

TEST_F(SubInterfacesTest, SelectingAPlayoutDeviceRestartsPlayoutThere) {
  Init();
  device().playing = true;
  EXPECT_EQ(0, hardware_->SetPlayoutDevice(1, false));
  EXPECT_EQ("1", device().playout_device);
  EXPECT_TRUE(device().playing);
  EXPECT_EQ(0, hardware_->SetPlayoutDevice("hdmi", true));
  EXPECT_EQ("id hdmi", device().playout_device);
  EXPECT_FALSE(device().playing);
  modules_.script.failing = {"SetPlayoutDevice"};
  device().playing = true;
  EXPECT_EQ(-1, hardware_->SetPlayoutDevice(-1, false));
  EXPECT_EQ(8090, base_->LastError());
  EXPECT_FALSE(device().playing);
  EXPECT_EQ("id hdmi", device().playout_device);
}

TEST_F(SubInterfacesTest, HardwareEnumerationStatusAndDeviceUnitForwards) {
  device().recording_devices = 3;
  device().playout_devices = 2;
  int n = 0;
  EXPECT_EQ(0, hardware_->GetNumOfRecordingDevices(n));
  EXPECT_EQ(3, n);
  EXPECT_EQ(0, hardware_->GetNumOfPlayoutDevices(n));
  EXPECT_EQ(2, n);
  char name[128];
  char guid[128];
  EXPECT_EQ(0, hardware_->GetRecordingDeviceName(1, name, guid));
  EXPECT_STREQ("Loopback Device", name);
  EXPECT_STREQ("rec-1", guid);
  EXPECT_EQ(0, hardware_->GetPlayoutDeviceName(0, name, nullptr));
  EXPECT_EQ(-1, hardware_->GetRecordingDeviceName(0, nullptr, guid));
  EXPECT_EQ(8005, base_->LastError());
  modules_.script.failing = {"PlayoutDeviceName"};
  EXPECT_EQ(-1, hardware_->GetPlayoutDeviceName(0, name, guid));
  EXPECT_EQ(9013, base_->LastError());
  modules_.script.failing.clear();

  // Before Init the status, reset and loudspeaker operations are refused.
  bool available = false;
  struct Case {
    std::function<int(ChEHardware*)> call;
    int before, after;
  } cases[] = {
      {[&](ChEHardware* h) { return h->GetRecordingDeviceStatus(available); }, 8026, 0},
      {[&](ChEHardware* h) { return h->GetPlayoutDeviceStatus(available); }, 8026, 0},
      {[](ChEHardware* h) { return h->ResetAudioDevice(); }, 8026, 8003},
      {[](ChEHardware* h) { return h->SetLoudspeakerStatus(true); }, 8026, 8003},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(-1, c.call(hardware_));
    EXPECT_EQ(c.before, base_->LastError());
  }
  Init();
  for (const auto& c : cases) {
    EXPECT_EQ(c.after ? -1 : 0, c.call(hardware_));
    EXPECT_EQ(c.after, base_->LastError());
  }
  EXPECT_TRUE(available);
  modules_.script.failing = {"RecordingIsAvailable"};
  EXPECT_EQ(-1, hardware_->GetRecordingDeviceStatus(available));
  EXPECT_EQ(10010, base_->LastError());
  modules_.script.failing.clear();

  // Device units, no conversion.
  EXPECT_EQ(0, hardware_->SetSpeakerVolume(40000));
  EXPECT_EQ(40000u, device().speaker_volume);
  EXPECT_EQ(0, hardware_->SetMicrophoneMute(true));
  bool muted = false;
  EXPECT_EQ(0, hardware_->GetMicrophoneMute(muted));
  EXPECT_TRUE(muted);
  EXPECT_EQ(0, hardware_->EnableExternalDevice(true));
  EXPECT_EQ(1, Calls("EnableExternalDevice(1)"));
}

TEST_F(SubInterfacesTest, HardwareRatesBuiltInEchoCancellerAudioModeAndCpuLoad) {
  unsigned int rate = 0;
  int value = 0;
  // These need an initialised engine; the device is not reached before.
  const std::vector<std::function<int(ChEHardware*)>> initialised = {
      [](ChEHardware* h) { return h->SetRecordingSampleRate(32000); },
      [&](ChEHardware* h) { return h->RecordingSampleRate(rate); },
      [](ChEHardware* h) { return h->SetPlayoutSampleRate(44100); },
      [&](ChEHardware* h) { return h->PlayoutSampleRate(rate); },
      [](ChEHardware* h) { return h->EnableBuiltInAEC(true); },
      [](ChEHardware* h) { return h->BuiltInAECIsEnabled() ? 0 : -1; },
      [](ChEHardware* h) { return h->BuiltInAECIsAvailable() ? 0 : -1; },
      [](ChEHardware* h) { return h->SetAudioMode(3); },
      [](ChEHardware* h) { return h->GetAudioMode(); },
      [&](ChEHardware* h) { return h->GetCPULoad(value); },
      [](ChEHardware* h) { return h->AudioDeviceControl(1, 2, 3); },
  };
  device().builtin_aec_available = true;
  for (size_t n = 0; n < initialised.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(-1, initialised[n](hardware_));
    EXPECT_EQ(8026, base_->LastError());
  }
  EXPECT_EQ(0u, device().recording_rate);
  EXPECT_FALSE(device().builtin_aec);
  EXPECT_EQ(0, device().audio_mode);

  Init();
  EXPECT_EQ(0, hardware_->SetRecordingSampleRate(32000));
  EXPECT_EQ(0, hardware_->RecordingSampleRate(rate));
  EXPECT_EQ(32000u, rate);
  EXPECT_EQ(0, hardware_->SetPlayoutSampleRate(44100));
  EXPECT_EQ(0, hardware_->PlayoutSampleRate(rate));
  EXPECT_EQ(44100u, rate);
  EXPECT_TRUE(hardware_->BuiltInAECIsAvailable());
  EXPECT_EQ(0, hardware_->EnableBuiltInAEC(true));
  EXPECT_TRUE(hardware_->BuiltInAECIsEnabled());
  EXPECT_EQ(0, hardware_->SetAudioMode(3));
  EXPECT_EQ(3, hardware_->GetAudioMode());

  // The load is the device's 16-bit count; a refusal is 8089.
  device().cpu_load = 37;
  EXPECT_EQ(0, hardware_->GetCPULoad(value));
  EXPECT_EQ(37, value);
  modules_.script.failing = {"CPULoad", "RecordingSampleRate"};
  value = -5;
  EXPECT_EQ(-1, hardware_->GetCPULoad(value));
  EXPECT_EQ(8089, base_->LastError());
  EXPECT_EQ(-5, value);
  rate = 7;
  EXPECT_EQ(-1, hardware_->RecordingSampleRate(rate));
  EXPECT_EQ(7u, rate);
  modules_.script.failing.clear();

  // Not supported once initialised.
  bool on = true;
  EXPECT_EQ(-1, hardware_->AudioDeviceControl(1, 2, 3));
  EXPECT_EQ(8003, base_->LastError());
  EXPECT_EQ(-1, hardware_->GetLoudspeakerStatus(on));
  EXPECT_EQ(8003, base_->LastError());
}

TEST_F(SubInterfacesTest, HardwareCurrentDeviceApplicationVolumeAndBoost) {
  char a[128] = "";
  char b[128] = "";
  int type = -1;
  struct Refusal {
    const char* name;
    std::function<int(ChEHardware*)> call;
  } nulls[] = {
      {"recording info a", [&](ChEHardware* h) { return h->GetCurrentRecordingDeviceInfo(nullptr, b); }},
      {"recording info b", [&](ChEHardware* h) { return h->GetCurrentRecordingDeviceInfo(a, nullptr); }},
      {"playout info", [&](ChEHardware* h) { return h->GetCurrentPlayoutDeviceInfo(a, nullptr); }},
      {"recording type", [](ChEHardware* h) { return h->GetCurrentRecordingDeviceType(nullptr); }},
      {"playout type", [](ChEHardware* h) { return h->GetCurrentPlayoutDeviceType(nullptr); }},
      {"boost", [](ChEHardware* h) {
         float f = 0.f;
         return h->MicrophoneBoost(&f, &f, nullptr, &f);
       }},
  };
  for (const auto& r : nulls) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(-1, r.call(hardware_));
    EXPECT_EQ(8005, base_->LastError());
  }
  EXPECT_EQ(0, Calls("CurrentRecordingDeviceInfo") + Calls("CurrentPlayoutDeviceInfo") +
                   Calls("CurrentRecordingDeviceType") + Calls("CurrentPlayoutDeviceType"));

  EXPECT_EQ(0, hardware_->GetCurrentRecordingDeviceInfo(a, b));
  EXPECT_STREQ("recording info a", a);
  EXPECT_STREQ("recording info b", b);
  EXPECT_EQ(0, hardware_->GetCurrentPlayoutDeviceInfo(a, b));
  EXPECT_STREQ("playout info a", a);
  device().recording_type = 4;
  device().playout_type = 2;
  EXPECT_EQ(0, hardware_->GetCurrentRecordingDeviceType(&type));
  EXPECT_EQ(4, type);
  EXPECT_EQ(0, hardware_->GetCurrentPlayoutDeviceType(&type));
  EXPECT_EQ(2, type);

  // Application volume and mute in device units.
  int volume = 0;
  bool muted = false;
  EXPECT_EQ(0, hardware_->SetSetApplicationVolume(900));
  EXPECT_EQ(0, hardware_->ApplicationVolume(volume));
  EXPECT_EQ(900, volume);
  EXPECT_EQ(0, hardware_->SetApplicationMute(true));
  EXPECT_EQ(0, hardware_->ApplicationMute(muted));
  EXPECT_TRUE(muted);

  // The minimum microphone volume is only read: the device keeps its own.
  device().min_microphone_volume = 12;
  EXPECT_EQ(0, hardware_->SetMinMicrophoneVolume(99));
  EXPECT_EQ(12u, device().min_microphone_volume);
  EXPECT_EQ(1, Calls("MinMicrophoneVolume"));
  modules_.script.failing = {"MinMicrophoneVolume"};
  EXPECT_EQ(-1, hardware_->SetMinMicrophoneVolume(99));
  modules_.script.failing.clear();

  float maximum = 0.f, minimum = 0.f, step = 0.f, level = 0.f;
  EXPECT_EQ(0, hardware_->SetMicrophoneBoost(2.5f));
  EXPECT_EQ(0, hardware_->MicrophoneBoost(&maximum, &minimum, &step, &level));
  EXPECT_FLOAT_EQ(4.f, maximum);
  EXPECT_FLOAT_EQ(1.f, minimum);
  EXPECT_FLOAT_EQ(.5f, step);
  EXPECT_FLOAT_EQ(2.5f, level);
}

// No audio file reader exists in this system: every start fails and says so.
TEST_F(SubInterfacesTest, FileAndEffectStartsFailWithoutAReader) {
  tavro::me_test::RecordingAudioEngineObserver observer;
  ASSERT_EQ(0, base_->RegisterAudioEngineObserver(&observer));
  Init();
  EXPECT_EQ(-1, base_->StartRenderFarendAudioFile("/tmp/any.wav", 1, true, false));
  // The state observer's 701 reaches the observer as warning and event,
  // the failed start as an error.
  EXPECT_EQ(std::vector<int>{701}, observer.errors);
  EXPECT_EQ(std::vector<int>{701}, observer.warnings);
  EXPECT_EQ(1, std::count(observer.events.begin(), observer.events.end(), 701));
  EXPECT_EQ(-1, base_->PlayEffect(1, "/tmp/any.wav", 1, false, 1.f, 0.f, 1.f));
  EXPECT_EQ(10035, base_->LastError());
  EXPECT_EQ(-2, base_->PlayEffect(1, "", 1, false, 1.f, 0.f, 1.f));
  EXPECT_EQ(-1, base_->PreloadEffect(2, "/tmp/any.wav"));
  EXPECT_EQ(10035, base_->LastError());
  EXPECT_EQ((std::vector<int>{701, 701, 701, 701}), observer.errors);
  // The settings that need no file still hold.
  EXPECT_FLOAT_EQ(1.f, base_->SetRenderFarendAudioFilePublishVolume(150));
  EXPECT_EQ(100, base_->GetRenderFarendAudioFilePublishVolume());
  base_->SetRenderFarendAudioFileVolume(40);
  EXPECT_EQ(40, base_->GetRenderFarendAudioFileVolume());
  base_->SetEffectsVolume(0.25f);
  EXPECT_FLOAT_EQ(0.25f, base_->GetEffectsVolume());
  EXPECT_EQ(0, base_->GetRenderFarendAudioFileDuration());
  EXPECT_EQ(-1, base_->GetRenderFarendAudioFilePosition());
  EXPECT_EQ(-1, base_->SetRenderFarendAudioFilePosition(5));
  base_->DeRegisterAudioEngineObserver();
}

// A 10 ms block of a tone at rate, interleaved over channels.
std::vector<int16_t> ToneBlock(int rate, int channels, int block, double hz = 1000, double amplitude = 0.5) {
  std::vector<int16_t> s(static_cast<size_t>(rate / 100 * channels));
  for (int i = 0; i < rate / 100; ++i) {
    const double t = static_cast<double>(block * (rate / 100) + i) / rate;
    for (int c = 0; c < channels; ++c)
      s[static_cast<size_t>(i * channels + c)] =
          static_cast<int16_t>(std::lround(amplitude * 32767 * std::sin(2 * 3.14159265358979 * hz * t)));
  }
  return s;
}

std::string TempPath(const std::string& name) {
  return testing::TempDir() + std::to_string(getpid()) + name;
}

std::string WriteWav(const std::string& name, int ms) {
  const std::string path = TempPath(name);
  AudioFileWriterWav writer;
  EXPECT_TRUE(writer.Open(path.c_str(), 48000, 1, 0));
  for (int b = 0; b < ms / 10; ++b) writer.Write(ToneBlock(48000, 1, b).data());
  if (ms % 10) {
    // A part block: the writer takes whole blocks only, so write it raw.
    writer.Close();
    FILE* f = fopen(path.c_str(), "r+b");
    std::vector<int16_t> tail(static_cast<size_t>(48 * (ms % 10)), 1000);
    fseek(f, 0, SEEK_END);
    fwrite(tail.data(), 2, tail.size(), f);
    const uint32_t data = static_cast<uint32_t>(ms / 10 * 960 + tail.size() * 2);
    const uint32_t riff = data + 36;
    fseek(f, 4, SEEK_SET);
    fwrite(&riff, 4, 1, f);
    fseek(f, 40, SEEK_SET);
    fwrite(&data, 4, 1, f);
    fclose(f);
    return path;
  }
  writer.Close();
  return path;
}

AudioFileWriter* NewWavWriter() { return new AudioFileWriterWav(); }

class DeviceTestTest : public SubInterfacesTest {
 protected:
  void TearDown() override {
    AudioFileReader::SetCreator(nullptr);
    AudioFileWriter::SetCreator(nullptr);
    SubInterfacesTest::TearDown();
  }
  int32_t Capture(const std::vector<int16_t>& block, int channels, int rate) {
    uint32_t level = 0;
    return device().callback->RecordedDataIsAvailable(block.data(), static_cast<uint32_t>(rate / 100), 2,
                                                      static_cast<uint8_t>(channels), static_cast<uint32_t>(rate),
                                                      0, 0, 0, false, level);
  }
};

TEST_F(DeviceTestTest, TestSendReportsTheSmoothedLevelOncePerPeriod) {
  tavro::me_test::RecordingStatisticsSink sink;
  ASSERT_EQ(0, base_->registerJitterStatisticsCallBack(&sink));
  // Without a test engine nothing starts.
  EXPECT_EQ(-1, base_->StartTestSend(1000));
  ASSERT_EQ(0, base_->InitTest(false));
  auto* impl = static_cast<ChEBaseImpl*>(base_);
  ASSERT_EQ(impl->testEngine(), device().callback);
  ASSERT_EQ(0, base_->StartTestSend(1000));
  EXPECT_TRUE(device().recording);
  for (int b = 0; b < 250; ++b) ASSERT_EQ(0, Capture(ToneBlock(48000, 1, b), 1, 48000));
  ASSERT_EQ(2u, sink.speaker_reports.size());
  ASSERT_EQ(1u, sink.last_speakers.size());
  EXPECT_EQ(0u, sink.last_speakers[0].uid);
  // The meter's steady level of a half-scale tone, smoothed towards it.
  EXPECT_GT(sink.last_total, 0);
  EXPECT_LE(sink.last_total, 255);
  ASSERT_EQ(0, base_->StopTestSend());
  EXPECT_FALSE(device().recording);
  for (int b = 0; b < 150; ++b) Capture(ToneBlock(48000, 1, b), 1, 48000);
  EXPECT_EQ(2u, sink.speaker_reports.size());
  base_->deRegisterJitterStatisticsCallBack();
}

TEST_F(DeviceTestTest, TestPlayoutArgumentsAndAShortFile) {
  const std::string shortFile = WriteWav("short.wav", 5);
  const std::string file = WriteWav("tone.wav", 100);
  EXPECT_EQ(-1, base_->StartTestPlayout(file.c_str(), 24000));  // no test engine yet
  ASSERT_EQ(0, base_->InitTest(true));
  struct Case {
    const char* name;
    const char* path;
    int bitrate;
    bool reader;
    int result;
  } cases[] = {
      {"no reader", file.c_str(), 24000, false, -1},
      {"bitrate 16000", file.c_str(), 16000, true, -1},
      {"bitrate 64000", file.c_str(), 64000, true, -1},
      {"no path", nullptr, 32000, true, ChEBaseTestImpl::kMissingPath},
      {"missing file", "/nonexistent/x.wav", 48000, true, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AudioFileReader::SetCreator(c.reader ? &tavro::me_test::WavFileReader::Create : nullptr);
    EXPECT_EQ(c.result, base_->StartTestPlayout(c.path, c.bitrate));
    EXPECT_FALSE(device().playing);
  }
  AudioFileReader::SetCreator(&tavro::me_test::WavFileReader::Create);
  auto* test = static_cast<ChEBaseImpl*>(base_)->testEngine();
  int16_t out[960 * 2];
  uint32_t produced = 99;
  // Shorter than one block: ended at the first callback, nothing out.
  ASSERT_EQ(0, base_->StartTestPlayout(shortFile.c_str(), 32000));
  EXPECT_TRUE(device().playing);
  EXPECT_EQ(0, device().callback->NeedMorePlayData(480, 4, 2, 48000, out, produced));
  EXPECT_EQ(0u, produced);
  EXPECT_FALSE(test->PlayoutActive());
  ASSERT_EQ(0, base_->StopTestPlayout(true));
  EXPECT_FALSE(device().playing);

  // A whole file plays 10 ms per callback into both channels.
  ASSERT_EQ(0, base_->StartTestPlayout(file.c_str(), 48000));
  ASSERT_EQ(0, device().callback->NeedMorePlayData(480, 4, 2, 48000, out, produced));
  EXPECT_EQ(480u, produced);
  double energy = 0;
  for (int i = 0; i < 480; ++i) {
    EXPECT_EQ(out[2 * i], out[2 * i + 1]);
    energy += std::fabs(out[2 * i]);
  }
  EXPECT_GT(energy / 480, 5000);
  // Stopped without closing the file, playout stops but the file stays.
  ASSERT_EQ(0, base_->StopTestPlayout(false));
  EXPECT_TRUE(test->PlayoutActive());
  ASSERT_EQ(0, base_->StopTestPlayout(true));
  EXPECT_FALSE(test->PlayoutActive());
  memset(out, 1, sizeof(out));
  ASSERT_EQ(0, device().callback->NeedMorePlayData(480, 4, 2, 48000, out, produced));
  EXPECT_EQ(0, out[0]);
  remove(shortFile.c_str());
  remove(file.c_str());
}

TEST_F(DeviceTestTest, TestRecordingAt44100HzWritesThirtyTwoKilohertzUnprocessed) {
  ASSERT_EQ(0, base_->InitTest(false));
  const std::string upper = TempPath("clip.WAV");
  const std::string lower = TempPath("clip.wav");
  // No writer, no recording; nothing to stop.
  EXPECT_EQ(-1, base_->StartTestRecording(upper.c_str(), 44100, 1000));
  EXPECT_EQ(-1, base_->StopTestRecording());
  AudioFileWriter::SetCreator(&NewWavWriter);
  ASSERT_EQ(0, base_->StartTestRecording(upper.c_str(), 44100, 1000));
  auto* test = static_cast<ChEBaseImpl*>(base_)->testEngine();
  EXPECT_EQ(32000, test->testRate());
  const int processedBefore = modules_.processing->processed;
  for (int b = 0; b < 100; ++b) ASSERT_EQ(0, Capture(ToneBlock(48000, 2, b), 2, 48000));
  ASSERT_EQ(0, base_->StopTestRecording());
  EXPECT_EQ(processedBefore, modules_.processing->processed);  // not processed
  const auto decoded = tavro::me_test::DecodeFile(lower);
  EXPECT_EQ(32000, decoded.rate);
  EXPECT_EQ(1, decoded.channels);
  ASSERT_GT(decoded.samples.size(), 16000u);
  EXPECT_NEAR(1000.0, tavro::me_test::PeakFrequency(decoded.samples, 32000, 4000, 16000), 2.0);
  remove(lower.c_str());

  // 16 kHz is processed block by block.
  ASSERT_EQ(0, base_->StartTestRecording(upper.c_str(), 16000, 200));
  EXPECT_EQ(16000, test->testRate());
  for (int b = 0; b < 20; ++b) Capture(ToneBlock(48000, 1, b), 1, 48000);
  EXPECT_EQ(processedBefore + 20, modules_.processing->processed);
  ASSERT_EQ(0, base_->StopTestRecording());
  EXPECT_EQ(16000, tavro::me_test::DecodeFile(lower).rate);
  remove(lower.c_str());
}

TEST_F(DeviceTestTest, AnUnprocessedTestClipIsLevelledOnItsOwn) {
  ASSERT_EQ(0, base_->InitTest(false));
  AudioFileWriter::SetCreator(&NewWavWriter);
  const std::string path = TempPath("level.wav");
  // Clips one after the other in one test engine: a clip comes out the same
  // whatever was recorded before it, and a quiet one is raised.
  struct Clip {
    double hz, amplitude;
    double rms;  // the output's level
  } clips[] = {{1000, 0.5, 0}, {440, 0.05, 0}, {1000, 0.5, 0}};
  for (Clip& c : clips) {
    SCOPED_TRACE(c.amplitude);
    ASSERT_EQ(0, base_->StartTestRecording(path.c_str(), 48000, 1000));
    for (int b = 0; b < 100; ++b)
      ASSERT_EQ(0, Capture(ToneBlock(48000, 1, b, c.hz, c.amplitude), 1, 48000));
    ASSERT_EQ(0, base_->StopTestRecording());
    const auto decoded = tavro::me_test::DecodeFile(path);
    ASSERT_GT(decoded.samples.size(), 24000u);
    double sum = 0;
    // The second half: past the envelope's and compressor's attack.
    const size_t from = decoded.samples.size() / 2;
    for (size_t i = from; i < decoded.samples.size(); ++i) sum += decoded.samples[i] * decoded.samples[i];
    c.rms = std::sqrt(sum / static_cast<double>(decoded.samples.size() - from));
    remove(path.c_str());
  }
  EXPECT_NEAR(clips[0].rms, clips[2].rms, clips[0].rms * 0.01);
  // Twice the quiet tone's own level at least.
  EXPECT_GT(clips[1].rms, 2 * 0.05 / std::sqrt(2.0));
}

CodecInst Codec(const char* name, int freq, int pacsize, int channels = 1) {
  CodecInst c{100, "", freq, pacsize, channels, 32000};
  snprintf(c.plname, sizeof(c.plname), "%s", name);
  return c;
}

TEST_F(SubInterfacesTest, SendCodecChecksAndTheSilkPacketSizes) {
  EXPECT_EQ(-1, codec_->SetSendCodec(Codec("PCMU", 8000, 160)));
  EXPECT_EQ(0, base_->LastError());  // not initialised records nothing here
  Init();
  struct Case {
    CodecInst codec;
    const char* failing;
    int result;
    int error;
    int registered;  // packet size the coding module got (0: none)
  } cases[] = {
      {Codec("SILK", 12000, 480), "", 0, 0, 640},
      {Codec("silkwb", 24000, 1440), "", 0, 0, 1920},
      {Codec("SILK", 12000, 500), "", 0, 0, 500},
      {Codec("SILK", 16000, 480), "", 0, 0, 480},
      {Codec("l16", 16000, 960), "", -1, 8005, 0},
      {Codec("L16", 16000, 959), "", 0, 0, 959},
      {Codec("L16", 16000, 959, 3), "", -1, 8005, 0},
      {Codec("cn", 8000, 80), "", -1, 8005, 0},
      {Codec("telephone-event", 8000, 80), "", -1, 8005, 0},
      {Codec("RED", 8000, 80), "", -1, 8005, 0},
      {Codec("PCMU", 8000, 160, 0), "", -1, 8005, 0},
      {Codec("PCMU", 8000, 160), "IsValidCodec", -1, 8005, 0},
      {Codec("PCMU", 8000, 160), "RegisterSendCodec(PCMU/8000)", -1, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.codec.plname) + "/" + std::to_string(c.codec.pacsize));
    modules_.script.failing = {c.failing};
    modules_.coding->send_codec.pacsize = 0;
    EXPECT_EQ(c.result, codec_->SetSendCodec(c.codec));
    if (c.error) {
      EXPECT_EQ(c.error, base_->LastError());
    }
    EXPECT_EQ(c.registered, modules_.coding->send_codec.pacsize);
    if (c.result == 0) {
      CodecInst back{};
      ASSERT_EQ(0, codec_->GetSendCodec(back));
      EXPECT_EQ(c.codec.pacsize, back.pacsize);
    }
  }
}

TEST_F(SubInterfacesTest, CodecTableReceivedCodecVadDtxAndRed) {
  const int n = codec_->NumOfCodecs();
  ASSERT_GT(n, 0);
  CodecInst c{};
  EXPECT_EQ(0, codec_->GetCodec(0, c));
  EXPECT_EQ(-1, codec_->GetCodec(n, c));
  EXPECT_EQ(8004, base_->LastError());
  EXPECT_EQ(-1, codec_->GetCodec(-1, c));

  bool enabled = false;
  bool noDtx = false;
  int mode = -1;
  EXPECT_EQ(-1, codec_->SetVADStatus(true, 1, false));
  EXPECT_EQ(8026, base_->LastError());
  EXPECT_EQ(-1, codec_->GetRecCodec(c));
  EXPECT_EQ(8026, base_->LastError());
  Init();
  struct Vad {
    bool enable;
    int mode;
    bool disableDtx;
    bool dtx, vad;
    int told;
  } vads[] = {{true, 7, false, true, true, 0},   {false, 1, false, false, false, 1},
              {true, 3, true, false, true, 3},   {true, -1, false, true, true, 0},
              {true, 2, false, true, true, 2}};
  for (const auto& v : vads) {
    SCOPED_TRACE(v.mode);
    ASSERT_EQ(0, codec_->SetVADStatus(v.enable, v.mode, v.disableDtx));
    EXPECT_EQ(v.dtx, modules_.coding->dtx_on);
    EXPECT_EQ(v.vad, modules_.coding->vad_on);
    EXPECT_EQ(v.told, modules_.coding->vad_mode);
    ASSERT_EQ(0, codec_->GetVADStatus(enabled, mode, noDtx));
    EXPECT_EQ(v.vad, enabled);
    EXPECT_EQ(v.told, mode);
    EXPECT_EQ(!v.dtx, noDtx);
  }
  modules_.script.failing = {"SetVAD", "SetDtxMode(2)"};
  EXPECT_EQ(-1, codec_->SetVADStatus(true, 1, false));
  EXPECT_EQ(10027, base_->LastError());
  EXPECT_EQ(-1, codec_->SetDtxMode(2));
  EXPECT_EQ(10027, base_->LastError());
  modules_.script.failing.clear();
  EXPECT_EQ(0, codec_->SetDtxMode(1));

  // The received codec comes back in the interface's SILK sizes.
  EXPECT_EQ(-1, codec_->GetRecCodec(c));
  EXPECT_EQ(8111, base_->LastError());
  modules_.coding->receive_codec = Codec("SILK", 24000, 1280);
  ASSERT_EQ(0, codec_->GetRecCodec(c));
  EXPECT_EQ(960, c.pacsize);

  EXPECT_EQ(0, codec_->GetREDStatus(enabled));
  EXPECT_FALSE(enabled);
  EXPECT_EQ(0, codec_->SetREDStatus(true));
  EXPECT_EQ(1, codec_->GetREDStatus(enabled));
  EXPECT_TRUE(enabled);
}

TEST_F(SubInterfacesTest, AudioRecordCommandsReachTheOwnStreamFile) {
  // Without a recorded-stream object both answer 0.
  EXPECT_EQ(0, codec_->StartAudioFileRecord());
  EXPECT_EQ(0, codec_->StopAudioFileRecord());

  tavro::me_test::RecordingFileObserver files;
  ::RegisterICMFileObserver(&files);
  AudioEngine* engine = AudioEngine::Create(nullptr);
  ::RegisterICMFileObserver(nullptr);
  ASSERT_NE(nullptr, engine);
  ChECodec* codec = ChECodec::GetInterface(engine);
  EXPECT_EQ(0, codec->StartAudioFileRecord());
  EXPECT_EQ(0, codec->StopAudioFileRecord());
  ASSERT_NE(nullptr, files.file(0));
  EXPECT_EQ((std::vector<std::string>{"startAudioRecord", "stopAudioRecord"}),
            files.file(0)->events);
  codec->Release();
  AudioEngine::Delete(engine);
}

TEST_F(SubInterfacesTest, ProcessingSwitchesNeedAnInitialisedEngine) {
  bool b = false;
  int i = 0;
  float f = 0.f;
  const std::vector<std::function<int(ChEAudioProcessing*)>> calls = {
      [](ChEAudioProcessing* a) { return a->SetNsStatus(true, 1); },
      [&](ChEAudioProcessing* a) { return a->GetNsStatus(b, i); },
      [](ChEAudioProcessing* a) { return a->SetAgcStatus(true, 1); },
      [&](ChEAudioProcessing* a) { return a->GetAgcStatus(b, i); },
      [](ChEAudioProcessing* a) { return a->SetEcStatus(true, 3); },
      [&](ChEAudioProcessing* a) { return a->GetEcStatus(b, i); },
      [](ChEAudioProcessing* a) { return a->EnableDriftCompensation(true); },
      [](ChEAudioProcessing* a) { return a->SetRecordSignalMultiplier(2.f); },
      [&](ChEAudioProcessing* a) { return a->GetRecordSignalMultiplier(f); },
      [](ChEAudioProcessing* a) { return a->SetBssStatus(true); },
      [&](ChEAudioProcessing* a) { return a->GetBssStatus(b); },
      [](ChEAudioProcessing* a) { return a->SetBssTargetAngle(30.f); },
      [](ChEAudioProcessing* a) { return a->SetBssMicrophoneSpacing(2.f); },
      [](ChEAudioProcessing* a) { return a->SetBssDoaTrackingStatus(true); },
      [](ChEAudioProcessing* a) { return a->SetDownlinkCompressionStatus(true); },
      [](ChEAudioProcessing* a) { return a->SetNearendTransSuppStatus(true); },
      [&](ChEAudioProcessing* a) { return a->GetNearendTransSuppStatus(b); },
      [](ChEAudioProcessing* a) { return a->SetNearendPitchSmootherStatus(true); },
      [](ChEAudioProcessing* a) { return a->SetAgcConfig({3, 9, true}); },
      [](ChEAudioProcessing* a) {
        AgcConfig c{};
        return a->GetAgcConfig(c);
      },
      [](ChEAudioProcessing* a) { return a->SetAECMMode(3, true, 7); },
      [](ChEAudioProcessing* a) { return a->EnableVoiceDetection(true); },
      [](ChEAudioProcessing* a) { return a->SetEcMetricsStatus(true); },
      [&](ChEAudioProcessing* a) { return a->GetEcMetricsStatus(b); },
      [&](ChEAudioProcessing* a) { return a->GetEchoMetrics(i, i, i, i); },
      [&](ChEAudioProcessing* a) { return a->GetEcDelayMetrics(i, i); },
      [](ChEAudioProcessing* a) { return a->StartDebugRecording("/tmp"); },
      [](ChEAudioProcessing* a) { return a->StopDebugRecording(); },
      [](ChEAudioProcessing* a) { return a->SetTypingDetectionStatus(true); },
      [&](ChEAudioProcessing* a) { return a->GetTypingDetectionStatus(b); },
      [&](ChEAudioProcessing* a) { return a->TimeSinceLastTyping(i); },
      [](ChEAudioProcessing* a) { return a->SetTypingDetectionParameters(1, 2, 3, 4, 5); },
      [](ChEAudioProcessing* a) { return a->DriftCompensationEnabled() ? 0 : -1; },
  };
  for (size_t n = 0; n < calls.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(-1, calls[n](apm_));
    EXPECT_EQ(8026, base_->LastError());
  }
  const auto& apm = *modules_.processing;
  EXPECT_FALSE(apm.ns_on || apm.aec_on || apm.agc_on || apm.bss_on || apm.transient_on ||
               apm.voice_over || apm.vad_on || apm.metrics_on || apm.limiter_on || apm.doa_on);
  EXPECT_EQ(0, modules_.log().Count("apm:StartDebugRecording /tmp"));
}

// Each setting reaches the module with the caller's values, and what the
// module keeps reads back through the matching query.
TEST_F(SubInterfacesTest, ProcessingSettingsReachTheModuleAndReadBack) {
  Init();
  auto& apm = *modules_.processing;
  struct Forward {
    const char* logged;
    std::function<int(ChEAudioProcessing*)> call;
  } forwards[] = {
      {"apm:EnableBss(1)", [](ChEAudioProcessing* a) { return a->SetBssStatus(true); }},
      {"apm:SetBssTargetAngle(4550)", [](ChEAudioProcessing* a) { return a->SetBssTargetAngle(45.5f); }},
      {"apm:SetBssMicSpacing(225)", [](ChEAudioProcessing* a) { return a->SetBssMicrophoneSpacing(2.25f); }},
      {"apm:SetBssDoaTracking(1)", [](ChEAudioProcessing* a) { return a->SetBssDoaTrackingStatus(true); }},
      {"apm:SetDownlinkCompression(1)", [](ChEAudioProcessing* a) { return a->SetDownlinkCompressionStatus(true); }},
      {"apm:SetTransientSuppression(1)", [](ChEAudioProcessing* a) { return a->SetNearendTransSuppStatus(true); }},
      {"apm:SetVoiceOverMode(1)", [](ChEAudioProcessing* a) { return a->SetNearendPitchSmootherStatus(true); }},
      {"apm:set_sample_rate_hz(32000)", [](ChEAudioProcessing* a) { return a->PresetAPMWorkingSampleRate(32000); }},
      {"apm:SetMagicIdRouting(12,3)", [](ChEAudioProcessing* a) { return a->SetAPMMagicIDRouting(12, 3); }},
      {"apm:SetAecExtraParams(1,0,60,2)", [](ChEAudioProcessing* a) { return a->SetAecOptions(true, false, 60, 2); }},
      {"apm:EnableAutoDelayOffset(1)", [](ChEAudioProcessing* a) { return a->EnableAutoDelayOffset(true); }},
      {"apm:EnableHighPassFilter(1)", [](ChEAudioProcessing* a) { return a->EnableHighPassFilter(true); }},
      {"apm:EnableMusicDetection(1)", [](ChEAudioProcessing* a) { return a->EnableNearEndMusicDetection(true); }},
      {"apm:SetHowlingControl(1)", [](ChEAudioProcessing* a) { return a->SetHowlingControl(true); }},
      {"apm:StartDebugRecording /tmp/apm", [](ChEAudioProcessing* a) { return a->StartDebugRecording("/tmp/apm"); }},
      {"apm:StopDebugRecording", [](ChEAudioProcessing* a) { return a->StopDebugRecording(); }},
      {"apm:EnableEffects(1)", [](ChEAudioProcessing* a) { return a->EnableNearEndAudioEffect(true); }},
      {"apm:SetEffectPitch(150)", [](ChEAudioProcessing* a) { return a->setNearEndAudioEffectPitchShift(150); }},
      {"apm:SetEffectReverb(2,40)", [](ChEAudioProcessing* a) { return a->setNearEndAudioEffectReverb(2, 40); }},
      {"apm:SetEffectEqualizer(5,-3)", [](ChEAudioProcessing* a) { return a->setNearEndAudioEffectEQ(5, -3); }},
      {"apm:SetVoiceChanger(2)", [](ChEAudioProcessing* a) { return a->setNearEndAudioVoiceChanger(2); }},
      {"apm:SetReverbPreset(4)", [](ChEAudioProcessing* a) { return a->setNearEndAudioReverbPreset(4); }},
  };
  for (const auto& f : forwards) {
    SCOPED_TRACE(f.logged);
    EXPECT_EQ(0, f.call(apm_));
    EXPECT_EQ(1, modules_.log().Count(f.logged));
  }
  bool on = false;
  EXPECT_EQ(0, apm_->GetBssStatus(on));
  EXPECT_TRUE(on);
  on = false;
  EXPECT_EQ(0, apm_->GetNearendTransSuppStatus(on));
  EXPECT_TRUE(on);
  EXPECT_TRUE(apm_->AutoDelayOffsetEnabled() && apm_->IsHighPassFilterEnabled() &&
              apm_->IsNearEndMusicDetection());
  EXPECT_TRUE(apm.howling_on && apm.effects_on && apm.voice_over && apm.downlink_compression);

  // Gain control's configuration in its three steps, read back whole.
  ASSERT_EQ(0, apm_->SetAgcConfig({3, 9, true}));
  AgcConfig config{};
  ASSERT_EQ(0, apm_->GetAgcConfig(config));
  EXPECT_EQ(3, config.targetLeveldBOv);
  EXPECT_EQ(9, config.digitalCompressionGaindB);
  EXPECT_TRUE(config.limiterEnable);

  // The mobile canceller's routing, comfort noise and magic id.
  ASSERT_EQ(0, apm_->SetAECMMode(3, true, 77));
  EXPECT_EQ(3, apm.aecm_route);
  EXPECT_TRUE(apm.comfort_noise);
  EXPECT_EQ(77, apm.aecm_magic);

  // Typing detection is voice detection at the lowest likelihood.
  ASSERT_EQ(0, apm_->SetTypingDetectionStatus(true));
  EXPECT_EQ(0, apm.likelihood);
  on = false;
  EXPECT_EQ(0, apm_->GetTypingDetectionStatus(on));
  EXPECT_TRUE(on);
  int seconds = 0;
  EXPECT_EQ(-1, apm_->TimeSinceLastTyping(seconds));
  EXPECT_EQ(-1, apm_->SetTypingDetectionParameters(1, 2, 3, 4, 5));

  EXPECT_EQ(0, apm_->SetDelayOffsetMs(25));
  EXPECT_EQ(25, apm_->DelayOffsetMs());
  apm.drift_on = true;
  EXPECT_TRUE(apm_->DriftCompensationEnabled());

  // The fixed answers.
  EXPECT_EQ(0, apm_->EnableStereoChannelSwapping(true));
  EXPECT_FALSE(apm_->IsStereoChannelSwappingEnabled());
  struct NoVad : FarendVadObserver {
    void OnFarendVad(int, int) override {}
  } observer;
  EXPECT_EQ(-1, apm_->RegisterFarendVadObserver(observer));
  EXPECT_EQ(-1, apm_->DeRegisterFarendVadObserver());
}

TEST_F(SubInterfacesTest, ProcessingRefusalsRecordTheModulesFailure) {
  Init();
  struct Refusal {
    const char* failing;
    std::function<int(ChEAudioProcessing*)> call;
  } refusals[] = {
      {"EnableBss", [](ChEAudioProcessing* a) { return a->SetBssStatus(true); }},
      {"SetBssTargetAngle", [](ChEAudioProcessing* a) { return a->SetBssTargetAngle(10.f); }},
      {"SetBssMicSpacing", [](ChEAudioProcessing* a) { return a->SetBssMicrophoneSpacing(1.f); }},
      {"SetBssDoaTracking", [](ChEAudioProcessing* a) { return a->SetBssDoaTrackingStatus(true); }},
      {"set_target_level_dbfs", [](ChEAudioProcessing* a) { return a->SetAgcConfig({3, 9, true}); }},
      {"set_compression_gain_db", [](ChEAudioProcessing* a) { return a->SetAgcConfig({3, 9, true}); }},
      {"enable_limiter", [](ChEAudioProcessing* a) { return a->SetAgcConfig({3, 9, true}); }},
      {"set_sample_rate_hz", [](ChEAudioProcessing* a) { return a->PresetAPMWorkingSampleRate(8000); }},
      {"set_aecm_routing_mode", [](ChEAudioProcessing* a) { return a->SetAECMMode(1, true, 1); }},
      {"enable_comfort_noise", [](ChEAudioProcessing* a) { return a->SetAECMMode(1, true, 1); }},
      {"set_aecm_magic_id", [](ChEAudioProcessing* a) { return a->SetAECMMode(1, true, 1); }},
      {"EnableHighPassFilter", [](ChEAudioProcessing* a) { return a->EnableHighPassFilter(true); }},
      {"enable_metrics", [](ChEAudioProcessing* a) { return a->SetEcMetricsStatus(true); }},
      {"enable_delay_logging", [](ChEAudioProcessing* a) { return a->SetEcMetricsStatus(true); }},
      {"EnableEffects", [](ChEAudioProcessing* a) { return a->EnableNearEndAudioEffect(true); }},
      {"SetEffectPitch", [](ChEAudioProcessing* a) { return a->setNearEndAudioEffectPitchShift(90); }},
      {"SetEffectReverb", [](ChEAudioProcessing* a) { return a->setNearEndAudioEffectReverb(1, 1); }},
      {"SetEffectEqualizer", [](ChEAudioProcessing* a) { return a->setNearEndAudioEffectEQ(1, 1); }},
      {"SetVoiceChanger", [](ChEAudioProcessing* a) { return a->setNearEndAudioVoiceChanger(1); }},
      {"SetReverbPreset", [](ChEAudioProcessing* a) { return a->setNearEndAudioReverbPreset(1); }},
      {"EnableVoiceDetection", [](ChEAudioProcessing* a) { return a->SetTypingDetectionStatus(true); }},
      {"set_voice_likelihood", [](ChEAudioProcessing* a) { return a->SetTypingDetectionStatus(true); }},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.failing);
    modules_.script.failing = {r.failing};
    EXPECT_EQ(-1, r.call(apm_));
    EXPECT_EQ(8097, base_->LastError());
  }
  // Operations that hand back the module's own answer.
  modules_.script.failing = {"SetDownlinkCompression", "SetTransientSuppression", "SetVoiceOverMode",
                             "EnableAutoDelayOffset", "SetHowlingControl", "StartDebugRecording",
                             "SetAecExtraParams", "EnableVoiceDetection"};
  EXPECT_EQ(-1, apm_->SetDownlinkCompressionStatus(true));
  EXPECT_EQ(-1, apm_->SetNearendTransSuppStatus(true));
  EXPECT_EQ(-1, apm_->SetNearendPitchSmootherStatus(true));
  EXPECT_EQ(-1, apm_->EnableAutoDelayOffset(true));
  EXPECT_EQ(-1, apm_->SetHowlingControl(true));
  EXPECT_EQ(-1, apm_->StartDebugRecording("/tmp"));
  EXPECT_EQ(-1, apm_->SetAecOptions(true, true, 1, 1));
  // Voice detection answers 0 whatever the module says.
  EXPECT_EQ(0, apm_->EnableVoiceDetection(true));
}

TEST_F(SubInterfacesTest, EchoMetricsNeedTheFullCancellerAndMatchingModes) {
  Init();
  auto& apm = *modules_.processing;
  int erl = -1, erle = -1, rerl = -1, anlp = -1, median = -1, deviation = -1;
  // The canceller is off: a warning, nothing written.
  EXPECT_EQ(-1, apm_->GetEchoMetrics(erl, erle, rerl, anlp));
  EXPECT_EQ(8097, base_->LastError());
  EXPECT_EQ(-1, erl);
  EXPECT_EQ(-1, apm_->GetEcDelayMetrics(median, deviation));
  EXPECT_EQ(-1, median);

  ASSERT_EQ(0, apm_->SetEcStatus(true, 3));
  ASSERT_EQ(0, apm_->SetEcMetricsStatus(true));
  bool on = false;
  ASSERT_EQ(0, apm_->GetEcMetricsStatus(on));
  EXPECT_TRUE(on);
  apm.echo_metrics.erl = 11;
  apm.echo_metrics.erle = 22;
  apm.echo_metrics.rerl = 33;
  apm.echo_metrics.aNlp = 44;
  apm.delay_median = 48;
  apm.delay_std = 6;
  ASSERT_EQ(0, apm_->GetEchoMetrics(erl, erle, rerl, anlp));
  EXPECT_EQ((std::vector<int>{11, 22, 33, 44}), (std::vector<int>{erl, erle, rerl, anlp}));
  ASSERT_EQ(0, apm_->GetEcDelayMetrics(median, deviation));
  EXPECT_EQ(48, median);
  EXPECT_EQ(6, deviation);

  // A module error leaves the caller's values.
  modules_.script.failing = {"EchoMetrics", "GetDelayMetrics"};
  erl = median = -1;
  EXPECT_EQ(-1, apm_->GetEchoMetrics(erl, erle, rerl, anlp));
  EXPECT_EQ(-1, erl);
  EXPECT_EQ(-1, apm_->GetEcDelayMetrics(median, deviation));
  EXPECT_EQ(-1, median);
  modules_.script.failing.clear();

  // Metrics and delay logging out of step is reported, not hidden.
  apm.delay_logging_on = false;
  EXPECT_EQ(-1, apm_->GetEcMetricsStatus(on));
  EXPECT_EQ(8097, base_->LastError());
}

TEST_F(SubInterfacesTest, EchoCancellerSelectionFollowsTheMode) {
  Init();
  auto& apm = *modules_.processing;
  struct Step {
    bool enable;
    int mode;
    int result;
    bool aec, aecm;
    int reported;  // GetEcStatus mode
    bool reportedOn;
  } steps[] = {
      {true, 3, 0, true, false, 3, true},   {true, 2, 0, true, false, 3, true},
      {true, 4, 0, false, true, 4, true},   {true, 0, 0, false, true, 4, true},
      {true, 5, -1, false, true, 4, true},  {false, 0, 0, false, false, 4, false},
      {true, 1, 0, true, false, 3, true},   {true, -1, -1, true, false, 3, true},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(std::to_string(s.enable) + "/" + std::to_string(s.mode));
    EXPECT_EQ(s.result, apm_->SetEcStatus(s.enable, s.mode));
    if (s.result != 0) {
      EXPECT_EQ(8005, base_->LastError());
    }
    EXPECT_EQ(s.aec, apm.aec_on);
    EXPECT_EQ(s.aecm, apm.aecm_on);
    bool on = !s.reportedOn;
    int mode = -1;
    ASSERT_EQ(0, apm_->GetEcStatus(on, mode));
    EXPECT_EQ(s.reported, mode);
    EXPECT_EQ(s.reportedOn, on);
  }
  // Mode 2 is the high suppression level, the others moderate.
  EXPECT_EQ(0, apm_->SetEcStatus(true, 2));
  EXPECT_EQ(2, apm.suppression);
  EXPECT_EQ(0, apm_->SetEcStatus(true, 3));
  EXPECT_EQ(1, apm.suppression);
  // A refused switch-off of the other canceller stops the switch.
  modules_.script.failing = {"EnableEchoCancellation"};
  EXPECT_EQ(-1, apm_->SetEcStatus(true, 4));
  EXPECT_EQ(8097, base_->LastError());
  EXPECT_FALSE(apm.aecm_on);
}

TEST_F(SubInterfacesTest, NoiseSuppressionAndGainControlSettings) {
  Init();
  auto& apm = *modules_.processing;
  ASSERT_EQ(0, apm_->SetNsStatus(true, 2));
  EXPECT_TRUE(apm.ns_on && apm.ns_hb_on);
  bool on = false;
  int mode = 0;
  ASSERT_EQ(0, apm_->GetNsStatus(on, mode));
  EXPECT_TRUE(on);
  EXPECT_EQ(5, mode);
  EXPECT_EQ(1, modules_.log().Count("apm:SetNoiseSuppressionHbLevel(2)"));

  ASSERT_EQ(0, apm_->SetAgcStatus(true, 1));
  EXPECT_EQ(6, apm.compression_gain);
  EXPECT_TRUE(apm.agc_on && modules_.device->device_agc);
  ASSERT_EQ(0, apm_->GetAgcStatus(on, mode));
  EXPECT_TRUE(on);
  EXPECT_EQ(1, mode);
  // Mode 3 leaves the device's gain control; a device refusal is a warning.
  ASSERT_EQ(0, apm_->SetAgcStatus(false, 3));
  EXPECT_FALSE(apm.agc_on);
  EXPECT_TRUE(modules_.device->device_agc);
  modules_.script.failing = {"SetAGC"};
  EXPECT_EQ(0, apm_->SetAgcStatus(true, 2));
  EXPECT_EQ(10028, base_->LastError());

  struct Refusal {
    const char* failing;
    std::function<int(ChEAudioProcessing*)> call;
  } refusals[] = {
      {"EnableNoiseSuppression", [](ChEAudioProcessing* a) { return a->SetNsStatus(true, 1); }},
      {"set_compression_gain_db", [](ChEAudioProcessing* a) { return a->SetAgcStatus(true, 1); }},
      {"EnableGainControl", [](ChEAudioProcessing* a) { return a->SetAgcStatus(true, 1); }},
      {"", [](ChEAudioProcessing* a) { return a->EnableDriftCompensation(true); }},
      {"EnableMusicDetection", [](ChEAudioProcessing* a) { return a->EnableNearEndMusicDetection(true); }},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.failing);
    modules_.script.failing = {r.failing};
    EXPECT_EQ(-1, r.call(apm_));
    EXPECT_EQ(8097, base_->LastError());
  }
  modules_.script.failing.clear();
  float m = 0.f;
  EXPECT_EQ(0, apm_->SetRecordSignalMultiplier(1.5f));
  EXPECT_EQ(0, apm_->GetRecordSignalMultiplier(m));
  EXPECT_FLOAT_EQ(1.5f, m);
  EXPECT_EQ(0, apm_->SetDelayOffsetMs(40));
  EXPECT_EQ(40, apm.delay_offset);
}

}  // namespace
}  // namespace TavroRTC
