#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "cloud_application_library/avcodec/common/error_codes.h"
#include "cloud_application_library/avcodec/nodes/factory.h"
#include "cloud_application_library/avcodec/tests/support/test_media.h"

namespace tavro {
namespace avcodec {
namespace {

IMuxer* NewRawMuxer(const char* path) {
  MuxerConfig config;
  config.param_a = -1;
  config.param_b = -1;
  config.type = MUXER_RAW;
  config.file_name = path;
  return CreateMuxer(config);
}

MediaPacket AudioBytes(std::vector<uint8_t>& bytes, AVCodecType type = CODEC_AAC) {
  MediaPacket p;
  p.codec_type = type;
  p.data = bytes.data();
  p.size = bytes.size();
  return p;
}

class SimpleMuxerTest : public ::testing::Test {
 protected:
  test::TempDir dir_;
};

TEST_F(SimpleMuxerTest, PacketsBackToBack) {
  const std::string path = dir_.Path("a.aac");
  IMuxer* muxer = NewRawMuxer(path.c_str());
  EXPECT_EQ(muxer->addAudioStream(AudioMetaData()), 0);
  EXPECT_EQ(muxer->addVideoStream(VideoMetaData()), 0);
  ASSERT_EQ(muxer->start(), 0);
  std::vector<uint8_t> first(300), second(310);
  for (size_t i = 0; i < first.size(); ++i) first[i] = static_cast<uint8_t>(i);
  for (size_t i = 0; i < second.size(); ++i) second[i] = static_cast<uint8_t>(255 - i % 200);
  MediaPacket a = AudioBytes(first);
  MediaPacket b = AudioBytes(second, CODEC_MP3);
  EXPECT_EQ(muxer->pushMediaPacket(&a), 0);
  EXPECT_EQ(muxer->pushMediaPacket(&b), 0);
  EXPECT_EQ(muxer->getFileSize(), 610);
  EXPECT_EQ(muxer->getDuration(), 0);
  EXPECT_EQ(muxer->stop(), 0);
  std::vector<uint8_t> expected = first;
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(test::ReadFileBytes(path), expected);
  DestoryMuxer(&muxer);
}

TEST_F(SimpleMuxerTest, RefusesWhatIsNotAudio) {
  const std::string path = dir_.Path("b.aac");
  IMuxer* muxer = NewRawMuxer(path.c_str());
  ASSERT_EQ(muxer->start(), 0);
  std::vector<uint8_t> bytes(10, 1);
  MediaPacket video = AudioBytes(bytes, CODEC_H264);
  MediaPacket no_data = AudioBytes(bytes);
  no_data.data = nullptr;
  MediaPacket no_size = AudioBytes(bytes);
  no_size.size = 0;
  MediaPacket aac_alt = AudioBytes(bytes, CODEC_AAC_ALT);
  for (const MediaPacket* p : {static_cast<const MediaPacket*>(nullptr),
                               static_cast<const MediaPacket*>(&video),
                               static_cast<const MediaPacket*>(&no_data),
                               static_cast<const MediaPacket*>(&no_size),
                               static_cast<const MediaPacket*>(&aac_alt)}) {
    EXPECT_EQ(muxer->pushMediaPacket(p), AVCODEC_ERR_INVALID);
  }
  EXPECT_EQ(muxer->stop(), 0);
  EXPECT_TRUE(test::ReadFileBytes(path).empty());
  DestoryMuxer(&muxer);
}

TEST_F(SimpleMuxerTest, AfterStopAndRestart) {
  test::LogCapture log;
  const std::string path = dir_.Path("c.aac");
  IMuxer* muxer = NewRawMuxer(path.c_str());
  ASSERT_EQ(muxer->start(), 0);
  std::vector<uint8_t> bytes(50, 7);
  MediaPacket p = AudioBytes(bytes);
  EXPECT_EQ(muxer->pushMediaPacket(&p), 0);
  EXPECT_EQ(muxer->stop(), 0);
  EXPECT_EQ(muxer->pushMediaPacket(&p), AVCODEC_ERR_FILE_NOT_OPEN);
  EXPECT_TRUE(log.Contains("pushMediaPacket" + path + " not open!", 3));
  EXPECT_EQ(test::ReadFileBytes(path).size(), 50u);
  // start empties the file again.
  ASSERT_EQ(muxer->start(), 0);
  EXPECT_EQ(muxer->stop(), 0);
  EXPECT_TRUE(test::ReadFileBytes(path).empty());
  DestoryMuxer(&muxer);
}

TEST_F(SimpleMuxerTest, NameProblems) {
  test::LogCapture log;
  IMuxer* empty = NewRawMuxer("");
  EXPECT_EQ(empty->start(), -1);
  EXPECT_TRUE(log.Contains("fiel name is empty!", 2));
  std::vector<uint8_t> bytes(5, 1);
  MediaPacket p = AudioBytes(bytes);
  EXPECT_EQ(empty->pushMediaPacket(&p), AVCODEC_ERR_FILE_NOT_OPEN);
  DestoryMuxer(&empty);

  const std::string missing = dir_.Path("no/such/folder/x.aac");
  IMuxer* muxer = NewRawMuxer(missing.c_str());
  EXPECT_EQ(muxer->start(), AVCODEC_ERR_OPEN_FAILED);
  EXPECT_TRUE(log.Contains(missing + " open failed.", 2));
  EXPECT_EQ(muxer->pushMediaPacket(&p), AVCODEC_ERR_FILE_NOT_OPEN);
  DestoryMuxer(&muxer);
}

// Frames reach the file whole: the first at once, later ones in batches of
// at most 64 KiB or a quarter of a second, the rest at stop.
TEST_F(SimpleMuxerTest, FramesReachTheFileWholeWithinAQuarterSecond) {
  const std::string path = dir_.Path("batch.aac");
  IMuxer* muxer = NewRawMuxer(path.c_str());
  ASSERT_EQ(muxer->start(), 0);
  constexpr size_t kFrame = 6000;
  std::vector<uint8_t> frame(kFrame);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 7);
  MediaPacket p = AudioBytes(frame);
  ASSERT_EQ(muxer->pushMediaPacket(&p), 0);
  EXPECT_EQ(test::ReadFileBytes(path).size(), kFrame);
  // 64 KiB / 6000 = 10.9: the 11th frame after the first fills a batch.
  for (int i = 0; i < 10; ++i) ASSERT_EQ(muxer->pushMediaPacket(&p), 0);
  EXPECT_EQ(test::ReadFileBytes(path).size(), kFrame);
  ASSERT_EQ(muxer->pushMediaPacket(&p), 0);
  EXPECT_EQ(test::ReadFileBytes(path).size(), kFrame * 12);
  ASSERT_EQ(muxer->pushMediaPacket(&p), 0);
  EXPECT_EQ(test::ReadFileBytes(path).size(), kFrame * 12);
  std::this_thread::sleep_for(std::chrono::milliseconds(260));
  ASSERT_EQ(muxer->pushMediaPacket(&p), 0);
  EXPECT_EQ(test::ReadFileBytes(path).size(), kFrame * 14);
  ASSERT_EQ(muxer->pushMediaPacket(&p), 0);
  EXPECT_EQ(muxer->getFileSize(), static_cast<int64_t>(kFrame * 15));
  EXPECT_EQ(muxer->stop(), 0);
  const std::vector<uint8_t> bytes = test::ReadFileBytes(path);
  ASSERT_EQ(bytes.size(), kFrame * 15);
  for (size_t i = 0; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], frame[i % kFrame]) << i;
  DestoryMuxer(&muxer);
}

// Bytes buffered for a full disk must not be reported as written.
TEST_F(SimpleMuxerTest, FullDiskIsReported) {
  const std::string path = dir_.Path("full.aac");
  ASSERT_EQ(symlink("/dev/full", path.c_str()), 0);
  IMuxer* muxer = NewRawMuxer(path.c_str());
  ASSERT_EQ(muxer->start(), 0);
  std::vector<uint8_t> bytes(1000, 3);
  MediaPacket p = AudioBytes(bytes);
  // Small packets stay in the stream buffer; the failure shows at stop.
  for (int i = 0; i < 10; ++i) muxer->pushMediaPacket(&p);
  EXPECT_EQ(muxer->stop(), AVCODEC_ERR_WRITE_FAILED);
  DestoryMuxer(&muxer);
}

}  // namespace
}  // namespace avcodec
}  // namespace tavro
