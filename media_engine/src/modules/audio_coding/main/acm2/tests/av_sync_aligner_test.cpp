// The A/V-sync aligner: contiguous, gapped and overlapping frames onto a
// gap-free 10 ms grid.
#include "av_sync_aligner.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "ICMFile.h"
#include "modules/utility/interface/audio_frame.h"

namespace TavroRTC {
namespace acm2 {
namespace {

constexpr int kAlignerRate = 16000;
constexpr int kSamples = 160;

class Recorder : public ACMAudioFileCallback {
 public:
  int onDecodeAudio(unsigned int timestamp, unsigned char, unsigned int channels,
                    unsigned char* pcm, unsigned int length, int) override {
    timestamps.push_back(timestamp);
    EXPECT_EQ(1u, channels);
    EXPECT_EQ(2u * kSamples, length);
    std::vector<int16_t> block(kSamples);
    memcpy(block.data(), pcm, length);
    blocks.push_back(block);
    return 0;
  }
  int onEncodeAudio(unsigned int, unsigned char, unsigned int, unsigned char*,
                    unsigned int) override {
    return 0;
  }
  std::vector<uint32_t> timestamps;
  std::vector<std::vector<int16_t>> blocks;
};

// A frame at `ms` whose sample i holds ms x 16 + i + 1 (never zero).
void Fill(AudioFrame* frame, int ms) {
  frame->timestamp_ = static_cast<uint32_t>(ms * 16);
  frame->samples_per_channel_ = kSamples;
  frame->num_channels_ = 1;
  frame->sample_rate_hz_ = kAlignerRate;
  for (int i = 0; i < kSamples; ++i) frame->data_[i] = static_cast<int16_t>(ms * 16 + i + 1);
}

class AvSyncAlignerTest : public ::testing::Test {
 protected:
  void Push(int ms) {
    Fill(&frame_, ms);
    aligner_.Process(frame_, kAlignerRate, -1, 1, 48000, &recorder_);
  }
  AudioFrame frame_;
  AvSyncAligner aligner_;
  Recorder recorder_;
};

TEST_F(AvSyncAlignerTest, ContiguousFramesPassUnchanged) {
  for (int k = 0; k < 5; ++k) Push(1000 + 10 * k);
  ASSERT_EQ(5u, recorder_.blocks.size());
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(static_cast<uint32_t>((1000 + 10 * k) * 16), recorder_.timestamps[k]);
    EXPECT_EQ((1000 + 10 * k) * 16 + 1, recorder_.blocks[k][0]);
    EXPECT_EQ((1000 + 10 * k) * 16 + 160, recorder_.blocks[k][159]);
  }
}

TEST_F(AvSyncAlignerTest, GapBecomesSilenceAndTheFrameIsSplitAcrossChunks) {
  Push(1000);
  Push(1035);  // 25 ms after the end at 1010
  ASSERT_EQ(4u, recorder_.blocks.size());
  for (int c = 1; c <= 2; ++c) {
    for (int16_t s : recorder_.blocks[c]) ASSERT_EQ(0, s) << c;
  }
  const std::vector<int16_t>& mixed = recorder_.blocks[3];
  for (int i = 0; i < 80; ++i) ASSERT_EQ(0, mixed[i]) << i;
  for (int i = 80; i < 160; ++i) ASSERT_EQ(1035 * 16 + (i - 80) + 1, mixed[i]) << i;
  EXPECT_EQ(5, aligner_.chunk_filled_ms());
  // The kept 5 ms open the next chunk.
  Push(1045);
  ASSERT_EQ(5u, recorder_.blocks.size());
  EXPECT_EQ(1035 * 16 + 80 + 1, recorder_.blocks[4][0]);
  EXPECT_EQ(1045 * 16 + 1, recorder_.blocks[4][80]);
  // Timestamps advance one frame per chunk, gap-free.
  for (size_t k = 0; k < recorder_.timestamps.size(); ++k) {
    EXPECT_EQ(1000u * 16 + 160u * k, recorder_.timestamps[k]);
  }
}

TEST_F(AvSyncAlignerTest, OverlapAppendsOnlyTheNewPart) {
  Push(1000);
  Push(1006);  // overlaps the delivered end (1010) by 4 ms
  EXPECT_EQ(1u, recorder_.blocks.size());
  EXPECT_EQ(6, aligner_.chunk_filled_ms());
  Push(1016);  // contiguous again: completes the chunk with 4 ms
  ASSERT_EQ(2u, recorder_.blocks.size());
  EXPECT_EQ(1006 * 16 + 64 + 1, recorder_.blocks[1][0]);
  EXPECT_EQ(1016 * 16 + 1, recorder_.blocks[1][96]);
  // A frame entirely before the delivered end restarts the aligner.
  Push(900);
  EXPECT_FALSE(aligner_.started());
  EXPECT_EQ(2u, recorder_.blocks.size());
}

}  // namespace
}  // namespace acm2
}  // namespace TavroRTC
