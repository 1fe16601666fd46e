// The adapter's received-video filter over the real video engine (with the
// media engine kit's fakes behind the engine's modules): one user's packets
// become one decode module and its pictures reach the frame observer.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "chat_engine/engine_seams.h"
#include "chat_engine/parameters/media_engine_parameter_collection.h"
#include "chat_engine/video_engine/tests/video_engine_rig.h"
#include "media_engine/fake_engine_parts.h"
#include "rtc_sdk/src/base/config_engine.h"
#include "rtc_sdk/src/chat_engine/chat_engine.h"
#include "rtc_sdk/src/chat_engine/chat_engine_lib.h"
#include "tests/support/call/fake_che_call_context.h"

namespace tavro {
namespace rtc {
namespace che {
namespace {

using fake_call::FakeCheCallContext;
using me_test::ScopedFakeEngineFactories;

// The fake audio wrapper's A/V-sync face is only a marker: the engine gets
// none.
media::IVideoEngine* CreateRealVideoEngine(config::IParameterCollection** parameters,
                                           media::IChatEngineObserver* observer,
                                           TavroRTC::VoEVideoSync*) {
  return media::createVideoEngine(parameters, observer, nullptr);
}

TEST(CheAdapterVideoPath, StandardModePacketsOfOneUserReachTheFrameObserver) {
  tavro::base::ConfigEngine registry;
  tavro::media::MediaEngineParameterCollection parameters{&registry};
  parameters.writeBool("che.video.standardVP8", true);
  ScopedFakeEngineFactories fakes;
  me_test::EngineRig rig;  // the engine's module creators and the observers
  media::ChatEngineFactories real = *media::chatEngineFactories();
  real.createVideoEngine = &CreateRealVideoEngine;
  media::setChatEngineFactories(&real);
  FakeCheCallContext context;
  context.parameters = &parameters;
  context.video = true;
  {
    ChatEngine adapter(context, JobThreadOptions());
    ASSERT_EQ(adapter.initVideo(), 0);
    for (uint32_t seq = 1; seq <= 3; ++seq) {
      video_packet_t packet;
      packet.uid = 7;
      packet.seq = seq;
      packet.codec = 1;  // VP8, standard
      packet.frameId = seq;
      packet.payload = std::string(20, '\0');
      packet.payload[0] = '\x80';
      packet.payload[1] = 100;
      EXPECT_EQ(adapter.onFilterVideoPacket(packet), 0);
    }
    std::vector<me_test::FakeVideoCodingModule*> modules;
    for (int i = 0; i < 400 && modules.empty(); ++i) {
      modules = rig.ModulesOf(7);
      if (modules.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(modules.size(), 1u);
    auto picture = me_test::MakePicture(320, 240, 3000, 0);
    modules[0]->InjectDecodedFrame(*picture);
    for (int i = 0; i < 400 && rig.frames.Pictures().empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(rig.frames.Pictures().size(), 1u);
    EXPECT_EQ(rig.frames.Pictures()[0].uid, 7u);
    EXPECT_EQ(rig.frames.Pictures()[0].record.width, 320);
    EXPECT_EQ(rig.frames.Pictures()[0].y.size(), 320u * 240u);
    EXPECT_EQ(rig.files.asked(7), 1);
    EXPECT_EQ(rig.ModulesOf(7).size(), 1u) << "later packets use the same module";
    adapter.destroyEngine();
  }
  media::setChatEngineFactories(nullptr);
  ChatEngineLib::resetForTesting(nullptr);
}

}  // namespace
}  // namespace che
}  // namespace rtc
}  // namespace tavro
