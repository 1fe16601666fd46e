// AAC recording of the writers: ".aac" files of ADTS frames, or the AAC
// track of the MP4 file in a mixed recording; read back with libavformat
// and FFmpeg's decoders.
#include <gtest/gtest.h>

#include "cloud_application_library/avcodec/tests/support/mp4_boxes.h"
#include "support/legacy_test_support.h"

extern "C" {
#include <libavutil/avutil.h>
}

namespace tavro {
namespace recording {
namespace {

using avcodec::test::Mp4File;
using avcodec::test::ProbeFile;
using test::H264Frames;
using test::Kind;
using test::KindParamName;
using test::Rig;
using test::RigOptions;

const Kind kAllKinds[] = {Kind::kFirst, Kind::kSecond, Kind::kLegacy};

void AudioBlocks(Rig& rig, unsigned int channels, int from, int count, int bitrate = 48000) {
  for (int b = from; b < from + count; ++b) {
    ASSERT_EQ(rig.audio(channels, b, true, bitrate), 0) << "block " << b;
    rig.clock().advance(10);
  }
}

class AacSeparate : public ::testing::TestWithParam<Kind> {};

TEST_P(AacSeparate, ChannelChangeOpensASecondFile) {
  Rig rig(GetParam());
  rig.online();
  rig.w().startAudio();
  AudioBlocks(rig, 1, 0, 50);
  AudioBlocks(rig, 2, 50, 30, 64000);
  AudioBlocks(rig, 2, 80, 20, 200000);  // clamped; the encoder goes on
  rig.w().stopAudio();
  rig.w().releaseAACEncoder();
  rig.w().cleanupSession();

  const auto aacs = rig.files(".aac");
  ASSERT_EQ(aacs.size(), 2u);
  EXPECT_TRUE(rig.files(".mp4").empty());
  const int channels[] = {1, 2};
  for (int i = 0; i < 2; ++i) {
    const auto probe = ProbeFile(rig.path(aacs[i]));
    ASSERT_TRUE(probe.opened) << probe.error;
    const auto* audio = probe.Find(AVMEDIA_TYPE_AUDIO);
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->channels, channels[i]);
    EXPECT_EQ(audio->sample_rate, 48000);
    EXPECT_GT(audio->packets, 10);
    EXPECT_EQ(audio->decode_errors, 0);
  }
  std::string text;
  for (const auto& name : rig.files(".txt")) {
    if (name[0] != '.') text += test::ReadText(rig.path(name));
  }
  EXPECT_NE(text.find(aacs[0] + " info channels=1"), std::string::npos) << text;
  EXPECT_NE(text.find(aacs[0] + " close "), std::string::npos) << text;
  EXPECT_NE(text.find(aacs[1] + " create "), std::string::npos) << text;
  EXPECT_NE(text.find(aacs[1] + " info channels=2"), std::string::npos) << text;
}

TEST_P(AacSeparate, NothingBeforeStartAndStopWithoutStart) {
  Rig rig(GetParam());
  rig.online();
  EXPECT_EQ(rig.w().stopAudio(), 0);
  AudioBlocks(rig, 1, 0, 10);
  EXPECT_TRUE(rig.files().empty());
}

INSTANTIATE_TEST_SUITE_P(Variants, AacSeparate, ::testing::ValuesIn(kAllKinds), KindParamName);

struct MixedRow {
  Kind kind;
  bool audio_stops_first;
};

void PrintTo(const MixedRow& row, std::ostream* os) {
  *os << test::KindName(row.kind) << (row.audio_stops_first ? " audio stops first" : "");
}

class AacMixed : public ::testing::TestWithParam<MixedRow> {};

TEST_P(AacMixed, OneMp4WithH264AndAacTracks) {
  const MixedRow& row = GetParam();
  RigOptions options;
  options.mixed = 1;
  Rig rig(row.kind, options);
  rig.online();
  rig.w().startAudio();
  const auto& frames = H264Frames();
  for (int ms = 0, frame = 0; ms < 1000; ms += 10) {
    if (ms % 40 == 0) {
      ASSERT_EQ(rig.h264(frames[frame++]), 0);
    }
    ASSERT_EQ(rig.audio(1, ms / 10), 0);
    rig.clock().advance(10);
  }
  if (row.audio_stops_first) {
    rig.w().stopAudio();
    rig.w().stopVideo();
  } else {
    rig.w().stopVideo();
    rig.w().stopAudio();
  }
  rig.w().releaseAACEncoder();

  const auto mp4s = rig.files(".mp4");
  ASSERT_EQ(mp4s.size(), 1u);
  EXPECT_TRUE(rig.files(".aac").empty());
  const Mp4File file(avcodec::test::ReadFileBytes(rig.path(mp4s[0])));
  ASSERT_TRUE(file.ok());
  const auto tracks = file.Tracks();
  ASSERT_EQ(tracks.size(), 2u);
  const avcodec::test::Box* audio = nullptr;
  for (const auto* t : tracks) {
    if (file.Handler(*t) == "soun") audio = t;
  }
  ASSERT_NE(audio, nullptr);
  EXPECT_EQ(file.TimeScale(*audio), 48000u);
  const auto deltas = file.SampleDeltas(*audio);
  ASSERT_GT(deltas.size(), 30u);
  for (uint32_t d : deltas) ASSERT_EQ(d, 1024u);
  const auto asc = file.AudioSpecificConfig(*audio);
  ASSERT_EQ(asc.size(), 2u);
  EXPECT_EQ(asc[0] >> 3, 2);  // AAC-LC
  EXPECT_EQ((asc[1] >> 3) & 0x0F, 1);

  const auto probe = ProbeFile(rig.path(mp4s[0]));
  ASSERT_TRUE(probe.opened) << probe.error;
  const auto* v = probe.Find(AVMEDIA_TYPE_VIDEO);
  const auto* a = probe.Find(AVMEDIA_TYPE_AUDIO);
  ASSERT_NE(v, nullptr);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(v->packets, 25);
  EXPECT_EQ(v->decode_errors, 0);
  EXPECT_EQ(a->decode_errors, 0);
  EXPECT_EQ(a->channels, 1);
  EXPECT_GT(a->decoded_frames, 30);
}

INSTANTIATE_TEST_SUITE_P(
    Variants, AacMixed,
    ::testing::Values(MixedRow{Kind::kFirst, false}, MixedRow{Kind::kSecond, false},
                      MixedRow{Kind::kLegacy, false}, MixedRow{Kind::kFirst, true},
                      MixedRow{Kind::kSecond, true}, MixedRow{Kind::kLegacy, true}),
    [](const ::testing::TestParamInfo<MixedRow>& info) {
      return std::string(test::KindName(info.param.kind)) +
             (info.param.audio_stops_first ? "_AudioStopsFirst" : "_VideoStopsFirst");
    });

TEST(AacMixedAudioOnly, AudioFirstThenVideoShareOneFileAndAudioAloneIsFinished) {
  for (Kind kind : kAllKinds) {
    RigOptions options;
    options.mixed = 1;
    Rig rig(kind, options);
    rig.online();
    rig.w().startAudio();
    AudioBlocks(rig, 1, 0, 20);  // the audio makes the file
    const auto& frames = H264Frames();
    for (int i = 0; i < 10; ++i) {
      ASSERT_EQ(rig.h264(frames[i]), 0);
      AudioBlocks(rig, 1, 20 + 4 * i, 4);
    }
    rig.w().stopVideo();          // the video finishes the shared file
    AudioBlocks(rig, 1, 60, 40);  // audio goes on into a file of its own
    rig.w().stopAudio();          // nothing records into it any more: finished
    rig.w().releaseAACEncoder();
    const auto mp4s = rig.files(".mp4");
    ASSERT_EQ(mp4s.size(), 2u) << test::KindName(kind);
    const auto first = ProbeFile(rig.path(mp4s[0]));
    ASSERT_TRUE(first.opened) << first.error;
    EXPECT_NE(first.Find(AVMEDIA_TYPE_VIDEO), nullptr);
    EXPECT_NE(first.Find(AVMEDIA_TYPE_AUDIO), nullptr);
    const auto second = ProbeFile(rig.path(mp4s[1]));
    ASSERT_TRUE(second.opened) << second.error;
    EXPECT_EQ(second.Find(AVMEDIA_TYPE_VIDEO), nullptr);
    const auto* a = second.Find(AVMEDIA_TYPE_AUDIO);
    ASSERT_NE(a, nullptr);
    EXPECT_GT(a->packets, 10);
    EXPECT_EQ(a->decode_errors, 0);
  }
}

TEST(AacBitrate, ClampedPerChannelCount) {
  struct Row {
    unsigned int channels;
    int requested, expected;
  } rows[] = {{1, 32000, 48000},   {1, 64000, 64000},   {1, 200000, 128000},
              {2, 200000, 192000}, {2, 150000, 150000}, {2, 0, 48000}};
  for (const Row& r : rows) {
    EXPECT_EQ(MediaFileBase::clampAacBitrate(r.channels, r.requested), r.expected)
        << r.channels << " " << r.requested;
  }
}

TEST(AacLegacy, MayStartAndMute) {
  Rig rig(Kind::kLegacy);
  rig.w().startAudio();
  for (int b = 0; b < 20; ++b) EXPECT_EQ(rig.audio(1, b, false), 0);
  EXPECT_TRUE(rig.files(".aac").empty()) << "nothing opens without may-start";
  EXPECT_EQ(rig.w().set_audio_mute(true), 1);
  EXPECT_EQ(rig.w().set_audio_mute(true), 0);
  for (int b = 0; b < 50; ++b) EXPECT_EQ(rig.audio(1, b, b == 0), 0);
  rig.w().stopAudio();
  const auto aacs = rig.files(".aac");
  ASSERT_EQ(aacs.size(), 1u);
  const auto probe = ProbeFile(rig.path(aacs[0]));
  ASSERT_TRUE(probe.opened);
  EXPECT_GT(probe.Find(AVMEDIA_TYPE_AUDIO)->packets, 10) << "muting does not stop writing";
  EXPECT_EQ(Rig(Kind::kFirst).w().set_audio_mute(true), 0);
}

TEST(AacFirstWriter, RewindBelowThePreStartMaximumRenewsTheOutputOncePerOnlinePeriod) {
  Rig rig(Kind::kFirst);
  rig.online();
  // Blocks stamped 10 s arrive before recording starts.
  auto block = [&](uint32_t ms, int index) {
    std::vector<unsigned char> pcm = test::PcmBlock(1, index);
    return rig.w().WriteAudio(ms * 48, 0, pcm.data(), static_cast<unsigned int>(pcm.size()), 1,
                              true, 48000);
  };
  for (int i = 0; i < 5; ++i) ASSERT_EQ(block(10000 + 10 * i, i), 0);
  rig.w().startAudio();
  // Stamps restart at 2 s: the first started block sees the rewind with
  // nothing open, then opens the output.
  for (int i = 0; i < 50; ++i) ASSERT_EQ(block(2000 + 10 * i, i), 0);
  EXPECT_EQ(rig.files(".aac").size(), 1u);
  // Back online after leaving: the next block below 10 s renews the output.
  rig.offline();
  rig.clock().advance(5);
  rig.online();
  for (int i = 0; i < 50; ++i) ASSERT_EQ(block(3000 + 10 * i, i), 0);
  rig.w().stopAudio();
  EXPECT_EQ(rig.files(".aac").size(), 2u);
}

}  // namespace
}  // namespace recording
}  // namespace tavro
