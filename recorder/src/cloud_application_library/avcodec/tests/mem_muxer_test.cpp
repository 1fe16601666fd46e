#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "cloud_application_library/avcodec/common/error_codes.h"
#include "cloud_application_library/avcodec/nodes/factory.h"
#include "cloud_application_library/avcodec/nodes/format/mem_muxer.h"
#include "cloud_application_library/avcodec/tests/support/test_media.h"

namespace tavro {
namespace avcodec {
namespace {

IMuxer* NewMemMuxer(const std::string& path, uint64_t size) {
  MuxerConfig config;
  config.param_a = -1;
  config.param_b = -1;
  config.type = MUXER_MEMORY;
  config.file_name = path.empty() ? nullptr : path.c_str();
  config.buffer_size = size;
  return CreateMuxer(config);
}

MediaPacket PacketOf(std::vector<uint8_t>& bytes, AVCodecType type) {
  MediaPacket p;
  p.codec_type = type;
  p.data = bytes.data();
  p.size = bytes.size();
  return p;
}

class MemMuxerTest : public ::testing::Test {
 protected:
  test::TempDir dir_;
};

TEST_F(MemMuxerTest, FileOnlyWhenABufferExists) {
  struct Case {
    const char* name;
    uint64_t size;
    bool file;
  };
  for (const Case& c : {Case{"none.bin", 0, false}, Case{"empty.bin", 64, true}}) {
    const std::string path = dir_.Path(c.name);
    IMuxer* muxer = NewMemMuxer(path, c.size);
    EXPECT_EQ(muxer->start(), 0);
    EXPECT_EQ(muxer->stop(), 0);
    DestoryMuxer(&muxer);
    EXPECT_EQ(access(path.c_str(), F_OK) == 0, c.file) << c.name;
    if (c.file) {
      EXPECT_TRUE(test::ReadFileBytes(path).empty());
    }
  }
}

TEST_F(MemMuxerTest, GrowsByTenTimesThePacketThatDoesNotFit) {
  const std::string path = dir_.Path("grow.bin");
  IMuxer* muxer = NewMemMuxer(path, 100);
  auto* mem = dynamic_cast<MemMuxer*>(muxer);
  ASSERT_NE(mem, nullptr);
  EXPECT_EQ(mem->capacity(), 100u);
  std::vector<uint8_t> a(60, 0xA1), b(60, 0xB2);
  MediaPacket pa = PacketOf(a, CODEC_AAC);
  MediaPacket pb = PacketOf(b, CODEC_H264);
  EXPECT_EQ(muxer->pushMediaPacket(&pa), 0);
  EXPECT_EQ(mem->capacity(), 100u);
  EXPECT_EQ(muxer->getFileSize(), 60);
  EXPECT_EQ(muxer->pushMediaPacket(&pb), 0);
  EXPECT_EQ(mem->capacity(), 700u);
  EXPECT_EQ(muxer->getFileSize(), 120);
  EXPECT_EQ(muxer->getDuration(), 0);
  EXPECT_TRUE(test::ReadFileBytes(path).empty());  // nothing on disk before destruction
  DestoryMuxer(&muxer);
  std::vector<uint8_t> expected = a;
  expected.insert(expected.end(), b.begin(), b.end());
  EXPECT_EQ(test::ReadFileBytes(path), expected);
}

TEST_F(MemMuxerTest, EmptyStartGrowsOnFirstPacketAndRefusesBadPackets) {
  const std::string path = dir_.Path("first.bin");
  IMuxer* muxer = NewMemMuxer(path, 0);
  auto* mem = dynamic_cast<MemMuxer*>(muxer);
  std::vector<uint8_t> a(7, 1);
  MediaPacket p = PacketOf(a, CODEC_AAC);
  EXPECT_EQ(muxer->pushMediaPacket(nullptr), AVCODEC_ERR_INVALID);
  MediaPacket empty = p;
  empty.size = 0;
  EXPECT_EQ(muxer->pushMediaPacket(&empty), AVCODEC_ERR_INVALID);
  MediaPacket no_data = p;
  no_data.data = nullptr;
  EXPECT_EQ(muxer->pushMediaPacket(&no_data), AVCODEC_ERR_INVALID);
  EXPECT_EQ(muxer->pushMediaPacket(&p), 0);
  EXPECT_EQ(mem->capacity(), 70u);
  DestoryMuxer(&muxer);
  EXPECT_EQ(test::ReadFileBytes(path), a);
}

TEST_F(MemMuxerTest, PacketsFromSeveralThreads) {
  const std::string path = dir_.Path("threads.bin");
  IMuxer* muxer = NewMemMuxer(path, 16);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([muxer, t] {
      std::vector<uint8_t> bytes(33, static_cast<uint8_t>(t));
      MediaPacket p = PacketOf(bytes, t % 2 ? CODEC_AAC : CODEC_H264);
      for (int i = 0; i < 100; ++i) muxer->pushMediaPacket(&p);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(muxer->getFileSize(), 4 * 100 * 33);
  DestoryMuxer(&muxer);
  const auto bytes = test::ReadFileBytes(path);
  ASSERT_EQ(bytes.size(), 4u * 100 * 33);
  // Whole packets, never interleaved bytes.
  for (size_t i = 0; i < bytes.size(); i += 33) {
    for (size_t k = 1; k < 33; ++k) ASSERT_EQ(bytes[i + k], bytes[i]);
  }
}

TEST_F(MemMuxerTest, UnwritableFileIsSkipped) {
  test::LogCapture log;
  const std::string path = dir_.Path("missing/folder.bin");
  IMuxer* muxer = NewMemMuxer(path, 8);
  std::vector<uint8_t> a(4, 1);
  MediaPacket p = PacketOf(a, CODEC_AAC);
  EXPECT_EQ(muxer->pushMediaPacket(&p), 0);
  DestoryMuxer(&muxer);
  EXPECT_NE(access(path.c_str(), F_OK), 0);
}

TEST_F(MemMuxerTest, FullDiskIsLogged) {
  test::LogCapture log;
  const std::string path = dir_.Path("full.bin");
  ASSERT_EQ(symlink("/dev/full", path.c_str()), 0);
  IMuxer* muxer = NewMemMuxer(path, 8);
  std::vector<uint8_t> a(5000, 1);
  MediaPacket p = PacketOf(a, CODEC_AAC);
  EXPECT_EQ(muxer->pushMediaPacket(&p), 0);
  DestoryMuxer(&muxer);
  EXPECT_TRUE(log.Contains(" of 5000 bytes", 2));
}

}  // namespace
}  // namespace avcodec
}  // namespace tavro
