#include "chat_engine/vie/vie_render_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "chat_engine/vie/vie_renderer.h"
#include "media_engine/manual_media_clock.h"
#include "media_engine/recording_trace_sink.h"
#include "media_engine/render_fakes.h"
#include "modules/video_render/include/video_render.h"
#include "modules/video_render/include/video_render_hooks.h"

namespace TavroRTC {
namespace {

using tavro::me_test::ExternalRenderCall;
using tavro::me_test::ManualMediaClock;
using tavro::me_test::RecordingExternalRenderer;
using tavro::me_test::RecordingRenderFactory;
using tavro::me_test::RecordingRenderListener;

int g_windows[4];

class ScopedRenderFactory {
 public:
  explicit ScopedRenderFactory(tavro::media::IExternalVideoRenderFactory* factory) {
    tavro::media::setVideoRenderFactory(factory);
  }
  ~ScopedRenderFactory() { tavro::media::setVideoRenderFactory(nullptr); }
};

std::vector<ExternalRenderCall> WaitForCalls(const RecordingExternalRenderer* renderer,
                                             size_t count) {
  for (int i = 0; i < 500 && renderer->Calls().size() < count; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return renderer->Calls();
}

void Picture(I420VideoFrame* frame, int rotation, int64_t render_time_ms) {
  frame->CreateEmptyFrame(16, 16, 16, 8, 8);
  frame->set_timestamp(90000);
  frame->set_render_time_ms(render_time_ms);
  frame->set_rotation(rotation);
}

class RenderManagerTest : public ::testing::Test {
 protected:
  ViERenderer* Add(ViERenderManager& manager, int32_t render_id, int window = 0,
                   int32_t render_type = 0) {
    return manager.AddRenderStream(&listener_, render_id, &g_windows[window], 0, 0, 0.f, 0.f, 1.f,
                                   1.f, render_type);
  }

  ManualMediaClock clock_;
  RecordingRenderFactory factory_;
  ScopedRenderFactory installed_{&factory_};
  RecordingRenderListener listener_;
};

TEST_F(RenderManagerTest, AnEmptyManagersLookupsGiveNull) {
  ViERenderManager manager(1);
  ViERenderManagerScoped scoped(manager);
  for (int32_t id : {-1, 0, 3, 4097}) EXPECT_EQ(nullptr, scoped.FindRenderer(id)) << id;
}

TEST_F(RenderManagerTest, AddedRenderersAreFoundAndAnIdOnlyOnce) {
  ViERenderManager manager(1);
  tavro::me_test::ScopedTraceCapture trace;
  ViERenderer* renderer = Add(manager, 3);
  ASSERT_NE(nullptr, renderer);
  EXPECT_EQ(nullptr, Add(manager, 3, 1));
  ViERenderManagerScoped scoped(manager);
  EXPECT_EQ(renderer, scoped.FindRenderer(3));
  trace.Flush();
  EXPECT_EQ(1u, trace.sink().Matching("Render stream already exists").size());
}

TEST_F(RenderManagerTest, SetRotateInfoTwiceForwardsOnce) {
  ViERenderManager manager(1);
  ViERenderer* renderer = Add(manager, 3);
  ASSERT_NE(nullptr, renderer);
  ASSERT_EQ(0, renderer->StartRender());
  VideoRender& module = renderer->RenderModule();
  RecordingExternalRenderer* output = factory_.Live()[0];
  I420VideoFrame frame;

  module.SetRotateInfo(0, 90);
  ASSERT_EQ(0, renderer->SetRotateInfo(90, 0));  // forwarded: the offset is 0 again
  Picture(&frame, 270, clock_.NowMs());
  renderer->DeliverFrame(3, &frame);
  ASSERT_EQ(1u, WaitForCalls(output, 1).size());
  EXPECT_EQ(270, output->Calls()[0].rotation);

  module.SetRotateInfo(0, 90);
  ASSERT_EQ(0, renderer->SetRotateInfo(90, 0));  // the same pair: not forwarded
  Picture(&frame, 270, clock_.NowMs());
  renderer->DeliverFrame(3, &frame);
  ASSERT_EQ(2u, WaitForCalls(output, 2).size());
  EXPECT_EQ(180, output->Calls()[1].rotation);
}

TEST_F(RenderManagerTest, RemovingAnUnknownIdGivesZeroAndATrace) {
  ViERenderManager manager(1);
  tavro::me_test::ScopedTraceCapture trace;
  EXPECT_EQ(0, manager.RemoveRenderStream(8));
  trace.Flush();
  EXPECT_EQ(1u, trace.sink().Matching("No renderer for this stream found, channel_id").size());
}

TEST_F(RenderManagerTest, AModuleMadeByTheManagerDiesWithItsLastStream) {
  ViERenderManager manager(1);
  ASSERT_NE(nullptr, Add(manager, 3, 0));
  ASSERT_NE(nullptr, Add(manager, 4, 1));
  EXPECT_EQ(2u, manager.NumRenderModules());
  EXPECT_EQ(0, manager.RemoveRenderStream(3));
  EXPECT_EQ(1u, manager.NumRenderModules());
  EXPECT_EQ(1, factory_.Released());
  EXPECT_EQ(0, manager.RemoveRenderStream(4));
  EXPECT_EQ(0u, manager.NumRenderModules());
  EXPECT_EQ(2, factory_.Released());
}

TEST_F(RenderManagerTest, NoModuleDiesOnceOneWasRegisteredFromOutside) {
  VideoRender* outside = VideoRender::CreateVideoRender(9, &g_windows[2], false, 0);
  VideoRender* same_window = VideoRender::CreateVideoRender(10, &g_windows[2], false, 0);
  VideoRender* kept = nullptr;
  {
    ViERenderManager manager(1);
    ASSERT_EQ(0, manager.RegisterVideoRenderModule(outside));
    EXPECT_EQ(-1, manager.RegisterVideoRenderModule(same_window));
    ViERenderer* renderer = Add(manager, 5, 0);
    ASSERT_NE(nullptr, renderer);
    kept = &renderer->RenderModule();
    EXPECT_EQ(0, manager.RemoveRenderStream(5));
    EXPECT_EQ(2u, manager.NumRenderModules());
    EXPECT_EQ(0u, kept->GetNumIncomingRenderStreams());  // still alive

    ASSERT_NE(nullptr, outside->AddIncomingRenderStream(1, 0, 0, 0.f, 0.f, 1.f, 1.f));
    EXPECT_EQ(-1, manager.DeRegisterVideoRenderModule(outside));
    outside->DeleteIncomingRenderStream(1);
    EXPECT_EQ(0, manager.DeRegisterVideoRenderModule(outside));
    EXPECT_EQ(-1, manager.DeRegisterVideoRenderModule(outside));
  }
  VideoRender::DestroyVideoRender(kept);
  VideoRender::DestroyVideoRender(same_window);
  VideoRender::DestroyVideoRender(outside);
}

TEST_F(RenderManagerTest, AStreamTheModuleRefusesLeavesNoModule) {
  tavro::media::setVideoRenderFactory(nullptr);
  ViERenderManager manager(1);
  EXPECT_EQ(nullptr, Add(manager, 3, 0, 5));
  EXPECT_EQ(0u, manager.NumRenderModules());
}

TEST_F(RenderManagerTest, DeliverFrameRecordsStatisticsAndPassesItsOwnIdOnly) {
  DataRecorder::SetEnabled(true);
  ViERenderManager manager(1);
  ViERenderer* renderer = Add(manager, 3);
  ASSERT_NE(nullptr, renderer);
  ASSERT_EQ(0, renderer->StartRender());
  I420VideoFrame frame;
  Picture(&frame, 90, clock_.NowMs());
  renderer->DeliverFrame(4, &frame);  // another id: ignored
  Picture(&frame, 90, clock_.NowMs());
  renderer->DeliverFrame(3, &frame);
  ASSERT_EQ(1u, WaitForCalls(factory_.Live()[0], 1).size());
  DataRecorder::Token token = renderer->Lock();
  EXPECT_EQ("16", renderer->GetState(token, "iWidth"));
  EXPECT_EQ("16", renderer->GetState(token, "iHeight"));
  EXPECT_EQ("90", renderer->GetState(token, "iRotation"));
  EXPECT_EQ(1, renderer->GetCounter(token, "iFramesIn"));
  renderer->Unlock(token);
  DataRecorder::SetEnabled(false);
  EXPECT_TRUE(renderer->IsTextureSupported(&frame));
  EXPECT_EQ(-1, renderer->GetPreferedFrameSettings(nullptr, nullptr, nullptr));
  renderer->ProviderDestroyed(0);  // removes the stream
  ViERenderManagerScoped scoped(manager);
  EXPECT_EQ(nullptr, scoped.FindRenderer(3));
}

TEST_F(RenderManagerTest, DestructionRemovesEveryStream) {
  {
    ViERenderManager manager(1);
    Add(manager, 3, 0);
    Add(manager, 4, 1);
  }
  EXPECT_EQ(2, factory_.Released());
}

TEST(ViEExternalRendererImplTest, ConvertsIntoTheApplicationsFormat) {
  struct Case {
    RawVideoType format;
    size_t length;
  };
  const Case cases[] = {{kVideoI420, 16 * 16 * 3 / 2}, {kVideoYUY2, 16 * 16 * 2},
                        {kVideoARGB, 16 * 16 * 4}, {kVideoIYUV, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    ViEExternalRendererImpl impl;
    impl.SetViEExternalRenderer(nullptr, c.format);
    I420VideoFrame frame;
    Picture(&frame, 0, 0);
    ASSERT_EQ(0, impl.RenderFrame(3, frame));
    EXPECT_EQ(c.length, impl.converted_length());
    EXPECT_EQ(16, impl.last_width());
    EXPECT_EQ(16, impl.last_height());
  }
}

TEST(ViEManagerScopeTest, AnItemScopeLeftOpenIsFatal) {
  EXPECT_DEATH(
      {
        ViEManagerRoot root;
        auto* accessor = new ViEManagerScopedBase(root);
        new ViEManagedItemScope(accessor);  // never closed
        delete accessor;
      },
      "ref_count_ == 0");
}

TEST(ViEManagerScopeTest, TwoReadersAtOnceAndTheWriterWaitsForBoth) {
  ViEManagerRoot root;
  std::atomic<bool> written{false};
  auto* first = new ViEManagerScopedBase(root);
  auto* second = new ViEManagerScopedBase(root);  // a second reader is not blocked
  std::thread writer([&] {
    ViEManagerWriteScope scope(&root);
    written = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(written.load());
  delete first;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(written.load());
  delete second;
  writer.join();
  EXPECT_TRUE(written.load());
}

}  // namespace
}  // namespace TavroRTC
