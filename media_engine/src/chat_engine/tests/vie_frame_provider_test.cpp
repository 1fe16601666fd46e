// A picture source hands pictures to its consumers by observer id: copies in
// a broadcast, the picture itself to a target, textures to a sole consumer.
#include <gtest/gtest.h>

#include <memory>

#include "chat_engine/vie/vie_frame_provider_base.h"
#include "common_video/interface/texture_video_frame.h"
#include "media_engine/recording_trace_sink.h"
#include "media_engine/vie_capture_fakes.h"

namespace TavroRTC {
namespace {

using tavro::me_test::FakeViECapturer;
using tavro::me_test::NullNativeHandle;
using tavro::me_test::RecordingFrameConsumer;
using tavro::me_test::ScopedTraceCapture;

constexpr int32_t kProviderId = 4097;

void Fill(I420VideoFrame& frame, int w, int h) {
  ASSERT_EQ(0, frame.CreateEmptyFrame(w, h, w, (w + 1) / 2, (w + 1) / 2));
  for (int i = 0; i < frame.allocated_size(kYPlane); ++i) frame.buffer(kYPlane)[i] = static_cast<uint8_t>(i * 3);
}

TEST(ViEFrameProviderBase, DeliveryFollowsObserverIdsAndTarget) {
  I420VideoFrame plain;
  Fill(plain, 16, 8);
  struct Consumer {
    int32_t observer_id;
    bool texture_supported;
  };
  struct Case {
    const char* name;
    std::vector<Consumer> consumers;
    int32_t target;
    // Per consumer: -1 nothing, 0 a copy, 1 the picture itself.
    std::vector<int> got;
    int32_t delivered_id;
  } cases[] = {
      {"one id-0 consumer gets a copy", {{0, true}}, -1, {0}, kProviderId},
      {"target 7 gets the picture itself", {{0, true}, {7, true}}, 7, {-1, 1}, 7},
      {"the first id-0 refusing textures stops the broadcast",
       {{-1, true}, {0, false}, {0, true}}, -1, {-1, -1, -1}, kProviderId},
      {"id -1 gets the picture, other ids nothing", {{0, true}, {-1, true}, {5, true}}, -1,
       {0, 1, -1}, kProviderId},
  };
  for (const Case& c : cases) {
    FakeViECapturer provider(kProviderId, 1, nullptr, nullptr, nullptr);
    std::vector<std::unique_ptr<RecordingFrameConsumer>> consumers;
    for (const Consumer& wanted : c.consumers) {
      consumers.emplace_back(new RecordingFrameConsumer);
      consumers.back()->texture_supported = wanted.texture_supported;
      ASSERT_EQ(0, provider.RegisterFrameCallback(wanted.observer_id, consumers.back().get()));
    }
    provider.DeliverFrame(&plain, c.target);
    const std::vector<uint8_t> pixels(plain.buffer(kYPlane), plain.buffer(kYPlane) + 16 * 8);
    for (size_t i = 0; i < consumers.size(); ++i) {
      const auto got = consumers[i]->deliveries();
      if (c.got[i] == -1) {
        EXPECT_TRUE(got.empty()) << c.name << " consumer " << i;
        continue;
      }
      ASSERT_EQ(1u, got.size()) << c.name << " consumer " << i;
      EXPECT_EQ(c.delivered_id, got[0].id) << c.name;
      EXPECT_EQ(c.got[i] == 1, got[0].frame == &plain) << c.name << " consumer " << i;
      EXPECT_EQ(pixels, got[0].y) << c.name;
    }
    for (auto& consumer : consumers) provider.DeregisterFrameCallback(consumer.get());
  }
}

TEST(ViEFrameProviderBase, TextureGoesUncopiedToASoleConsumerThatTakesIt) {
  NullNativeHandle handle;
  TextureVideoFrame texture(&handle, 16, 8, 0, 0);
  FakeViECapturer provider(kProviderId, 1, nullptr, nullptr, nullptr);
  RecordingFrameConsumer consumer;
  provider.RegisterFrameCallback(0, &consumer);
  consumer.texture_supported = false;
  provider.DeliverFrame(&texture);
  EXPECT_TRUE(consumer.deliveries().empty());
  consumer.texture_supported = true;
  provider.DeliverFrame(&texture);
  provider.DeliverFrame(&texture, 9);  // targeted: not asked
  const auto got = consumer.deliveries();
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ(kProviderId, got[0].id);
  EXPECT_EQ(&texture, got[0].frame);
  EXPECT_EQ(9, got[1].id);
  provider.DeregisterFrameCallback(&consumer);
}

TEST(ViEFrameProviderBase, RegistrationTellsTheDelayAndRefusesASecondEntry) {
  ScopedTraceCapture trace;
  FakeViECapturer provider(kProviderId, 1, nullptr, nullptr, nullptr);
  provider.SetFrameDelay(40);
  RecordingFrameConsumer a, b;
  EXPECT_EQ(0, provider.RegisterFrameCallback(3, &a));
  EXPECT_EQ(3, a.observer_id);
  EXPECT_EQ(std::vector<int32_t>{40}, a.delays);
  EXPECT_EQ(1, provider.callbacks_changed);
  EXPECT_EQ(-1, provider.RegisterFrameCallback(0, &a));
  EXPECT_EQ(1, provider.NumberOfRegisteredFrameCallbacks());
  EXPECT_EQ(3, a.observer_id) << "a refused registration changes nothing";
  EXPECT_EQ(0, provider.RegisterFrameCallback(0, &b));
  provider.SetFrameDelay(60);
  EXPECT_EQ((std::vector<int32_t>{40, 60}), a.delays);
  EXPECT_EQ((std::vector<int32_t>{40, 60}), b.delays);
  EXPECT_EQ(60, provider.FrameDelay());
  EXPECT_TRUE(provider.IsFrameCallbackRegistered(&a));
  EXPECT_EQ(0, provider.DeregisterFrameCallback(&a));
  EXPECT_FALSE(provider.IsFrameCallbackRegistered(&a));
  EXPECT_EQ(-1, provider.DeregisterFrameCallback(&a));
  EXPECT_EQ(3, provider.callbacks_changed);
  trace.Flush();
  EXPECT_EQ(1u, trace.sink().Matching("RegisterFrameCallback 0x").size());
  EXPECT_EQ(1u, trace.sink().Matching("already registered").size());
  EXPECT_EQ(1u, trace.sink().Matching("DeregisterFrameCallback 0x").size());
  provider.DeregisterFrameCallback(&b);
}

TEST(ViEFrameProviderBase, BestFormatTakesEachLargestValidValue) {
  FakeViECapturer provider(kProviderId, 1, nullptr, nullptr, nullptr);
  RecordingFrameConsumer a, b, invalid;
  a.preferred_width = 640, a.preferred_height = 360, a.preferred_frame_rate = 15;
  b.preferred_width = 320, b.preferred_height = 480, b.preferred_frame_rate = 30;
  invalid.preferred_width = 1920, invalid.preferred_height = 1080, invalid.preferred_frame_rate = 60;
  invalid.preferences_valid = false;
  for (RecordingFrameConsumer* c : {&a, &b, &invalid}) provider.RegisterFrameCallback(0, c);
  int32_t w = -1, h = -1, f = -1;
  EXPECT_EQ(0, provider.GetBestFormat(&w, &h, &f));
  EXPECT_EQ(640, w);
  EXPECT_EQ(480, h);
  EXPECT_EQ(30, f);
  for (RecordingFrameConsumer* c : {&a, &b, &invalid}) provider.DeregisterFrameCallback(c);
  EXPECT_EQ(0, provider.GetBestFormat(&w, &h, &f));
  EXPECT_EQ(0, w + h + f);
}

TEST(ViEFrameProviderBase, DestroyedWithConsumersWarnsAndTellsNobody) {
  ScopedTraceCapture trace;
  RecordingFrameConsumer a, b;
  {
    FakeViECapturer provider(kProviderId, 1, nullptr, nullptr, nullptr);
    provider.RegisterFrameCallback(0, &a);
    provider.RegisterFrameCallback(0, &b);
  }
  trace.Flush();
  EXPECT_EQ(1u, trace.sink().Matching("FrameCallbacks still exist when Provider deleted 2").size());
}

using ViEFrameProviderBaseDeathTest = testing::Test;

TEST(ViEFrameProviderBaseDeathTest, NullConsumerIsFatal) {
  FakeViECapturer provider(kProviderId, 1, nullptr, nullptr, nullptr);
  EXPECT_DEATH(provider.RegisterFrameCallback(0, nullptr), "callback_object");
  EXPECT_DEATH(provider.DeregisterFrameCallback(nullptr), "callback_object");
}

}  // namespace
}  // namespace TavroRTC
