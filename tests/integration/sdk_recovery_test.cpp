// Supervision of the service: restarts of a service that ended inside a
// session, and fatal errors reported once.
#include "sdk_harness.h"

namespace sdk_test {
namespace {

// The customer's usual answer to a fatal error.
void stop_on_error(Session& s, IRecordingEngine* engine) {
  s.handler.engine = engine;
  s.handler.on_error = [engine](int, int) { engine->stoppedOnError(); };
}

TEST(RecoveryTest, ServiceEndingAfterJoinIsRestartedThreeTimesThenFatal) {
  Session s(R"(join_success 5 room1
sleep 60
exit 0
)");
  IRecordingEngine* engine = IRecordingEngine::createTavroRecordingEngine(kAppId, &s.handler);
  stop_on_error(s, engine);
  ASSERT_EQ(engine->joinChannel(nullptr, "room1", 0, s.config), 0);
  ASSERT_TRUE(s.handler.wait_for("error 3 "));
  const std::vector<std::string> events = s.handler.events();
  EXPECT_EQ(events, (std::vector<std::string>{"join room1 5", "warning 108", "join room1 5",
                                              "warning 108", "join room1 5", "warning 108",
                                              "join room1 5", events.back()}));
  ASSERT_EQ(s.pids().size(), 4u);
  for (int run = 0; run < 4; ++run) {
    SCOPED_TRACE(run);
    const std::vector<std::string> argv = s.argv_of_start(run);
    EXPECT_EQ(count_of(argv, "--recoveryid"), run == 0 ? 0 : 1);
    EXPECT_EQ(count_of(argv, "--recoverytime"), run == 0 ? 0 : 1);
    if (run > 0) {
      EXPECT_EQ(option(argv, "--recoveryid"), std::to_string(run));
    }
    EXPECT_EQ(count_of(argv, "--write"), 1);
    EXPECT_EQ(option(argv, "--channel_id"), "room1");
  }
  engine->leaveChannel();
  engine->release();
  for (int pid : s.pids()) EXPECT_TRUE(process_gone(pid)) << pid;
}

// The whole session is supervised, also before the first join success.
TEST(RecoveryTest, ServiceDyingBeforeJoinSuccessIsRestartedWithinTheSameLimit) {
  Session s("crash\n");
  IRecordingEngine* engine = IRecordingEngine::createTavroRecordingEngine(kAppId, &s.handler);
  stop_on_error(s, engine);
  ASSERT_EQ(engine->joinChannel(nullptr, "room1", 0, s.config), 0);
  ASSERT_TRUE(s.handler.wait_for("error 3 "));
  const std::vector<std::string> events = s.handler.events();
  EXPECT_EQ(events, (std::vector<std::string>{"warning 108", "warning 108", "warning 108",
                                              events.back()}));
  EXPECT_EQ(s.pids().size(), 4u);
  engine->leaveChannel();
  engine->release();
}

// A restarted service in manual mode takes up the customer's last word.
TEST(RecoveryTest, ManualTriggerModeResumesTheCustomersStartOrStop) {
  struct Case {
    const char* name;
    bool stop;               // the customer stops recording before the crash
    int starts_after;        // start commands the old and the new service got
    int start_after_result;  // startService() once the new service joined
  };
  const Case cases[] = {
      {"started", false, 2, -1},
      {"started, then stopped", true, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session s(std::string("@0 join_success 5 room1\n@0 wait ") +
              (c.stop ? "stop_service" : "start_service") +
              "\n@0 exit 0\n@1 join_success 5 room1\n");
    s.config.triggerMode = MANUALLY_MODE;
    IRecordingEngine* engine = IRecordingEngine::createTavroRecordingEngine(kAppId, &s.handler);
    ASSERT_EQ(engine->joinChannel(nullptr, "room1", 0, s.config), 0);
    ASSERT_TRUE(s.handler.wait_for("join room1 5"));
    EXPECT_EQ(engine->startService(), 0);
    if (c.stop) {
      EXPECT_EQ(engine->stopService(), 0);
    }
    ASSERT_TRUE(s.handler.wait_for("warning 108"));
    ASSERT_TRUE(s.handler.wait_for("join room1 5", 2));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // five ticks
    EXPECT_EQ(s.count_record("cmd start_service"), c.starts_after);
    EXPECT_EQ(engine->startService(), c.start_after_result);
    if (c.start_after_result == 0) {
      EXPECT_TRUE(s.wait_record("cmd start_service", c.starts_after + 1));
    }
    engine->leaveChannel();
    engine->release();
  }
}

// Every user the customer was told of goes offline with the old service;
// the new one reports those it finds again.
TEST(RecoveryTest, UsersGoOfflineWithTheServiceAndComeBackWithTheNewOne) {
  Session s(R"(@0 join_success 5 room1
@0 user_joined 7 a
@0 user_joined 8 b
@0 wait join_confirm 2
@0 exit 0
@1 join_success 5 room1
@1 user_joined 7 a
)");
  IRecordingEngine* engine = IRecordingEngine::createTavroRecordingEngine(kAppId, &s.handler);
  ASSERT_EQ(engine->joinChannel(nullptr, "room1", 0, s.config), 0);
  ASSERT_TRUE(s.handler.wait_for("user_joined 7", 2));
  engine->leaveChannel();
  engine->release();
  EXPECT_EQ(s.handler.events(),
            (std::vector<std::string>{"join room1 5", "user_joined 7 a", "user_joined 8 b",
                                      "warning 108", "offline 7 1", "offline 8 1",
                                      "join room1 5", "user_joined 7 a"}));
}

// A service that stops answering is killed after the set wait: in the
// session supervision restarts it; while it ends, release returns in time.
TEST(RecoveryTest, StoppedServiceIsKilledAfterTheSetWait) {
  Session s("@0 join_success 5 room1\n@1 join_success 5 room1\n");
  const std::string cfg = s.dir() + "/cfg.json";
  std::ofstream(cfg) << R"({"Service_Wait_Ms": 1500})";
  s.config.cfgFilePath = cfg.c_str();
  IRecordingEngine* engine = IRecordingEngine::createTavroRecordingEngine(kAppId, &s.handler);
  ASSERT_EQ(engine->joinChannel(nullptr, "room1", 0, s.config), 0);
  ASSERT_TRUE(s.handler.wait_for("join room1 5"));
  ASSERT_EQ(s.pids().size(), 1u);
  ASSERT_EQ(::kill(s.pids()[0], SIGSTOP), 0);
  ASSERT_TRUE(s.handler.wait_for("join room1 5", 2, std::chrono::milliseconds(15000)));
  EXPECT_EQ(s.handler.events(), (std::vector<std::string>{"join room1 5", "warning 109",
                                                          "warning 108", "join room1 5"}));
  EXPECT_TRUE(process_gone(s.pids()[0]));

  ASSERT_EQ(s.pids().size(), 2u);
  ASSERT_EQ(::kill(s.pids()[1], SIGSTOP), 0);
  const auto begin = std::chrono::steady_clock::now();
  engine->release();
  const auto took = std::chrono::steady_clock::now() - begin;
  EXPECT_LT(took, std::chrono::milliseconds(4500));
  EXPECT_EQ(s.handler.events().back(),
            "error 3 " + std::to_string(STAT_ERR_SERVICE_NOT_RESPONDING));
  EXPECT_TRUE(process_gone(s.pids()[1]));
}

TEST(RecoveryTest, LeaveReportedByTheServiceIsNotRecovered) {
  Session s(R"(join_success 5 room1
leave 4
exit 0
)");
  IRecordingEngine* engine = IRecordingEngine::createTavroRecordingEngine(kAppId, &s.handler);
  stop_on_error(s, engine);
  ASSERT_EQ(engine->joinChannel(nullptr, "room1", 0, s.config), 0);
  ASSERT_TRUE(s.handler.wait_for("error 3 "));
  const std::vector<std::string> events = s.handler.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], "join room1 5");
  EXPECT_EQ(events[1], "leave 4");
  EXPECT_NE(std::atoi(events[2].c_str() + 8) & STAT_POLL_HANG_UP, 0) << events[2];
  EXPECT_EQ(s.pids().size(), 1u);
  engine->leaveChannel();
  engine->release();
}

// Nobody calls stoppedOnError here: the dead pipe must not raise the
// error again and again.
TEST(RecoveryTest, FatalErrorIsReportedOnce) {
  struct Case {
    const char* name;
    const char* script;
    int code;  // 0: any hang-up
  };
  const Case cases[] = {
      // The service says it cannot run: no restart would help.
      {"hang-up without recovery", "error 1 3\nexit 0\n", 0},
      {"illegal frame length", "join_success 5 room1\ngarbage\n", 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session s(c.script);
    IRecordingEngine* engine = IRecordingEngine::createTavroRecordingEngine(kAppId, &s.handler);
    ASSERT_EQ(engine->joinChannel(nullptr, "room1", 0, s.config), 0);
    ASSERT_TRUE(s.handler.wait_for("error 3 "));
    if (c.code != 0) {
      EXPECT_EQ(s.handler.first("error 3 "), "error 3 " + std::to_string(c.code));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // ten ticks
    EXPECT_EQ(s.handler.count_prefix("error 3 "), 1);
    EXPECT_EQ(s.handler.count_prefix("warning"), 0);
    engine->leaveChannel();
    engine->release();
    // The service was stopped and reaped.
    for (int pid : s.pids()) EXPECT_TRUE(process_gone(pid)) << pid;
  }
}

}  // namespace
}  // namespace sdk_test
