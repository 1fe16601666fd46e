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
  IRecordingEngine* engine = IRecordingEngine::createTavroRecordingEngine("app", &s.handler);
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

TEST(RecoveryTest, ServiceEndingBeforeJoinSuccessIsFatalAtOnce) {
  Session s("crash\n");
  IRecordingEngine* engine = IRecordingEngine::createTavroRecordingEngine("app", &s.handler);
  stop_on_error(s, engine);
  ASSERT_EQ(engine->joinChannel(nullptr, "room1", 0, s.config), 0);
  ASSERT_TRUE(s.handler.wait_for("error 3 "));
  EXPECT_EQ(s.handler.count_prefix("warning"), 0);
  EXPECT_EQ(s.pids().size(), 1u);
  engine->leaveChannel();
  engine->release();
}

TEST(RecoveryTest, ManualTriggerModeResendsStartAfterRestart) {
  Session s(R"(@0 join_success 5 room1
@0 sleep 60
@0 exit 0
@1 join_success 5 room1
)");
  s.config.triggerMode = MANUALLY_MODE;
  IRecordingEngine* engine = IRecordingEngine::createTavroRecordingEngine("app", &s.handler);
  ASSERT_EQ(engine->joinChannel(nullptr, "room1", 0, s.config), 0);
  ASSERT_TRUE(s.handler.wait_for("warning 108"));
  ASSERT_TRUE(s.wait_record("cmd start_service uid=0"));
  EXPECT_EQ(engine->startService(), -1);  // the restart has started it already
  ASSERT_TRUE(s.handler.wait_for("join room1 5", 2));
  engine->leaveChannel();
  engine->release();
  EXPECT_EQ(s.count_record("cmd start_service"), 1);
}

TEST(RecoveryTest, LeaveReportedByTheServiceIsNotRecovered) {
  Session s(R"(join_success 5 room1
leave 4
exit 0
)");
  IRecordingEngine* engine = IRecordingEngine::createTavroRecordingEngine("app", &s.handler);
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
      {"hang-up without recovery", "exit 0\n", 0},
      {"illegal frame length", "join_success 5 room1\ngarbage\n", 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session s(c.script);
    IRecordingEngine* engine = IRecordingEngine::createTavroRecordingEngine("app", &s.handler);
    ASSERT_EQ(engine->joinChannel(nullptr, "room1", 0, s.config), 0);
    ASSERT_TRUE(s.handler.wait_for("error 3 "));
    if (c.code != 0) {
      EXPECT_EQ(s.handler.first("error 3 "), "error 3 " + std::to_string(c.code));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // ten ticks
    EXPECT_EQ(s.handler.count_prefix("error"), 1);
    EXPECT_EQ(s.handler.count_prefix("warning"), 0);
    engine->leaveChannel();
    engine->release();
    // The service was stopped and reaped.
    for (int pid : s.pids()) EXPECT_TRUE(process_gone(pid)) << pid;
  }
}

}  // namespace
}  // namespace sdk_test
