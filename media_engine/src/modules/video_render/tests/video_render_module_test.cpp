#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "common_video/libyuv/include/video_conversion.h"
#include "media_engine/manual_media_clock.h"
#include "media_engine/recording_trace_sink.h"
#include "media_engine/render_fakes.h"
#include "modules/video_render/include/video_render.h"
#include "modules/video_render/include/video_render_hooks.h"
#include "modules/video_render/source/external/video_render_external_impl.h"
#include "modules/video_render/source/video_render_impl.h"
#include "modules/video_render/tests/render_test_dir.h"

namespace TavroRTC {
namespace {

using tavro::me_test::ExternalRenderCall;
using tavro::me_test::ManualMediaClock;
using tavro::me_test::RecordingExternalRenderer;
using tavro::me_test::RecordingRenderFactory;
using tavro::me_test::RecordingRenderListener;

int g_window_storage = 0;
void* const kWindow = &g_window_storage;

class ScopedRenderFactory {
 public:
  explicit ScopedRenderFactory(tavro::media::IExternalVideoRenderFactory* factory) {
    tavro::media::setVideoRenderFactory(factory);
  }
  ~ScopedRenderFactory() { tavro::media::setVideoRenderFactory(nullptr); }
};

struct ModuleDeleter {
  void operator()(VideoRender* module) const { VideoRender::DestroyVideoRender(module); }
};
using ModulePtr = std::unique_ptr<VideoRender, ModuleDeleter>;

void Picture(I420VideoFrame* frame, int rotation, int64_t render_time_ms) {
  frame->CreateEmptyFrame(16, 16, 16, 8, 8);
  frame->set_timestamp(90000);
  frame->set_render_time_ms(render_time_ms);
  frame->set_rotation(rotation);
}

std::vector<ExternalRenderCall> WaitForCalls(const RecordingExternalRenderer* renderer,
                                             size_t count) {
  for (int i = 0; i < 500 && renderer->Calls().size() < count; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return renderer->Calls();
}

class RenderModuleTest : public ::testing::Test {
 protected:
  ModulePtr Module(int32_t type = 0) {
    return ModulePtr(VideoRender::CreateVideoRender(3, kWindow, false, type));
  }
  // The application renderer made for the n-th added stream.
  RecordingExternalRenderer* Renderer(size_t n) {
    const auto live = factory_.Live();
    return n < live.size() ? live[n] : nullptr;
  }

  ManualMediaClock clock_;
  RecordingRenderFactory factory_;
};

TEST_F(RenderModuleTest, AnIdAddedTwiceGivesNull) {
  ScopedRenderFactory installed(&factory_);
  ModulePtr module = Module();
  tavro::me_test::ScopedTraceCapture trace;
  EXPECT_NE(nullptr, module->AddIncomingRenderStream(5, 0, 0, 0.f, 0.f, 1.f, 1.f));
  EXPECT_EQ(nullptr, module->AddIncomingRenderStream(5, 0, 0, 0.f, 0.f, 1.f, 1.f));
  EXPECT_EQ(1u, module->GetNumIncomingRenderStreams());
  EXPECT_TRUE(module->HasIncomingRenderStream(5));
  trace.Flush();
  EXPECT_EQ(1u, trace.sink().Matching("AddIncomingRenderStream: stream already exists").size());
}

TEST_F(RenderModuleTest, UnknownIdsAnswerTheirFixedResults) {
  ScopedRenderFactory installed(&factory_);
  ModulePtr module = Module();
  I420VideoFrame frame;
  EXPECT_EQ(-1, module->DeleteIncomingRenderStream(9));
  EXPECT_EQ(0, module->MirrorRenderStream(9, true, true, false));
  EXPECT_EQ(0u, module->GetIncomingFrameRate(9));
  EXPECT_EQ(0, module->GetLastRenderedFrame(9, frame));
  EXPECT_EQ(0, module->getRenderType(9));
  EXPECT_EQ(-1, module->StartRender(9));
  EXPECT_EQ(-1, module->StopRender(9));
  EXPECT_EQ(-1, module->SetExpectedRenderDelay(9, 100));
  EXPECT_EQ(-1, module->GetExpectedRenderDelay(9));
  EXPECT_EQ(-1, module->EnableTraceFirstKeyFrame(9, true));
  EXPECT_EQ(-1, module->SetStartImage(9, frame));
  EXPECT_EQ(-1, module->AddExternalRenderCallback(9, nullptr));
  EXPECT_EQ(-3, module->SetRenderOverflowMode(9, 0));
  EXPECT_EQ(-3, module->SetViewOrientation(9, 0));
  EXPECT_EQ(50, module->TimeUntilNextProcess());
  EXPECT_EQ(0, module->Process());
  EXPECT_EQ(-1, module->ChangeWindow(nullptr));
  EXPECT_EQ(-1, module->FullScreenRender(nullptr, true));
  EXPECT_EQ(-1, module->RegisterRawFrameCallback(9, nullptr));
  EXPECT_EQ(kWindow, module->Window());
}

TEST_F(RenderModuleTest, TypeFiveHasARendererOnlyWithAFactory) {
  {
    ModulePtr module = Module(5);
    EXPECT_FALSE(static_cast<ModuleVideoRenderImpl*>(module.get())->HasRenderer());
    EXPECT_EQ(nullptr, module->AddIncomingRenderStream(5, 0, 0, 0.f, 0.f, 1.f, 1.f));
    EXPECT_EQ(-1, module->StartRender(5));
    EXPECT_EQ(-1, module->DeleteIncomingRenderStream(5));
    EXPECT_EQ(-1, module->MirrorRenderStream(5, true, true, true));
    EXPECT_EQ(-2, module->SetRenderOverflowMode(5, 0));
    EXPECT_EQ(-1, module->SetRotateInfo(0, 90));
    EXPECT_EQ(0, module->SetStreamCropping(5, 0.f, 0.f, 1.f, 1.f));
  }
  ScopedRenderFactory installed(&factory_);
  ModulePtr module = Module(5);
  EXPECT_TRUE(static_cast<ModuleVideoRenderImpl*>(module.get())->HasRenderer());
  EXPECT_NE(nullptr, module->AddIncomingRenderStream(5, 0, 0, 0.f, 0.f, 1.f, 1.f));
  EXPECT_EQ(0, module->StartRender(5));
}

TEST_F(RenderModuleTest, TypeMinusOneBuildsARendererWhoseInitFailsWithoutFactory) {
  ModulePtr module = Module(-1);
  EXPECT_TRUE(static_cast<ModuleVideoRenderImpl*>(module.get())->HasRenderer());
  EXPECT_EQ(nullptr, module->AddIncomingRenderStream(5, 0, 0, 0.f, 0.f, 1.f, 1.f));
}

TEST_F(RenderModuleTest, PicturesReachTheApplicationRendererWithMirrorAndRotation) {
  ScopedRenderFactory installed(&factory_);
  ModulePtr module = Module();
  // Stream 3 added with left > right; stream 7 plainly.
  VideoRenderCallback* mirrored = module->AddIncomingRenderStream(3, 1, 2, 1.f, 0.f, 0.f, 1.f);
  VideoRenderCallback* plain = module->AddIncomingRenderStream(7, 1, 2, 0.f, 0.f, 1.f, 1.f);
  ASSERT_NE(nullptr, mirrored);
  ASSERT_NE(nullptr, plain);
  ASSERT_EQ(2u, factory_.Live().size());
  EXPECT_EQ(2, Renderer(0)->context().renderMode);
  EXPECT_FLOAT_EQ(1.f, Renderer(0)->context().left);
  EXPECT_EQ(kWindow, Renderer(0)->context().view);
  ASSERT_EQ(0, module->StartRender(3));
  ASSERT_EQ(0, module->StartRender(7));
  // Only the lowest stream id gets the rotation offset.
  ASSERT_EQ(0, module->SetRotateInfo(0, 90));
  I420VideoFrame frame;
  Picture(&frame, 270, clock_.NowMs());
  ASSERT_EQ(0, mirrored->RenderFrame(3, frame));
  Picture(&frame, 270, clock_.NowMs());
  ASSERT_EQ(0, plain->RenderFrame(7, frame));
  const std::vector<ExternalRenderCall> first = WaitForCalls(Renderer(0), 1);
  const std::vector<ExternalRenderCall> second = WaitForCalls(Renderer(1), 1);
  ASSERT_EQ(1u, first.size());
  ASSERT_EQ(1u, second.size());
  EXPECT_EQ(180, first[0].rotation);
  EXPECT_TRUE(first[0].mirrored);
  EXPECT_EQ(16, first[0].width);
  EXPECT_EQ(270, second[0].rotation);
  EXPECT_FALSE(second[0].mirrored);
  EXPECT_EQ(0, module->StopRender(3));
}

TEST_F(RenderModuleTest, TheFirstViewSizeReachesTheListenerOnce) {
  ScopedRenderFactory installed(&factory_);
  RecordingRenderListener listener;
  ModulePtr module = Module();
  module->SetRenderListener(&listener);
  VideoRenderCallback* stream = module->AddIncomingRenderStream(3, 0, 0, 0.f, 0.f, 1.f, 1.f);
  ASSERT_NE(nullptr, stream);
  ASSERT_EQ(0, module->StartRender(3));
  for (int i = 0; i < 3; ++i) {
    I420VideoFrame frame;
    Picture(&frame, 0, clock_.NowMs());
    ASSERT_EQ(0, stream->RenderFrame(3, frame));
    WaitForCalls(Renderer(0), static_cast<size_t>(i + 1));
  }
  EXPECT_EQ((std::vector<std::string>{"view 3 640x480"}), listener.Matching("view"));
}

TEST_F(RenderModuleTest, DestructionReleasesTheApplicationRenderers) {
  ScopedRenderFactory installed(&factory_);
  {
    ModulePtr module = Module();
    module->AddIncomingRenderStream(3, 0, 0, 0.f, 0.f, 1.f, 1.f);
    module->AddIncomingRenderStream(4, 0, 0, 0.f, 0.f, 1.f, 1.f);
    module->StartRender(3);
    EXPECT_EQ(0, module->DeleteIncomingRenderStream(4));
    EXPECT_EQ(1, factory_.Released());
  }
  EXPECT_EQ(2, factory_.Released());
  EXPECT_TRUE(factory_.Live().empty());
}

TEST_F(RenderModuleTest, ProfilingGivesEachNewStreamItsDump) {
  ScopedRenderFactory installed(&factory_);
  render_test::TempDir on;
  render_test::TempDir off;
  {
    ModulePtr module = Module();
    module->EnableStatisticsDump(true, on.path().c_str());
    module->AddIncomingRenderStream(12, 0, 0, 0.f, 0.f, 1.f, 1.f);
    module->EnableStatisticsDump(false, off.path().c_str());
    module->AddIncomingRenderStream(13, 0, 0, 0.f, 0.f, 1.f, 1.f);
  }
  EXPECT_EQ(11, on.FileCount());
  EXPECT_TRUE(on.Exists("OutFps12.dump"));
  EXPECT_EQ(0, off.FileCount());
}

TEST_F(RenderModuleTest, ExpectedDelayAndFirstKeyFrameReachTheStream) {
  ScopedRenderFactory installed(&factory_);
  ModulePtr module = Module();
  module->AddIncomingRenderStream(3, 0, 0, 0.f, 0.f, 1.f, 1.f);
  EXPECT_EQ(0, module->SetExpectedRenderDelay(3, 120));
  EXPECT_EQ(120, module->GetExpectedRenderDelay(3));
  EXPECT_EQ(-1, module->SetExpectedRenderDelay(3, -5));
  EXPECT_EQ(0, module->EnableTraceFirstKeyFrame(3, true));
  EXPECT_EQ(0, module->MirrorRenderStream(3, true, false, true));
  EXPECT_EQ(0, module->getRenderType(3));
  module->ResetRenderStream(3);
  EXPECT_EQ(0, module->GetExpectedRenderDelay(3));
}

class ExternalRenderTest : public ::testing::Test {
 protected:
  RecordingRenderFactory factory_;
};

TEST_F(ExternalRenderTest, NoFactoryFailsInitAndEveryAdd) {
  tavro::me_test::ScopedTraceCapture trace;
  ExternalVideoRenderImpl render(3, 0, kWindow, false);
  EXPECT_EQ(-1, render.Init());
  EXPECT_EQ(nullptr, render.AddIncomingRenderStream(1, 0, 0, 0.f, 0.f, 1.f, 1.f));
  trace.Flush();
  EXPECT_EQ(1u, trace.sink().Matching("External video renderer creator is not specified").size());
  EXPECT_EQ(1u, trace.sink().Matching("External video renderer factory is not specified").size());
}

TEST_F(ExternalRenderTest, AddingAnIdTwiceGivesTheSameHelperAndOneRenderer) {
  ScopedRenderFactory installed(&factory_);
  ExternalVideoRenderImpl render(3, 0, kWindow, true);
  EXPECT_EQ(0, render.Init());
  VideoRenderCallback* first = render.AddIncomingRenderStream(1, 0, 0, 0.f, 0.f, 1.f, 1.f);
  EXPECT_EQ(first, render.AddIncomingRenderStream(1, 0, 0, 0.f, 0.f, 1.f, 1.f));
  EXPECT_EQ(1, factory_.Created());
  EXPECT_TRUE(render.IsFullScreen());
  EXPECT_EQ(0, render.RenderType());
  EXPECT_EQ(-1, render.DeleteIncomingRenderStream(2));
}

TEST_F(ExternalRenderTest, ViewSizeIs640x480FirstThenWhatTheRendererReports) {
  ScopedRenderFactory installed(&factory_);
  ExternalVideoRenderImpl render(3, 0, kWindow, false);
  VideoRenderCallback* helper = render.AddIncomingRenderStream(1, 0, 0, 0.f, 0.f, 1.f, 1.f);
  ASSERT_NE(nullptr, helper);
  int width = 0;
  int height = 0;
  EXPECT_TRUE(helper->QueryViewSizeChange(&width, &height));
  EXPECT_EQ(640, width);
  EXPECT_EQ(480, height);
  EXPECT_FALSE(helper->QueryViewSizeChange(&width, &height));
  tavro::media::IExternalVideoRenderCallback* events = factory_.Live()[0]->context().renderCallback;
  events->OnViewSizeChanged(640, 480);  // unchanged: nothing to report
  EXPECT_FALSE(helper->QueryViewSizeChange(&width, &height));
  events->OnViewSizeChanged(320, 200);
  EXPECT_TRUE(helper->QueryViewSizeChange(&width, &height));
  EXPECT_EQ(320, width);
  EXPECT_EQ(200, height);
}

TEST_F(ExternalRenderTest, ReleasedWindowRefusesLaterStreams) {
  ScopedRenderFactory installed(&factory_);
  ExternalVideoRenderImpl render(3, 0, kWindow, false);
  ASSERT_NE(nullptr, render.AddIncomingRenderStream(1, 0, 0, 0.f, 0.f, 1.f, 1.f));
  factory_.Live()[0]->context().renderCallback->OnWindowReleased();
  EXPECT_EQ(nullptr, render.AddIncomingRenderStream(2, 0, 0, 0.f, 0.f, 1.f, 1.f));
  render.ChangeWindow(kWindow);
  EXPECT_NE(nullptr, render.AddIncomingRenderStream(2, 0, 0, 0.f, 0.f, 1.f, 1.f));
}

TEST_F(ExternalRenderTest, RendererCreationAndInitializationFailuresGiveNull) {
  ScopedRenderFactory installed(&factory_);
  ExternalVideoRenderImpl render(3, 0, kWindow, false);
  factory_.RefuseCreate(true);
  EXPECT_EQ(nullptr, render.AddIncomingRenderStream(1, 0, 0, 0.f, 0.f, 1.f, 1.f));
  factory_.RefuseCreate(false);
  factory_.SetInitializeResult(-5);
  EXPECT_EQ(nullptr, render.AddIncomingRenderStream(1, 0, 0, 0.f, 0.f, 1.f, 1.f));
  EXPECT_EQ(1, factory_.Released());  // the uninitialised renderer is released
  EXPECT_EQ(0u, render.HelperCount());
  ExternalVideoRenderImpl no_window(3, 0, nullptr, false);
  EXPECT_EQ(nullptr, no_window.AddIncomingRenderStream(1, 0, 0, 0.f, 0.f, 1.f, 1.f));
}

TEST_F(ExternalRenderTest, DestructorReleasesLeftoverRenderers) {
  ScopedRenderFactory installed(&factory_);
  {
    ExternalVideoRenderImpl render(3, 0, kWindow, false);
    render.AddIncomingRenderStream(1, 0, 0, 0.f, 0.f, 1.f, 1.f);
    render.AddIncomingRenderStream(2, 0, 0, 0.f, 0.f, 1.f, 1.f);
  }
  EXPECT_EQ(2, factory_.Released());
}

TEST_F(ExternalRenderTest, PictureLogEvery101Pictures) {
  ScopedRenderFactory installed(&factory_);
  tavro::me_test::ScopedTraceCapture trace;
  ExternalVideoRenderImpl render(3, 0, kWindow, false);
  VideoRenderCallback* helper = render.AddIncomingRenderStream(1, 0, 0, 0.f, 0.f, 1.f, 1.f);
  I420VideoFrame frame;
  Picture(&frame, 0, 0);
  for (int i = 1; i <= 202; ++i) {
    helper->RenderFrame(1, frame);
    if (i == 100 || i == 101) {
      trace.Flush();
      EXPECT_EQ(i == 101 ? 1u : 0u, trace.sink().Matching("printFrameLog :uid:1").size()) << i;
    }
  }
  trace.Flush();
  EXPECT_EQ(2u, trace.sink().Matching("printFrameLog :uid:1,width 16, height 16,ystride:16").size());
  EXPECT_EQ(202u, factory_.Live()[0]->Calls().size());
}

TEST_F(ExternalRenderTest, FixedAnswersOfTheWindowOperations) {
  ExternalVideoRenderImpl render(3, 0, kWindow, false);
  uint64_t total = 9;
  uint64_t available = 9;
  uint32_t z = 0;
  float l = 0, t = 0, r = 0, b = 0;
  uint32_t w = 0, h = 0;
  EXPECT_EQ(-1, render.GetGraphicsMemory(total, available));
  EXPECT_EQ(0u, total);
  EXPECT_EQ(0u, available);
  EXPECT_EQ(-1, render.GetIncomingRenderStreamProperties(1, z, l, t, r, b));
  EXPECT_EQ(-1, render.GetScreenResolution(w, h));
  EXPECT_EQ(-1, render.ConfigureRenderer(1, 0, 0.f, 0.f, 1.f, 1.f));
  EXPECT_EQ(-1, render.SetTransparentBackground(true));
  EXPECT_EQ(0, render.SetRenderOverflowMode(1, 0));
  EXPECT_EQ(0, render.SetCameraOrientation(0, 0));
  EXPECT_EQ(-1, render.SetRotateInfo(0, 90));  // no helper yet
  EXPECT_EQ(0, render.StartRender());
  EXPECT_EQ(0, render.PreferredVideoType());
}

TEST(ExternalVideoFrameTest, CopyFrameMakesAnOwnedCopyTheCallerReleases) {
  I420VideoFrame frame;
  Picture(&frame, 0, 77);
  frame.buffer(kYPlane)[0] = 42;
  ExternalVideoFrame adapter(&frame, false);
  EXPECT_EQ(-1, adapter.copyFrame(nullptr));
  tavro::media::IExternalVideoRenderFrame* copy = nullptr;
  ASSERT_EQ(0, adapter.copyFrame(&copy));
  ASSERT_NE(nullptr, copy);
  EXPECT_EQ(16, copy->width());
  EXPECT_EQ(77, copy->render_time_ms());
  EXPECT_EQ(42, copy->buffer(0)[0]);
  EXPECT_NE(frame.buffer(kYPlane), copy->buffer(0));
  EXPECT_EQ(16, copy->stride(0));
  EXPECT_FALSE(copy->IsZeroSize());
  std::vector<uint8_t> i420(16 * 16 * 3 / 2);
  EXPECT_LE(0, copy->convertFrame(kI420, 0, i420.data()));
  EXPECT_EQ(42, i420[0]);
  copy->release();
}

}  // namespace
}  // namespace TavroRTC
