#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "chat_engine/audio_engine/audio_file_writer.h"
#include "media_engine/decoded_audio_file.h"
#include "media_engine/manual_media_clock.h"
#include "media_engine/test_signals.h"

namespace TavroRTC {
namespace {

using tavro::me_test::Decoded;
using tavro::me_test::DecodeFile;
using tavro::me_test::ManualMediaClock;
using tavro::me_test::PeakFrequency;

constexpr int kRate = 32000;
constexpr int kBlock = kRate / 100;
const double kAmplitude = std::pow(10.0, -12.0 / 20.0);  // -12 dBFS

class WriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/che_writer_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    dir_ = dir;
    tone_ = tavro::me_test::ToS16(tavro::me_test::Tone(1000.0, kRate, kRate * 10, kAmplitude));
  }
  void TearDown() override {
    for (const std::string& f : files_) unlink(f.c_str());
    rmdir(dir_.c_str());
  }
  std::string Path(const char* name) {
    files_.push_back(dir_ + "/" + name);
    return files_.back();
  }
  const int16_t* Block(int i) const { return tone_.data() + static_cast<size_t>(i) * kBlock; }

  std::string dir_;
  std::vector<std::string> files_;
  std::vector<int16_t> tone_;
};

uint32_t ReadLe32At(const std::string& path, long offset) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return 0xffffffffu;
  uint8_t b[4] = {0, 0, 0, 0};
  fseek(f, offset, SEEK_SET);
  const size_t n = fread(b, 1, 4, f);
  fclose(f);
  if (n != 4) return 0xffffffffu;
  return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

TEST_F(WriterTest, WavOfOneHundredBlocksHasItsSizesAndTheTone) {
  ManualMediaClock clock;
  const std::string path = Path("tone.wav");
  AudioFileWriterWav wav;
  wav.SetHeaderRefreshIntervalMs(4000);
  ASSERT_TRUE(wav.Open(path.c_str(), kRate, 1, 0));
  EXPECT_EQ(kBlock, wav.samplesPerBlock());
  for (int i = 0; i < 100; ++i) {
    wav.Write(Block(i));
    clock.AdvanceMs(10);
  }
  wav.Close();
  EXPECT_EQ(64000u, ReadLe32At(path, 40));
  EXPECT_EQ(64036u, ReadLe32At(path, 4));

  const Decoded d = DecodeFile(path);
  EXPECT_EQ("wav", d.format);
  EXPECT_EQ(kRate, d.rate);
  EXPECT_EQ(1, d.channels);
  ASSERT_EQ(32000u, d.samples.size());
  EXPECT_NEAR(1000.0, PeakFrequency(d.samples, kRate, 0, d.samples.size()), 2.0);
  const double db =
      tavro::me_test::ToDb(tavro::me_test::SingleBinLevel(d.samples, 1000.0, kRate));
  EXPECT_NEAR(-12.0, db, 0.5);
}

TEST_F(WriterTest, WavHeaderBytesForStereo48k) {
  const std::string path = Path("header.wav");
  AudioFileWriterWav wav;
  ASSERT_TRUE(wav.Open(path.c_str(), 48000, 2, 0));
  EXPECT_EQ(960, wav.samplesPerBlock());
  std::vector<int16_t> block(960, 0);
  wav.Write(block.data());
  wav.Close();
  const uint8_t expected[44] = {
      'R', 'I', 'F', 'F', 0xa4, 0x07, 0x00, 0x00,  // RIFF size: 1920 + 36
      'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
      16, 0, 0, 0,                                  // format chunk size
      1, 0, 2, 0,                                   // PCM, two channels
      0x80, 0xbb, 0x00, 0x00,                       // 48000 Hz
      0x00, 0xee, 0x02, 0x00,                       // 192000 bytes per second
      4, 0, 16, 0,                                  // block align, bits
      'd', 'a', 't', 'a', 0x80, 0x07, 0x00, 0x00,  // 1920 data bytes
  };
  FILE* f = fopen(path.c_str(), "rb");
  ASSERT_NE(nullptr, f);
  uint8_t header[44];
  ASSERT_EQ(44u, fread(header, 1, 44, f));
  fseek(f, 0, SEEK_END);
  EXPECT_EQ(44 + 1920, ftell(f));
  fclose(f);
  for (int i = 0; i < 44; ++i) EXPECT_EQ(expected[i], header[i]) << "offset " << i;
}

TEST_F(WriterTest, WavSizesSeenWhileRecordingAreAtMostOneIntervalOld) {
  ManualMediaClock clock;
  const std::string path = Path("live.wav");
  AudioFileWriterWav wav;
  wav.SetHeaderRefreshIntervalMs(4000);
  ASSERT_TRUE(wav.Open(path.c_str(), kRate, 1, 0));
  EXPECT_EQ(0u, ReadLe32At(path, 40));
  // 100 ms of clock per block: 300 blocks span 30 s.
  int refreshes = 0;
  uint32_t last = 0;
  for (int i = 0; i < 300; ++i) {
    wav.Write(Block(i % 1000));
    const uint32_t data = ReadLe32At(path, 40);
    ASSERT_NE(0xffffffffu, data);
    EXPECT_EQ(data + 36, ReadLe32At(path, 4));
    const uint32_t written = wav.samplesWritten() * 2;
    ASSERT_LE(data, written);
    const int64_t age_ms = (written - data) / (kBlock * 2) * 100;
    EXPECT_LE(age_ms, 4000) << "block " << i;
    refreshes += data != last ? 1 : 0;
    last = data;
    clock.AdvanceMs(100);
  }
  EXPECT_GE(refreshes, 7);
  wav.Close();
  EXPECT_EQ(300u * kBlock * 2, ReadLe32At(path, 40));
}

TEST_F(WriterTest, WavRefusesAFolderThatDoesNotExist) {
  AudioFileWriterWav wav;
  EXPECT_FALSE(wav.Open((dir_ + "/missing/x.wav").c_str(), kRate, 1, 0));
  EXPECT_EQ(-1, wav.Write(Block(0)));
  wav.Close();
}

TEST_F(WriterTest, AacFilePlaysTheFedDurationAndTone) {
  const std::string path = Path("tone.aac");
  AudioFileWriterSoftwareAAC aac;
  ASSERT_TRUE(aac.Open(path.c_str(), kRate, 1, 2));
  // The first 1024 samples are complete on the 4th block.
  int bytes = 0;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(0, aac.Write(Block(i)));
  const int blocks = 300;  // 3 s
  for (int i = 3; i < blocks; ++i) {
    const int n = aac.Write(Block(i));
    ASSERT_GE(n, 0);
    bytes += n;
  }
  EXPECT_GT(bytes, 0);
  aac.Close();

  const Decoded d = DecodeFile(path);
  EXPECT_EQ("aac", d.format);
  EXPECT_EQ(kRate, d.rate);
  EXPECT_EQ(1, d.channels);
  const double fed = blocks * kBlock;
  EXPECT_NEAR(fed, static_cast<double>(d.samples.size()), 1024.0);
  ASSERT_GT(d.samples.size(), 40000u);
  // Away from the codec's start and end.
  const size_t start = 8192;
  const size_t length = 32768;
  EXPECT_NEAR(1000.0, PeakFrequency(d.samples, kRate, start, length), 2.0);
  const double db = tavro::me_test::ToDb(
      tavro::me_test::SingleBinLevel(d.samples, 1000.0, kRate, start, length));
  EXPECT_NEAR(-12.0, db, 1.0);
}

TEST_F(WriterTest, AacOpenFailsForAFolderThatDoesNotExist) {
  AudioFileWriterSoftwareAAC aac;
  EXPECT_FALSE(aac.Open((dir_ + "/missing/x.aac").c_str(), kRate, 1, 0));
  EXPECT_EQ(0, aac.Write(Block(0)));
  aac.Close();
}

}  // namespace
}  // namespace TavroRTC
