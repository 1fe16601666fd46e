// The camera list's shared base: capability table, matching and expected
// delay, over a list with made-up cameras and over this platform's empty one.
#include <gtest/gtest.h>

#include <vector>

#include "media_engine/recording_trace_sink.h"
#include "modules/desktop_capture/null_device_info.h"
#include "modules/video_capture/include/video_capture_factory.h"

namespace TavroRTC {
namespace {

using tavro::me_test::ScopedTraceCapture;

struct Format {
  int width, height, fps;
};

// One camera "cam" with the given formats (I420, raw pictures).
class ListedDeviceInfo : public CaptureDeviceInfoBase {
 public:
  explicit ListedDeviceInfo(std::vector<Format> formats)
      : CaptureDeviceInfoBase(0), formats_(std::move(formats)) {}
  int32_t RefreshDevices() override { return 0; }
  uint32_t DeviceCount() override { return 1; }
  int32_t GetDeviceName(uint32_t, char*, uint32_t, char*, uint32_t, char*, uint32_t) override {
    return -1;
  }
  int32_t DisplayCaptureSettingsDialogBox(const char*, const char*, void*, uint32_t,
                                          uint32_t) override {
    return -1;
  }
  int32_t DevicesAvailable() override { return 1; }
  int32_t InitDeviceList() override { return 0; }
  int32_t BuildCapabilityTable(const char* name) override {
    ++builds;
    capabilities_.clear();
    if (fail_build) return -1;
    for (size_t i = 0; i < formats_.size(); ++i) {
      std::unique_ptr<VideoCaptureCapability> cap(new VideoCaptureCapability);
      cap->width = formats_[i].width;
      cap->height = formats_[i].height;
      cap->max_frame_rate = formats_[i].fps;
      cap->raw_type = 0;
      capabilities_[static_cast<int32_t>(i)] = std::move(cap);
    }
    SetLastUsedDeviceName(name);
    return static_cast<int32_t>(formats_.size());
  }
  int32_t Delay(const DelayValues* table, uint32_t n, const char* product, uint32_t w, uint32_t h) {
    return ExpectedCaptureDelay(table, n, product, w, h);
  }
  int builds = 0;
  bool fail_build = false;

 private:
  std::vector<Format> formats_;
};

VideoCaptureCapability Request(int w, int h, int fps) {
  VideoCaptureCapability r;
  r.width = w;
  r.height = h;
  r.max_frame_rate = fps;
  r.raw_type = 0;
  return r;
}

TEST(CaptureDeviceInfoBase, FindBestCapabilityPicksTheClosestFormat) {
  struct Case {
    std::vector<Format> table;
    Format requested;
    int32_t index;
  } cases[] = {
      {{{1280, 720, 30}, {640, 480, 15}, {640, 480, 30}}, {640, 480, 30}, 2},
      {{{320, 240, 30}, {800, 600, 30}}, {640, 480, 30}, 1},
      {{{320, 240, 30}, {160, 120, 30}}, {640, 480, 30}, 0},
      {{{640, 480, 30}, {640, 480, 60}}, {640, 480, 25}, 0},
  };
  for (const Case& c : cases) {
    ListedDeviceInfo info(c.table);
    VideoCaptureCapability best;
    const VideoCaptureCapability req = Request(c.requested.width, c.requested.height, c.requested.fps);
    EXPECT_EQ(c.index, info.FindBestCapability("cam", req, best)) << c.index;
    EXPECT_EQ(c.table[c.index].width, best.width);
    EXPECT_EQ(c.table[c.index].fps, best.max_frame_rate);
  }
}

TEST(CaptureDeviceInfoBase, EmptyTableMatchesNothingAfterTracingTheBest) {
  ScopedTraceCapture trace;
  NullDeviceInfo info(3);
  VideoCaptureCapability best;
  best.width = 11;
  EXPECT_EQ(-1, info.FindBestCapability("cam", Request(640, 480, 30), best));
  EXPECT_EQ(11, best.width) << "nothing written";
  EXPECT_EQ(-1, info.FindBestCapability(nullptr, Request(640, 480, 30), best));
  trace.Flush();
  EXPECT_EQ(1u, trace.sink()
                    .Matching("Best camera format: Width 0, Height 0, Frame rate 0, Color format 99")
                    .size());
}

TEST(CaptureDeviceInfoBase, GetCapabilityChecksTheNumberAndTheName) {
  ScopedTraceCapture trace;
  ListedDeviceInfo info({{1280, 720, 30}, {640, 480, 15}, {640, 480, 30}});
  VideoCaptureCapability out;
  EXPECT_EQ(0, info.GetCapability("cam", 1, out));
  EXPECT_EQ(15, out.max_frame_rate);
  EXPECT_EQ(-1, info.GetCapability("cam", 3, out));
  EXPECT_EQ(-1, info.GetCapability(nullptr, 0, out));
  EXPECT_EQ(3, info.CapabilityCount("CAM")) << "names compare without case";
  EXPECT_EQ(1, info.builds);
  EXPECT_EQ(3, info.CapabilityCount("cam2"));
  EXPECT_EQ(2, info.builds) << "another device rebuilds";
  EXPECT_EQ(-1, info.CapabilityCount(nullptr));
  trace.Flush();
  EXPECT_EQ(1u, trace.sink().Matching("deviceCapabilityNumber 3 is invalid in call to GetCapability").size());
  EXPECT_EQ(1u, trace.sink().Matching("deviceUniqueIdUTF8 parameter not set in call to GetCapability").size());
}

TEST(CaptureDeviceInfoBase, FailedBuildHoldsNoLock) {
  ListedDeviceInfo info({{640, 480, 30}});
  info.fail_build = true;
  VideoCaptureCapability out;
  EXPECT_EQ(-1, info.GetCapability("cam", 0, out));
  EXPECT_EQ(-1, info.CapabilityCount("cam"));
  EXPECT_EQ(-1, info.FindBestCapability("cam", Request(640, 480, 30), out));
  info.fail_build = false;
  EXPECT_EQ(0, info.GetCapability("cam", 0, out)) << "a held lock would block here";
}

TEST(CaptureDeviceInfoBase, ExpectedCaptureDelayOfKnownAndUnknownProducts) {
  ScopedTraceCapture trace;
  static const DelayValues table[] = {
      {nullptr, {}},
      {"cam-a", {{320, 240, 100}, {640, 480, 150}, {1280, 720, 300}}},
  };
  ListedDeviceInfo info({});
  struct Case {
    const char* product;
    uint32_t width, height;
    int32_t delay;
  } cases[] = {
      {"cam-b", 640, 480, 120}, {"cam-a", 640, 480, 150}, {"cam-a", 600, 400, 150},
      {"cam-a", 1280, 720, 270}, {"cam-a", 1920, 1080, 270}, {"cam-a", 160, 120, 100},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.delay, info.Delay(table, 2, c.product, c.width, c.height))
        << c.product << " " << c.width;
  }
  trace.Flush();
  EXPECT_EQ(2u, trace.sink().Matching("Expected capture delay too high. 300ms, will use 270").size());
}

TEST(NullDeviceInfo, ListsNoCamera) {
  CaptureDeviceInfo* info = VideoCaptureFactory::CreateDeviceList(0x1FFFF);
  char name[64] = "untouched";
  EXPECT_EQ(0, info->RefreshDevices());
  EXPECT_EQ(0u, info->DeviceCount());
  EXPECT_EQ(-1, info->GetDeviceName(0, name, sizeof(name), name, sizeof(name), nullptr, 0));
  EXPECT_STREQ("untouched", name);
  EXPECT_EQ(-1, info->DevicesAvailable());
  EXPECT_EQ(-1, info->DisplayCaptureSettingsDialogBox("cam", "t", nullptr, 0, 0));
  EXPECT_EQ(0, info->InitDeviceList());
  EXPECT_EQ(0, info->CapabilityCount("cam"));
  EXPECT_EQ(-1, info->CapabilityCount(nullptr));
  VideoCaptureCapability cap;
  EXPECT_EQ(-1, info->GetCapability("cam", 0, cap));
  int32_t rotation = 5;
  EXPECT_EQ(0, info->GetOrientation("cam", rotation));
  EXPECT_EQ(0, rotation);
  delete info;
}

}  // namespace
}  // namespace TavroRTC
