// One user's video, audio, join reports and session clean-ups from four
// threads at once. Run under the tsan preset to check the locking.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/legacy_test_support.h"

namespace tavro {
namespace recording {
namespace {

using test::H264Frames;
using test::Kind;
using test::Rig;
using test::RigOptions;

struct ConcurrencyRow {
  Kind kind;
  uint32_t mixed;
};

void PrintTo(const ConcurrencyRow& row, std::ostream* os) {
  *os << test::KindName(row.kind) << (row.mixed ? " mixed" : "");
}

class ConcurrentCalls : public ::testing::TestWithParam<ConcurrencyRow> {};

TEST_P(ConcurrentCalls, OneUserFromFourThreads) {
  RigOptions options;
  options.mixed = GetParam().mixed;
  Rig rig(GetParam().kind, options);
  MediaFileBase& w = rig.w();
  const auto& frames = H264Frames();
  std::atomic<bool> video_done{false};
  rig.online();
  w.startAudio();

  std::thread video([&] {
    uint32_t ts = 1000;
    for (int i = 0; i < 120; ++i) {
      const auto& f = frames[i % frames.size()];
      std::vector<unsigned char> d(f.data.begin(), f.data.end());
      TavroRTC::VFrameInfo info = test::FrameInfo(f.key ? 2 : 0, 64, 64, (i / 30) * 90);
      w.WriteVideo(ts * (rig.kind() == Kind::kSecond ? 1 : 90), 107, d.data(),
                   static_cast<unsigned int>(d.size()), info);
      ts += 40;
      rig.clock().advance(1);
      if (i == 60) w.stopVideo();
    }
    video_done = true;
  });
  std::thread audio([&] {
    for (int b = 0; b < 300; ++b) {
      std::vector<unsigned char> pcm = test::PcmBlock(1, b);
      w.WriteAudio(static_cast<unsigned int>(b * 480), 0, pcm.data(),
                   static_cast<unsigned int>(pcm.size()), 1, true, 48000);
      if (b == 150) {
        w.stopAudio();
        w.releaseAACEncoder();
        w.startAudio();
      }
      unsigned char out[10240];
      if (b % 50 == 0)
        w.AacEncode(pcm.data(), static_cast<unsigned int>(pcm.size()), out, 1, 48000);
    }
  });
  std::thread control([&] {
    for (int i = 0; i < 40; ++i) {
      w.UpdateUserOfflineStatePerJoin(i % 2 == 0, rig.clock().tickMs());
      w.set_video_mute(i % 5 == 0);
      w.set_audio_mute(i % 3 == 0);
      std::this_thread::yield();
    }
    w.UpdateUserOfflineStatePerJoin(false, rig.clock().tickMs());
  });
  std::thread cleanup([&] {
    for (int i = 0; i < 20; ++i) {
      w.cleanupSession();
      w.getVideoGlicheCnt();
      w.set_split(3600);
      std::this_thread::yield();
    }
  });
  video.join();
  audio.join();
  control.join();
  cleanup.join();
  EXPECT_TRUE(video_done);
  // The writer still records after the storm (the mute toggles may have
  // dropped every frame above).
  w.set_video_mute(false);
  for (int i = 0; i < 3; ++i) {
    const auto& f = frames[i];
    std::vector<unsigned char> d(f.data.begin(), f.data.end());
    TavroRTC::VFrameInfo info = test::FrameInfo(f.key ? 2 : 0, 64, 64);
    EXPECT_EQ(w.WriteVideo(rig.videoTs() + static_cast<uint32_t>(i) * 3600, 107, d.data(),
                           static_cast<unsigned int>(d.size()), info),
              0);
  }
  w.stopVideo();
  w.stopAudio();
  w.releaseAACEncoder();
  w.cleanupSession();
  rig.destroy();
  // Every MP4 file is readable; every ".aac" file is whole ADTS frames back
  // to back (one renewed at a rejoin may hold only a frame or two, or none).
  EXPECT_FALSE(rig.files(".mp4").empty());
  EXPECT_EQ(rig.files(".aac").empty(), GetParam().mixed != 0);
  for (const std::string& name : rig.files(".mp4")) {
    EXPECT_TRUE(avcodec::test::ProbeFile(rig.path(name), false).opened) << name;
  }
  for (const std::string& name : rig.files(".aac")) {
    const std::vector<uint8_t> bytes = avcodec::test::ReadFileBytes(rig.path(name));
    size_t at = 0;
    while (at + 7 <= bytes.size() && bytes[at] == 0xFF && (bytes[at + 1] & 0xF6) == 0xF0) {
      at += ((bytes[at + 3] & 0x03) << 11) | (bytes[at + 4] << 3) | (bytes[at + 5] >> 5);
    }
    EXPECT_EQ(at, bytes.size()) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Variants, ConcurrentCalls,
    ::testing::Values(ConcurrencyRow{Kind::kFirst, 0}, ConcurrencyRow{Kind::kSecond, 0},
                      ConcurrencyRow{Kind::kLegacy, 0}, ConcurrencyRow{Kind::kSecond, 1}),
    [](const ::testing::TestParamInfo<ConcurrencyRow>& info) {
      return std::string(test::KindName(info.param.kind)) + (info.param.mixed ? "_Mixed" : "");
    });

}  // namespace
}  // namespace recording
}  // namespace tavro
