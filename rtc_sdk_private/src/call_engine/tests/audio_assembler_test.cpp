#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "rtc_sdk_private/src/call_engine/audio_packet_assembler.h"
#include "tests/support/rtc/manual_rtc_clock.h"

namespace tavro {
namespace rtc {
namespace {

class AssemblerTest : public ::testing::Test {
 protected:
  std::shared_ptr<SAudioFrame> frame(uint16_t seq, uint8_t flag = 1, uint8_t codec = 0, size_t bytes = 20) {
    auto f = std::make_shared<SAudioFrame>();
    f->seq = seq;
    f->frameFlag = flag;
    f->codec = codec;
    f->mediaTs = seq * 320u;
    f->payload.assign(bytes, 'a');
    return f;
  }
  static std::vector<uint16_t> seqs(const SAudioPacket& p) {
    std::vector<uint16_t> out;
    for (const auto& f : p.frames) out.push_back(f->seq);
    return out;
  }
  // Feeds one frame and returns the frames of the packet built, if any.
  std::vector<std::vector<uint16_t>> feed(AudioPacketAssembler& a, std::shared_ptr<SAudioFrame> f) {
    a.feedAudioFrame(std::move(f));
    SAudioPacket p;
    if (!a.getAudioSendingPacket(p)) return {};
    return {seqs(p)};
  }
  tavro::testing::ManualRtcClock clock_;
};

TEST_F(AssemblerTest, InterleaveRepeatsTheLastFramesOfEachPacket) {
  AudioPacketAssembler a(clock_);
  ASSERT_TRUE(a.applyMultiFrameAndInterleave(3, 1));
  std::vector<std::vector<uint16_t>> packets;
  for (uint16_t seq = 1; seq <= 7; ++seq)
    for (auto& p : feed(a, frame(seq))) packets.push_back(p);
  EXPECT_EQ(packets, (std::vector<std::vector<uint16_t>>{{1, 2, 3}, {3, 4, 5}, {5, 6, 7}}));
}

TEST_F(AssemblerTest, AFlagZeroFrameClosesThePacketAndEmptiesTheQueue) {
  AudioPacketAssembler a(clock_);
  a.applyMultiFrameAndInterleave(3, 1);
  for (uint16_t seq = 1; seq <= 3; ++seq) feed(a, frame(seq));
  const auto packets = feed(a, frame(4, 0));
  EXPECT_EQ(packets, (std::vector<std::vector<uint16_t>>{{3, 4}}));
  EXPECT_EQ(a.pendingCount(), 0u);
  // The packet's size counts the header and each frame's overhead.
  a.feedAudioFrame(frame(5, 0, 0, 100));
  SAudioPacket p;
  ASSERT_TRUE(a.getAudioSendingPacket(p));
  EXPECT_EQ(p.size, 37 + 13 + 100);
  EXPECT_EQ(p.frameFlag, 0);
  EXPECT_EQ(p.audioStreamId, a.audioStreamId());
}

TEST_F(AssemblerTest, FrameAndInterleaveSettingsAreChecked) {
  AudioPacketAssembler a(clock_);
  a.applyMultiFrameAndInterleave(4, 2);
  struct Case {
    uint8_t frames, interleave;
    bool accepted;
  };
  for (const Case& c : std::vector<Case>{{2, 2, false}, {0, 0, false}, {3, 5, false}, {2, 1, true}, {1, 0, true}}) {
    unsigned char before = 0, beforeInterleave = 0;
    a.getMultiFrameAndInterleave(before, beforeInterleave);
    EXPECT_EQ(a.applyMultiFrameAndInterleave(c.frames, c.interleave), c.accepted);
    unsigned char f = 0, i = 0;
    a.getMultiFrameAndInterleave(f, i);
    EXPECT_EQ(f, c.accepted ? c.frames : before);
    EXPECT_EQ(i, c.accepted ? c.interleave : beforeInterleave);
  }
}

TEST_F(AssemblerTest, ACodecChangeStartsANewStreamExceptForTheSpecialCodecs) {
  struct Case {
    uint8_t first, second;
    bool newStream;
  };
  const std::vector<Case> cases = {{0, 1, true}, {0, 0, false}, {0, 13, false}, {0, 98, false},
                                   {0, 99, false}, {13, 1, false}, {99, 0, false}};
  for (const Case& c : cases) {
    AudioPacketAssembler a(clock_);
    feed(a, frame(1, 1, c.first));
    const uint16_t id = a.audioStreamId();
    const auto packets = feed(a, frame(2, 1, c.second));
    EXPECT_EQ(a.audioStreamId() != id, c.newStream) << int(c.first) << " -> " << int(c.second);
    EXPECT_EQ(packets.size(), 1u);
  }
}

TEST_F(AssemblerTest, StreamIdsWrapPastZero) {
  AudioPacketAssembler a(clock_);
  for (int i = 0; i < 70000 && a.audioStreamId() != 0xFFFF; ++i) a.audioStreamChanged();
  ASSERT_EQ(a.audioStreamId(), 0xFFFF);
  a.audioStreamChanged();
  EXPECT_EQ(a.audioStreamId(), 1);
  EXPECT_EQ(a.codec(), -1);
}

TEST_F(AssemblerTest, AFrameTooLargeForAPacketIsDroppedAndNothingIsSent) {
  struct Case {
    size_t bytes;
    bool sent;
  };
  for (const Case& c : std::vector<Case>{{1150, true}, {1151, false}}) {
    AudioPacketAssembler a(clock_);
    a.feedAudioFrame(frame(1, 1, 0, c.bytes));
    SAudioPacket p;
    EXPECT_EQ(a.getAudioSendingPacket(p), c.sent) << c.bytes;
    EXPECT_EQ(p.frames.size(), c.sent ? 1u : 0u);
    EXPECT_EQ(a.pendingCount(), 0u);
  }
  AudioPacketAssembler a(clock_);
  EXPECT_FALSE(a.getAudioSendingPacket(nullptr));
  SAudioPacket p;
  EXPECT_FALSE(a.getAudioSendingPacket(p)) << "no codec yet";
}

TEST_F(AssemblerTest, ResendRequestsRepackCachedFrames) {
  AudioPacketAssembler a(clock_);
  for (uint16_t seq = 38; seq <= 40; ++seq) feed(a, frame(seq));
  std::list<SAudioPacket> out;
  EXPECT_FALSE(a.getAudioResendPackets({40}, out)) << "frame 41 is not cached";
  EXPECT_FALSE(a.getAudioResendPackets({}, out));
  feed(a, frame(41));
  ASSERT_TRUE(a.getAudioResendPackets({38, 40}, out));
  std::vector<std::vector<uint16_t>> got;
  for (const auto& p : out) got.push_back(seqs(p));
  EXPECT_EQ(got, (std::vector<std::vector<uint16_t>>{{38}, {40}}));

  // A flag-0 frame after the last requested one, far apart in media time.
  feed(a, frame(42));
  auto late = frame(43, 0);
  late->mediaTs = 42 * 320u + 6401;
  feed(a, late);
  EXPECT_FALSE(a.getAudioResendPackets({42}, out));
}

TEST_F(AssemblerTest, DirectResendSkipsFlagZeroFramesAndSplitsFullPackets) {
  AudioPacketAssembler a(clock_);
  a.setResendRepack(false);
  feed(a, frame(1, 1, 0, 600));
  feed(a, frame(2, 1, 0, 600));
  feed(a, frame(3, 0, 0, 10));
  std::list<SAudioPacket> out;
  ASSERT_TRUE(a.getAudioResendPackets({1, 2, 3, 9}, out));
  std::vector<std::vector<uint16_t>> got;
  for (const auto& p : out) got.push_back(seqs(p));
  EXPECT_EQ(got, (std::vector<std::vector<uint16_t>>{{1}, {2}}));
}

TEST_F(AssemblerTest, SweepForgetsFramesSentTenSecondsAgo) {
  AudioPacketAssembler a(clock_);
  feed(a, frame(1));
  clock_.advance(5000);
  feed(a, frame(2));
  a.sweep(clock_.steadyMs() + 5000);
  EXPECT_EQ(a.cachedCount(), 1u);
  a.sweep(clock_.steadyMs() + 10000);
  EXPECT_EQ(a.cachedCount(), 0u);
}

}  // namespace
}  // namespace rtc
}  // namespace tavro
