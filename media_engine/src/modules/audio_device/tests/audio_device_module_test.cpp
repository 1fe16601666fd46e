// The audio device module: guards before Init, routing to the devices,
// state codes, reference count, and the rate-limited warning reports.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "media_engine/audio_clock_pump.h"
#include "media_engine/fake_apm_engine_context.h"
#include "media_engine/manual_media_clock.h"
#include "media_engine/recording_audio_transport.h"
#include "media_engine/recording_trace_sink.h"
#include "modules/audio_device/audio_device_external.h"
#include "modules/audio_device/audio_device_external_extend.h"
#include "modules/audio_device/audio_device_impl.h"
#include "modules/audio_device/tests/module_ptr.h"

namespace TavroRTC {
namespace {

using tavro::me_test::AudioClockPump;
using tavro::me_test::FakeApmEngineContext;
using tavro::me_test::ScopedTraceCapture;

using test::ModulePtr;

ModulePtr MakeModule(const FakeApmEngineContext* context) {
  AudioDeviceModuleImpl* m = AudioDeviceModuleImpl::Create(context, 7, 0);
  if (m) m->AddRef();
  return ModulePtr(m);
}

int CountLines(const std::vector<tavro::me_test::TraceRecord>& lines, const std::string& needle) {
  int n = 0;
  for (const auto& r : lines) n += r.text.find(needle) != std::string::npos ? 1 : 0;
  return n;
}

class CountingObserver : public AudioDeviceObserver {
 public:
  void OnErrorIsReported(int32_t code) override { errors.push_back(code); }
  void OnWarningIsReported(int32_t code) override { warnings.push_back(code); }
  std::vector<int32_t> errors, warnings;
};

TEST(AudioDeviceModule, GuardedOperationsAnswerBeforeInit) {
  FakeApmEngineContext context;
  ModulePtr adm = MakeModule(&context);
  ASSERT_TRUE(adm);
  bool flag = true;
  uint16_t u16 = 0;
  uint32_t u32 = 0;
  int32_t i32 = 0;
  char buffer[128];
  struct Case {
    const char* name;
    std::function<int32_t()> call;
    int32_t expected;
  };
  AudioDeviceModuleImpl* m = adm.get();
  const Case cases[] = {
      {"CurrentAudioLayer", [&] { return m->CurrentAudioLayer(i32); }, -1},
      {"InitPlayout", [&] { return m->InitPlayout(); }, -1},
      {"StartPlayout", [&] { return m->StartPlayout(); }, -1},
      {"StopPlayout", [&] { return m->StopPlayout(); }, -1},
      {"InitRecording", [&] { return m->InitRecording(); }, -1},
      {"StartRecording", [&] { return m->StartRecording(); }, -1},
      {"SpeakerIsAvailable", [&] { return m->SpeakerIsAvailable(&flag); }, -1},
      {"InitSpeaker", [&] { return m->InitSpeaker(); }, -1},
      {"SetStereoPlayout", [&] { return m->SetStereoPlayout(true); }, -1},
      {"SetPlayoutBuffer", [&] { return m->SetPlayoutBuffer(0, 20); }, -1},
      {"PlayoutDelay", [&] { return m->PlayoutDelay(&u16); }, -1},
      {"PlayoutSampleRate", [&] { return m->PlayoutSampleRate(&u32); }, -1},
      {"SetRecordingChannel", [&] { return m->SetRecordingChannel(1); }, -1},
      {"DeviceDescriptionQuery1", [&] { return m->DeviceDescriptionQuery1(buffer); }, -1},
      {"EnableHeadsetMonitoring", [&] { return m->EnableHeadsetMonitoring(true); }, -1},
      {"SetHeadsetMonitoringEffect", [&] { return m->SetHeadsetMonitoringEffect(0, 0, 100); }, 0},
      {"PlayoutIsInitialized", [&] { return m->PlayoutIsInitialized() ? 1 : 0; }, 0},
      {"RecordingIsInitialized", [&] { return m->RecordingIsInitialized() ? 1 : 0; }, 0},
      {"Playing", [&] { return m->Playing() ? 1 : 0; }, 0},
      {"Recording", [&] { return m->Recording() ? 1 : 0; }, 0},
      {"SpeakerIsInitialized", [&] { return m->SpeakerIsInitialized() ? 1 : 0; }, 0},
      {"MicrophoneIsInitialized", [&] { return m->MicrophoneIsInitialized() ? 1 : 0; }, 0},
      // Not guarded: forwarded to the dummy device.
      {"SetPlayoutDevice", [&] { return m->SetPlayoutDevice(0); }, -1},
      {"PlayoutDevices", [&] { return m->PlayoutDevices(); }, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, c.call()) << c.name;
  EXPECT_EQ(-1, m->PlayoutDeviceName(0, nullptr, nullptr));
  EXPECT_EQ(1, m->LastError());
}

TEST(AudioDeviceModule, StartStatesAndLayersOfTheTwoDevices) {
  AudioClockPump pump;
  FakeApmEngineContext context;
  ModulePtr adm = MakeModule(&context);
  ASSERT_TRUE(adm);
  ASSERT_EQ(0, adm->Init());
  int32_t layer = 0;
  EXPECT_EQ(-1, adm->CurrentAudioLayer(layer)) << "dummy device";
  EXPECT_EQ(kAdmErrInitPlayout, adm->InitPlayout()) << "dummy refuses";

  // Initialised: switching terminates the dummy and starts the external
  // device's thread; the same switch again does nothing.
  ASSERT_EQ(0, adm->EnableExternalDevice(true));
  EXPECT_TRUE(adm->Initialized());
  EXPECT_EQ(1, pump.events());
  EXPECT_EQ(0, adm->EnableExternalDevice(true));
  EXPECT_EQ(0, adm->CurrentAudioLayer(layer));
  EXPECT_EQ(kDummyAudio, layer);
  EXPECT_EQ(kAdmErrStartPlayout, adm->StartPlayout()) << "before InitPlayout";
  EXPECT_EQ(0, adm->InitPlayout());
  EXPECT_EQ(-1, adm->SetPlayoutDevice(1)) << "while playout is initialised";
  pump.StartRunning();
  EXPECT_EQ(0, adm->StartPlayout());
  pump.StopRunning();
  EXPECT_TRUE(adm->Playing());
  EXPECT_EQ(0, adm->StartPlayout()) << "twice";
  EXPECT_EQ(0, adm->StopPlayout());
  EXPECT_FALSE(adm->Playing());

  // Switching back on an initialised module stops the device thread.
  ASSERT_EQ(0, adm->EnableExternalDevice(false));
  EXPECT_EQ(-1, adm->CurrentAudioLayer(layer));
}

TEST(AudioDeviceModule, PlayoutBufferSizeIsCheckedForTheAdaptiveType) {
  FakeApmEngineContext context;
  ModulePtr adm = MakeModule(&context);
  ASSERT_TRUE(adm);
  ASSERT_EQ(0, adm->EnableExternalDevice(true));
  ASSERT_EQ(0, adm->Init());
  struct Case {
    uint32_t type;
    uint16_t size;
    int32_t expected;
    int out_of_range_lines;
  };
  const Case cases[] = {
      {0, 9, -1, 1}, {0, 251, -1, 1}, {0, 10, 0, 0}, {0, 250, 0, 0}, {1, 9, 0, 0}};
  for (const Case& c : cases) {
    ScopedTraceCapture trace;
    EXPECT_EQ(c.expected, adm->SetPlayoutBuffer(c.type, c.size)) << c.type << "/" << c.size;
    EXPECT_EQ(c.out_of_range_lines, CountLines(trace.Flush(), "size parameter is out of range"));
  }
}

// The volume ranges come from the active device once the module is up: the
// engine's gain control scales the microphone level by the maximum.
TEST(AudioDeviceModule, VolumeRangesAreTheActiveDevicesOnceInitialised) {
  struct Query {
    const char* name;
    std::function<int32_t(AudioDeviceModuleImpl*, uint32_t*)> call;
    uint32_t external;
  };
  const Query queries[] = {
      {"MaxMicrophoneVolume", [](AudioDeviceModuleImpl* m, uint32_t* v) { return m->MaxMicrophoneVolume(v); }, 255},
      {"MinMicrophoneVolume", [](AudioDeviceModuleImpl* m, uint32_t* v) { return m->MinMicrophoneVolume(v); }, 0},
      {"MaxSpeakerVolume", [](AudioDeviceModuleImpl* m, uint32_t* v) { return m->MaxSpeakerVolume(v); }, 255},
      {"MinSpeakerVolume", [](AudioDeviceModuleImpl* m, uint32_t* v) { return m->MinSpeakerVolume(v); }, 0},
      {"MicrophoneVolumeStepSize",
       [](AudioDeviceModuleImpl* m, uint32_t* v) {
         uint16_t step = 77;
         const int32_t rc = m->MicrophoneVolumeStepSize(&step);
         *v = step;
         return rc;
       },
       1},
      {"SpeakerVolumeStepSize",
       [](AudioDeviceModuleImpl* m, uint32_t* v) {
         uint16_t step = 77;
         const int32_t rc = m->SpeakerVolumeStepSize(&step);
         *v = step;
         return rc;
       },
       1},
      {"MicrophoneVolumeIsAvailable",
       [](AudioDeviceModuleImpl* m, uint32_t* v) {
         bool available = true;
         const int32_t rc = m->MicrophoneVolumeIsAvailable(&available);
         *v = rc == 0 ? available : 77;
         return rc;
       },
       0},
      {"SpeakerVolumeIsAvailable",
       [](AudioDeviceModuleImpl* m, uint32_t* v) {
         bool available = true;
         const int32_t rc = m->SpeakerVolumeIsAvailable(&available);
         *v = rc == 0 ? available : 77;
         return rc;
       },
       0},
  };
  FakeApmEngineContext context;
  ModulePtr dummy = MakeModule(&context);
  ModulePtr external = MakeModule(&context);
  ASSERT_TRUE(dummy && external);
  ASSERT_EQ(0, external->EnableExternalDevice(true));
  for (const Query& q : queries) {
    SCOPED_TRACE(q.name);
    uint32_t value = 77;
    EXPECT_EQ(-1, q.call(external.get(), &value)) << "before Init";
    EXPECT_EQ(77u, value);
  }
  ASSERT_EQ(0, dummy->Init());
  ASSERT_EQ(0, external->Init());
  for (const Query& q : queries) {
    SCOPED_TRACE(q.name);
    uint32_t value = 77;
    EXPECT_EQ(-1, q.call(dummy.get(), &value)) << "the dummy device has no volume";
    EXPECT_EQ(77u, value);
    EXPECT_EQ(0, q.call(external.get(), &value));
    EXPECT_EQ(q.external, value);
  }
  EXPECT_EQ(-1, external->MaxMicrophoneVolume(nullptr));
}

TEST(AudioDeviceModule, ExternalRenderAtCreationSendsOnlyPlayoutToTheExtension) {
  AudioClockPump pump;
  FakeApmEngineContext context;
  context.bools["che.audio.external_render"] = true;
  ModulePtr adm = MakeModule(&context);
  ASSERT_TRUE(adm);
  ASSERT_NE(nullptr, adm->ExtensionDevice());
  ASSERT_EQ(0, adm->EnableExternalDevice(true));
  ASSERT_EQ(0, adm->Init());
  EXPECT_EQ(2, pump.events()) << "two device threads";
  ASSERT_EQ(0, adm->InitPlayout());
  ASSERT_EQ(0, adm->InitRecording());
  pump.StartRunning();
  EXPECT_EQ(0, adm->StartPlayout());
  EXPECT_EQ(0, adm->StartRecording());
  pump.StopRunning();
  EXPECT_TRUE(adm->ExtensionDevice()->Playing());
  EXPECT_FALSE(adm->ExtensionDevice()->Recording());
  EXPECT_FALSE(adm->ActiveDevice()->Playing());
  EXPECT_TRUE(adm->ActiveDevice()->Recording());
  // Stereo playout goes to the extension, which changes nothing.
  EXPECT_EQ(0, adm->SetStereoPlayout(true));

  // A switch turned on after creation routes nothing.
  FakeApmEngineContext later;
  ModulePtr plain = MakeModule(&later);
  later.bools["che.audio.external_render"] = true;
  EXPECT_EQ(nullptr, plain->ExtensionDevice());
}

TEST(AudioDeviceModule, ReleaseToZeroDeletesTheModule) {
  FakeApmEngineContext context;
  ScopedTraceCapture trace;
  AudioDeviceModuleImpl* adm = AudioDeviceModuleImpl::Create(&context, 3, 0);
  ASSERT_NE(nullptr, adm);
  EXPECT_EQ(1, adm->AddRef());
  EXPECT_EQ(2, adm->AddRef());
  EXPECT_EQ(1, adm->Release());
  EXPECT_EQ(0, CountLines(trace.Flush(), "~AudioDeviceModuleImpl destroyed"));
  EXPECT_EQ(0, adm->Release());
  const auto lines = trace.Flush();
  EXPECT_EQ(1, CountLines(lines, "~AudioDeviceModuleImpl destroyed"));
  EXPECT_EQ(1, CountLines(lines, "~AudioDeviceExternal destroyed"));
  EXPECT_EQ(1, CountLines(lines, "~AudioDeviceBuffer destroyed"));
}

TEST(AudioDeviceModule, WarningsReachTheObserverAtMostOnceInFiveSecondsErrorsEveryTime) {
  tavro::me_test::ManualMediaClock clock;
  FakeApmEngineContext context;
  ModulePtr adm = MakeModule(&context);
  ASSERT_TRUE(adm);
  ASSERT_EQ(0, adm->EnableExternalDevice(true));
  CountingObserver observer;
  ASSERT_EQ(0, adm->RegisterEventObserver(&observer));
  auto* device = dynamic_cast<AudioDeviceExternal*>(adm->ActiveDevice());
  ASSERT_NE(nullptr, device);
  ScopedTraceCapture trace;
  for (int i = 0; i < 20; ++i) {
    device->RaisePlayoutWarning();
    device->RaiseRecordingError();
    clock.AdvanceMs(600);
    EXPECT_EQ(0, adm->Process());
    EXPECT_FALSE(device->PlayoutWarning()) << "cleared after the report";
  }
  EXPECT_EQ(std::vector<int32_t>(3, AudioDeviceObserver::kPlayoutWarning), observer.warnings);
  EXPECT_EQ(std::vector<int32_t>(20, AudioDeviceObserver::kRecordingError), observer.errors);
  const auto lines = trace.Flush();
  EXPECT_EQ(20, CountLines(lines, "=> OnWarningIsReported(kPlayoutWarning)"));
  EXPECT_EQ(20, CountLines(lines, "=> OnErrorIsReported(kRecordingError)"));
  // The next Process is due a second after the last one, on the tick clock.
  EXPECT_EQ(1000, adm->TimeUntilNextProcess());
  clock.AdvanceMs(400);
  EXPECT_EQ(600, adm->TimeUntilNextProcess());
}

}  // namespace
}  // namespace TavroRTC
