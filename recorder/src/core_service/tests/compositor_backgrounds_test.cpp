// Which picture a user's region shows: the latest picture, a background
// once the user's video stopped, or nothing; and the background files.
#include <gtest/gtest.h>

#include <fstream>

#include "core_service/tests/compositor_fixture.h"

namespace tavro {
namespace recording {
namespace testing {
namespace {

constexpr yuv kOwnBg{200, 60, 180};
constexpr yuv kDefaultBg{90, 200, 70};
constexpr yuv kCanvasBg{160, 100, 150};
constexpr int kJpegTolerance = 3;

class CompositorBackgroundTest : public CompositorTest {
 protected:
  std::string jpeg(const std::string& name, const yuv& c, int w = 64,
                   int h = 48) {
    const std::string path = file(name);
    EXPECT_TRUE(write_jpeg(path, w, h, static_cast<uint8_t>(c.y),
                           static_cast<uint8_t>(c.u), static_cast<uint8_t>(c.v)));
    return path;
  }
  yuv at(int x, int y) { return sample(capture(), x, y); }
};

TEST_F(CompositorBackgroundTest, SilentUserShowsItsBackgroundAfter3500Ms) {
  ASSERT_TRUE(renderer_->set_user_bg(5, jpeg("own.jpg", kOwnBg)));
  user_with_picture(5, kRed);
  ASSERT_TRUE(set_layout({{5, 0, 0, 1, 1}}));
  EXPECT_TRUE(near(at(100, 100), kRed));
  clock_.Advance(3500);
  EXPECT_TRUE(near(at(100, 100), kRed));
  clock_.Advance(1);
  EXPECT_TRUE(near(at(100, 100), kOwnBg, kJpegTolerance));
  EXPECT_TRUE(near(at(639, 359), kOwnBg, kJpegTolerance));
  // A new picture brings the user back.
  ASSERT_TRUE(send_picture(5, kBlue));
  EXPECT_TRUE(near(at(100, 100), kBlue));
}

TEST_F(CompositorBackgroundTest, OwnThenDefaultBackgroundThenTheStalePicture) {
  ASSERT_TRUE(renderer_->set_video_bg("", jpeg("default.jpg", kDefaultBg)));
  ASSERT_TRUE(renderer_->set_user_bg(1, jpeg("own.jpg", kOwnBg)));
  user_with_picture(1, kRed);
  user_with_picture(2, kBlue);
  ASSERT_TRUE(set_layout({{1, 0, 0, 0.5, 1}, {2, 0.5, 0, 0.5, 1}}));
  clock_.Advance(4000);
  EXPECT_TRUE(near(at(100, 100), kOwnBg, kJpegTolerance));
  EXPECT_TRUE(near(at(500, 100), kDefaultBg, kJpegTolerance));

  // Without any background the last picture stays, however old.
  rtmp_renderer plain(&cfg_, &host_, dir_, 0, clock_);
  plain.set_mix(true);
  plain.set_layout_mode(FRAME_MODE_CUSTOMIZED);
  plain.onUserJoined(2);
  engine_picture p(320, 180, static_cast<uint8_t>(kBlue.y),
                   static_cast<uint8_t>(kBlue.u), static_cast<uint8_t>(kBlue.v));
  VideoFrame f = p.frame();
  ASSERT_TRUE(plain.onRenderVideoFrame(2, f));
  ASSERT_TRUE(plain.on_decoded_SEI(layout_json({{2, 0, 0, 1, 1}})));
  clock_.Advance(60000);
  engine_picture canvas(kW, kH, 7, 7, 7);
  VideoFrame cf = canvas.frame();
  ASSERT_TRUE(plain.onCaptureVideoFrame(cf));
  EXPECT_TRUE(near(sample(canvas, 100, 100), kBlue));
}

TEST_F(CompositorBackgroundTest, UserWithoutPicturesShowsNothingUntilSilent) {
  ASSERT_TRUE(renderer_->set_video_bg("", jpeg("default.jpg", kDefaultBg)));
  user_with_picture(1, kRed);
  renderer_->onUserJoined(3);
  ASSERT_TRUE(set_layout({{1, 0, 0, 1, 1}, {3, 0.5, 0, 0.5, 0.5}}));
  EXPECT_TRUE(near(at(500, 100), kRed));
  clock_.Advance(3501);
  ASSERT_TRUE(send_picture(1, kRed));
  EXPECT_TRUE(near(at(500, 100), kDefaultBg, kJpegTolerance));
  EXPECT_TRUE(near(at(100, 300), kRed));
}

TEST_F(CompositorBackgroundTest, RegionOfAUserWhoNeverJoinedShowsTheGround) {
  ASSERT_TRUE(renderer_->set_user_bg(8, jpeg("own.jpg", kOwnBg)));
  host_.user_media = true;
  ASSERT_TRUE(set_layout({{8, 0, 0, 1, 1}}, "#FF0000"));
  clock_.Advance(10000);
  EXPECT_TRUE(near(at(100, 100), {76, 84, 255}));
  // Joining later, the background is used once the video stops.
  renderer_->onUserJoined(8);
  clock_.Advance(3501);
  EXPECT_TRUE(near(at(100, 100), kOwnBg, kJpegTolerance));
}

TEST_F(CompositorBackgroundTest, KeepLastFrameKeepsALeavingUserUntilALayoutDropsIt) {
  ASSERT_TRUE(renderer_->set_video_bg("", jpeg("default.jpg", kDefaultBg)));
  user_with_picture(1, kRed);
  user_with_picture(2, kBlue);
  ASSERT_TRUE(set_layout({{1, 0, 0, 1, 1}, {2, 0.5, 0.5, 0.5, 0.5}}, "", 1));
  renderer_->onUserOffline(2);
  clock_.Advance(10000);
  // Kept, and not replaced by a background: keep-last always takes the
  // last picture.
  EXPECT_TRUE(near(at(500, 300), kBlue));
  EXPECT_TRUE(near(at(100, 100), kRed));

  // A re-join keeps the picture; leaving again keeps it again.
  renderer_->onUserJoined(2);
  renderer_->onUserOffline(2);
  EXPECT_TRUE(near(at(500, 300), kBlue));

  // A layout without its region removes the offline user for good.
  ASSERT_TRUE(set_layout({{1, 0, 0, 1, 1}}, "", 1));
  ASSERT_TRUE(set_layout({{1, 0, 0, 1, 1}, {2, 0.5, 0.5, 0.5, 0.5}}, "", 1));
  EXPECT_TRUE(near(at(500, 300), kRed));
}

TEST_F(CompositorBackgroundTest, WithoutKeepLastFrameALeavingUserIsGone) {
  user_with_picture(1, kRed);
  user_with_picture(2, kBlue);
  ASSERT_TRUE(set_layout({{1, 0, 0, 1, 1}, {2, 0.5, 0.5, 0.5, 0.5}}, "", 0));
  EXPECT_TRUE(near(at(500, 300), kBlue));
  renderer_->onUserOffline(2);
  EXPECT_TRUE(near(at(500, 300), kRed));
  // Pictures of a user without an entry are dropped.
  EXPECT_TRUE(send_picture(2, kBlue));
  EXPECT_TRUE(near(at(500, 300), kRed));
  // A user who leaves without a region is gone even with keep-last.
  ASSERT_TRUE(set_layout({{1, 0, 0, 1, 1}}, "", 1));
  renderer_->onUserJoined(2);
  ASSERT_TRUE(send_picture(2, kBlue));
  renderer_->onUserOffline(2);
  ASSERT_TRUE(set_layout({{1, 0, 0, 1, 1}, {2, 0.5, 0.5, 0.5, 0.5}}, "", 1));
  EXPECT_TRUE(near(at(500, 300), kRed));
}

TEST_F(CompositorBackgroundTest, KeepLastFrameWithoutAnyPictureShowsNothing) {
  ASSERT_TRUE(renderer_->set_video_bg("", jpeg("default.jpg", kDefaultBg)));
  user_with_picture(1, kRed);
  renderer_->onUserJoined(2);
  ASSERT_TRUE(set_layout({{1, 0, 0, 1, 1}, {2, 0.5, 0.5, 0.5, 0.5}}, "", 1));
  clock_.Advance(60000);
  EXPECT_TRUE(near(at(500, 300), kRed));
}

TEST_F(CompositorBackgroundTest, RotatedPicturesAreStoredUpright) {
  renderer_->onUserJoined(1);
  // 360 x 640, top half red, bottom half blue; turned a quarter clockwise
  // the top half ends on the right.
  engine_picture p(360, 640, 0, 0, 0);
  p.paint_rows(0, 320, kRed.y, kRed.u, kRed.v);
  p.paint_rows(320, 640, kBlue.y, kBlue.u, kBlue.v);
  VideoFrame f = p.frame(90);
  ASSERT_TRUE(renderer_->onRenderVideoFrame(1, f));
  ASSERT_TRUE(set_layout({{1, 0, 0, 1, 1}}));
  const engine_picture canvas = capture();
  EXPECT_TRUE(near(sample(canvas, 20, 180), kBlue));
  EXPECT_TRUE(near(sample(canvas, 620, 180), kRed));
}

TEST_F(CompositorBackgroundTest, BackgroundFilesThatCannotBeUsed) {
  const std::string good = jpeg("own.jpg", kOwnBg);
  ASSERT_TRUE(renderer_->set_user_bg(4, good));

  const std::string png = file("bg.png");
  ASSERT_TRUE(write_png(png, 16, 16));
  const std::string cut = file("cut.jpg");
  {
    std::ifstream in(good, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::ofstream(cut, std::ios::binary) << bytes.substr(0, 40);
  }
  const std::string empty = file("empty.jpg");
  std::ofstream(empty).close();
  const std::string wide = jpeg("wide.jpg", kOwnBg, 9000, 8);

  struct row {
    std::string path;
    const char* log;
  };
  for (const row& r : std::vector<row>{
           {"", "image path is empty. "},
           {png, "failed to load image."},
           {dir_ + "/missing.jpg", "load_file_data : open file failed."},
           {cut, "failed to load image."},
           {empty, "failed to load image."},
           {wide, "not accepted"},
       }) {
    SCOPED_TRACE(r.path);
    EXPECT_FALSE(renderer_->set_user_bg(4, r.path));
    EXPECT_NE(log_text().find(r.log), std::string::npos);
  }
  // The earlier background stays in place.
  user_with_picture(4, kRed);
  ASSERT_TRUE(set_layout({{4, 0, 0, 1, 1}}));
  clock_.Advance(3501);
  EXPECT_TRUE(near(at(100, 100), kOwnBg, kJpegTolerance));

  // The defaults ignore unusable paths the same way.
  EXPECT_TRUE(renderer_->set_video_bg(png, dir_ + "/missing.jpg"));
  EXPECT_TRUE(near(at(100, 100), kOwnBg, kJpegTolerance));
}

TEST_F(CompositorBackgroundTest, CanvasBackgroundIsTheGround) {
  ASSERT_TRUE(renderer_->set_video_bg(jpeg("canvas.jpg", kCanvasBg, 320, 240), ""));
  host_.user_media = true;
  // No layout yet: the whole canvas is the picture.
  EXPECT_TRUE(near(at(0, 0), kCanvasBg, kJpegTolerance));
  EXPECT_TRUE(near(at(639, 359), kCanvasBg, kJpegTolerance));
  user_with_picture(1, kRed);
  ASSERT_TRUE(set_layout({{1, 0, 0, 0.5, 0.5}}, "#FF0000"));
  EXPECT_TRUE(near(at(100, 100), kRed));
  EXPECT_TRUE(near(at(500, 300), kCanvasBg, kJpegTolerance));
}

TEST_F(CompositorBackgroundTest, DefaultUserBackgroundAloneLeavesTheColourGround) {
  ASSERT_TRUE(renderer_->set_video_bg("", jpeg("default.jpg", kDefaultBg)));
  user_with_picture(1, kRed);
  ASSERT_TRUE(set_layout({{1, 0, 0, 0.5, 0.5}}, "#FF0000"));
  EXPECT_TRUE(near(at(500, 300), {76, 84, 255}));
  clock_.Advance(3501);
  EXPECT_TRUE(near(at(100, 100), kDefaultBg, kJpegTolerance));
}

}  // namespace
}  // namespace testing
}  // namespace recording
}  // namespace tavro
