#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "mp4/mp4_writer.h"
#include "mp4/mp4_writer_testing.h"

#include "cloud_application_library/avcodec/common/h264_helpers.h"
#include "cloud_application_library/avcodec/tests/support/mp4_boxes.h"
#include "cloud_application_library/avcodec/tests/support/test_media.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

using tavro::avcodec::test::EncodedFrame;
using tavro::avcodec::test::Mp4File;
namespace test = tavro::avcodec::test;

using Bytes = std::vector<uint8_t>;

struct ParameterSets {
  Bytes sps;
  Bytes pps;
};

ParameterSets SetsOf(const EncodedFrame& key) {
  ParameterSets sets;
  unsigned int type = 0;
  const unsigned char* nal = nullptr;
  int length = 0;
  const int size = static_cast<int>(key.data.size());
  tavro::recording::parse_264_specific_nalu(key.data.data(), size, &type, &nal, &length, 7);
  if (type == 7) sets.sps.assign(nal, nal + length);
  tavro::recording::parse_264_specific_nalu(key.data.data(), size, &type, &nal, &length, 8);
  if (type == 8) sets.pps.assign(nal, nal + length);
  return sets;
}

MP4TrackId AddVideo(MP4FileHandle file, const std::vector<EncodedFrame>& frames) {
  const ParameterSets sets = SetsOf(frames.front());
  const MP4TrackId track = MP4AddH264VideoTrack(file, 1000, 0, 160, 120, sets.sps[1],
                                                sets.sps[2], sets.sps[3], 3);
  EXPECT_TRUE(MP4AddH264SequenceParameterSet(file, track, sets.sps.data(),
                                             static_cast<uint16_t>(sets.sps.size())));
  EXPECT_TRUE(MP4AddH264PictureParameterSet(file, track, sets.pps.data(),
                                            static_cast<uint16_t>(sets.pps.size())));
  return track;
}

bool WriteVideo(MP4FileHandle file, MP4TrackId track, const EncodedFrame& frame,
                MP4Duration duration, Bytes* written = nullptr) {
  Bytes sample;
  if (!MP4AnnexBToLengthPrefixed(frame.data.data(), frame.data.size(), &sample)) return false;
  if (written != nullptr) *written = sample;
  return MP4WriteSample(file, track, sample.data(), static_cast<uint32_t>(sample.size()),
                        duration, 0, frame.key);
}

// ADTS header dropped: what an MP4 AAC sample holds.
Bytes RawAac(const EncodedFrame& frame) { return Bytes(frame.data.begin() + 7, frame.data.end()); }

int CountPackets(const std::string& path, int* video, int* audio) {
  *video = *audio = 0;
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return -1;
  if (avformat_find_stream_info(fmt, nullptr) < 0) {
    avformat_close_input(&fmt);
    return -1;
  }
  AVPacket* pkt = av_packet_alloc();
  while (av_read_frame(fmt, pkt) >= 0) {
    const AVMediaType type = fmt->streams[pkt->stream_index]->codecpar->codec_type;
    if (type == AVMEDIA_TYPE_VIDEO) ++*video;
    if (type == AVMEDIA_TYPE_AUDIO) ++*audio;
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  const int streams = static_cast<int>(fmt->nb_streams);
  avformat_close_input(&fmt);
  return streams;
}

class Mp4WriterTest : public ::testing::Test {
 protected:
  void TearDown() override {
    MP4SetLargeFileThresholdForTesting(0xFFFFFFFFull);
    MP4SetFragmentIntervalForTesting(1000);
  }
  test::TempDir dir_;
};

TEST_F(Mp4WriterTest, TablesDescribeWhatWasWritten) {
  const auto video = test::EncodeH264(160, 120, 10, 25, 5);
  std::vector<uint8_t> asc;
  const auto audio = test::EncodeAacAdts(48000, 2, 12, &asc);
  ASSERT_EQ(video.size(), 10u);
  ASSERT_EQ(asc.size(), 2u);

  const std::string path = dir_.Path("tables.mp4");
  MP4FileHandle file = MP4Create(path.c_str());
  ASSERT_NE(file, MP4_INVALID_FILE_HANDLE);
  EXPECT_TRUE(MP4SetTimeScale(file, 1000));
  const MP4TrackId vt = AddVideo(file, video);
  const MP4TrackId at = MP4AddAudioTrack(file, 48000, 1024, MP4_MPEG4_AUDIO_TYPE);
  ASSERT_NE(vt, MP4_INVALID_TRACK_ID);
  ASSERT_NE(at, MP4_INVALID_TRACK_ID);
  EXPECT_TRUE(MP4SetAudioProfileLevel(file, 2));
  EXPECT_TRUE(MP4SetTrackESConfiguration(file, at, asc.data(), 2));
  const uint8_t matrix90[36] = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0,
                                0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0, 0, 0};
  EXPECT_TRUE(MP4SetTrackBytesProperty(file, vt, "tkhd.matrix", matrix90, 36));

  std::vector<Bytes> video_samples(video.size());
  std::vector<uint32_t> keys;
  for (size_t i = 0; i < video.size(); ++i) {
    ASSERT_TRUE(WriteVideo(file, vt, video[i], 40, &video_samples[i]));
    if (video[i].key) keys.push_back(static_cast<uint32_t>(i + 1));
    if (i < audio.size()) {
      const Bytes raw = RawAac(audio[i]);
      ASSERT_TRUE(MP4WriteSample(file, at, raw.data(), static_cast<uint32_t>(raw.size())));
    }
  }
  ASSERT_TRUE(MP4Close(file));
  ASSERT_EQ(keys, (std::vector<uint32_t>{1, 6}));

  Mp4File mp4(test::ReadFileBytes(path));
  ASSERT_TRUE(mp4.ok());
  ASSERT_NE(mp4.FindTop("ftyp"), nullptr);
  const test::Box* mdat = mp4.FindTop("mdat");
  ASSERT_NE(mdat, nullptr);
  EXPECT_EQ(mdat->header, 8u);
  const auto tracks = mp4.Tracks();
  ASSERT_EQ(tracks.size(), 2u);
  const test::Box& v = *tracks[0];
  const test::Box& a = *tracks[1];
  EXPECT_EQ(mp4.Handler(v), "vide");
  EXPECT_EQ(mp4.Handler(a), "soun");

  EXPECT_EQ(mp4.TimeScale(v), 1000u);
  EXPECT_EQ(mp4.SampleDeltas(v), std::vector<uint32_t>(10, 40));
  EXPECT_EQ(mp4.MediaDuration(v), 400u);
  EXPECT_EQ(mp4.Stss(v), keys);
  EXPECT_EQ(mp4.Matrix(v), Bytes(matrix90, matrix90 + 36));
  test::AvcConfig avc;
  ASSERT_TRUE(mp4.Avc(v, &avc));
  const ParameterSets sets = SetsOf(video[0]);
  ASSERT_EQ(avc.sps.size(), 1u);
  EXPECT_EQ(avc.sps[0], sets.sps);
  ASSERT_EQ(avc.pps.size(), 1u);
  EXPECT_EQ(avc.pps[0], sets.pps);
  EXPECT_EQ(avc.profile, sets.sps[1]);
  EXPECT_EQ(avc.level, sets.sps[3]);
  EXPECT_EQ(avc.length_size, 4);
  for (size_t i = 0; i < video.size(); ++i) {
    const Bytes stored = mp4.Sample(v, i);
    EXPECT_EQ(stored, video_samples[i]) << i;
    EXPECT_FALSE(test::LengthPrefixedNalTypes(stored).empty()) << i;
  }

  EXPECT_EQ(mp4.TimeScale(a), 48000u);
  EXPECT_EQ(mp4.SampleDeltas(a), std::vector<uint32_t>(10, 1024));
  EXPECT_FALSE(mp4.HasStss(a));
  EXPECT_EQ(mp4.AudioSpecificConfig(a), asc);
  EXPECT_EQ(mp4.Sample(a, 3), RawAac(audio[3]));

  const test::FileProbe probe = test::ProbeFile(path);
  ASSERT_TRUE(probe.opened) << probe.error;
  const test::StreamProbe* pv = probe.Find(AVMEDIA_TYPE_VIDEO);
  const test::StreamProbe* pa = probe.Find(AVMEDIA_TYPE_AUDIO);
  ASSERT_NE(pv, nullptr);
  ASSERT_NE(pa, nullptr);
  EXPECT_EQ(pv->packets, 10);
  EXPECT_EQ(pv->decoded_frames, 10);
  EXPECT_EQ(pv->decode_errors, 0);
  EXPECT_EQ(pa->packets, 10);
  EXPECT_EQ(pa->decode_errors, 0);
  EXPECT_EQ(pa->sample_rate, 48000);
  EXPECT_EQ(pa->channels, 2);
}

TEST_F(Mp4WriterTest, TrackAddedAfterSamplesOfAnother) {
  const auto video = test::EncodeH264(160, 120, 12, 25, 6);
  const auto audio = test::EncodeAacAdts(48000, 1, 8);
  const std::string path = dir_.Path("late_track.mp4");
  MP4FileHandle file = MP4Create(path.c_str());
  const MP4TrackId vt = AddVideo(file, video);
  for (size_t i = 0; i < 6; ++i) ASSERT_TRUE(WriteVideo(file, vt, video[i], 40));
  const MP4TrackId at = MP4AddAudioTrack(file, 48000, 1024);
  ASSERT_NE(at, MP4_INVALID_TRACK_ID);
  const uint8_t asc[2] = {0x11, 0x88};  // AAC LC, 48 kHz, mono
  EXPECT_TRUE(MP4SetTrackESConfiguration(file, at, asc, 2));
  for (size_t i = 0; i < audio.size(); ++i) {
    const Bytes raw = RawAac(audio[i]);
    ASSERT_TRUE(MP4WriteSample(file, at, raw.data(), static_cast<uint32_t>(raw.size())));
    if (i + 6 < video.size()) {
      ASSERT_TRUE(WriteVideo(file, vt, video[i + 6], 40));
    }
  }
  ASSERT_TRUE(MP4Close(file));
  int v = 0, a = 0;
  EXPECT_EQ(CountPackets(path, &v, &a), 2);
  EXPECT_EQ(v, 12);
  EXPECT_EQ(a, static_cast<int>(audio.size()));
  const test::FileProbe probe = test::ProbeFile(path);
  EXPECT_EQ(probe.Find(AVMEDIA_TYPE_VIDEO)->decode_errors, 0);
  EXPECT_EQ(probe.Find(AVMEDIA_TYPE_AUDIO)->decode_errors, 0);
}

// Fragments reach the disk at each key frame and at least once a second: a
// writer killed mid-file leaves a file that plays up to its last fragment,
// and nothing waits in memory longer than the interval.
TEST_F(Mp4WriterTest, KilledWriterLeavesPlayableFile) {
  const auto video = test::EncodeH264(160, 120, 10, 25, 5);
  std::vector<uint8_t> asc;
  const auto audio = test::EncodeAacAdts(48000, 1, 20, &asc);
  struct Row {
    const char* name;
    bool with_audio;
    int frames;         // video frames written before the kill
    int64_t interval;   // fragment interval, ms
    int min_video;      // frames a reader must find
  };
  const Row rows[] = {
      {"video only, cut after a key frame", false, 7, 1000, 5},
      {"video and audio", true, 10, 1000, 5},
      {"fragment per sample", false, 3, 0, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = dir_.Path(std::string(row.name) + ".mp4");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      MP4SetFragmentIntervalForTesting(row.interval);
      MP4FileHandle file = MP4Create(path.c_str());
      const MP4TrackId vt = AddVideo(file, video);
      MP4TrackId at = MP4_INVALID_TRACK_ID;
      if (row.with_audio) {
        at = MP4AddAudioTrack(file, 48000, 1024);
        MP4SetTrackESConfiguration(file, at, asc.data(), 2);
      }
      for (int i = 0; i < row.frames; ++i) {
        WriteVideo(file, vt, video[i], 40);
        if (row.with_audio) {
          const Bytes raw = RawAac(audio[i]);
          MP4WriteSample(file, at, raw.data(), static_cast<uint32_t>(raw.size()));
        }
      }
      kill(getpid(), SIGKILL);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    int v = 0, a = 0;
    EXPECT_EQ(CountPackets(path, &v, &a), row.with_audio ? 2 : 1);
    EXPECT_GE(v, row.min_video);
    EXPECT_LT(v, row.frames + 1);
    if (row.with_audio) {
      EXPECT_GE(a, row.min_video);
    }
    const test::FileProbe probe = test::ProbeFile(path);
    ASSERT_TRUE(probe.opened) << probe.error;
    EXPECT_EQ(probe.Find(AVMEDIA_TYPE_VIDEO)->decode_errors, 0);
  }
}

// A long stream of delta frames still reaches the disk once a second of
// track time has gathered.
TEST_F(Mp4WriterTest, FragmentsFollowTrackTimeWithoutKeyFrames) {
  const auto video = test::EncodeH264(160, 120, 30, 25, 30);  // one key frame
  const std::string path = dir_.Path("long_gop.mp4");
  MP4FileHandle file = MP4Create(path.c_str());
  const MP4TrackId vt = AddVideo(file, video);
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(WriteVideo(file, vt, video[i], 40));  // 1.2 s
  // 25 frames (1 s) went out as one fragment before the 26th was added.
  int v = 0, a = 0;
  EXPECT_EQ(CountPackets(path, &v, &a), 1);
  EXPECT_EQ(v, 25);
  ASSERT_TRUE(MP4Close(file));
  EXPECT_EQ(CountPackets(path, &v, &a), 1);
  EXPECT_EQ(v, 30);
}

TEST_F(Mp4WriterTest, LargeOffsetsUseSixtyFourBits) {
  // Below the first sample's offset: both mdat and stco go wide.
  MP4SetLargeFileThresholdForTesting(40);
  const auto video = test::EncodeH264(160, 120, 8, 25, 4);
  const std::string path = dir_.Path("wide.mp4");
  MP4FileHandle file = MP4Create(path.c_str());
  const MP4TrackId vt = AddVideo(file, video);
  std::vector<Bytes> written(video.size());
  for (size_t i = 0; i < video.size(); ++i) {
    ASSERT_TRUE(WriteVideo(file, vt, video[i], 40, &written[i]));
  }
  ASSERT_TRUE(MP4Close(file));

  Mp4File mp4(test::ReadFileBytes(path));
  ASSERT_TRUE(mp4.ok());
  const test::Box* mdat = mp4.FindTop("mdat");
  ASSERT_NE(mdat, nullptr);
  EXPECT_EQ(mdat->header, 16u);
  const auto tracks = mp4.Tracks();
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_TRUE(mp4.UsesCo64(*tracks[0]));
  for (size_t i = 0; i < video.size(); ++i) EXPECT_EQ(mp4.Sample(*tracks[0], i), written[i]);
  const test::FileProbe probe = test::ProbeFile(path);
  ASSERT_TRUE(probe.opened) << probe.error;
  EXPECT_EQ(probe.streams[0].packets, 8);
  EXPECT_EQ(probe.streams[0].decode_errors, 0);
}

TEST_F(Mp4WriterTest, LongDurationsUseVersionOneHeaders) {
  const std::string path = dir_.Path("long.mp4");
  MP4FileHandle file = MP4Create(path.c_str());
  const MP4TrackId at = MP4AddAudioTrack(file, 48000, 1024);
  const uint8_t asc[2] = {0x11, 0x90};
  MP4SetTrackESConfiguration(file, at, asc, 2);
  const uint8_t bytes[4] = {1, 2, 3, 4};
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(MP4WriteSample(file, at, bytes, 4, 3000000000ull));
  ASSERT_TRUE(MP4Close(file));
  Mp4File mp4(test::ReadFileBytes(path));
  ASSERT_TRUE(mp4.ok());
  const auto tracks = mp4.Tracks();
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_EQ(mp4.MdhdVersion(*tracks[0]), 1);
  EXPECT_EQ(mp4.MediaDuration(*tracks[0]), 9000000000ull);
  EXPECT_EQ(mp4.TimeScale(*tracks[0]), 48000u);
}

TEST_F(Mp4WriterTest, FullDiskFailsTheCreate) {
  const std::string path = dir_.Path("full.mp4");
  ASSERT_EQ(symlink("/dev/full", path.c_str()), 0);
  EXPECT_EQ(MP4Create(path.c_str()), MP4_INVALID_FILE_HANDLE);  // the header goes out at once
}

// A write refused midway (here: the file size limit) fails the sample
// within the fragment interval, keeps its errno and fails the close.
TEST_F(Mp4WriterTest, RefusedWriteFailsTheSampleAndTheClose) {
  const std::string path = dir_.Path("limited.mp4");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const struct rlimit limit = {16 * 1024, 16 * 1024};
    setrlimit(RLIMIT_FSIZE, &limit);
    MP4FileHandle file = MP4Create(path.c_str());
    if (file == MP4_INVALID_FILE_HANDLE) _exit(1);
    const MP4TrackId at = MP4AddAudioTrack(file, 48000, 1024);
    const Bytes sample(600, 0x21);
    int first_failure = -1;
    for (int i = 0; i < 200 && first_failure < 0; ++i) {
      if (!MP4WriteSample(file, at, sample.data(), 600)) first_failure = i;
    }
    // 16 KiB hold 27 samples; the fragment of the first second (47) fails.
    if (first_failure < 27 || first_failure > 48) _exit(2);
    if (MP4GetError(file) != EFBIG) _exit(3);
    if (MP4Close(file)) _exit(4);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A fragment the disk takes only in part: the file ends with the fragments
// before it, and the close says how long they play.
TEST_F(Mp4WriterTest, FileTheDiskStopsTakingEndsAtItsLastWholeFragment) {
  const std::string path = dir_.Path("cut.mp4");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    // The first second's fragment (47 samples of 600 bytes) fits, the second does not.
    const struct rlimit limit = {40 * 1024, 40 * 1024};
    setrlimit(RLIMIT_FSIZE, &limit);
    MP4FileHandle file = MP4Create(path.c_str());
    if (file == MP4_INVALID_FILE_HANDLE) _exit(1);
    const MP4TrackId at = MP4AddAudioTrack(file, 48000, 1024);
    const Bytes sample(600, 0x21);
    for (int i = 0; i < 200; ++i) MP4WriteSample(file, at, sample.data(), 600);
    uint64_t held_ms = 0;
    if (MP4Close(file, 0, &held_ms)) _exit(2);
    // 47 samples of 1024 at 48 kHz.
    if (held_ms < 995 || held_ms > 1010) _exit(3);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const test::FileProbe probe = test::ProbeFile(path, false);
  ASSERT_TRUE(probe.opened) << probe.error;
  ASSERT_EQ(probe.streams.size(), 1u);
  EXPECT_EQ(probe.streams[0].packets, 47);
  EXPECT_NEAR(probe.header_duration_s, 47 * 1024 / 48000.0, 0.03);
}

TEST_F(Mp4WriterTest, RefusesBadArguments) {
  EXPECT_EQ(MP4Create(nullptr), MP4_INVALID_FILE_HANDLE);
  EXPECT_EQ(MP4Create(""), MP4_INVALID_FILE_HANDLE);
  EXPECT_EQ(MP4Create(dir_.Path("no/folder.mp4").c_str()), MP4_INVALID_FILE_HANDLE);
  EXPECT_FALSE(MP4Close(MP4_INVALID_FILE_HANDLE));
  EXPECT_FALSE(MP4SetTimeScale(MP4_INVALID_FILE_HANDLE, 1000));

  MP4FileHandle file = MP4Create(dir_.Path("bad.mp4").c_str());
  ASSERT_NE(file, MP4_INVALID_FILE_HANDLE);
  EXPECT_FALSE(MP4SetTimeScale(file, 0));
  EXPECT_EQ(MP4AddAudioTrack(file, 0, 1024), MP4_INVALID_TRACK_ID);
  EXPECT_EQ(MP4AddH264VideoTrack(file, 1000, 0, 16, 16, 66, 0, 30, 2), MP4_INVALID_TRACK_ID);
  const MP4TrackId vt = MP4AddH264VideoTrack(file, 1000, 0, 16, 16, 66, 0, 30, 3);
  const MP4TrackId at = MP4AddAudioTrack(file, 44100, 1024);
  const uint8_t bytes[2] = {0x12, 0x10};
  EXPECT_FALSE(MP4WriteSample(file, 99, bytes, 2));
  EXPECT_FALSE(MP4WriteSample(file, vt, nullptr, 2));
  EXPECT_FALSE(MP4SetTrackESConfiguration(file, vt, bytes, 2));  // video track
  EXPECT_TRUE(MP4SetTrackESConfiguration(file, at, bytes, 2));
  EXPECT_FALSE(MP4AddH264SequenceParameterSet(file, at, bytes, 2));
  EXPECT_FALSE(MP4SetTrackBytesProperty(file, vt, "tkhd.volume", bytes, 2));
  EXPECT_FALSE(MP4SetTrackBytesProperty(file, vt, "tkhd.matrix", bytes, 2));
  EXPECT_TRUE(MP4Close(file));
}

TEST(Mp4AnnexB, StartCodesBecomeLengths) {
  struct Row {
    const char* name;
    Bytes in;
    bool ok;
    Bytes out;
  };
  const Row rows[] = {
      {"4-byte codes", {0, 0, 0, 1, 0x67, 1, 2, 0, 0, 0, 1, 0x68, 3}, true,
       {0, 0, 0, 3, 0x67, 1, 2, 0, 0, 0, 2, 0x68, 3}},
      {"3-byte codes", {0, 0, 1, 0x65, 9, 9, 9, 0, 0, 1, 0x41, 8}, true,
       {0, 0, 0, 4, 0x65, 9, 9, 9, 0, 0, 0, 2, 0x41, 8}},
      {"trailing zeros before a code", {0, 0, 1, 0x06, 5, 0, 0, 0, 0, 1, 0x65, 1}, true,
       {0, 0, 0, 2, 0x06, 5, 0, 0, 0, 2, 0x65, 1}},
      {"leading junk", {7, 7, 0, 0, 1, 0x09, 0xF0}, true, {0, 0, 0, 2, 0x09, 0xF0}},
      {"no start code", {1, 2, 3, 4, 5, 6}, false, {}},
      {"too short", {0, 0, 1}, false, {}},
  };
  for (const Row& r : rows) {
    Bytes out = {0xAA};
    EXPECT_EQ(MP4AnnexBToLengthPrefixed(r.in.data(), r.in.size(), &out), r.ok) << r.name;
    if (r.ok) {
      EXPECT_EQ(out, r.out) << r.name;
    }
  }
}

// A fixed, generated Annex-B stream that exercises every branch of the scan:
// 3- and 4-byte codes, longer zero runs, 00 00 03 escapes, lone 01 bytes,
// leading junk and trailing zeros at the very end.
std::vector<Bytes> GeneratedAccessUnits(int count) {
  uint32_t state = 12345;
  auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return static_cast<uint8_t>(state >> 16);
  };
  std::vector<Bytes> units;
  for (int u = 0; u < count; ++u) {
    Bytes au;
    if (u % 7 == 3) au.insert(au.end(), {7, 0, 1});  // junk ahead of the first code
    const int nals = 1 + next() % 4;
    for (int n = 0; n < nals; ++n) {
      const int zeros = (next() % 3 == 0) ? 3 : 2 + next() % 3;
      au.insert(au.end(), static_cast<size_t>(zeros), 0);
      au.push_back(1);
      au.push_back(static_cast<uint8_t>(0x41 + n));
      const int len = next() % 300;
      for (int i = 0; i < len; ++i) {
        const uint8_t r = next();
        if (r < 8) {
          au.insert(au.end(), {0, 0, 3});
        } else if (r < 16) {
          au.insert(au.end(), {0, 1});
        } else if (r < 20) {
          au.insert(au.end(), static_cast<size_t>(r % 3 + 1), 0);
        } else {
          au.push_back(r);
        }
      }
    }
    if (u % 5 == 4) au.insert(au.end(), {0, 0});
    units.push_back(std::move(au));
  }
  return units;
}

uint64_t Fnv1a(const Bytes& bytes, uint64_t h = 1469598103934665603ull) {
  for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
  return h;
}

// Digests taken with the byte-by-byte scan this one replaced: a faster scan
// must not change a single output byte.
TEST(Mp4AnnexB, GeneratedStreamKeepsItsBytes) {
  uint64_t h = 1469598103934665603ull;
  int accepted = 0;
  for (const Bytes& au : GeneratedAccessUnits(400)) {
    Bytes out;
    if (MP4AnnexBToLengthPrefixed(au.data(), au.size(), &out)) ++accepted;
    h = Fnv1a(out, h);
  }
  EXPECT_EQ(accepted, 400);
  EXPECT_EQ(h, 0x9af7f5a4d2d93d01ull) << std::hex << h;
}

TEST_F(Mp4WriterTest, GeneratedFileKeepsItsBytes) {
  MP4SetFragmentIntervalForTesting(600000);  // fragments at key frames only, not by wall clock
  const std::string path = dir_.Path("golden.mp4");
  MP4FileHandle file = MP4Create(path.c_str());
  ASSERT_NE(file, MP4_INVALID_FILE_HANDLE);
  ASSERT_TRUE(MP4SetTimeScale(file, 1000));
  const Bytes sps = {0x67, 0x42, 0xC0, 0x1E, 0x95, 0xA0, 0x50, 0x7C, 0x40};
  const Bytes pps = {0x68, 0xCE, 0x3C, 0x80};
  const MP4TrackId track = MP4AddH264VideoTrack(file, 90000, 3600, 320, 240, sps[1], sps[2],
                                                sps[3], 3);
  ASSERT_NE(track, MP4_INVALID_TRACK_ID);
  ASSERT_TRUE(MP4AddH264SequenceParameterSet(file, track, sps.data(),
                                             static_cast<uint16_t>(sps.size())));
  ASSERT_TRUE(MP4AddH264PictureParameterSet(file, track, pps.data(),
                                            static_cast<uint16_t>(pps.size())));
  int n = 0;
  for (const Bytes& au : GeneratedAccessUnits(120)) {
    Bytes sample;
    ASSERT_TRUE(MP4AnnexBToLengthPrefixed(au.data(), au.size(), &sample));
    ASSERT_TRUE(MP4WriteSample(file, track, sample.data(), static_cast<uint32_t>(sample.size()),
                               3600, 0, n++ % 15 == 0));
  }
  ASSERT_TRUE(MP4Close(file));

  Bytes bytes;
  {
    FILE* f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    uint8_t buf[4096];
    size_t got = 0;
    while ((got = fread(buf, 1, sizeof(buf), f)) > 0) bytes.insert(bytes.end(), buf, buf + got);
    fclose(f);
  }
  EXPECT_EQ(bytes.size(), 47476u);
  EXPECT_EQ(Fnv1a(bytes), 0x2804f8ded6cafa11ull) << std::hex << Fnv1a(bytes);
}

}  // namespace
