#include <gtest/gtest.h>

#include <cstring>

#include "cloud_application_library/avcodec/common/astring.h"
#include "cloud_application_library/avcodec/common/av_log.h"
#include "cloud_application_library/avcodec/common/media_packet.h"
#include "cloud_application_library/avcodec/tests/support/test_media.h"

namespace tavro {
namespace avcodec {
namespace {

TEST(MediaPacket, CreateCopiesPayloadAndKeepsInitialValues) {
  const uint8_t bytes[] = {1, 2, 3, 4};
  MediaPacket* p = CreateMediaPacket(bytes, sizeof(bytes));
  ASSERT_NE(p, nullptr);
  EXPECT_NE(p->data, bytes);
  EXPECT_EQ(0, std::memcmp(p->data, bytes, sizeof(bytes)));
  EXPECT_EQ(p->size, 4u);
  EXPECT_EQ(p->stream_index, -1);
  EXPECT_EQ(p->codec_type, -1);
  EXPECT_EQ(p->pts, -1);
  EXPECT_EQ(p->dts, -1);
  EXPECT_EQ(p->time_base_num, 1);
  EXPECT_EQ(p->time_base_den, 1000);
  EXPECT_EQ(p->sample_rate, -1);
  EXPECT_EQ(p->frame_type, 0);
  EXPECT_EQ(p->width, -1);
  EXPECT_EQ(p->reserved_d, 0);
  DestoryMediaPacket(&p);
  EXPECT_EQ(p, nullptr);
}

TEST(MediaPacket, CreateRefusesEmptyInputWithoutLogging) {
  test::LogCapture log;
  const uint8_t byte = 7;
  EXPECT_EQ(CreateMediaPacket(nullptr, 4), nullptr);
  EXPECT_EQ(CreateMediaPacket(&byte, 0), nullptr);
  EXPECT_TRUE(log.lines().empty());
}

TEST(MediaPacket, NoneCopyBorrowsEvenNothing) {
  MediaPacket* p = CreateMediaPacketNoneCopy(nullptr, 0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->data, nullptr);
  EXPECT_EQ(p->size, 0u);
  uint8_t bytes[3] = {9, 9, 9};
  MediaPacket* q = CreateMediaPacketNoneCopy(bytes, 3);
  EXPECT_EQ(q->data, bytes);
  DestoryMediaPacketNoneCopy(&p);
  DestoryMediaPacketNoneCopy(&q);
  EXPECT_EQ(q, nullptr);
  EXPECT_EQ(bytes[0], 9);  // borrowed bytes stay untouched
}

TEST(MediaPacket, CloneCopiesFieldsButResetsTimeBase) {
  uint8_t bytes[5] = {1, 2, 3, 4, 5};
  MediaPacket src;
  src.data = bytes;
  src.size = 5;
  src.stream_index = 1;
  src.codec_type = CODEC_AAC;
  src.reserved_a = 200;
  src.pts = 48000;
  src.dts = 47000;
  src.time_base_num = 1;
  src.time_base_den = 48000;
  src.reserved_b = 77;
  src.reserved_c = 66;
  src.sample_rate = 48000;
  src.channels = 2;
  src.bits_per_sample = 16;
  src.frame_type = 1;
  src.width = 640;
  src.height = 360;
  src.reserved_d = 90;

  for (bool copy : {true, false}) {
    MediaPacket* c = copy ? CloneMediaPacket(&src) : CloneMediaPacketNoneCopy(&src);
    ASSERT_NE(c, nullptr);
    if (copy) {
      EXPECT_NE(c->data, bytes);
      EXPECT_EQ(0, std::memcmp(c->data, bytes, 5));
    } else {
      EXPECT_EQ(c->data, bytes);
    }
    EXPECT_EQ(c->size, 5u);
    EXPECT_EQ(c->stream_index, 1);
    EXPECT_EQ(c->codec_type, CODEC_AAC);
    EXPECT_EQ(c->reserved_a, 200);
    EXPECT_EQ(c->pts, 48000);
    EXPECT_EQ(c->dts, 47000);
    EXPECT_EQ(c->time_base_num, 1);
    EXPECT_EQ(c->time_base_den, 1000);
    EXPECT_EQ(c->reserved_b, 0);
    EXPECT_EQ(c->reserved_c, -1);
    EXPECT_EQ(c->sample_rate, 48000);
    EXPECT_EQ(c->channels, 2);
    EXPECT_EQ(c->bits_per_sample, 16);
    EXPECT_EQ(c->frame_type, 1);
    EXPECT_EQ(c->width, 640);
    EXPECT_EQ(c->height, 360);
    EXPECT_EQ(c->reserved_d, 90);
    if (copy) DestoryMediaPacket(&c); else DestoryMediaPacketNoneCopy(&c);
  }
}

TEST(MediaPacket, CloneOfPointerWithoutSize) {
  uint8_t byte = 1;
  MediaPacket src;
  src.data = &byte;
  src.size = 0;
  MediaPacket* copy = CloneMediaPacket(&src);
  EXPECT_EQ(copy->data, nullptr);
  EXPECT_EQ(copy->size, 0u);
  MediaPacket* shared = CloneMediaPacketNoneCopy(&src);
  EXPECT_EQ(shared->data, &byte);
  EXPECT_EQ(shared->size, 0u);
  DestoryMediaPacket(&copy);
  DestoryMediaPacketNoneCopy(&shared);
  EXPECT_EQ(CloneMediaPacket(nullptr), nullptr);
  EXPECT_EQ(CloneMediaPacketNoneCopy(nullptr), nullptr);
}

TEST(MediaPacket, DestroyNullIsNoOp) {
  MediaPacket* p = nullptr;
  DestoryMediaPacket(&p);
  DestoryMediaPacketNoneCopy(&p);
  DestoryMediaPacket(nullptr);
  EXPECT_EQ(p, nullptr);
}

TEST(CodecType, AudioAndVideoRanges) {
  struct Row {
    AVCodecType type;
    bool audio;
    bool video;
  };
  const Row rows[] = {
      {-1, false, false}, {0, false, true},    {11, false, true},   {12, false, false},
      {100, false, false}, {101, true, false}, {105, true, false}, {106, false, false},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(IsAudio(r.type), r.audio) << r.type;
    EXPECT_EQ(IsVideo(r.type), r.video) << r.type;
  }
}

TEST(AString, Construction) {
  AString c("abc");
  ASSERT_EQ(c.len, 3u);
  EXPECT_STREQ(c.data, "abc");

  AString n("abc", 5);
  ASSERT_EQ(n.len, 5u);
  const char expected[5] = {'a', 'b', 'c', 0, 0};
  EXPECT_EQ(0, std::memcmp(n.data, expected, 5));

  AString empty("");
  EXPECT_EQ(empty.data, nullptr);
  EXPECT_EQ(empty.len, 0u);
  AString none(nullptr, 4);
  EXPECT_EQ(none.data, nullptr);
}

TEST(AString, CopyAndAssign) {
  AString a("hello");
  AString b(a);
  EXPECT_NE(b.data, a.data);
  EXPECT_EQ(b.len, 5u);
  EXPECT_EQ(0, std::memcmp(b.data, "hello", 5));
  AString c("x");
  c = a;
  EXPECT_EQ(c.len, 5u);
  EXPECT_EQ(0, std::memcmp(c.data, "hello", 5));
  const char* before = c.data;
  c = c;
  EXPECT_EQ(c.data, before);
  AString e;
  c = e;
  EXPECT_EQ(c.data, nullptr);
  EXPECT_EQ(c.len, 0u);
}

void NoteLine(int32_t level, const char* text);
int g_level = 0;
std::string g_text;
void NoteLine(int32_t level, const char* text) {
  g_level = level;
  g_text = text;
}

TEST(LibraryLog, LineCarriesBaseNameAndLine) {
  SetLogPrinter(NoteLine);
  const int line = __LINE__ + 1;
  AVLOG(AVLOG_WARN) << "value " << 42;
  SetLogPrinter(nullptr);
  EXPECT_EQ(g_level, 3);
  EXPECT_EQ(g_text, "media_packet_test:" + std::to_string(line) + ": value 42");

  g_text.clear();
  AVLOG(AVLOG_ERROR) << "dropped";
  EXPECT_TRUE(g_text.empty());

  size_t length = 0;
  const char* base = SourceBaseName("/a/b/ff_muxer.cpp", &length);
  EXPECT_EQ(std::string(base, length), "ff_muxer");
  base = SourceBaseName("noext", &length);
  EXPECT_EQ(std::string(base, length), "noext");
}

}  // namespace
}  // namespace avcodec
}  // namespace tavro
