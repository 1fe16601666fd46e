// Desktop frames and cursors, and this platform's inert capturers.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "media_engine/desktop_fakes.h"
#include "modules/desktop_capture/desktop_capture_factory.h"
#include "modules/desktop_capture/desktop_frame.h"

namespace TavroRTC {
namespace {

using tavro::me_test::RecordingDesktopCallback;

// A frame over a caller's padded buffer.
class PaddedFrame : public DesktopFrame {
 public:
  PaddedFrame(DesktopSize size, int32_t stride, uint8_t* data) : DesktopFrame(size, stride, data) {}
};

class Block : public SharedMemoryBlock {
 public:
  explicit Block(bool* deleted) : deleted_(deleted) {}
  ~Block() override { *deleted_ = true; }
  uint8_t* data() override { return bytes_; }

 private:
  uint8_t bytes_[64] = {};
  bool* deleted_;
};

TEST(HeapDesktopFrame, DuplicateOfAPaddedFrameIsCompact) {
  const int w = 3, h = 4, stride = 20;
  std::vector<uint8_t> padded(stride * h, 0xEE);
  for (int y = 0; y < h; ++y)
    for (int i = 0; i < w * 4; ++i) padded[y * stride + i] = static_cast<uint8_t>(y * 16 + i);
  PaddedFrame source(DesktopSize(w, h), stride, padded.data());
  source.mutable_updated_region()->AddRect(DesktopRect(1, 1, 3, 2));
  std::unique_ptr<HeapDesktopFrame> copy(HeapDesktopFrame::Duplicate(source));
  EXPECT_EQ(w * 4, copy->stride());
  EXPECT_EQ(w, copy->size().width);
  EXPECT_EQ(h, copy->size().height);
  for (int y = 0; y < h; ++y)
    EXPECT_EQ(0, memcmp(copy->data() + y * w * 4, padded.data() + y * stride, w * 4)) << y;
  EXPECT_TRUE(copy->updated_region().Equals(source.updated_region()));
  EXPECT_EQ(nullptr, copy->shared_memory());
}

TEST(ShmBackedDesktopFrame, UsesAndOwnsTheBlock) {
  bool deleted = false;
  Block* block = new Block(&deleted);
  {
    ShmBackedDesktopFrame frame(DesktopSize(2, 2), 8, block);
    EXPECT_EQ(block->data(), frame.data());
    EXPECT_EQ(block, frame.shared_memory());
    EXPECT_TRUE(frame.updated_region().is_empty());
  }
  EXPECT_TRUE(deleted);
}

TEST(MouseCursor, HotspotMayLieOnTheFarEdge) {
  MouseCursor cursor(new HeapDesktopFrame(DesktopSize(8, 6)), DesktopVector(8, 6));
  std::unique_ptr<MouseCursor> copy(MouseCursor::Duplicate(cursor));
  EXPECT_EQ(8, copy->hotspot().x);
  EXPECT_EQ(6, copy->hotspot().y);
  EXPECT_NE(cursor.image(), copy->image());
  EXPECT_EQ(32, copy->image()->stride());
}

using MouseCursorDeathTest = testing::Test;

TEST(MouseCursorDeathTest, HotspotOutsideTheImageIsFatal) {
  EXPECT_DEATH(MouseCursor(new HeapDesktopFrame(DesktopSize(8, 6)), DesktopVector(9, 0)),
               "hotspot inside the image");
}

TEST(DesktopCaptureFactory, NoScreenCapturerNoMonitors) {
  DesktopCaptureFlags flags;
  EXPECT_TRUE(flags.first && flags.second);
  EXPECT_EQ(nullptr, CreateScreenCapturer());
  EXPECT_EQ(nullptr, CreateScreenCapturerWithFlag(true));
  EXPECT_EQ(nullptr, CreateScreenCapturerFromFlags(flags));
  EXPECT_EQ(nullptr, CreateScreenCursorMonitor(flags, 0));
  EXPECT_EQ(nullptr, CreateWindowCursorMonitor(flags, 0));
}

TEST(WindowCapturerNull, AnswersEachCaptureWithoutAFrame) {
  std::unique_ptr<DesktopCapturer> capturer(CreateWindowCapturer());
  ASSERT_NE(nullptr, capturer);
  RecordingDesktopCallback first, second;
  capturer->CaptureFrame(DesktopRegion());  // before Start: ignored
  capturer->Start(nullptr);
  capturer->CaptureFrame(DesktopRegion());
  capturer->Start(&first);
  capturer->Start(&second);  // the first callback stays
  for (int i = 0; i < 3; ++i) capturer->CaptureFrame(DesktopRegion(DesktopRect(0, 0, 10, 10)));
  ASSERT_EQ(3u, first.frames.size());
  for (const auto& frame : first.frames) EXPECT_EQ(nullptr, frame);
  EXPECT_TRUE(second.frames.empty());
  EXPECT_EQ(0, capturer->SourceWidth());
  EXPECT_EQ(0, capturer->SourceHeight());
  EXPECT_FALSE(capturer->SelectScreen(1));
  EXPECT_FALSE(capturer->SelectWindow(1));
  std::unique_ptr<DesktopCapturer> from_flags(CreateWindowCapturerFromFlags(DesktopCaptureFlags()));
  EXPECT_NE(nullptr, from_flags);
}

}  // namespace
}  // namespace TavroRTC
