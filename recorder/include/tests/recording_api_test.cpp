#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "IRecordingEngine.h"
#include "RecordingConfigEx.h"

namespace {

using namespace tavro::linuxsdk;
using tavro::recording::RecordingConfig;
using tavro::recording::RecordingConfigEx;

// Heap frames own their kind record; LeakSanitizer reports any that is not
// deleted, and ASan any that is deleted twice or as the wrong type.
TEST(FrameRecords, HeapVideoFrameDeletesItsKindRecordOnly) {
  static const unsigned char bytes[4] = {1, 2, 3, 4};
  {
    VideoFrame f;
    f.type = VIDEO_FRAME_H265;
    f.mType = HEAP_MEM_TYPE;
    f.frame.h265 = new VideoH265Frame();
    f.frame.h265->buf_ = bytes;  // borrowed, never freed by the frame
  }
  {
    VideoFrame f;
    f.type = VIDEO_FRAME_RAW_YUV;
    f.mType = HEAP_MEM_TYPE;
    f.frame.yuv = new VideoYuvFrame(1, 2, 2, 2, 1, 1);
  }
  {
    VideoFrame f;
    f.type = VIDEO_JPG_FILE;
    f.mType = HEAP_MEM_TYPE;
    f.frame.jpg_file = new VideoJpgFile();
  }
  {
    AudioFrame a;
    a.type = AUDIO_FRAME_AAC;
    a.mType = HEAP_MEM_TYPE;
    a.frame.aac = new AudioAacFrame(5);
  }
}

TEST(FrameRecords, StackFrameLeavesItsRecordAlone) {
  VideoH264Frame h264;
  {
    VideoFrame f;
    f.type = VIDEO_FRAME_H264;
    f.frame.h264 = &h264;  // STACK_MEM_TYPE by default
  }
  AudioPcmFrame pcm(10, 48000, 160);
  {
    AudioFrame a;
    a.frame.pcm = &pcm;
  }
  EXPECT_EQ(pcm.channels_, 1u);
  EXPECT_EQ(pcm.sample_bits_, 16u);
  EXPECT_EQ(pcm.pcmBuf_, nullptr);
}

TEST(RecordingConfigEx, AssignmentCopiesTextsAndKeepsUnassignedFields) {
  RecordingConfigEx ex;
  ex.uid = 77;
  ex.channelId = "kept";
  ex.audioProfile = 2;
  ex.chunkTimeSpan = 30;
  ex.secret = "old";

  std::string root = "/tmp/rec";
  RecordingConfig cfg;
  cfg.recordFileRootDir = root.c_str();
  cfg.mixedVideoAudio = AV_CODEC_INDIVIDUAL_TS_ONLY;
  cfg.secret = nullptr;
  cfg.triggerMode = MANUALLY_MODE;
  cfg.idleLimitSec = 9;
  cfg.audioProfile = AUDIO_PROFILE_HIGH_QUALITY;
  ex = cfg;
  root = "changed";  // the copy must not follow the customer's buffer

  EXPECT_EQ(ex.recordFileRootDir, "/tmp/rec");
  EXPECT_EQ(ex.secret, "");
  EXPECT_TRUE(ex.mixedVideoAudio);
  EXPECT_EQ(ex.triggerMode, 1u);
  EXPECT_EQ(ex.idleLimitSec, 9);
  EXPECT_EQ(ex.uid, 77u);
  EXPECT_EQ(ex.channelId, "kept");
  EXPECT_EQ(ex.audioProfile, 2u);
  EXPECT_EQ(ex.chunkTimeSpan, 30);
}

TEST(RecordingConfig, DefaultsMatchTheEnginesStartingValues) {
  RecordingConfig cfg;
  RecordingConfigEx ex;
  EXPECT_EQ(cfg.idleLimitSec, ex.idleLimitSec);
  EXPECT_EQ(cfg.captureInterval, ex.captureInterval);
  EXPECT_EQ(cfg.proxyType, ex.proxyType);
  EXPECT_GT(cfg.idleLimitSec, 2);
  EXPECT_FALSE(cfg.isAudioOnly && cfg.isVideoOnly);
}

TEST(Records, DefaultsAreCleared) {
  UserInfo info;
  EXPECT_EQ(info.uid, 0u);
  EXPECT_EQ(std::strlen(info.userAccount), 0u);
  WatermarkConfig wm;
  EXPECT_EQ(wm.type, WATERMARK_TYPE_LITERA);
  EXPECT_EQ(wm.config.litera.wm_litera, nullptr);
  EXPECT_EQ(wm.config.litera.wm_height, 0u);
  VideoMixingLayout layout;
  EXPECT_EQ(layout.regions, nullptr);
  EXPECT_EQ(layout.wm_configs, nullptr);
  EXPECT_FALSE(layout.keepLastFrame);
}

}  // namespace
