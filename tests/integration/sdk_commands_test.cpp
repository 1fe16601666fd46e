// Commands from the customer's threads to the service, and the end of a
// session.
#include <atomic>
#include <cstring>

#include "sdk_harness.h"

namespace sdk_test {
namespace {

TEST(CommandsTest, EveryCommandArrivesAsItsPacket) {
  Session s("join_success 5 room1\npulse 4000\n");
  IRecordingEngine* engine = IRecordingEngine::createTavroRecordingEngine(kAppId, &s.handler);
  ASSERT_EQ(engine->joinChannel(nullptr, "room1", 0, s.config), 0);
  ASSERT_TRUE(s.handler.wait_for("join room1 5"));

  VideoMixingLayout layout;
  layout.canvasWidth = 640;
  layout.canvasHeight = 360;
  layout.backgroundColor = "#000000";
  const char app_data[4] = {'a', '\0', 'b', 'c'};
  layout.appData = app_data;
  layout.appDataLength = 4;
  VideoMixingLayout::Region region;
  region.uid = 9;
  region.width = 0.5;
  region.height = 0.5;
  layout.regions = &region;
  layout.regionCount = 1;
  WatermarkConfig stamp;
  stamp.type = WATERMARK_TYPE_TIMESTAMP;
  stamp.config.timestamp = TimestampWatermarkConfig();
  layout.wm_configs = &stamp;
  layout.wm_num = 1;
  EXPECT_EQ(engine->setVideoMixingLayout(layout), 0);
  EXPECT_EQ(engine->updateWatermarkConfigs(1, &stamp), 0);
  EXPECT_EQ(engine->updateWatermarkConfigs(0, nullptr), -2);
  WatermarkConfig none;
  EXPECT_EQ(engine->updateWatermarkConfigs(0, &none), 0);
  uid_t uids[3] = {12, 345, 6};
  EXPECT_EQ(engine->updateSubscribeVideoUids(uids, 3), 0);
  EXPECT_EQ(engine->updateSubscribeAudioUids(uids, 0), 0);
  EXPECT_EQ(engine->setUserBackground(9, "/bg/u9.png"), 0);
  EXPECT_EQ(engine->setLogLevel(TAVRO_LOG_LEVEL_DEBUG), -1);  // after a join
  auto* brammock = dynamic_cast<tavro::recording::Brammock*>(engine);
  ASSERT_NE(brammock, nullptr);
  EXPECT_EQ(brammock->enableModuleLog(4, true), -1);
  EXPECT_EQ(brammock->setParameters("{\"che.audio\":1}"), 0);

  ASSERT_TRUE(s.wait_record("cmd params"));
  EXPECT_EQ(s.count_record(
                "cmd layout {\"appData\":\"a\\u0000bc\",\"backgroundColor\":\"#000000\","
                "\"canvasHeight\":360,\"canvasWidth\":640,\"keepLastFrame\":0,\"regions\":"
                "[{\"alpha\":1.0,\"height\":0.5,\"renderMode\":1,\"uid\":9,\"width\":0.5,"
                "\"x\":0.0,\"y\":0.0}],\"wmConfig\":[{\"fontSize\":10,"),
            1)
      << s.record();
  EXPECT_EQ(s.count_record("cmd watermark {\"wmConfig\":[{\"fontSize\":0,"), 1);
  EXPECT_EQ(s.count_record("cmd watermark {\"wmConfig\":[]}"), 1);
  EXPECT_EQ(s.count_record("cmd subscribe audio=0 white=1 uids=12,345,6"), 1);
  EXPECT_EQ(s.count_record("cmd subscribe audio=1 white=1 uids="), 1);
  EXPECT_EQ(s.count_record("cmd background uid=9 path=/bg/u9.png"), 1);
  EXPECT_EQ(s.count_record("cmd params {\"che.audio\":1}"), 1);
  EXPECT_EQ(s.count_record("cmd log_module"), 0);
  EXPECT_EQ(s.count_record("cmd bad"), 0);
  engine->leaveChannel();
  engine->release();
}

TEST(CommandsTest, WatermarksOfTheConfigurationFileFollowTheJoin) {
  Session s("join_success 5 room1\n");
  const std::string cfg = s.dir() + "/cfg.json";
  std::ofstream(cfg) << R"({"watermark": [{"wm_type": 2, "wm_image_path": "/wm.png",
      "wm_offset_x": 1, "wm_offset_y": 2, "wm_width": 30, "wm_height": 40}, {"wm_type": 9}]})";
  s.config.cfgFilePath = cfg.c_str();
  IRecordingEngine* engine = IRecordingEngine::createTavroRecordingEngine(kAppId, &s.handler);
  ASSERT_EQ(engine->joinChannel(nullptr, "room1", 0, s.config), 0);
  ASSERT_TRUE(s.wait_record("cmd watermark"));
  EXPECT_EQ(s.count_record("cmd watermark {\"wmConfig\":[{\"imagePath\":\"/wm.png\",\"offsetX\":1,"
                           "\"offsetY\":2,\"wmHeight\":40,\"wmType\":2,\"wmWidth\":30},"
                           "{\"wmType\":3}]}"),
            1)
      << s.record();
  engine->leaveChannel();
  engine->release();
}

// Four customer threads send commands while the loop thread sends its
// confirms: every packet must arrive whole, each thread's in its order.
TEST(CommandsTest, CommandsFromFourThreadsKeepTheirOrder) {
  Session s("join_success 5 room1\nuser_joined 9 /rec/u9\npulse 10000\n");
  s.config.decodeAudio = AUDIO_FORMAT_PCM_FRAME_TYPE;
  IRecordingEngine* engine = IRecordingEngine::createTavroRecordingEngine(kAppId, &s.handler);
  ASSERT_EQ(engine->joinChannel(nullptr, "room1", 0, s.config), 0);
  ASSERT_TRUE(s.handler.wait_for("user_joined 9"));
  ASSERT_TRUE(s.wait_record("cmd audio_confirm"));
  auto* brammock = dynamic_cast<tavro::recording::Brammock*>(engine);
  ASSERT_NE(brammock, nullptr);
  constexpr int kThreads = 4;
  constexpr int kPerThread = 150;
  std::vector<std::thread> threads;
  std::atomic<bool> go{false};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int n = 0; n < kPerThread; ++n) {
        // Larger than a pipe write unit now and then, to catch torn frames.
        const std::string pad(n % 10 == 0 ? 70000 : 8, static_cast<char>('a' + t));
        brammock->setParameters(("{\"t\":" + std::to_string(t) + ",\"n\":" +
                                 std::to_string(n) + ",\"p\":\"" + pad + "\"}").c_str());
        uid_t uid = static_cast<uid_t>(t * 1000 + n);
        engine->updateSubscribeAudioUids(&uid, 1);
      }
    });
  }
  go.store(true);
  for (std::thread& th : threads) th.join();
  ASSERT_TRUE(s.wait_record("cmd params", kThreads * kPerThread));
  ASSERT_TRUE(s.wait_record("cmd subscribe", kThreads * kPerThread));
  const int confirms_before_end = s.count_record("cmd audio_confirm");
  engine->leaveChannel();
  engine->release();

  std::vector<int> next_param(kThreads, 0), next_uid(kThreads, 0);
  for (const std::string& l : s.record_lines()) {
    EXPECT_NE(l.compare(0, 7, "cmd bad"), 0) << l.substr(0, 80);
    int t = 0, n = 0;
    if (std::sscanf(l.c_str(), "cmd params {\"t\":%d,\"n\":%d", &t, &n) == 2) {
      ASSERT_TRUE(t >= 0 && t < kThreads) << l.substr(0, 80);
      EXPECT_EQ(n, next_param[t]) << "thread " << t;
      const std::string pad(n % 10 == 0 ? 70000 : 8, static_cast<char>('a' + t));
      EXPECT_EQ(l, "cmd params {\"t\":" + std::to_string(t) + ",\"n\":" + std::to_string(n) +
                       ",\"p\":\"" + pad + "\"}");
      next_param[t] = n + 1;
    }
    unsigned uid = 0;
    if (std::sscanf(l.c_str(), "cmd subscribe audio=1 white=1 uids=%u", &uid) == 1) {
      t = static_cast<int>(uid / 1000);
      ASSERT_LT(t, kThreads);
      EXPECT_EQ(static_cast<int>(uid % 1000), next_uid[t]) << "thread " << t;
      next_uid[t] = static_cast<int>(uid % 1000) + 1;
    }
  }
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(next_param[t], kPerThread);
    EXPECT_EQ(next_uid[t], kPerThread);
  }
  EXPECT_GT(confirms_before_end, 0);
}

TEST(SessionEndTest, LeaveThenReleaseEndsServiceAndThreads) {
  const int threads_before = thread_count();
  Session s("join_success 5 room1\n");
  IRecordingEngine* engine = IRecordingEngine::createTavroRecordingEngine(kAppId, &s.handler);
  ASSERT_EQ(engine->joinChannel(nullptr, "room1", 0, s.config), 0);
  ASSERT_TRUE(s.handler.wait_for("join room1 5"));
  EXPECT_EQ(engine->leaveChannel(), 0);
  EXPECT_EQ(engine->leaveChannel(), 0);  // a second leave does nothing
  EXPECT_EQ(thread_count(), threads_before);
  ASSERT_TRUE(s.wait_record("cmd leave reason=0"));
  EXPECT_EQ(engine->release(), 0);
  ASSERT_EQ(s.pids().size(), 1u);
  EXPECT_TRUE(process_gone(s.pids()[0]));
  EXPECT_EQ(s.count_record("cmd leave"), 1);
  EXPECT_EQ(thread_count(), threads_before);
}

TEST(SessionEndTest, LeaveFromACallbackThenReleaseFromTheCustomersThread) {
  const int threads_before = thread_count();
  Session s("join_success 5 room1\nspeaker 9\nspeaker 10\n");
  IRecordingEngine* engine = IRecordingEngine::createTavroRecordingEngine(kAppId, &s.handler);
  s.handler.on_join = [engine] {
    EXPECT_EQ(engine->leaveChannel(), 0);
    EXPECT_EQ(engine->release(), -1);  // not from inside a callback
  };
  ASSERT_EQ(engine->joinChannel(nullptr, "room1", 0, s.config), 0);
  ASSERT_TRUE(s.handler.wait_for("join room1 5"));
  ASSERT_TRUE(s.wait_record("cmd leave"));
  EXPECT_EQ(engine->release(), 0);  // joins the loop thread first
  EXPECT_EQ(thread_count(), threads_before);
  EXPECT_EQ(s.handler.count_prefix("speaker"), 0);  // nothing after the leave
  EXPECT_TRUE(process_gone(s.pids()[0]));
}

TEST(SessionEndTest, JavaBindingGetsAnErrorAfterLeave) {
  Session s("join_success 5 room1\n");
  s.config.lang = JAVA_LANG;
  IRecordingEngine* engine = IRecordingEngine::createTavroRecordingEngine(kAppId, &s.handler);
  ASSERT_EQ(engine->joinChannel(nullptr, "room1", 0, s.config), 0);
  ASSERT_TRUE(s.handler.wait_for("join room1 5"));
  engine->leaveChannel();
  EXPECT_EQ(s.handler.events().back(), "error 3 0");
  engine->release();
}

TEST(SessionEndTest, ManualStartAndStopOfRecording) {
  struct Case {
    TRIGGER_MODE_TYPE mode;
    std::vector<int> results;  // start, start, stop, stop
    int starts;
    int stops;
  };
  const Case cases[] = {
      {MANUALLY_MODE, {0, -1, 0, -1}, 1, 1},
      {AUTOMATICALLY_MODE, {-1, -1, -1, -1}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Session s("join_success 5 room1\npulse 4000\n");
    s.config.triggerMode = c.mode;
    IRecordingEngine* engine = IRecordingEngine::createTavroRecordingEngine(kAppId, &s.handler);
    EXPECT_EQ(engine->startService(), -1);  // before the join
    ASSERT_EQ(engine->joinChannel(nullptr, "room1", 0, s.config), 0);
    ASSERT_TRUE(s.handler.wait_for("join room1 5"));
    const std::vector<int> got = {engine->startService(), engine->startService(),
                                  engine->stopService(), engine->stopService()};
    EXPECT_EQ(got, c.results);
    engine->setUserBackground(1, "/end");  // a marker after the commands
    ASSERT_TRUE(s.wait_record("cmd background uid=1"));
    EXPECT_EQ(s.count_record("cmd start_service"), c.starts);
    EXPECT_EQ(s.count_record("cmd stop_service"), c.stops);
    engine->leaveChannel();
    EXPECT_EQ(engine->startService(), -1);  // after the leave
    engine->release();
  }
}

// An error of the engine or of a file's write leaves the session going: the
// service records on, so the customer can still stop and start recording
// and a crash of the service is still recovered. An error the service ends
// with ends the session as before.
TEST(SessionEndTest, OnlyErrorsThatEndTheSessionEndIt) {
  struct Case {
    const char* error;  // error_code stat_code
    bool ends;
  };
  const Case cases[] = {
      {"1003 1", false},  // the engine's
      {"1 64", false},    // a file could not be written
      {"1 2", true},      // the join failed
      {"2 4", true},      // a refused setting
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    Session s(std::string("join_success 5 room1\nwait start_service\nerror ") + c.error + "\npulse 4000\n");
    s.config.triggerMode = MANUALLY_MODE;
    IRecordingEngine* engine = IRecordingEngine::createTavroRecordingEngine(kAppId, &s.handler);
    ASSERT_EQ(engine->joinChannel(nullptr, "room1", 0, s.config), 0);
    ASSERT_TRUE(s.handler.wait_for("join room1 5"));
    EXPECT_EQ(engine->startService(), 0);
    ASSERT_TRUE(s.handler.wait_for(std::string("error ") + c.error));
    EXPECT_EQ(engine->stopService(), c.ends ? -1 : 0);
    EXPECT_EQ(engine->startService(), c.ends ? -1 : 0);
    engine->setUserBackground(1, "/end");  // a marker after the commands
    ASSERT_TRUE(s.wait_record("cmd background uid=1"));
    EXPECT_EQ(s.count_record("cmd stop_service"), c.ends ? 0 : 1);
    EXPECT_EQ(s.count_record("cmd start_service"), c.ends ? 1 : 2);
    engine->leaveChannel();
    engine->release();
  }
}

}  // namespace
}  // namespace sdk_test
