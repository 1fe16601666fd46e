// One engine's captured tone to a second engine's players: A encodes L16
// through the kit's coding module and frames it in the engine's payload
// format; B unpacks it, and its real output mixer decodes and plays it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include "chat_engine/audio_engine/audio_engine_impl.h"
#include "chat_engine/engine_seams.h"
#include "chat_engine/output_mixer/output_mixer.h"
#include "chat_engine/parameters/media_engine_parameter_collection.h"
#include "media_engine/decoded_audio_file.h"
#include "media_engine/fake_engine_modules.h"
#include "media_engine/recording_che_transport.h"
#include "media_engine/recording_file_object.h"
#include "media_engine/test_signals.h"
#include "media_engine_api.h"
#include "rtc_sdk/src/base/config_engine.h"

namespace TavroRTC {
namespace {

constexpr unsigned int kUid = 9;
using tavro::me_test::kPi;

int DecodeCalls(tavro::me_test::RecordingFileObserver& files) {
  tavro::me_test::RecordingFileObject* file = files.file(kUid);
  if (!file) return 0;
  std::lock_guard<std::mutex> lock(file->mutex);
  return file->decode_calls;
}

struct Road {
  const char* name;
  int frames;
  int interleave;
};

TEST(SendReceiveRoad, TheSendersToneComesOutOfTheReceiversPlayer) {
  // Three frames per packet arrive as 30 ms bursts: the receiver's jitter
  // buffer stretches its first blocks to reach its target, taking two 10 ms
  // frames per decision, and then plays every pull.
  const Road roads[] = {{"one frame per packet", 1, 0},
                        {"three frames per packet", 3, 0},
                        {"three frames per packet, depth 1", 3, 1}};
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    tavro::base::ConfigEngine registry;
    tavro::media::MediaEngineParameterCollection parameters(&registry);
    parameters.writeInt("che.audio.audioSampleRate", 16000);
    tavro::media::MediaEngineContext context{&parameters, nullptr};
    tavro::me_test::ScopedFakeEngineModules modules;
    modules.UseMixerCreator(&CreateEngineOutputMixer);
    tavro::me_test::RecordingFileObserver files;
    ::RegisterICMFileObserver(&files);
    installAudioEngineCreator();

    AudioEngine* a = AudioEngine::Create(&context);
    ASSERT_NE(nullptr, a);
    auto* sender = dynamic_cast<AudioEngineImpl*>(a);
    tavro::me_test::FakeEngineCodingModule* acm = modules.coding;
    AudioEngine* b = AudioEngine::Create(&context);
    ASSERT_NE(nullptr, b);
    auto* receiver = dynamic_cast<AudioEngineImpl*>(b);
    ASSERT_NE(nullptr, dynamic_cast<OutputMixer*>(receiver->outputMixer()));
    ASSERT_EQ(0, sender->Init(false));
    ASSERT_EQ(0, receiver->Init(false));
    acm->send_codec = {107, "L16", 8000, 80, 1, 128000};
    acm->l16_payloads = true;
    tavro::me_test::RecordingCheTransport transport;
    ASSERT_EQ(0, sender->RegisterChETransport(&transport));
    ASSERT_EQ(0, sender->SetMultiFrameInterleave(road.frames, road.interleave));
    ASSERT_EQ(0, sender->StartSend());
    ASSERT_EQ(0, receiver->StartReceive());
    ASSERT_EQ(0, receiver->StartPlayout());
    ChENetwork* network = ChENetwork::GetInterface(b);

    // 3 s of 440 Hz at -12 dBFS captured at 16 kHz, one block per pull.
    constexpr int kSteps = 300;
    int halfWay = 0;
    long n = 0;
    uint16_t sequence = 0;
    for (int step = 0; step < kSteps; ++step) {
      std::vector<int16_t> block(160);
      for (int16_t& v : block)
        v = static_cast<int16_t>(
            std::lround(0.25 * 32767 * std::sin(2 * kPi * 440 * static_cast<double>(n++) / 16000.0)));
      uint32_t level = 0;
      sender->RecordedDataIsAvailable(block.data(), 160, 2, 1, 16000, 0, 0, 0, false, level);
      for (const auto& p : transport.Take())
        ASSERT_EQ(0, network->ReceivedRawPacket(kUid, p.bytes.data(),
                                                static_cast<int>(p.bytes.size()), p.payloadType,
                                                p.timeStamp, sequence++));
      std::vector<int16_t> out(160);
      uint32_t got = 0;
      static_cast<AudioTransport*>(receiver)->NeedMorePlayData(160, 2, 1, 16000, out.data(), got);
      if (step == kSteps / 2) halfWay = DecodeCalls(files);
    }

    tavro::me_test::RecordingFileObject* file = files.file(kUid);
    ASSERT_NE(nullptr, file);
    std::vector<int16_t> decoded;
    {
      std::lock_guard<std::mutex> lock(file->mutex);
      decoded = file->audio;
    }
    // Once the jitter buffer has settled, every pull plays 10 ms of the
    // tone (decoded at the playout rate).
    EXPECT_EQ(kSteps / 2 - 1, DecodeCalls(files) - halfWay);
    ASSERT_GE(decoded.size(), 16000u);
    const std::vector<double> tail =
        tavro::me_test::FromS16(std::vector<int16_t>(decoded.end() - 16000, decoded.end()));
    EXPECT_NEAR(-12.04, tavro::me_test::ToDb(tavro::me_test::SingleBinLevel(tail, 440, 16000)),
                0.5);
    EXPECT_NEAR(440, tavro::me_test::PeakFrequency(tail, 16000, 0, 16000, 440), 2);

    network->Release();
    AudioEngine::Delete(a);
    AudioEngine::Delete(b);
    AudioEngine::SetCreator(nullptr);
    ::RegisterICMFileObserver(nullptr);
  }
}

}  // namespace
}  // namespace TavroRTC
