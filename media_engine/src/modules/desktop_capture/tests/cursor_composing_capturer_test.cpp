// The composer over the kit's ARGB capturer and scripted cursor monitor.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "media_engine/desktop_fakes.h"
#include "modules/desktop_capture/cursor_composing_capturer.h"
#include "modules/desktop_capture/desktop_capture_factory.h"

namespace TavroRTC {
namespace {

using tavro::me_test::ArgbDesktopCapturer;
using tavro::me_test::RecordingDesktopCallback;
using tavro::me_test::ScriptedCursorMonitor;

// A compact cursor image of one pixel value.
MouseCursor* FlatCursor(int w, int h, const uint8_t pixel[4], DesktopVector hotspot) {
  HeapDesktopFrame* image = new HeapDesktopFrame(DesktopSize(w, h));
  for (int i = 0; i < w * h; ++i) memcpy(image->data() + i * 4, pixel, 4);
  return new MouseCursor(image, hotspot);
}

class CursorComposingCapturerTest : public testing::Test {
 protected:
  void SetUp() override {
    capturer_ = new ArgbDesktopCapturer(40, 30);
    capturer_->flat = true;
    const uint8_t background[4] = {200, 200, 200, 255};
    memcpy(capturer_->flat_pixel, background, 4);
    monitor_ = new ScriptedCursorMonitor;
    composer_.reset(new CursorComposingCapturer(capturer_, monitor_));
    composer_->Start(&consumer_);
  }
  // Pixel (x, y) of the latest frame.
  const uint8_t* Pixel(int x, int y) const {
    const DesktopFrame& f = *consumer_.frames.back();
    return f.data() + y * f.stride() + x * 4;
  }
  // The cursor's pixels in the latest frame: everything not background.
  DesktopRect Touched() const {
    const DesktopFrame& f = *consumer_.frames.back();
    DesktopRect r(1 << 20, 1 << 20, -1, -1);
    for (int y = 0; y < f.size().height; ++y)
      for (int x = 0; x < f.size().width; ++x)
        if (Pixel(x, y)[0] != 200) {
          r.left = std::min(r.left, x);
          r.top = std::min(r.top, y);
          r.right = std::max(r.right, x + 1);
          r.bottom = std::max(r.bottom, y + 1);
        }
    return r;
  }

  ArgbDesktopCapturer* capturer_;
  ScriptedCursorMonitor* monitor_;
  RecordingDesktopCallback consumer_;
  std::unique_ptr<CursorComposingCapturer> composer_;
};

TEST_F(CursorComposingCapturerTest, StartsTheMonitorInMode1) { EXPECT_EQ(1, monitor_->init_mode); }

TEST_F(CursorComposingCapturerTest, HalfTransparentCursorBlends) {
  const uint8_t cursor_pixel[4] = {64, 64, 64, 128};
  monitor_->shape.reset(FlatCursor(4, 4, cursor_pixel, DesktopVector(0, 0)));
  monitor_->position = DesktopVector(10, 10);
  composer_->SetComposeEnabled(true);
  composer_->CaptureFrame(DesktopRegion());
  ASSERT_EQ(1u, consumer_.frames.size());
  EXPECT_EQ(163, Pixel(10, 10)[0]);
  EXPECT_EQ(163, Pixel(13, 13)[2]);
  EXPECT_EQ(255, Pixel(10, 10)[3]) << "the frame's alpha stays";
  EXPECT_TRUE(Touched().equals(DesktopRect(10, 10, 14, 14)));
}

TEST_F(CursorComposingCapturerTest, PlacementClipsAndFollowsTheRegion) {
  const uint8_t opaque[4] = {1, 2, 3, 255};
  composer_->SetComposeEnabled(true);
  struct Case {
    const char* name;
    DesktopVector position;
    DesktopVector hotspot;
    std::vector<DesktopRect> region;
    float scale;
    DesktopRect touched;  // (big, big, -1, -1): nothing
  } cases[] = {
      {"hotspot moves the image", {10, 10}, {2, 3}, {}, 1.0f, {8, 7, 14, 13}},
      {"clipped at the top left", {-2, -3}, {0, 0}, {}, 1.0f, {0, 0, 4, 3}},
      {"clipped at the bottom right", {37, 28}, {0, 0}, {}, 1.0f, {37, 28, 40, 30}},
      {"entirely outside", {50, 50}, {0, 0}, {}, 1.0f, {1 << 20, 1 << 20, -1, -1}},
      {"region from (100, 50) at scale 0.5", {60, 30}, {0, 0}, {{100, 50, 200, 150}}, 0.5f,
       {10, 5, 16, 11}},
  };
  for (const Case& c : cases) {
    monitor_->shape.reset(FlatCursor(6, 6, opaque, c.hotspot));
    monitor_->position = c.position;
    monitor_->scale = c.scale;
    DesktopRegion region(c.region.data(), static_cast<int>(c.region.size()));
    composer_->CaptureFrame(region);
    EXPECT_TRUE(Touched().equals(c.touched))
        << c.name << ": " << Touched().left << "," << Touched().top << "," << Touched().right
        << "," << Touched().bottom;
    if (!c.touched.is_empty()) {
      EXPECT_EQ(0, memcmp(opaque, Pixel(c.touched.left, c.touched.top), 4)) << c.name;
    }
  }
}

TEST_F(CursorComposingCapturerTest, ComposeOffOrCursorAwayPassesFramesUnchanged) {
  capturer_->flat = false;
  ArgbDesktopCapturer reference(40, 30);
  RecordingDesktopCallback reference_frames;
  reference.Start(&reference_frames);
  const uint8_t opaque[4] = {1, 2, 3, 255};
  monitor_->shape.reset(FlatCursor(6, 6, opaque, DesktopVector(0, 0)));
  monitor_->position = DesktopVector(5, 5);
  composer_->CaptureFrame(DesktopRegion());  // compose off: monitor not asked
  EXPECT_EQ(0, monitor_->captures);
  composer_->SetComposeEnabled(true);
  monitor_->state = 1;  // pointer elsewhere
  composer_->CaptureFrame(DesktopRegion());
  EXPECT_EQ(1, monitor_->captures);
  for (int i = 0; i < 2; ++i) reference.CaptureNow();
  ASSERT_EQ(2u, consumer_.frames.size());
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(0, memcmp(reference_frames.frames[i]->data(), consumer_.frames[i]->data(), 40 * 30 * 4))
        << i;
  }
}

TEST_F(CursorComposingCapturerTest, FramelessCaptureIsNotPassedOn) {
  capturer_->fail = true;
  composer_->CaptureFrame(DesktopRegion());
  EXPECT_TRUE(consumer_.frames.empty());
  EXPECT_EQ(nullptr, composer_->AllocateSharedMemory(16));
  EXPECT_EQ(std::vector<int32_t>{16}, consumer_.allocations);
  EXPECT_EQ(40, composer_->SourceWidth());
  EXPECT_EQ(30, composer_->SourceHeight());
}

TEST_F(CursorComposingCapturerTest, SameCursorIsKeptANewOneReplacesIt) {
  const uint8_t opaque[4] = {1, 2, 3, 255};
  MouseCursor* first = FlatCursor(2, 2, opaque, DesktopVector(0, 0));
  composer_->OnCursorShape(first);
  composer_->OnCursorShape(first);  // not deleted: ASan would see it used below
  composer_->OnCursorPosition(0, DesktopVector(1, 1), 1.0f);
  composer_->SetComposeEnabled(true);
  capturer_->CaptureNow();
  EXPECT_TRUE(Touched().equals(DesktopRect(1, 1, 3, 3)));
  composer_->OnCursorShape(FlatCursor(3, 3, opaque, DesktopVector(0, 0)));  // first deleted
  capturer_->CaptureNow();
  EXPECT_TRUE(Touched().equals(DesktopRect(1, 1, 4, 4)));
}

TEST(CursorComposingCapturer, WithoutCapturerOrMonitorDoesNotCrash) {
  CursorComposingCapturer composer(CreateScreenCapturer(), CreateScreenCursorMonitor({}, 0));
  RecordingDesktopCallback consumer;
  composer.SetComposeEnabled(true);
  composer.Start(&consumer);
  composer.CaptureFrame(DesktopRegion(DesktopRect(0, 0, 4, 4)));
  EXPECT_TRUE(consumer.frames.empty());
  EXPECT_EQ(0, composer.SourceWidth());
}

}  // namespace
}  // namespace TavroRTC
