#include "audio_buffer.h"

#include <gtest/gtest.h>

#include <cstring>

namespace TavroRTC {
namespace {

void FillFrame(AudioFrame* frame, int rate, int samples, int channels) {
  frame->sample_rate_hz_ = rate;
  frame->samples_per_channel_ = samples;
  frame->num_channels_ = channels;
  frame->energy_ = 0xffffffff;
  frame->vad_activity_ = AudioFrame::kVadUnknown;
  for (int i = 0; i < samples * channels; ++i) {
    // Channel c of sample j carries 100 * c + j (mod a bit), so swaps show.
    frame->data_[i] = static_cast<int16_t>(100 * (i % channels) + (i / channels) % 50);
  }
}

TEST(AudioBufferTest, MonoFrameIsWorkedOnInPlaceAndLeftUnchanged) {
  AudioFrame frame;
  FillFrame(&frame, 16000, 160, 1);
  int16_t before[160];
  std::memcpy(before, frame.data_, sizeof(before));

  AudioBuffer buffer(1, 160);
  buffer.DeinterleaveFrom(&frame);
  EXPECT_EQ(frame.data_, buffer.data(0));
  buffer.InterleaveTo(&frame, false);
  EXPECT_EQ(0, std::memcmp(before, frame.data_, sizeof(before)));
  buffer.InterleaveTo(&frame, true);
  EXPECT_EQ(0, std::memcmp(before, frame.data_, sizeof(before)));
}

TEST(AudioBufferTest, StereoFrameIsDeinterleavedAndWrittenBack) {
  AudioFrame frame;
  FillFrame(&frame, 32000, 320, 2);
  AudioBuffer buffer(2, 320);
  buffer.DeinterleaveFrom(&frame);
  ASSERT_EQ(2, buffer.num_channels());
  for (int j = 0; j < 320; ++j) {
    EXPECT_EQ(frame.data_[2 * j], buffer.data(0)[j]);
    EXPECT_EQ(frame.data_[2 * j + 1], buffer.data(1)[j]);
  }
  buffer.data(1)[5] = 1234;
  buffer.InterleaveTo(&frame, true);
  EXPECT_EQ(1234, frame.data_[2 * 5 + 1]);
}

TEST(AudioBufferTest, MixedStereoIsCopiedIntoAOneChannelFrame) {
  AudioFrame frame;
  FillFrame(&frame, 16000, 160, 2);
  frame.data_[0] = 32767;
  frame.data_[1] = 32767;  // the sum needs 32 bits
  frame.data_[2] = -3;
  frame.data_[3] = 0;  // arithmetic shift: -3 >> 1 = -2
  AudioBuffer buffer(2, 160);
  buffer.DeinterleaveFrom(&frame);
  buffer.Mix(1);
  ASSERT_EQ(1, buffer.num_channels());

  AudioFrame out;
  FillFrame(&out, 16000, 160, 1);
  buffer.InterleaveTo(&out, true);
  EXPECT_EQ(32767, out.data_[0]);
  EXPECT_EQ(-2, out.data_[1]);
  EXPECT_EQ((2 + 102) >> 1, out.data_[2]);
}

TEST(AudioBufferTest, CopiesMixWithoutTouchingTheChannels) {
  AudioFrame frame;
  FillFrame(&frame, 32000, 320, 2);
  AudioBuffer buffer(2, 320);
  buffer.DeinterleaveFrom(&frame);
  buffer.CopyAndMix(1);
  buffer.low_pass_split_data(0)[3] = 10;
  buffer.low_pass_split_data(1)[3] = 21;
  buffer.CopyAndMixLowPass(1);
  EXPECT_EQ(2, buffer.num_channels());
  EXPECT_EQ((frame.data_[2 * 7] + frame.data_[2 * 7 + 1]) >> 1, buffer.mixed_data(0)[7]);
  EXPECT_EQ(15, buffer.mixed_low_pass_data(0)[3]);
  // A new frame forgets the mixed copies.
  buffer.DeinterleaveFrom(&frame);
  EXPECT_DEATH(buffer.mixed_data(0), "channel >= 0 && channel < num_mixed_channels_");
}

TEST(AudioBufferTest, SplitBandsExistOnlyAt32And48kHz) {
  struct Row {
    int samples;
    int split;
    bool has_high;
  } rows[] = {{80, 80, false}, {160, 160, false}, {320, 160, true}, {480, 160, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.samples);
    AudioFrame frame;
    FillFrame(&frame, row.samples * 100, row.samples, 2);
    AudioBuffer buffer(2, row.samples);
    buffer.DeinterleaveFrom(&frame);
    EXPECT_EQ(row.split, buffer.samples_per_split_channel());
    if (row.has_high) {
      EXPECT_NE(buffer.data(1), buffer.low_pass_split_data(1));
      EXPECT_NE(nullptr, buffer.high_pass_split_data(1));
      EXPECT_NE(buffer.data(1), buffer.extra_pass_split_data(1));
      buffer.high_pass_split_data(1)[0] = 7;
      buffer.ClearHighBands();
      EXPECT_EQ(0, buffer.high_pass_split_data(1)[0]);
    } else {
      EXPECT_EQ(buffer.data(1), buffer.low_pass_split_data(1));
      EXPECT_EQ(nullptr, buffer.high_pass_split_data(1));
      EXPECT_EQ(buffer.data(1), buffer.extra_pass_split_data(1));
    }
  }
}

TEST(AudioBufferTest, ActivityAndMuteFollowTheFrame) {
  AudioFrame frame;
  FillFrame(&frame, 16000, 160, 1);
  frame.energy_ = 0;
  frame.vad_activity_ = AudioFrame::kVadPassive;
  AudioBuffer buffer(1, 160);
  buffer.DeinterleaveFrom(&frame);
  EXPECT_TRUE(buffer.is_muted());
  EXPECT_EQ(AudioFrame::kVadPassive, buffer.activity());
  buffer.set_activity(AudioFrame::kVadActive);
  buffer.InterleaveTo(&frame, false);
  EXPECT_EQ(AudioFrame::kVadActive, frame.vad_activity_);
}

TEST(AudioBufferTest, FrameUnlikeTheBufferStopsTheProcess) {
  AudioFrame frame;
  FillFrame(&frame, 16000, 160, 3);
  AudioBuffer buffer(2, 160);
  EXPECT_DEATH(buffer.DeinterleaveFrom(&frame), "frame->num_channels_ <= max_num_channels_");
  FillFrame(&frame, 16000, 320, 1);
  EXPECT_DEATH(buffer.DeinterleaveFrom(&frame), "samples_per_channel_");
  FillFrame(&frame, 16000, 160, 1);
  buffer.DeinterleaveFrom(&frame);
  EXPECT_DEATH(buffer.data(1), "channel >= 0 && channel < num_channels_");
}

}  // namespace
}  // namespace TavroRTC
