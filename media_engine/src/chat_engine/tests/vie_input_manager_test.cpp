// The input manager over the kit's capturer maker: capture ids, creators,
// scoped use against destruction, and the (empty) camera list.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "chat_engine/vie/vie_input_manager.h"
#include "common_video/interface/i420_video_frame.h"
#include "media_engine/capture_recorders.h"
#include "media_engine/manual_media_clock.h"
#include "media_engine/recording_trace_sink.h"
#include "media_engine/vie_capture_fakes.h"
#include "modules/video_capture/include/video_capture_factory.h"

namespace TavroRTC {
namespace {

using tavro::me_test::FakeViECapturer;
using tavro::me_test::ManualMediaClock;
using tavro::me_test::RecordingFrameConsumer;
using tavro::me_test::ScopedFakeViECapturerMaker;
using tavro::me_test::ScopedTraceCapture;

class ViEInputManagerTest : public testing::Test {
 protected:
  ScopedFakeViECapturerMaker maker_;
  ViEInputManager manager_{nullptr, 1};
};

TEST_F(ViEInputManagerTest, CaptureIdsComeFromTheLowestFreeSlot) {
  ScopedTraceCapture trace;
  for (int i = 0; i < 256; ++i) {
    int32_t id = -1;
    ASSERT_EQ(0, manager_.CreateExternalCaptureDevice(id, true)) << i;
    ASSERT_EQ(4097 + i, id);
  }
  int32_t id = -1;
  EXPECT_EQ(12307, manager_.CreateExternalCaptureDevice(id, true));
  EXPECT_EQ(-1, id);
  EXPECT_EQ(0, manager_.DestroyCaptureDevice(4100));
  EXPECT_EQ(1, maker_.deleted.load());
  EXPECT_EQ(0, manager_.CreateExternalCaptureDevice(id, false));
  EXPECT_EQ(4100, id);
  trace.Flush();
  EXPECT_EQ(1u, trace.sink()
                    .Matching("CreateExternalCaptureDevice: Maximum supported number of capture devices "
                              "already in use")
                    .size());
}

TEST_F(ViEInputManagerTest, EachCreatorMakesItsKindOfCapturer) {
  int32_t id = -1;
  ASSERT_EQ(0, manager_.CreateExternalCaptureDevice(id, true));
  EXPECT_EQ("External Push", maker_.last->device_name);
  ASSERT_EQ(0, manager_.CreateExternalCaptureDevice(id, false));
  EXPECT_TRUE(maker_.last->external) << "no device name";
  ASSERT_EQ(0, manager_.CreateScreenCaptureDevice(id, 3, DesktopRect(0, 0, 800, 600)));
  EXPECT_EQ("Screen Capture", maker_.last->device_name);
  EXPECT_EQ(3, maker_.last->selected_screen);
  EXPECT_TRUE(maker_.last->selected_region.equals(DesktopRect(0, 0, 800, 600)));
  ASSERT_EQ(0, manager_.CreateWindowCaptureDevice(id, 77));
  EXPECT_EQ("Window Capture", maker_.last->device_name);
  EXPECT_EQ(77, maker_.last->selected_window);
  VideoCaptureModule* module = VideoCaptureFactory::Create(id, nullptr);
  module->AddRef();
  ASSERT_EQ(0, manager_.CreateCaptureDevice(module, id));
  EXPECT_EQ(module, maker_.last->module);
  EXPECT_EQ(4101, id);
  EXPECT_EQ(0, module->Release());
}

TEST_F(ViEInputManagerTest, RefusedCapturerLeavesTheSlotFree) {
  ScopedTraceCapture trace;
  maker_.refuse = true;
  int32_t id = -1;
  EXPECT_EQ(12310, manager_.CreateExternalCaptureDevice(id, true));
  EXPECT_EQ(12310, manager_.CreateScreenCaptureDevice(id, 0, DesktopRect()));
  EXPECT_EQ(12310, manager_.CreateWindowCaptureDevice(id, 0));
  EXPECT_EQ(12310, manager_.CreateCaptureDevice(static_cast<VideoCaptureModule*>(nullptr), id));
  maker_.refuse = false;
  EXPECT_EQ(0, manager_.CreateExternalCaptureDevice(id, true));
  EXPECT_EQ(4097, id);
  trace.Flush();
  for (const char* text :
       {"CreateExternalCaptureDevice: Could not create capture module for external capture.",
        "CreateScreenCaptureDevice: Could not create capture module for screen capture.",
        "CreateWindowCaptureDevice", "CreateCaptureDevice: Could attach capture module."}) {
    EXPECT_EQ(1u, trace.sink().Matching(text).size()) << text;
  }
}

TEST_F(ViEInputManagerTest, CameraByNameIsNotFoundHere) {
  ScopedTraceCapture trace;
  int32_t id = -1;
  EXPECT_EQ(12301, manager_.CreateCaptureDevice("cam0", 4, id));
  trace.Flush();
  EXPECT_EQ(1u, trace.sink().Matching("Capture device NOT found by unique ID: cam0").size());
  // A capturer without a device name already ends the search.
  ASSERT_EQ(0, manager_.CreateExternalCaptureDevice(id, true));
  trace.sink().Clear();
  EXPECT_EQ(12301, manager_.CreateCaptureDevice("cam0", 4, id));
  trace.Flush();
  EXPECT_TRUE(trace.sink().Matching("NOT found").empty());
}

TEST_F(ViEInputManagerTest, DestroyOfAnUnknownIdIsRefused) {
  ScopedTraceCapture trace;
  int32_t id = -1;
  ASSERT_EQ(0, manager_.CreateExternalCaptureDevice(id, true));
  for (int32_t unknown : {4096, 4098, 4353, 0, -1}) {
    EXPECT_EQ(-1, manager_.DestroyCaptureDevice(unknown)) << unknown;
  }
  EXPECT_EQ(0, manager_.DestroyCaptureDevice(id));
  EXPECT_EQ(-1, manager_.DestroyCaptureDevice(id));
  trace.Flush();
  EXPECT_EQ(1u, trace.sink().Matching("DestroyCaptureDevice(capture_id: 4096) - No such capture device id").size());
}

TEST_F(ViEInputManagerTest, DestroyWarnsAboutConsumersStillRegistered) {
  ScopedTraceCapture trace;
  int32_t id = -1;
  ASSERT_EQ(0, manager_.CreateExternalCaptureDevice(id, true));
  RecordingFrameConsumer consumer;
  maker_.last->RegisterFrameCallback(0, &consumer);
  EXPECT_EQ(0, manager_.DestroyCaptureDevice(id));
  trace.Flush();
  EXPECT_EQ(1u, trace.sink().Matching("(capture_id: 4097) - 1 registered callbacks when destroying capture device").size());
}

TEST_F(ViEInputManagerTest, ScopedUseFindsCapturersAndHoldsOffDestruction) {
  int32_t id = -1;
  ASSERT_EQ(0, manager_.CreateExternalCaptureDevice(id, true));
  FakeViECapturer* made = maker_.last;
  RecordingFrameConsumer consumer, stranger;
  made->RegisterFrameCallback(0, &consumer);
  std::atomic<bool> destroyed{false};
  std::thread destroyer;
  {
    ViEInputManagerScoped scoped(manager_);
    EXPECT_EQ(made, scoped.Capture(id));
    EXPECT_EQ(nullptr, scoped.Capture(4353));
    EXPECT_EQ(nullptr, scoped.Capture(4098));
    EXPECT_EQ(made, scoped.FrameProvider(&consumer));
    EXPECT_EQ(nullptr, scoped.FrameProvider(&stranger));
    EXPECT_EQ(made, scoped.FrameProvider(id));
    made->DeregisterFrameCallback(&consumer);
    destroyer = std::thread([&] {
      manager_.DestroyCaptureDevice(id);
      destroyed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_FALSE(destroyed.load()) << "destroyed while a scoped user holds it";
    EXPECT_EQ(0, maker_.deleted.load());
  }
  destroyer.join();
  EXPECT_TRUE(destroyed.load());
  EXPECT_EQ(1, maker_.deleted.load());
}

TEST_F(ViEInputManagerTest, CameraQueriesAnswerFromTheEmptyList) {
  EXPECT_EQ(0, manager_.RefreshDeviceInfo());
  EXPECT_EQ(0u, manager_.NumberOfCaptureDevices());
  char name[64] = "x", unique[64] = "y";
  EXPECT_EQ(-1, manager_.GetDeviceName(0, name, sizeof name, unique, sizeof unique));
  EXPECT_STREQ("x", name);
  EXPECT_EQ(0, manager_.NumberOfCaptureCapabilities("cam"));
  tavro::media::IVideoEngine::CaptureCapability capability{1, 2, 3, 4, 5, 6, true};
  EXPECT_EQ(-1, manager_.GetCaptureCapability("cam", 0, capability));
  EXPECT_EQ(1, capability.width) << "untouched";
  auto rotation = tavro::media::IVideoEngine::RotateCapturedFrame_180;
  EXPECT_EQ(0, manager_.GetOrientation("cam", rotation));
  EXPECT_EQ(tavro::media::IVideoEngine::RotateCapturedFrame_0, rotation);
  EXPECT_EQ(-1, manager_.DisplayCaptureSettingsDialogBox("cam", "t", nullptr, 0, 0));
}

TEST_F(ViEInputManagerTest, ManagerDeletesTheCapturersLeft) {
  {
    ViEInputManager manager(nullptr, 2);
    int32_t id = -1;
    manager.CreateExternalCaptureDevice(id, true);
    manager.CreateWindowCaptureDevice(id, 1);
  }
  EXPECT_EQ(2, maker_.deleted.load());
}

// A pushed picture through a real capture module and a capturer to its
// consumers.
TEST_F(ViEInputManagerTest, PushedPictureReachesTheConsumersAsACopy) {
  ManualMediaClock clock;
  int32_t id = -1;
  ASSERT_EQ(0, manager_.CreateExternalCaptureDevice(id, true));
  CapturePushInput* push = nullptr;
  VideoCaptureModule* module = VideoCaptureFactory::CreateExternal((1 << 16) + id, push);
  module->AddRef();
  module->SetDataCallback(*maker_.last);
  RecordingFrameConsumer consumer;
  maker_.last->RegisterFrameCallback(0, &consumer);
  clock.AdvanceMs(5);
  std::vector<uint8_t> picture(32 * 16 * 3 / 2, 90);
  VideoCaptureCapability info;
  info.width = 32;
  info.height = 16;
  info.raw_type = 0;
  EXPECT_EQ(0, push->IncomingFrame(picture.data(), static_cast<int32_t>(picture.size()), info, 0));
  const auto got = consumer.deliveries();
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(id, got[0].id);
  EXPECT_EQ(std::vector<uint8_t>(32 * 16, 90), got[0].y);
  maker_.last->DeregisterFrameCallback(&consumer);
  EXPECT_EQ(0, module->Release());
}

using ViEInputManagerDeathTest = testing::Test;

TEST(ViEInputManagerDeathTest, AccessorDroppedWithAnOpenItemScopeDies) {
  ViEInputManager manager(nullptr, 1);
  EXPECT_DEATH(
      {
        auto* scoped = new ViEInputManagerScoped(manager);
        ViEManagedItemScope item(scoped);
        delete scoped;
      },
      "ref_count_ == 0");
}

TEST(ViEInputManagerDeathTest, SecondProcessThreadIsFatal) {
  ViEInputManager manager(nullptr, 1);
  int dummy = 0;
  manager.SetModuleProcessThread(reinterpret_cast<ProcessThread*>(&dummy));
  EXPECT_DEATH(manager.SetModuleProcessThread(nullptr), "!module_process_thread_");
}

}  // namespace
}  // namespace TavroRTC
