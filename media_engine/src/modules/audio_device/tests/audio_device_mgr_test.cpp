// The device manager over its own module (dummy device active): result
// codes and traces, WAV checks and the playback test's file reads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "media_engine/audio_generators.h"
#include "media_engine/fake_apm_engine_context.h"
#include "media_engine/recording_trace_sink.h"
#include "modules/audio_device/audio_device_mgr_impl.h"

namespace TavroRTC {
namespace {

using tavro::me_test::FakeApmEngineContext;
using tavro::me_test::ScopedTraceCapture;

std::string TempPath(const char* name) {
  return std::string(::testing::TempDir()) + "/x_adm_" + std::to_string(getpid()) + "_" + name;
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(nullptr, f);
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

void Put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void PutTag(std::vector<uint8_t>& b, const char* t) { b.insert(b.end(), t, t + 4); }

// A WAV header with an optional chunk before "data", then samples 0, 1, ...
std::vector<uint8_t> Wav(int channels, int rate, int block_align, int extra_chunk_bytes,
                         int samples) {
  std::vector<uint8_t> b;
  PutTag(b, "RIFF");
  Put32(b, 0);
  PutTag(b, "WAVE");
  PutTag(b, "fmt ");
  Put32(b, 16);
  Put16(b, 1);
  Put16(b, static_cast<uint16_t>(channels));
  Put32(b, static_cast<uint32_t>(rate));
  Put32(b, static_cast<uint32_t>(rate * block_align));
  Put16(b, static_cast<uint16_t>(block_align));
  Put16(b, 16);
  if (extra_chunk_bytes > 0) {
    PutTag(b, "LIST");
    Put32(b, static_cast<uint32_t>(extra_chunk_bytes));
    b.insert(b.end(), static_cast<size_t>(extra_chunk_bytes), 0);
  }
  PutTag(b, "data");
  Put32(b, static_cast<uint32_t>(samples * 2));
  for (int i = 0; i < samples; ++i) Put16(b, static_cast<uint16_t>(i));
  return b;
}

class AudioDeviceManager : public ::testing::Test {
 protected:
  void SetUp() override { mgr_ = new AudioDeviceMgrImpl(&context_, 0); }
  void TearDown() override { mgr_->release(); }
  FakeApmEngineContext context_;
  AudioDeviceMgrImpl* mgr_ = nullptr;
};

TEST_F(AudioDeviceManager, TheDummyDeviceListsNothingAndRefusesTheDeviceCalls) {
  ScopedTraceCapture trace;
  AudioDeviceInfoListHolder holder;
  EXPECT_EQ(0, mgr_->getDevicesInfo(holder));
  ASSERT_NE(nullptr, holder.list);
  EXPECT_EQ(0, holder.list->Count());
  EXPECT_EQ(nullptr, holder.list->Current());
  EXPECT_FALSE(holder.list->MoveNext());
  EXPECT_EQ(-2, mgr_->getDeviceInfoByType(2, holder));
  EXPECT_EQ(0, mgr_->getDeviceInfoByType(1, holder));
  AudioDeviceInfo* info = nullptr;
  EXPECT_EQ(-2, mgr_->getDeviceInfoById("x", info));
  EXPECT_EQ(-2, mgr_->setActivePlaybackDevice("x"));
  int volume = 0;
  bool mute = false;
  struct Case {
    const char* name;
    int result;
    int expected;
  };
  const Case cases[] = {
      {"setPlaybackDeviceVolume", mgr_->setPlaybackDeviceVolume(10), -3},
      {"setRecordingDeviceVolume", mgr_->setRecordingDeviceVolume(10), -3},
      {"getPlaybackDeviceVolume", mgr_->getPlaybackDeviceVolume(&volume), -3},
      {"setPlaybackDeviceMuteState", mgr_->setPlaybackDeviceMuteState(true), -3},
      {"getRecordingDeviceMuteState", mgr_->getRecordingDeviceMuteState(&mute), -3},
      {"startRecordingDeviceTest", mgr_->startRecordingDeviceTest(0), -3},
      {"setSystemVolume", mgr_->setSystemVolume(1), -5},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, c.result) << c.name;
  int32_t caps[3] = {};
  EXPECT_EQ(0, mgr_->getAudioDeviceCapabilities("x", caps));
  EXPECT_EQ(1, caps[2]);
  int lines = 0;
  for (const auto& r : trace.Flush())
    lines += r.text.find("[AUDIO_DEVICE] [      -3]setPlaybackDeviceVolume") != std::string::npos;
  EXPECT_EQ(1, lines);
}

TEST_F(AudioDeviceManager, PlaybackTestFilesAreCheckedBeforeThePlayoutIsAsked) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int expected;
  };
  std::vector<uint8_t> short_file = Wav(1, 16000, 2, 0, 1000);
  short_file.resize(2047);
  std::vector<uint8_t> not_riff = Wav(1, 16000, 2, 0, 2000);
  not_riff[0] = 'X';
  std::vector<uint8_t> no_data = Wav(1, 16000, 2, 0, 2000);
  memcpy(no_data.data() + 36, "atad", 4);
  const Case cases[] = {
      {"2047 bytes", short_file, -4},
      {"not RIFF", not_riff, -4},
      {"no data chunk", no_data, -4},
      {"96000 Hz stereo", Wav(2, 96000, 4, 0, 4000), -4},
      {"three channels", Wav(3, 16000, 6, 0, 4000), -4},
      {"block align unlike the channels", Wav(1, 16000, 4, 0, 4000), -4},
      // Usable: the dummy device then refuses the playout.
      {"data at 36", Wav(1, 16000, 2, 0, 2000), -3},
      {"a chunk before data", Wav(2, 48000, 4, 30, 2000), -3},
  };
  for (const Case& c : cases) {
    const std::string path = TempPath("case.wav");
    WriteBytes(path, c.bytes);
    EXPECT_EQ(c.expected, mgr_->startPlaybackDeviceTest(path.c_str(), 1)) << c.name;
    unlink(path.c_str());
  }
  EXPECT_EQ(-2, mgr_->startPlaybackDeviceTest(TempPath("missing.wav").c_str(), 1));
}

TEST(AudioDeviceManagerPlayback, TheFileIsReadFromItsDataRepeatedOnceThenFails) {
  struct Case {
    const char* name;
    int extra_chunk;
  };
  const Case cases[] = {{"data at 36: audio from 44", 0}, {"after a 30-byte chunk", 30}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeApmEngineContext context;
    AudioDeviceMgrImpl* mgr = new AudioDeviceMgrImpl(&context, 0);
    // 16 kHz mono: 8 whole blocks of 160 samples and a part block of 120.
    const std::string path = TempPath("play.wav");
    WriteBytes(path, Wav(1, 16000, 2, c.extra_chunk, 1400));
    // The dummy device refuses the playout; the file is kept all the same,
    // with the repeat count of a new manager (1).
    ASSERT_EQ(-3, mgr->startPlaybackDeviceTest(path.c_str(), 5));
    std::vector<int16_t> out(160);
    uint32_t n = 0;
    auto play_file = [&] {
      for (int block = 0; block < 9; ++block) {
        ASSERT_EQ(0, mgr->NeedMorePlayData(160, 2, 1, 16000, out.data(), n)) << block;
        EXPECT_EQ(160u, n);
        for (int i = 0; i < 160; ++i) {
          const int number = block * 160 + i;
          ASSERT_EQ(number < 1400 ? number : 0, out[static_cast<size_t>(i)]) << number;
        }
      }
    };
    play_file();
    // At the end: back to the data, the held block played once more.
    ASSERT_EQ(0, mgr->NeedMorePlayData(160, 2, 1, 16000, out.data(), n));
    EXPECT_EQ(1280, out[0]);
    play_file();
    EXPECT_EQ(-1, mgr->NeedMorePlayData(160, 2, 1, 16000, out.data(), n));
    EXPECT_EQ(0u, n);
    EXPECT_EQ(-3, mgr->stopPlaybackDeviceTest()) << "the dummy refuses StopPlayout";
    mgr->release();
    unlink(path.c_str());
  }
}

}  // namespace
}  // namespace TavroRTC
