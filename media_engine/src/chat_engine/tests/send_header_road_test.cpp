// The send payload's first two bytes from the real audio processing module:
// the engine over the module, the kit's coding module emitting one payload
// per block, the chat-engine transport recording what goes out.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "chat_engine/assembly/engine_module_adapters.h"
#include "chat_engine/audio_engine/audio_engine_impl.h"
#include "chat_engine/engine_seams.h"
#include "chat_engine/parameters/media_engine_parameter_collection.h"
#include "media_engine/fake_engine_modules.h"
#include "media_engine/recording_che_transport.h"
#include "media_engine/speech_fixture.h"
#include "rtc_sdk/src/base/config_engine.h"

namespace TavroRTC {
namespace {

EngineAudioProcessing* RealProcessing(int32_t id) {
  return tavro::media::CreateEngineAudioProcessing(nullptr, id);
}

TEST(SendHeaderRoad, LevelVoiceAndNoiseBytesComeFromTheProcessingModule) {
  const std::vector<int16_t> speech =
      tavro::me_test::SpeechToolsAvailable() ? tavro::me_test::GenerateSpeech(16000)
                                             : std::vector<int16_t>();
  if (speech.empty()) GTEST_SKIP() << "no speech tools";
  struct Case {
    const char* name;
    bool talk;
  };
  const Case cases[] = {{"silence", false}, {"speech", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tavro::me_test::ScopedFakeEngineModules modules;
    modules.processing_creator = &RealProcessing;
    tavro::base::ConfigEngine registry;
    tavro::media::MediaEngineParameterCollection collection(&registry);
    tavro::media::MediaEngineContext context{&collection, nullptr};
    installAudioEngineCreator();
    AudioEngine* engine = AudioEngine::Create(&context);
    auto* impl = dynamic_cast<AudioEngineImpl*>(engine);
    ASSERT_NE(nullptr, impl);
    tavro::me_test::RecordingCheTransport transport;
    ASSERT_EQ(0, impl->Init(false));
    ASSERT_EQ(0, impl->RegisterChETransport(&transport));
    ASSERT_NE(nullptr, modules.coding);
    modules.coding->send_codec = {108, "L16", 16000, 160, 1, 256000};

    // Three seconds of 10 ms device blocks.
    const size_t blocks = 300;
    for (size_t b = 0; b < blocks; ++b) {
      std::vector<int16_t> block(160, 0);
      if (c.talk)
        for (size_t i = 0; i < 160; ++i) block[i] = speech[(b * 160 + i) % speech.size()];
      uint32_t newLevel = 0;
      ASSERT_EQ(0, impl->RecordedDataIsAvailable(block.data(), 160, 2, 1, 16000, 0, 0, 0, false,
                                                 newLevel));
    }
    const auto packets = transport.Packets();
    ASSERT_EQ(blocks, packets.size());
    int voiced = 0;
    int loud = 0;
    for (const auto& p : packets) {
      ASSERT_GE(p.bytes.size(), 3u);
      EXPECT_EQ(0, p.bytes[0] & 1) << "bit 0 is always clear";
      voiced += (p.bytes[0] & 2) != 0;
      loud += p.bytes[0] > 100;
      // The residual-noise floor: no noise learnt in silence or clean speech.
      EXPECT_EQ(39, p.bytes[1]);
    }
    if (c.talk) {
      EXPECT_GT(voiced, 100) << "the module hears a voice";
      EXPECT_GT(loud, 100) << "speech blocks have a level";
    } else {
      EXPECT_EQ(0, voiced);
      EXPECT_EQ(0, loud);
    }
    AudioEngine::Delete(engine);
    AudioEngine::SetCreator(nullptr);
  }
}

}  // namespace
}  // namespace TavroRTC
