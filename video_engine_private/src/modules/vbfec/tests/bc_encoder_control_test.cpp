// The back channel's encoder control: commonly good reference frames, the
// feedback loop's connection and the key-frame instruction, on a manual clock.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "media_engine/fake_back_channel.h"
#include "media_engine/recording_trace_sink.h"
#include "modules/vbfec/bc_manager.h"
#include "modules/vbfec/tests/bc_messages.h"
#include "system_wrappers/interface/clock.h"

namespace TavroRTC {
namespace {

using bc_test::Feedback;
using bc_test::GoodBad;
using bc_test::Standard;
using tavro::me_test::FakeBcEngineConfig;
using tavro::me_test::ScopedTraceCapture;

constexpr uint64_t kDelta = uint64_t{1} << 32;

class BcEncoderControlTest : public ::testing::Test {
 protected:
  BcEncoderControlTest() : clock_(50000000000), config_(0) {}

  BcManager& bc() {
    if (!bc_) bc_.reset(new BcManager(&config_, &clock_));
    return *bc_;
  }
  int Receive(uint32_t uid, const std::vector<uint8_t>& m) {
    return bc().ProcessIncomingMessage(uid, m.data(), static_cast<int>(m.size()), false, 0);
  }
  // Frames first..last handed out, the first a key frame.
  void Encode(uint32_t first, uint32_t last, bool feedbackMode = false) {
    for (uint32_t f = first; f <= last; ++f) {
      bc().OnEncoderStatus(0, (f == first ? 0 : kDelta) | f, feedbackMode);
    }
  }
  // Results for frames first.. from a pattern: every frame good except those
  // listed.
  static std::vector<int> AllGoodBut(int count, int first, const std::vector<int>& bad) {
    std::vector<int> r(count, 1);
    for (int b : bad) r[b - first] = 0;
    return r;
  }
  BcEncoderParameters Parameters() {
    BcEncoderParameters p;
    bc().GetEncoderParameters(&p);
    return p;
  }
  static std::vector<uint32_t> Frames(const BcEncoderParameters& p) {
    return std::vector<uint32_t>(p.good_frames, p.good_frames + p.good_frame_count);
  }

  SimulatedClock clock_;
  FakeBcEngineConfig config_;
  std::unique_ptr<BcManager> bc_;
};

TEST_F(BcEncoderControlTest, CommonlyGoodFramesOfTwoReceiversAndTheConnection) {
  ScopedTraceCapture capture;
  Encode(100, 130);
  ASSERT_FALSE(bc().Connected());
  ASSERT_EQ(1, Receive(1, Standard(8, GoodBad(100, AllGoodBut(20, 100, {110})))));
  ASSERT_EQ(1, Receive(2, Standard(8, GoodBad(105, AllGoodBut(26, 105, {112})))));
  bc().Process(0);
  std::vector<uint32_t> expected;
  for (uint32_t f = 105; f <= 119; ++f) {
    if (f != 110 && f != 112) expected.push_back(f);
  }
  BcEncoderParameters p = Parameters();
  EXPECT_EQ(expected, Frames(p));
  EXPECT_TRUE(p.connected);  // a listed frame after the key frame
  capture.Flush();
  EXPECT_EQ(1u, capture.sink().Matching("Encoder Bcm Connection Success").size());
  // The range is consumed: the second receiver keeps only its later frames.
  BcManager::BackChannel r;
  ASSERT_TRUE(bc().GetBackChannel(2, &r));
  EXPECT_EQ(120u, r.window_start);
  EXPECT_EQ(11, r.window_count);
  EXPECT_EQ(119, r.last_processed_end);
  ASSERT_TRUE(bc().GetBackChannel(1, &r));
  EXPECT_EQ(0, r.window_count);
  // Without a new report nothing is listed.
  bc().Process(0);
  EXPECT_EQ(0, Parameters().good_frame_count);
}

TEST_F(BcEncoderControlTest, AReceiverWithAnEmptyWindowBlocksTheList) {
  Encode(100, 120);
  ASSERT_EQ(1, Receive(1, Standard(8, GoodBad(100, std::vector<int>(20, 1)))));
  ASSERT_EQ(1, Receive(2, Feedback(300)));  // active, but no report yet
  bc().Process(0);
  EXPECT_EQ(0, Parameters().good_frame_count);
  EXPECT_FALSE(bc().Connected());
}

TEST_F(BcEncoderControlTest, AReceiverSilentFor4sNoLongerCounts) {
  Encode(100, 140);
  ASSERT_EQ(1, Receive(1, Standard(8, GoodBad(100, std::vector<int>(10, 0)))));
  clock_.AdvanceMs(4001);
  ASSERT_EQ(1, Receive(2, Standard(8, GoodBad(100, std::vector<int>(10, 1)))));
  bc().Process(0);
  EXPECT_EQ(10, Parameters().good_frame_count);
}

TEST_F(BcEncoderControlTest, ALongRunOfBadFramesDropsTheConnection) {
  Encode(100, 160);
  ASSERT_EQ(1, Receive(1, Standard(8, GoodBad(100, std::vector<int>(5, 1)))));
  bc().Process(0);
  ASSERT_TRUE(bc().Connected());
  // More than twice the allowed run of 8 frames without a good one.
  ASSERT_EQ(1, Receive(1, Standard(8, GoodBad(105, std::vector<int>(16, 0)))));
  bc().Process(0);
  EXPECT_TRUE(bc().Connected());
  ASSERT_EQ(1, Receive(1, Standard(8, GoodBad(121, {0}))));
  bc().Process(0);
  EXPECT_FALSE(bc().Connected());
  EXPECT_EQ(0, Parameters().good_frame_count);
}

TEST_F(BcEncoderControlTest, GoodPercentageOnceASecond) {
  Encode(100, 160);
  bc().SetVideoParameters(640, 360, 15);
  ASSERT_EQ(1, Receive(1, Standard(8, GoodBad(100, AllGoodBut(20, 100, {101, 103, 105, 107, 109})))));
  bc().Process(0);
  EXPECT_EQ(75, Parameters().good_percentage);
  // Within the second the counters only gather.
  clock_.AdvanceMs(500);
  ASSERT_EQ(1, Receive(1, Standard(8, GoodBad(120, std::vector<int>(10, 0)))));
  bc().Process(0);
  EXPECT_EQ(75, Parameters().good_percentage);
  clock_.AdvanceMs(500);
  ASSERT_EQ(1, Receive(1, Standard(8, GoodBad(130, std::vector<int>(10, 1)))));
  bc().Process(0);
  EXPECT_EQ(50, Parameters().good_percentage);
}

TEST_F(BcEncoderControlTest, MinimumKeyFrameSpacing) {
  struct Case {
    int width, height;
    bool smooth;
    int network_type;  // the remote one
    int spacing;
  };
  const Case cases[] = {
      {1920, 1080, false, -1, 500},
      {640, 360, false, 3, 320},
      {640, 360, true, 3, 1000},
      {640, 360, true, -1, 500},
  };
  for (const Case& c : cases) {
    config_.bools["che.extSmoothMode"] = c.smooth;
    config_.network_types[1] = c.network_type;
    bc_.reset();
    bc().SetVideoParameters(c.width, c.height, 15);
    bc().OnEncoderStatus(0, 1, false);  // a key frame, not in feedback mode
    bc().Process(0);
    EXPECT_EQ(c.spacing, Parameters().min_key_frame_spacing_ms) << c.width << " " << c.smooth;
    EXPECT_EQ(4, bc().KeyFrameInstruction()) << c.width;  // the key frame is too recent
    clock_.AdvanceMs(c.spacing);
    bc().Process(0);
    EXPECT_EQ(0, bc().KeyFrameInstruction()) << c.width;
  }
}

TEST_F(BcEncoderControlTest, RemoteIntraRequestWhileConnected) {
  ScopedTraceCapture capture;
  Encode(100, 110);
  ASSERT_EQ(1, Receive(1, Standard(8, GoodBad(100, std::vector<int>(5, 1)))));
  bc().Process(0);
  ASSERT_TRUE(bc().Connected());
  // A quick local request keeps the loop and is traced.
  bc().SetKeyFrameRequest(3);
  bc().Process(0);
  EXPECT_TRUE(bc().Connected());
  EXPECT_EQ(0, bc().IntraState());
  capture.Flush();
  EXPECT_EQ(1u, capture.sink().Matching("Intra request is received from remote").size());
  // A receiver's request restarts the loop.
  ASSERT_EQ(1, Receive(1, Standard(3, {})));
  bc().Process(0);
  EXPECT_FALSE(bc().Connected());
  EXPECT_EQ(0, bc().IntraState());
}

// What the engine acts on: a receiver's request is taken once, only for it.
TEST_F(BcEncoderControlTest, AReceiversIntraRequestIsTakenOnce) {
  EXPECT_FALSE(bc().TakeIntraRequest(1)) << "no such receiver";
  ASSERT_EQ(1, Receive(1, Standard(3, {})));
  EXPECT_FALSE(bc().TakeIntraRequest(2));
  EXPECT_TRUE(bc().TakeIntraRequest(1));
  EXPECT_FALSE(bc().TakeIntraRequest(1));
}

TEST_F(BcEncoderControlTest, LiveKeyFrameInstruction) {
  struct Case {
    const char* name;
    int request;  // 0 none, 1 from a receiver, 3 local and quick
    int interval_s;  // "che.video.keyFrameInterval"; 0 unset
    int key_age_ms;
    int instruction;
  };
  const Case cases[] = {
      {"no request: the live value", 0, 0, 100, 2},
      {"a quick request: at once", 3, 0, 100, 0},
      {"a request without an interval: at once", 1, 0, 100, 0},
      {"a request within the interval waits", 1, 2, 1000, 2},
      {"a request after the interval: at once", 1, 2, 2500, 0},
  };
  for (const Case& c : cases) {
    config_.mode = 1;
    config_.ints.clear();
    if (c.interval_s) config_.ints["che.video.keyFrameInterval"] = c.interval_s;
    bc_.reset();
    // Only a frame outside engine mode 1 notes the key frame's time.
    config_.mode = 0;
    bc().OnEncoderStatus(0, 1, false);
    config_.mode = 1;
    clock_.AdvanceMs(c.key_age_ms);
    if (c.request == 1) {
      ASSERT_EQ(1, Receive(1, Standard(3, {}))) << c.name;
    }
    if (c.request == 3) bc().SetKeyFrameRequest(3);
    bc().Process(2);
    EXPECT_EQ(c.instruction, bc().KeyFrameInstruction()) << c.name;
  }
}

TEST_F(BcEncoderControlTest, LiveReceiversAreGoodWhileTheirNewestGoodFrameIsYoung) {
  struct Case {
    const char* name;
    int live_value;
    int report_after_ms;
    int listed;
  };
  const Case cases[] = {
      {"young", 0, 100, 5},
      {"old", 0, 8000, 0},
      {"old, but the live value says good", 2, 8000, 5},
  };
  for (const Case& c : cases) {
    config_.mode = 1;
    bc_.reset();
    for (uint32_t f = 100; f < 105; ++f) bc().OnEncoderStatus(0, kDelta | f, false);
    clock_.AdvanceMs(c.report_after_ms);
    ASSERT_EQ(1, Receive(1, Standard(8, GoodBad(100, std::vector<int>(5, 1))))) << c.name;
    bc().Process(c.live_value);
    EXPECT_EQ(c.listed, Parameters().good_frame_count) << c.name;
  }
}

}  // namespace
}  // namespace TavroRTC
