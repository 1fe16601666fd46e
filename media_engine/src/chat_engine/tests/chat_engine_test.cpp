#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "IChatEngine.h"
#include "chat_engine/parameters/media_engine_parameter_collection.h"
#include "chat_engine/pipeline_manager.h"
#include "media_engine/fake_engine_parts.h"
#include "media_engine_api.h"
#include "rtc_sdk/src/base/config_engine.h"

namespace tavro {
namespace media {
namespace {

using me_test::ScopedFakeEngineFactories;

struct EngineDeleter {
  void operator()(IChatEngine* e) const { e->release(); }
};
using EnginePtr = std::unique_ptr<IChatEngine, EngineDeleter>;

class ChatEngineTest : public ::testing::Test {
 protected:
  EnginePtr Create() {
    return EnginePtr(createChatEngine(&parameters_, nullptr, nullptr));
  }
  int Count(const std::string& call) {
    const std::vector<std::string> calls = factories_.log().Calls();
    return static_cast<int>(std::count(calls.begin(), calls.end(), call));
  }

  base::ConfigEngine registry_;
  MediaEngineParameterCollection parameters_{&registry_};
  ScopedFakeEngineFactories factories_;
};

TEST_F(ChatEngineTest, InitCreatesTheWrapperAndMarksTheDeviceModuleInactive) {
  parameters_.writeInt("che.audio.adm.active", 7);
  EnginePtr engine = Create();
  ASSERT_TRUE(engine);
  EXPECT_EQ(engine.get(), parameters_.owner());
  EXPECT_EQ(nullptr, engine->getAudioEngine());
  EXPECT_EQ(-1, engine->startAudioCall(nullptr));
  ASSERT_EQ(0, engine->init(nullptr));
  int active = 0;
  ASSERT_TRUE(parameters_.readInt("che.audio.adm.active", &active));
  EXPECT_EQ(-1, active);
  EXPECT_NE(nullptr, engine->getAudioEngine());
  EXPECT_EQ(1, Count("audio:Init"));
  EXPECT_EQ(0, engine->startAudioCall(nullptr));
  EXPECT_EQ(1, engine->isInCall());
  engine.reset();
  EXPECT_EQ(nullptr, parameters_.owner());
  EXPECT_EQ(1, Count("audio:Terminate"));
  EXPECT_EQ(1, Count("audio:deleted"));
}

TEST_F(ChatEngineTest, InitFailsWithoutAWrapper) {
  factories_.fail_audio = true;
  EnginePtr engine = Create();
  parameters_.writeInt("che.audio.adm.active", 7);
  EXPECT_EQ(-1, engine->init(nullptr));
  int active = 0;
  ASSERT_TRUE(parameters_.readInt("che.audio.adm.active", &active));
  EXPECT_EQ(7, active);
}

TEST_F(ChatEngineTest, VideoStartsOnceAndInOrder) {
  EnginePtr engine = Create();
  ASSERT_EQ(0, engine->init(nullptr));
  EXPECT_EQ(0, engine->initVideo());
  EXPECT_NE(nullptr, engine->getVideoEngine());
  EXPECT_EQ(-1, engine->initVideo());
  EXPECT_EQ(1, Count("video:Init"));
  const std::vector<std::string> calls = factories_.log().Calls();
  const auto at = [&](const char* c) { return std::find(calls.begin(), calls.end(), c) - calls.begin(); };
  EXPECT_LT(at("video:created(sync)"), at("audio:setStereo(1)"));
  EXPECT_LT(at("audio:setStereo(1)"), at("stream:apply"));
  EXPECT_LT(at("stream:apply"), at("video:Init"));
  EXPECT_LT(at("video:Init"), at("stream:start"));
  engine->notifyPeerCount(3);
  EXPECT_EQ(1, Count("video:notifyPeerCount"));
  EXPECT_EQ(1, Count("audio:notifyPeerCount"));
  EXPECT_EQ(0, engine->terminate());
  EXPECT_EQ(nullptr, engine->getVideoEngine());
  EXPECT_EQ(1, Count("video:deleted"));
  EXPECT_EQ(1, Count("stream:release"));
}

TEST_F(ChatEngineTest, VideoEngineThatCannotBeCreatedGivesMinusTwo) {
  factories_.fail_video = true;
  EnginePtr engine = Create();
  ASSERT_EQ(0, engine->init(nullptr));
  EXPECT_EQ(-2, engine->initVideo());
  EXPECT_STREQ("{}", engine->toString());
}

TEST_F(ChatEngineTest, EngineEventsAreCopiedWhole) {
  EnginePtr engine = Create();
  ChatEngineEventData* shared = getChatEngineEventData();
  ASSERT_EQ(148u, sizeof(ChatEngineEventData));
  for (int i = 0; i < 37; ++i) shared->words[i] = 1000 + i;
  ChatEngineEventData copy;
  memset(&copy, 0, sizeof(copy));
  EXPECT_EQ(0, engine->getEngineEvents(copy));
  EXPECT_EQ(0, memcmp(&copy, shared, 148));
  EXPECT_EQ(1036, copy.words[36]);
  memset(shared, 0, sizeof(*shared));
}

TEST_F(ChatEngineTest, StopCallWithoutWrapperStillResetsTheAvSyncBase) {
  parameters_.writeBool("che.audio.new_avsync_method", true);
  EnginePtr engine = Create();
  PipelineManager::SetAvSyncBaseTime(12345);
  EXPECT_EQ(-1, engine->stopCall());
  EXPECT_EQ(0, PipelineManager::AvSyncBaseTime());

  parameters_.writeBool("che.audio.new_avsync_method", false);
  PipelineManager::SetAvSyncBaseTime(777);
  ASSERT_EQ(0, engine->init(nullptr));
  EXPECT_EQ(0, engine->stopCall());
  EXPECT_EQ(777, PipelineManager::AvSyncBaseTime());
  EXPECT_EQ(1, Count("audio:resetAudioSettings"));
  PipelineManager::SetAvSyncBaseTime(0);
}

TEST_F(ChatEngineTest, UnsupportedSettersAndParameterAnswers) {
  EnginePtr engine = Create();
  EXPECT_EQ(-22, engine->setBool("k", true));
  EXPECT_EQ(-22, engine->setInt("k", 1));
  EXPECT_EQ(-22, engine->setNumber("k", 1.0));
  EXPECT_EQ(-22, engine->setString("k", "v"));
  EXPECT_EQ(-22, engine->setObject("k", "{}"));
  EXPECT_EQ(-1, engine->setParameters("{}"));

  IParameterResult* result = nullptr;
  EXPECT_EQ(-5, engine->getParameter("che.jtag.data", nullptr, &result));
  EXPECT_EQ(nullptr, result);  // a failed query leaves the holder unchanged
  factories_.parameter_answer = "\"report\"";
  EXPECT_EQ(0, engine->getParameter("che.jtag.data", nullptr, &result));
  ASSERT_NE(nullptr, result);
  EXPECT_STREQ("\"report\"", result->c_str());
  EXPECT_EQ(8, result->length());
  factories_.parameter_answer = "x";
  EXPECT_EQ(0, engine->getParameter("che.jtag.data", nullptr, &result));  // the old one released
  EXPECT_STREQ("x", result->c_str());
  result->release();
}

TEST_F(ChatEngineTest, BssOnReplacesTheWrapperBeforeVideo) {
  parameters_.writeBool("che.audio.bssOn", true);
  EnginePtr engine = Create();
  ASSERT_EQ(0, engine->init(nullptr));
  IAudioEngineWrapper* first = engine->getAudioEngine();
  EXPECT_EQ(0, engine->initVideo());
  EXPECT_EQ(2, Count("audio:created"));
  EXPECT_EQ(2, Count("audio:Init"));
  EXPECT_EQ(1, Count("audio:deleted"));
  (void)first;
}

std::vector<int> Ids(const EngineCapabilities& map, uint8_t kind) {
  std::vector<int> ids;
  for (const EngineCapabilityItem& item : map.at(kind)) ids.push_back(item.id);
  return ids;
}

TEST_F(ChatEngineTest, CapabilitiesFollowTheEnginesThatExist) {
  EnginePtr engine = Create();
  EngineCapabilities map;
  map[9].push_back({1, "stale"});
  engine->getEngineCapabilities(map);
  ASSERT_EQ(6u, map.size());  // the stale kind is gone
  EXPECT_EQ((std::vector<int>{0, 1, 2}), Ids(map, 0));
  for (uint8_t kind = 1; kind <= 5; ++kind) EXPECT_TRUE(map.at(kind).empty()) << int(kind);

  ASSERT_EQ(0, engine->init(nullptr));
  ASSERT_EQ(0, engine->initVideo());
  parameters_.writeBool("che.video.cap_intra_request", true);
  engine->getEngineCapabilities(map);
  EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}), Ids(map, 1));
  EXPECT_EQ((std::vector<int>{0, 1, 2, 3}), Ids(map, 2));
  EXPECT_EQ((std::vector<int>{0, 2}), Ids(map, 3));
  EXPECT_EQ((std::vector<int>{0, 1, 2}), Ids(map, 4));
  EXPECT_EQ((std::vector<int>{0}), Ids(map, 5));
  EXPECT_EQ("HIGHPROFILE", map.at(3)[1].name);
  bool negotiated = false;
  ASSERT_TRUE(parameters_.readBool("che.video.cap_intra_request_neg", &negotiated));
  EXPECT_TRUE(negotiated);

  parameters_.writeBool("che.video.cap_intra_request", false);
  parameters_.writeBool("che.video.h265_dec_enable", true);
  engine->getEngineCapabilities(map);
  EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4}), Ids(map, 2));
  EXPECT_EQ((std::vector<int>{2}), Ids(map, 3));
  ASSERT_TRUE(parameters_.readBool("che.video.cap_intra_request_neg", &negotiated));
  EXPECT_FALSE(negotiated);
}

TEST_F(ChatEngineTest, NegotiatedCapabilitiesPickCodecsAndTheIntraRequest) {
  EnginePtr engine = Create();
  ASSERT_EQ(0, engine->init(nullptr));
  ASSERT_EQ(0, engine->initVideo());
  factories_.audio->codec_names = {"OPUS", "ZIRA", "AACLC_2ch"};
  struct Row {
    const char* name;
    int profile;
    EngineCapabilities negotiated;
    const char* audio_call;  // expected, or null
    const char* video_call;
    bool intra_off;
  };
  const std::vector<Row> rows = {
      {"h265 and intra request kept", -1, {{2, {{4, "H265"}}}, {3, {{0, "INTRAREQUEST"}}}},
       nullptr, "video:updateCodecRequest(2)", false},
      {"no kind 3 turns the intra request off", -1, {{2, {{3, "H264"}}}}, nullptr,
       "video:updateCodecRequest(1)", true},
      {"only high profile turns it off too", -1, {{3, {{2, "HIGHPROFILE"}}}}, nullptr,
       "video:updateCodecRequest(1)", true},
      {"music profile without stereo opus", 5, {{1, {{2, "OPUS"}}}, {3, {{0, "INTRAREQUEST"}}}},
       "audio:setCodecByIndex(2)", "video:updateCodecRequest(1)", false},
      {"music profile with stereo opus", 3, {{1, {{3, "OPUS2ch"}}}, {3, {{0, "INTRAREQUEST"}}}},
       nullptr, "video:updateCodecRequest(1)", false},
      {"other profile", 1, {{3, {{0, "INTRAREQUEST"}}}}, nullptr, "video:updateCodecRequest(1)",
       false},
  };
  for (const Row& row : rows) {
    factories_.log().calls.clear();
    parameters_.audioProfileConfig = row.profile;
    parameters_.writeBool("che.video.cap_intra_request_neg", true);
    engine->setEngineCapabilities(row.negotiated);
    int setCodec = 0;
    for (const std::string& c : factories_.log().Calls()) {
      if (c.rfind("audio:setCodecByIndex", 0) == 0) ++setCodec;
    }
    if (row.audio_call) {
      EXPECT_EQ(1, Count(row.audio_call)) << row.name;
    } else {
      EXPECT_EQ(0, setCodec) << row.name;
    }
    EXPECT_EQ(1, Count(row.video_call)) << row.name;
    EXPECT_EQ(row.intra_off ? 1 : 0, Count("video:disableIntraRequest")) << row.name;
    bool negotiated = true;
    ASSERT_TRUE(parameters_.readBool("che.video.cap_intra_request_neg", &negotiated));
    EXPECT_EQ(!row.intra_off, negotiated) << row.name;
  }
}

TEST_F(ChatEngineTest, NegotiationWithoutEnginesOnlyTurnsTheIntraRequestOff) {
  EnginePtr engine = Create();
  parameters_.audioProfileConfig = 5;
  engine->setEngineCapabilities(EngineCapabilities());
  for (const std::string& c : factories_.log().Calls()) {
    EXPECT_NE(0u, c.rfind("audio:", 0)) << c;
    EXPECT_NE(0u, c.rfind("video:", 0)) << c;
  }
  bool negotiated = true;
  ASSERT_TRUE(parameters_.readBool("che.video.cap_intra_request_neg", &negotiated));
  EXPECT_FALSE(negotiated);
}

}  // namespace
}  // namespace media
}  // namespace tavro
