// The mix mode's send road on the real audio device's thread: the external
// device delivers a block every 10 ms, the frame observer writes the mix
// into it in its own raw format, and the engine encodes what it wrote.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "chat_engine/audio_device_link/engine_audio_device.h"
#include "chat_engine/audio_engine/audio_engine_impl.h"
#include "chat_engine/engine_seams.h"
#include "chat_engine/parameters/media_engine_parameter_collection.h"
#include "media_engine/audio_clock_pump.h"
#include "media_engine/decoded_audio_file.h"
#include "media_engine/fake_engine_modules.h"
#include "media_engine/recording_audio_frame_observer.h"
#include "media_engine/recording_file_object.h"
#include "media_engine/test_signals.h"
#include "media_engine_api.h"
#include "rtc_sdk/src/base/config_engine.h"

namespace TavroRTC {
namespace {

constexpr double kPi = 3.14159265358979323846;
const double kAmplitude = std::pow(10.0, -12.0 / 20.0) * 32767;  // -12 dBFS

struct ChainCase {
  const char* name;
  bool toApm;
  bool audience;
};

TEST(CaptureRoad, TheObserversMixIsEncodedBlockByBlockOnTheDeviceThread) {
  const ChainCase cases[] = {{"processing skipped", false, false},
                             {"processing on request", true, false},
                             {"listener", false, true}};
  for (const ChainCase& c : cases) {
    SCOPED_TRACE(c.name);
    tavro::me_test::AudioClockPump pump;
    tavro::me_test::ScopedFakeEngineModules modules;
    modules.device_creator = &CreateInstalledEngineAudioDevice;
    tavro::base::ConfigEngine registry;
    tavro::media::MediaEngineParameterCollection collection(&registry);
    collection.writeBool("che.audio.external_device", true);
    collection.writeInt("che.audio.audioSampleRate", 48000);
    if (c.toApm) collection.writeBool("che.audio.external.to.apm", true);
    if (c.audience) collection.writeBool("che.audio.audienceMode", true);
    SetEngineAudioDeviceParameters(&collection);
    tavro::media::MediaEngineContext context{&collection, nullptr};

    // A continuous 1 kHz tone, one 10 ms stereo call at a time.
    tavro::me_test::RecordingAudioFrameObserver observer;
    long n = 0;
    observer.write_record = [&n](tavro::media::IAudioFrameObserver::AudioFrame& f) {
      int16_t* s = static_cast<int16_t*>(f.buffer);
      for (int i = 0; i < f.samples; ++i, ++n) {
        const auto v = static_cast<int16_t>(
            std::lround(kAmplitude * std::sin(2 * kPi * 1000.0 * n / f.samplesPerSec)));
        for (int ch = 0; ch < f.channels; ++ch) s[i * f.channels + ch] = v;
      }
    };
    ::registerAudioFrameObserver(&observer);
    // The recorder's file of uid 0 receives the engine's own stream.
    tavro::me_test::RecordingFileObserver files;
    ::RegisterICMFileObserver(&files);

    installAudioEngineCreator();
    AudioEngine* engine = AudioEngine::Create(&context);
    ASSERT_NE(nullptr, engine);
    auto* impl = dynamic_cast<AudioEngineImpl*>(engine);
    ASSERT_NE(nullptr, impl);
    ASSERT_EQ(0, impl->Init(false));
    ASSERT_NE(nullptr, modules.coding);
    modules.coding->send_codec = {74, "AACLC_2ch", 48000, 960, 2, 192000};
    ASSERT_EQ(0, impl->SetCaptureRawAudioFormat(48000, 2, 1));
    ASSERT_EQ(0, impl->SetCaptureRawAudioInterval(480));
    pump.StartRunning();
    ASSERT_EQ(0, impl->StartSend());
    pump.StopRunning();
    const size_t before = modules.coding->added.size();
    const size_t asked = observer.Calls("record").size();
    ASSERT_TRUE(pump.Tick(100));
    // Terminate joins the device thread before anything is read.
    ASSERT_EQ(0, impl->Terminate());

    const auto& added = modules.coding->added;
    const auto calls = observer.Calls("record");
    if (c.audience) {
      EXPECT_TRUE(added.empty());
      EXPECT_TRUE(calls.empty());
    } else {
      ASSERT_GE(added.size() - before, 100u);
      EXPECT_EQ(added.size(), calls.size()) << "one delivery asked per block";
      EXPECT_GE(calls.size() - asked, 100u);
      std::vector<int16_t> sent;
      std::vector<int16_t> written;
      for (const auto& f : added) {
        EXPECT_EQ(48000, f.sampleRate);
        EXPECT_EQ(2, f.channels);
        EXPECT_EQ(480, f.samplesPerChannel);
        for (int i = 0; i < f.samplesPerChannel; ++i)
          sent.push_back(f.samples[static_cast<size_t>(2 * i)]);
      }
      for (const auto& call : calls) {
        EXPECT_EQ(480, call.samples);
        EXPECT_EQ(2, call.channels);
        EXPECT_EQ(48000, call.sampleRate);
        for (int i = 0; i < call.samples; ++i)
          written.push_back(call.data[static_cast<size_t>(2 * i)]);
      }
      // Block for block what the observer wrote: no gap, nothing repeated.
      EXPECT_EQ(written, sent);
      tavro::me_test::RecordingFileObject* own = files.file(0);
      ASSERT_NE(nullptr, own);
      EXPECT_EQ(static_cast<int>(added.size()), own->encode_calls);
      std::vector<int16_t> all;
      for (const auto& f : added) all.insert(all.end(), f.samples.begin(), f.samples.end());
      EXPECT_EQ(all, own->encoded_audio);
      const auto signal = tavro::me_test::FromS16(sent);
      EXPECT_NEAR(-12.0,
                  tavro::me_test::ToDb(tavro::me_test::SingleBinLevel(signal, 1000, 48000, 0, 48000)),
                  0.5);
      EXPECT_NEAR(1000, tavro::me_test::PeakFrequency(signal, 48000, 0, 48000), 2);
    }
    EXPECT_EQ(c.toApm && !c.audience, modules.processing->processed.load() > 0);
    if (!c.toApm) {
      EXPECT_EQ(0, modules.processing->processed.load());
    }

    ::registerAudioFrameObserver(nullptr);
    AudioEngine::Delete(engine);
    ::RegisterICMFileObserver(nullptr);
    AudioEngine::SetCreator(nullptr);
    SetEngineAudioDeviceParameters(nullptr);
  }
}

}  // namespace
}  // namespace TavroRTC
