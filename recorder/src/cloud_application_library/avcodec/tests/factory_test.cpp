#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "cloud_application_library/avcodec/nodes/factory.h"
#include "cloud_application_library/avcodec/nodes/format/ff_muxer.h"
#include "cloud_application_library/avcodec/nodes/format/mem_muxer.h"
#include "cloud_application_library/avcodec/nodes/format/mp4v2_muxer.h"
#include "cloud_application_library/avcodec/nodes/format/simple_muxer.h"
#include "cloud_application_library/avcodec/tests/support/test_media.h"

namespace tavro {
namespace avcodec {
namespace {

TEST(Factory, TypeChoosesTheWriter) {
  test::TempDir dir;
  struct Row {
    int32_t type;
    const char* name;
    const char* kind;
  };
  const Row rows[] = {
      {MUXER_FFMPEG, "a.ts", "ffmpeg"}, {MUXER_MP4V2, "b.mp4", "mp4"},
      {2, "c.ts", "ffmpeg"},            {MUXER_MEMORY, "d.bin", "memory"},
      {MUXER_RAW, "e.aac", "raw"},      {99, "f.ts", "ffmpeg"},
  };
  for (const Row& r : rows) {
    const std::string path = dir.Path(r.name);
    MuxerConfig config;
    config.param_a = -1;
    config.param_b = -1;
    config.type = r.type;
    config.file_name = path.c_str();
    IMuxer* muxer = CreateMuxer(config);
    ASSERT_NE(muxer, nullptr);
    const std::string kind = dynamic_cast<FFMuxer*>(muxer)       ? "ffmpeg"
                             : dynamic_cast<Mp4v2Muxer*>(muxer)  ? "mp4"
                             : dynamic_cast<MemMuxer*>(muxer)    ? "memory"
                             : dynamic_cast<SimpleMuxer*>(muxer) ? "raw"
                                                                 : "?";
    EXPECT_EQ(kind, r.kind) << r.type;
    EXPECT_STREQ(muxer->getFileName(), path.c_str()) << r.type;
    DestoryMuxer(&muxer);
    EXPECT_EQ(muxer, nullptr);
  }
  IMuxer* none = nullptr;
  DestoryMuxer(&none);
  DestoryMuxer(nullptr);
  EXPECT_EQ(none, nullptr);
}

TEST(Factory, WriterWithoutNameIsStillReturned) {
  for (int32_t type : {MUXER_FFMPEG, MUXER_MP4V2, MUXER_MEMORY, MUXER_RAW}) {
    MuxerConfig config;
    config.type = type;
    IMuxer* muxer = CreateMuxer(config);
    ASSERT_NE(muxer, nullptr) << type;
    EXPECT_STREQ(muxer->getFileName(), "");
    DestoryMuxer(&muxer);
  }
}

TEST(Factory, DemuxerWithoutPathIsBuiltClosed) {
  DemuxerConfig config;
  IDemuxer* demuxer = CreateDemuxer(config);
  ASSERT_NE(demuxer, nullptr);
  EXPECT_FALSE(demuxer->isOpen());
  DestoryDemuxer(&demuxer);
  EXPECT_EQ(demuxer, nullptr);
}

TEST(Factory, GlobalInitRunsOnceAcrossThreads) {
  std::vector<std::thread> threads;
  std::atomic<int> nonzero{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      if (GlobalInit() != 0) ++nonzero;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(nonzero.load(), 0);
  EXPECT_EQ(GlobalInitRunCount(), 1);
  EXPECT_EQ(GlobalInit(), 0);
  EXPECT_EQ(GlobalInitRunCount(), 1);
}

IMuxer* NullFactory(const MuxerConfig&, void* context) {
  ++*static_cast<int*>(context);
  return nullptr;
}

TEST(Factory, HookReplacesConstructionUntilCleared) {
  int calls = 0;
  EXPECT_EQ(SetMuxerFactoryHook(NullFactory, &calls), nullptr);
  MuxerConfig config;
  EXPECT_EQ(CreateMuxer(config), nullptr);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(SetMuxerFactoryHook(nullptr, nullptr), &NullFactory);
  IMuxer* real = CreateMuxer(config);
  EXPECT_NE(real, nullptr);
  DestoryMuxer(&real);
}

}  // namespace
}  // namespace avcodec
}  // namespace tavro
