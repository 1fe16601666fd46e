#include "modules/vbfec/bc_manager.h"

#include <gtest/gtest.h>

#include <vector>

#include "media_engine/fake_back_channel.h"
#include "media_engine/recording_trace_sink.h"
#include "modules/vbfec/tests/bc_messages.h"
#include "system_wrappers/interface/clock.h"

namespace TavroRTC {
namespace {

using tavro::me_test::FakeBcEngineConfig;
using tavro::me_test::RecordingBcMessageSender;
using tavro::me_test::ScopedTraceCapture;
using bc_test::GoodBad;
using bc_test::Standard;

constexpr uint32_t kUid = 42;

class BcManagerTest : public ::testing::Test {
 protected:
  BcManagerTest() : clock_(5000000), manager_(&config_, &clock_) {}

  int Receive(const std::vector<uint8_t>& bytes, bool sender = false, int liveType = 0) {
    return manager_.ProcessIncomingMessage(kUid, bytes.data(), static_cast<int>(bytes.size()),
                                           sender, liveType);
  }
  BcManager::BackChannel Record() {
    BcManager::BackChannel bc;
    EXPECT_TRUE(manager_.GetBackChannel(kUid, &bc));
    return bc;
  }

  FakeBcEngineConfig config_{0};
  SimulatedClock clock_;
  BcManager manager_;
};

TEST_F(BcManagerTest, IntakeOfBothFormsAndItsRefusals) {
  struct Case {
    const char* name;
    int engine_mode;
    std::vector<uint8_t> bytes;
    int live_type;
    int handled;
  };
  std::vector<uint8_t> longer = Standard(4, std::vector<uint8_t>(20, 0));
  longer[3] = 40;  // the length field says 40
  std::vector<uint8_t> shortGoodBad = Standard(8, GoodBad(7, std::vector<int>(16, 1)));
  shortGoodBad.pop_back();  // one result byte missing
  shortGoodBad[3] -= 1;
  const Case cases[] = {
      {"network feedback", 0, Standard(0x84, {0x00, 0xC8, 0x0B, 0x10, 0x00}), 0, 1},
      {"length past the data", 0, longer, 0, 0},
      {"unknown type", 0, Standard(5, {1, 2}), 0, 0},
      {"no marker", 0, {0xAA, 0xAB, 3, 0, 0}, 0, 0},
      {"header cut", 0, {0xAA, 0xAA, 3, 0}, 0, 0},
      {"type-8 results cut", 0, shortGoodBad, 0, 0},
      {"type-8 without a count", 0, Standard(8, {0, 0, 0}), 0, 0},
      {"type-4 without a rate", 0, Standard(4, {0x01}), 0, 0},
      {"intra request", 0, Standard(3, {}), 0, 1},
      {"live form in engine mode 0", 0, {0xA0, 0, 0, 0, 0, 0, 0, 0, 0}, 5, 0},
      {"live feedback", 1, {0xA0, 0, 0, 0, 1, 0, 0xC8, 0x05, 0x10, 0x00}, 5, 1},
      {"live intra request", 1, {0xA0, 0, 0, 0, 0}, 1, 1},
      {"live packet type 2", 1, {0xA0, 0, 0, 0, 0, 0}, 2, 0},
      {"live form too short", 1, {0xA0, 0, 0, 0}, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config_.mode = c.engine_mode;
    EXPECT_EQ(c.handled, Receive(c.bytes, false, c.live_type));
  }
}

TEST_F(BcManagerTest, NetworkFeedbackSubtypes) {
  ASSERT_EQ(1, Receive(Standard(0x84, {0x00, 0xC8, 0x0B, 0x10, 0x00})));
  BcManager::BackChannel bc = Record();
  EXPECT_EQ(200, bc.receive_rate_kbps);
  EXPECT_DOUBLE_EQ(0.125, bc.raw_loss);
  EXPECT_TRUE(bc.network_feedback);
  EXPECT_TRUE(bc.estimate_due);
  EXPECT_TRUE(bc.active);
  EXPECT_EQ(0, bc.role) << "no role record: the sender flag";

  // Every subtype; an unknown subtype byte (0x40) is skipped on its own.
  const std::vector<uint8_t> body = {0x01, 0x00, 0x40, 0x0D, 4, 2, 3,
                                     0x0E, 0x80, 0x00, 0x00, 0x05, 0x7F, 0xFF, 0xFF, 0xF6,
                                     0x1E, 0x08, 0x00, 0x1A, 2};
  ASSERT_EQ(1, Receive(Standard(0x84, body)));
  bc = Record();
  EXPECT_EQ(256, bc.receive_rate_kbps);
  EXPECT_EQ(4, bc.largest_burst);
  EXPECT_EQ(2, bc.frequent_burst);
  EXPECT_EQ(3, bc.frequent_burst_count);
  EXPECT_EQ(5, bc.delay_trend);
  EXPECT_EQ(10, bc.delay) << "a falling delay of the receiver is a growth here";
  EXPECT_EQ(10, bc.delay_base);
  EXPECT_DOUBLE_EQ(10.0, bc.smoothed_delay);
  EXPECT_DOUBLE_EQ(0.0625, bc.residual_loss);
  EXPECT_DOUBLE_EQ(3 * 0.0625 / 8, bc.smoothed_residual);
  EXPECT_EQ(2, bc.role);

  // A cut record ends the parsing; what came before stays.
  ScopedTraceCapture capture;
  ASSERT_EQ(1, Receive(Standard(0x84, {0x00, 0x64, 0x0D, 9, 9, 9, 0x0E, 0x80})));
  capture.Flush();
  EXPECT_EQ(1u, capture.sink().Matching("ProcMsgSubType : subtype bw jid parse failed").size());
  bc = Record();
  EXPECT_EQ(100, bc.receive_rate_kbps);
  EXPECT_EQ(9, bc.largest_burst);
  EXPECT_EQ(0.0, bc.residual_loss) << "no residual record";
}

TEST_F(BcManagerTest, GoodBadReportsFillTheWindow) {
  ASSERT_EQ(1, Receive(Standard(8, GoodBad(100, {1, 0, 1}))));
  BcManager::BackChannel bc = Record();
  EXPECT_EQ(100u, bc.window_start);
  EXPECT_EQ(3, bc.window_count);
  EXPECT_EQ((std::vector<int32_t>{1, 0, 1}),
            std::vector<int32_t>(bc.results.begin(), bc.results.begin() + 3));
  EXPECT_EQ(102, bc.newest_good);
  EXPECT_TRUE(bc.report_flags);

  // A gap is filled with bad results; the history marks 104 good again.
  ASSERT_EQ(1, Receive(Standard(8, GoodBad(105, {1}, {1, 0}))));
  bc = Record();
  EXPECT_EQ(6, bc.window_count);
  EXPECT_EQ((std::vector<int32_t>{1, 0, 1, 0, 1, 1}),
            std::vector<int32_t>(bc.results.begin(), bc.results.begin() + 6));

  // More than seven bits after the results: no history, results kept.
  std::vector<uint8_t> body = GoodBad(106, {0, 0});
  body[5] = 0x3F;
  body.push_back(0xC0);
  ASSERT_EQ(1, Receive(Standard(8, body)));
  bc = Record();
  EXPECT_EQ(8, bc.window_count);
  EXPECT_EQ(0, bc.results[6]);
  EXPECT_EQ(0, bc.results[7]);
  EXPECT_EQ(0, bc.results[3]) << "frame 103 stays bad";
}

TEST_F(BcManagerTest, ReportsForOldFramesAreIgnoredNearAndResetFar) {
  ASSERT_EQ(1, Receive(Standard(0x84, {0x00, 0xC8, 0x0B, 0x10, 0x00}), true));
  // A sender's record consumes its window at once.
  ASSERT_EQ(1, Receive(Standard(8, GoodBad(100, std::vector<int>(10, 1))), true));
  BcManager::BackChannel bc = Record();
  EXPECT_EQ(109, bc.last_processed_end);
  EXPECT_EQ(0, bc.window_count);
  EXPECT_EQ(1, bc.role);

  ScopedTraceCapture capture;
  ASSERT_EQ(1, Receive(Standard(8, GoodBad(99, {1})), true));  // 10 back
  bc = Record();
  EXPECT_EQ(109, bc.last_processed_end);
  EXPECT_DOUBLE_EQ(0.125, bc.raw_loss) << "not reset";

  ASSERT_EQ(1, Receive(Standard(8, GoodBad(9, {1})), true));  // 100 back
  bc = Record();
  EXPECT_EQ(-1, bc.last_processed_end);
  EXPECT_EQ(0.0, bc.raw_loss) << "reset";
  capture.Flush();
  EXPECT_EQ(2u, capture.sink().Matching("Received good bad info for previous frames (9/109)").size());
}

TEST_F(BcManagerTest, LivePictureReports) {
  config_.mode = 1;
  // r = 2 history bits, a hold time; n = 3 from frame 50: bits 1 1 | 1 0 1.
  const std::vector<uint8_t> picinfo = {0xA0, 0, 0, 0, 0, 0x0A, 3, 0, 0, 0, 50, 0xE8, 0x01, 0x2C};
  ASSERT_EQ(1, Receive(picinfo, false, 4));
  BcManager::BackChannel bc = Record();
  EXPECT_EQ(50u, bc.window_start);
  EXPECT_EQ(3, bc.window_count);
  EXPECT_EQ(1, bc.results[0]);
  EXPECT_EQ(0, bc.results[1]);
  EXPECT_EQ(1, bc.results[2]);
  EXPECT_EQ(300, bc.hold_ms);

  ScopedTraceCapture capture;
  std::vector<uint8_t> wrongLength = picinfo;
  wrongLength[10] = 60;
  wrongLength.pop_back();
  EXPECT_EQ(1, Receive(wrongLength, false, 4));
  capture.Flush();
  EXPECT_EQ(1u, capture.sink().Matching("picinfo msg len invalid (8)").size());
  EXPECT_EQ(3, Record().window_count);
}

TEST_F(BcManagerTest, SendingFollowsTheSenderTheModeAndTheSmallStream) {
  RecordingBcMessageSender sender;
  manager_.RequestIntraFrame(kUid, false);  // no sender yet
  manager_.SetMessageSender(&sender);
  manager_.SetRemoteUserSmallStream(kUid, 1);
  manager_.RequestIntraFrame(kUid, false);
  EXPECT_TRUE(sender.sent().empty());
  manager_.RequestIntraFrame(kUid, true);
  ASSERT_EQ(1u, sender.sent().size());
  EXPECT_EQ((std::vector<uint8_t>{0xAA, 0xAA, 3, 0, 0}), sender.sent()[0].bytes);
  EXPECT_EQ(kUid, sender.sent()[0].uid);

  BcMessage feedback;
  feedback.type = 0x84;
  feedback.body = {0, 1};
  BcMessage report;
  report.type = 8;
  report.body = GoodBad(1, {1});
  config_.mode = 1;
  config_.bools["che.video.audienceMode"] = true;
  sender.Clear();
  EXPECT_EQ(0, manager_.SendMessage(feedback, kUid));
  EXPECT_EQ(0, manager_.SendMessage(report, kUid));
  manager_.RequestIntraFrame(kUid, true);
  ASSERT_EQ(1u, sender.sent().size());
  EXPECT_EQ(3, sender.sent()[0].bytes[2]);
  config_.mode = 0;
  EXPECT_EQ(0, manager_.SendMessage(feedback, kUid));
  EXPECT_EQ(2u, sender.sent().size());
}

TEST_F(BcManagerTest, DecodingResultsOfTheLiveModeReachASecondManager) {
  config_.mode = 1;
  RecordingBcMessageSender sender;
  manager_.SetMessageSender(&sender);
  manager_.OnDecodingResult(kUid, false, 0, 10);
  manager_.OnDecodingResult(kUid, false, -1, 11);
  manager_.OnDecodingResult(kUid, true, 0, 13);  // 12 never decoded; sent twice
  const auto sent = sender.OfType(8);
  ASSERT_EQ(4u, sent.size());
  EXPECT_EQ(sent[2].bytes, sent[3].bytes);
  // Frames 12 and 13: results 0 1, then the history newest first (11 bad,
  // 10 good), then a hold of 0.
  const std::vector<uint8_t> body(sent[2].bytes.begin() + 5, sent[2].bytes.end());
  EXPECT_EQ((std::vector<uint8_t>{2, 0, 0, 0, 12, 0x50, 0x00, 0x00, 0x00}), body);

  FakeBcEngineConfig otherConfig(0);
  BcManager other(&otherConfig, &clock_);
  for (const auto& s : sent) {
    ASSERT_EQ(1, other.ProcessIncomingMessage(7, s.bytes.data(), static_cast<int>(s.bytes.size()),
                                              false, 0));
  }
  BcManager::BackChannel bc;
  ASSERT_TRUE(other.GetBackChannel(7, &bc));
  EXPECT_EQ(10u, bc.window_start);
  EXPECT_EQ(4, bc.window_count);
  EXPECT_EQ((std::vector<int32_t>{1, 0, 0, 1}),
            std::vector<int32_t>(bc.results.begin(), bc.results.begin() + 4));
}

TEST_F(BcManagerTest, RecordsComeAndGo) {
  manager_.SetRemoteUserState(kUid, 3);
  EXPECT_FALSE(manager_.GetBackChannel(kUid, nullptr)) << "state alone makes no record";
  manager_.RegisterFecDecoder(kUid, nullptr);
  EXPECT_FALSE(Record().active) << "registration makes an inactive record";
  manager_.SetRemoteUserState(kUid, 3);
  EXPECT_EQ(3, Record().user_state);
  manager_.RegisterFecDecoder(kUid + 1, nullptr);
  manager_.SetRemoteUserState(kUid + 1, 5);
  manager_.RemoveRemoteUser(kUid);
  EXPECT_FALSE(manager_.GetBackChannel(kUid, nullptr));
  BcManager::BackChannel other;
  ASSERT_TRUE(manager_.GetBackChannel(kUid + 1, &other)) << "another user's record stays";
  EXPECT_EQ(5, other.user_state);
  manager_.RegisterFecDecoder(kUid, nullptr);
  EXPECT_EQ(0, Record().user_state) << "a user back has a fresh record";
  manager_.SetMultiStreamMode(1);
  EXPECT_TRUE(manager_.IsMultiStreamMode());
  manager_.SetFeedbackOptions(false, 2, 100);
  EXPECT_FALSE(manager_.IsDecodingFeedbackEnabled());
  EXPECT_EQ(0, BcManager::GetMessageForm(Standard(3, {}).data(), 5));
  const uint8_t live[] = {0xA0};
  EXPECT_EQ(1, BcManager::GetMessageForm(live, 1));
  EXPECT_EQ(-1, BcManager::GetMessageForm(live, 0));
}

}  // namespace
}  // namespace TavroRTC
