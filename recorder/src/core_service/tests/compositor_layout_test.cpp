// Drawing of the composed canvas: ground, regions, render modes, alpha,
// subscription and watermarks; and the mixed audio of mix mode.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core_service/tests/compositor_fixture.h"
#include "core_service/watermark_image.h"
#include "core_service/watermark_literal.h"
#include "core_service/watermark_timestamp.h"

namespace tavro {
namespace recording {
namespace testing {
namespace {

TEST_F(CompositorTest, NoCanvasUntilASubscribedUserSentAPicture) {
  ASSERT_TRUE(set_layout({{1, 0, 0, 1, 1}}, "#FF0000"));
  renderer_->onUserJoined(1);
  engine_picture canvas(kW, kH, 7, 7, 7);
  EXPECT_FALSE(capture(canvas));
  EXPECT_TRUE(near(sample(canvas, 10, 10), {7, 7, 7}));

  // A user whose video is not subscribed sets nothing and is not stored.
  host_.unsubscribed.insert(1);
  EXPECT_FALSE(send_picture(1, kRed));
  EXPECT_FALSE(host_.has_user_media());
  EXPECT_FALSE(capture(canvas));

  host_.unsubscribed.clear();
  EXPECT_TRUE(send_picture(1, kRed));
  EXPECT_TRUE(host_.has_user_media());
  EXPECT_TRUE(near(sample(capture(), 10, 10), kRed));
}

TEST_F(CompositorTest, CanvasRequestsThatCannotBeDrawnAreRefused) {
  user_with_picture(1, kRed);
  engine_picture canvas(kW, kH, 7, 7, 7);
  VideoFrame f = canvas.frame();
  f.width = 0;
  EXPECT_FALSE(renderer_->onCaptureVideoFrame(f));
  f = canvas.frame();
  f.height = -4;
  EXPECT_FALSE(renderer_->onCaptureVideoFrame(f));
  f = canvas.frame();
  f.yStride = kW / 2;  // shorter than a row
  EXPECT_FALSE(renderer_->onCaptureVideoFrame(f));
  renderer_->set_layout_mode(1);
  EXPECT_FALSE(capture(canvas));
  EXPECT_TRUE(near(sample(canvas, 0, 0), {7, 7, 7}));
}

TEST_F(CompositorTest, TwoUsersInTheirRegions) {
  user_with_picture(1, kRed);
  user_with_picture(2, kBlue);
  // Listed small first: the area sort still draws the full region first.
  ASSERT_TRUE(set_layout({{2, 0.5, 0.5, 0.5, 0.5}, {1, 0, 0, 1, 1}}));
  const engine_picture canvas = capture();
  EXPECT_TRUE(near(sample(canvas, 0, 0), kRed));
  EXPECT_TRUE(near(sample(canvas, 318, 178), kRed));
  EXPECT_TRUE(near(sample(canvas, 638, 178), kRed));
  EXPECT_TRUE(near(sample(canvas, 318, 358), kRed));
  EXPECT_TRUE(near(sample(canvas, 320, 180), kBlue));
  EXPECT_TRUE(near(sample(canvas, 480, 270), kBlue));
  EXPECT_TRUE(near(sample(canvas, 639, 359), kBlue));
}

// A decoder's picture handed over to be held is drawn from its own planes
// for as long as it is the user's latest, and let go once it is not; a
// picture to be turned upright is copied instead.
TEST_F(CompositorTest, AHeldPictureIsDrawnFromItsPlanesWhileItIsTheLatest) {
  user_with_picture(1, kRed);
  ASSERT_TRUE(set_layout({{1, 0, 0, 1, 1}}));
  std::weak_ptr<engine_picture> held;
  ASSERT_TRUE(send_held_picture(1, kBlue, &held));
  ASSERT_FALSE(held.expired()) << "the user's cell lets go of the picture it shows";
  EXPECT_TRUE(near(sample(capture(), 100, 100), kBlue));
  // Its planes, not a copy of them.
  held.lock()->paint_rows(0, 180, static_cast<uint8_t>(kGreen.y), static_cast<uint8_t>(kGreen.u),
                          static_cast<uint8_t>(kGreen.v));
  EXPECT_TRUE(near(sample(capture(), 100, 100), kGreen));

  struct row {
    const char* name;
    bool next_held;
    int rotation;
  };
  for (const row& r : {row{"a copied picture next", false, 0}, row{"a held picture next", true, 0},
                       row{"a held picture to turn upright next", true, 90}}) {
    SCOPED_TRACE(r.name);
    ASSERT_TRUE(send_held_picture(1, kBlue, &held));
    std::weak_ptr<engine_picture> next;
    if (r.next_held) {
      ASSERT_TRUE(send_held_picture(1, kRed, &next, 180, 320, r.rotation));
    } else {
      ASSERT_TRUE(send_picture(1, kRed));
    }
    EXPECT_TRUE(held.expired()) << "the replaced picture is still held";
    EXPECT_EQ(r.rotation == 0 && r.next_held, !next.expired());
    EXPECT_TRUE(near(sample(capture(), 320, 180), kRed));
  }

  // A user who leaves (without keep-last) lets go of its picture.
  ASSERT_TRUE(send_held_picture(1, kBlue, &held));
  renderer_->onUserOffline(1);
  EXPECT_TRUE(held.expired());
}

// The pictures a decoder gives up at its stream's end come all at once,
// just before the user's leave: the canvas draws each once, in order, and
// only then lets the user go. A leaving user with nothing held back goes at
// once, as before, and so does one whose held-back pictures were drawn.
TEST_F(CompositorTest, HeldBackPicturesOfALeavingUserAreEachDrawnOnce) {
  struct sent {
    yuv colour;
    bool held_back;
  };
  struct row {
    const char* name;
    std::vector<sent> pictures;  // after a picture the canvas drew
    bool drawn_before_leave;
    int keep_last;
    std::vector<yuv> canvases;  // after the leave
  };
  const std::vector<row> rows = {
      {"two held back", {{kBlue, true}, {kGreen, true}}, false, 0, {kBlue, kGreen, kBlack}},
      {"held back behind the stream's last picture", {{kBlue, false}, {kGreen, true}}, false, 0,
       {kBlue, kGreen, kBlack}},
      {"the stream's last picture, nothing held back", {{kBlue, false}}, false, 0, {kBlack}},
      {"held back and drawn before the leave", {{kBlue, true}}, true, 0, {kBlack}},
      {"keep-last keeps the last of them", {{kBlue, true}, {kGreen, true}}, false, 1,
       {kBlue, kGreen, kGreen}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    new_renderer();
    user_with_picture(1, kRed);
    ASSERT_TRUE(set_layout({{1, 0, 0, 1, 1}}, "", r.keep_last));
    ASSERT_TRUE(near(sample(capture(), 100, 100), kRed));
    std::weak_ptr<engine_picture> last;
    for (const sent& s : r.pictures) {
      auto p = std::make_shared<engine_picture>(320, 180, static_cast<uint8_t>(s.colour.y),
                                                static_cast<uint8_t>(s.colour.u),
                                                static_cast<uint8_t>(s.colour.v));
      VideoFrame f = p->frame();
      f.heldBack = s.held_back ? 1 : 0;
      ASSERT_TRUE(renderer_->onRenderVideoFrameHeld(1, f, p));
      last = p;
    }
    if (r.drawn_before_leave) capture();
    renderer_->onUserOffline(1);
    for (size_t i = 0; i < r.canvases.size(); ++i) {
      EXPECT_TRUE(near(sample(capture(), 100, 100), r.canvases[i])) << "canvas " << i << " after the leave";
    }
    // A user that went lets go of its pictures.
    EXPECT_EQ(last.expired(), r.keep_last == 0);
  }
}

TEST_F(CompositorTest, RegionRectanglesAreEvenAndClipped) {
  struct row {
    const char* name;
    region r;
    std::vector<std::pair<int, int>> inside;
    std::vector<std::pair<int, int>> outside;
  };
  const std::vector<row> rows = {
      {"quarter", {1, 0.5, 0.5, 0.5, 0.5}, {{320, 180}, {639, 359}},
       {{318, 180}, {320, 178}}},
      {"odd x made even", {1, 0.333, 0.25, 0.5, 0.5},
       {{212, 90}, {531, 269}}, {{210, 90}, {532, 90}, {212, 88}, {212, 270}}},
      {"clipped at the right", {1, 0.75, 0, 0.5, 1}, {{480, 0}, {639, 359}},
       {{478, 0}}},
      {"too thin", {1, 0, 0, 0.001, 1}, {}, {{0, 0}, {0, 200}}},
      {"left edge beyond the canvas", {1, 1.5, 0, 0.5, 1}, {},
       {{638, 0}, {0, 0}}},
  };
  user_with_picture(1, kRed);
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_TRUE(set_layout({r.r}, "#000000"));
    const engine_picture canvas = capture();
    for (auto [x, y] : r.inside) {
      EXPECT_TRUE(near(sample(canvas, x, y), kRed)) << x << "," << y;
    }
    for (auto [x, y] : r.outside) {
      EXPECT_TRUE(near(sample(canvas, x, y), kBlack)) << x << "," << y;
    }
  }
}

TEST_F(CompositorTest, BackgroundColourText) {
  struct row {
    const char* text;
    uint32_t rgb;
    yuv ground;
  };
  const std::vector<row> rows = {
      {"#FF0000", 0xFF0000, {76, 84, 255}},
      {"#00ff00", 0x00FF00, {149, 43, 21}},
      {"#ff000", 0, kBlack},
      {"FF0000", 0, kBlack},
      {"#GG0000", 0, kBlack},
      {"#FF00001", 0, kBlack},
      {"", 0, kBlack},
  };
  user_with_picture(1, kRed);
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(rtmp_renderer::parse_background_color(r.text), r.rgb);
    ASSERT_TRUE(set_layout({}, r.text));
    EXPECT_EQ(renderer_->background_color(), r.rgb);
    EXPECT_TRUE(near(sample(capture(), 101, 51), r.ground));
  }
}

TEST_F(CompositorTest, AlphaBlendsTheRegionOverTheGround) {
  user_with_picture(1, kBlue);
  struct row {
    double alpha;
    int opacity;  // out of 255
  };
  const yuv ground{76, 84, 255};
  for (const row& r : std::vector<row>{{0.5, 128}, {0.25, 64}, {0.997, 255},
                                       {1.0, 255}, {0.001, 0}}) {
    SCOPED_TRACE(r.alpha);
    ASSERT_TRUE(set_layout({{1, 0, 0, 0.5, 0.5, r.alpha}}, "#FF0000"));
    const engine_picture canvas = capture();
    auto mix = [&](int a, int b) {
      return (a * r.opacity + b * (255 - r.opacity) + 255) / 256;
    };
    const yuv want = r.opacity == 255
                         ? kBlue
                         : yuv{mix(kBlue.y, ground.y), mix(kBlue.u, ground.u),
                               mix(kBlue.v, ground.v)};
    EXPECT_TRUE(near(sample(canvas, 100, 60), want, 1));
    EXPECT_TRUE(near(sample(canvas, 400, 300), ground));
  }
}

TEST_F(CompositorTest, FitLetterboxesAndCropFills) {
  // A 16:9 picture in a region of 320 x 360.
  user_with_picture(1, kRed, 320, 180);
  ASSERT_TRUE(set_layout({{1, 0, 0, 0.5, 1, 1.0, 1}}, "#FF0000"));
  engine_picture canvas = capture();
  EXPECT_TRUE(near(sample(canvas, 160, 40), {76, 84, 255}));
  EXPECT_TRUE(near(sample(canvas, 160, 180), kRed));
  EXPECT_TRUE(near(sample(canvas, 160, 330), {76, 84, 255}));

  ASSERT_TRUE(set_layout({{1, 0, 0, 0.5, 1, 1.0, 0}}, "#FF0000"));
  canvas = capture();
  EXPECT_TRUE(near(sample(canvas, 160, 2), kRed));
  EXPECT_TRUE(near(sample(canvas, 160, 357), kRed));
  EXPECT_TRUE(near(sample(canvas, 330, 180), {76, 84, 255}));
}

TEST_F(CompositorTest, CropTakesTheMiddleOfThePicture) {
  // Left, middle and right thirds in three colours; a square region crops
  // the wide picture to its middle.
  renderer_->onUserJoined(1);
  engine_picture p(300, 100, 0, 0, 0);
  for (int r = 0; r < 100; ++r) {
    for (int c = 0; c < 300; ++c) {
      const yuv col = c < 100 ? kRed : c < 200 ? kGreen : kBlue;
      p.y_plane[r * p.y_stride + c] = static_cast<uint8_t>(col.y);
      p.u_plane[(r / 2) * p.c_stride + c / 2] = static_cast<uint8_t>(col.u);
      p.v_plane[(r / 2) * p.c_stride + c / 2] = static_cast<uint8_t>(col.v);
    }
  }
  VideoFrame f = p.frame();
  ASSERT_TRUE(renderer_->onRenderVideoFrame(1, f));
  ASSERT_TRUE(set_layout({{1, 0, 0, 0.5625, 1, 1.0, 0}}));  // 360 x 360
  const engine_picture canvas = capture();
  EXPECT_TRUE(near(sample(canvas, 10, 180), kGreen, 2));
  EXPECT_TRUE(near(sample(canvas, 350, 180), kGreen, 2));
}

TEST_F(CompositorTest, GroundIsSkippedOnlyWhereOpaquePicturesCoverTheWholeCanvas) {
  // The canvas comes pre-filled with 7s, which no drawing makes: a region
  // wrongly counted as covering leaves them, a skipped ground shows them.
  const yuv ground{76, 84, 255};  // "#FF0000"
  const yuv kGarbage{7, 7, 7};
  struct row {
    const char* name;
    std::vector<region> regions;
    std::vector<uint32_t> users;  // who joined and sent a picture
    std::vector<std::pair<int, int>> ground_at;
  };
  const std::vector<row> rows = {
      {"quarters cover", {{1, 0, 0, 0.5, 0.5}, {2, 0.5, 0, 0.5, 0.5}, {3, 0, 0.5, 0.5, 0.5}, {4, 0.5, 0.5, 0.5, 0.5}},
       {1, 2, 3, 4}, {}},
      {"one user over the canvas", {{1, 0, 0, 1, 1}}, {1}, {}},
      {"a gap between halves", {{1, 0, 0, 0.5, 1}, {2, 0.55, 0, 0.45, 1}}, {1, 2}, {{340, 100}}},
      {"a half without its user", {{1, 0, 0, 0.5, 1}, {2, 0.5, 0, 0.5, 1}}, {1}, {{500, 100}}},
      {"a pillarboxed picture", {{1, 0, 0, 1, 1, 1.0, 1}}, {1}, {{2, 180}, {637, 180}}},
      {"a see-through picture", {{1, 0, 0, 1, 1, 0.5}}, {1}, {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    new_renderer();
    for (uint32_t uid : r.users) user_with_picture(uid, kBlue, 320, 240);  // 4:3: fit bars, crop fills
    ASSERT_TRUE(set_layout(r.regions, "#FF0000"));
    const engine_picture canvas = capture();
    for (int y : {0, 1, 179, 180, 358, 359}) {
      for (int x : {0, 1, 319, 320, 338, 500, 638, 639}) {
        EXPECT_FALSE(near(sample(canvas, x, y), kGarbage, 0)) << x << "," << y;
      }
    }
    for (const auto& at : r.ground_at) EXPECT_TRUE(near(sample(canvas, at.first, at.second), ground)) << at.first;
  }
}

TEST_F(CompositorTest, RegionsOfUnsubscribedOrAbsentUsersShowTheGround) {
  user_with_picture(1, kRed);
  user_with_picture(2, kBlue);
  ASSERT_TRUE(set_layout({{1, 0, 0, 0.5, 1}, {2, 0.5, 0, 0.5, 1},
                          {3, 0, 0, 1, 0.2}},
                         "#FF0000"));
  host_.unsubscribed.insert(2);
  const engine_picture canvas = capture();
  // uid 3 never joined: its full-width strip shows the users beneath.
  EXPECT_TRUE(near(sample(canvas, 100, 20), kRed));
  EXPECT_TRUE(near(sample(canvas, 100, 200), kRed));
  EXPECT_TRUE(near(sample(canvas, 500, 200), {76, 84, 255}));
  EXPECT_NE(log_text().find("<customized_frame> notSub:2"), std::string::npos);
}

TEST_F(CompositorTest, DebugSwitchStopsTheMediaCallbacks) {
  user_with_picture(1, kRed);
  ASSERT_TRUE(set_layout({{1, 0, 0, 1, 1}}));
  host_.debug = true;
  engine_picture canvas(kW, kH, 7, 7, 7);
  EXPECT_FALSE(capture(canvas));
  EXPECT_TRUE(near(sample(canvas, 5, 5), {7, 7, 7}));
  EXPECT_FALSE(send_picture(1, kBlue));
  engine_audio a(480, 2, 48000, 5);
  EXPECT_FALSE(renderer_->onPlaybackAudioFrame(a.f));
  EXPECT_FALSE(renderer_->onRecordAudioFrame(a.f));
  EXPECT_FALSE(renderer_->onPlaybackAudioFrameBeforeMixing(1, a.f));
  EXPECT_TRUE(renderer_->onMixedAudioFrame(a.f));
  host_.debug = false;
  EXPECT_TRUE(near(sample(capture(), 5, 5), kRed));
}

TEST_F(CompositorTest, MixedPlayoutBecomesTheCaptureAudio) {
  engine_audio capture_frame(480, 2, 48000, 77);
  // Nothing saved yet: the engine's own samples stay.
  EXPECT_TRUE(renderer_->onRecordAudioFrame(capture_frame.f));
  EXPECT_EQ(capture_frame.pcm[0], 77);

  engine_audio playout(480, 2, 48000, 0);
  for (size_t i = 0; i < playout.pcm.size(); ++i) {
    playout.pcm[i] = static_cast<int16_t>(i);
  }
  EXPECT_TRUE(renderer_->onPlaybackAudioFrame(playout.f));
  playout.pcm.assign(playout.pcm.size(), -1);  // the engine reuses its buffer
  EXPECT_TRUE(renderer_->onRecordAudioFrame(capture_frame.f));
  EXPECT_EQ(capture_frame.pcm[0], 0);
  EXPECT_EQ(capture_frame.pcm[959], 959);

  // A smaller capture frame takes only its own size.
  engine_audio small(240, 2, 48000, 9);
  small.pcm.resize(small.pcm.size() + 4, 9);  // guard after the frame
  small.f.buffer = small.pcm.data();
  EXPECT_TRUE(renderer_->onRecordAudioFrame(small.f));
  EXPECT_EQ(small.pcm[479], 479);
  EXPECT_EQ(small.pcm[480], 9);
  EXPECT_EQ(host_.packet_count(), 0u);
}

TEST_F(CompositorTest, MixedPcmForTheCustomerIsNotSavedForTheEngine) {
  renderer_->set_decode_audio(3);
  renderer_->activate_session(true);
  renderer_->set_user_joined();
  engine_audio playout(480, 2, 48000, 11);
  EXPECT_TRUE(renderer_->onPlaybackAudioFrame(playout.f));
  engine_audio capture_frame(480, 2, 48000, 77);
  EXPECT_TRUE(renderer_->onRecordAudioFrame(capture_frame.f));
  EXPECT_EQ(capture_frame.pcm[0], 77);
  EXPECT_EQ(host_.packets_of<protocol::pcm_frame>().size(), 1u);
}

// Canvases are drawn on one engine thread while pictures, joins, leaves,
// layouts and audio arrive on others; run under the sanitizers.
TEST_F(CompositorTest, CanvasDrawnWhileEverythingElseChanges) {
  renderer_->set_decode_audio(2);
  renderer_->activate_session(true);
  host_.pcm_rate = 16000;
  user_with_picture(1, kRed);
  std::atomic<int> finished{0};
  std::thread pictures([&] {
    for (int i = 0; i < 80; ++i) {
      send_picture(1, i % 2 ? kRed : kBlue);
      send_picture(2, kGreen, 160, 90, i % 2 ? 90 : 0);
      // Planes that live only while the cell holds them.
      send_held_picture(i % 3 ? 1 : 2, kBlue);
    }
    ++finished;
  });
  std::thread users([&] {
    for (int i = 0; i < 80; ++i) {
      renderer_->onUserJoined(2);
      engine_audio a(480, 1, 48000, 5);
      renderer_->onPlaybackAudioFrameBeforeMixing(2, a.f);
      renderer_->onUserOffline(2);
    }
    ++finished;
  });
  std::thread layouts([&] {
    for (int i = 0; i < 40; ++i) {
      set_layout({{1, 0, 0, 1, 1}, {2, 0.5, 0.5, 0.5, 0.5}}, "#FF0000", i % 2);
      renderer_->on_decoded_SEI(
          std::string("tuloa9a427d1vesk\x01\x02") +
          R"({"mid":"2","has":[{"id":"1","x":0.1,"y":0.1,"w":0.3,"h":0.3}]})");
    }
    ++finished;
  });
  engine_picture canvas(kW, kH, 7, 7, 7);
  for (int i = 0; i < 20000 && finished.load() < 3; ++i) {
    EXPECT_TRUE(capture(canvas));
  }
  pictures.join();
  users.join();
  layouts.join();
  EXPECT_TRUE(capture(canvas));
}

class CompositorWatermarkTest : public CompositorTest {
 protected:
  void SetUp() override {
    CompositorTest::SetUp();
    logo_ = file("logo.jpg");
    ASSERT_TRUE(write_jpeg(logo_, 32, 32, 235, 128, 128));
  }
  static std::string text_mark(int offset) {
    return "{\"wmType\":0,\"wmLitera\":\"A\",\"fontFilePath\":\"\","
           "\"fontSize\":10,\"offsetX\":" + std::to_string(offset) +
           ",\"offsetY\":0,\"wmWidth\":100,\"wmHeight\":40}";
  }
  static std::string stamp_mark(int offset) {
    return "{\"wmType\":1,\"fontSize\":10,\"offsetX\":" +
           std::to_string(offset) +
           ",\"offsetY\":100,\"wmWidth\":200,\"wmHeight\":40}";
  }
  std::string image_mark(int offset, int y = 200) const {
    return "{\"wmType\":2,\"imagePath\":\"" + logo_ + "\",\"offsetX\":" +
           std::to_string(offset) + ",\"offsetY\":" + std::to_string(y) +
           ",\"wmWidth\":32,\"wmHeight\":32}";
  }
  static std::string list(const std::vector<std::string>& items) {
    std::string s = "[";
    for (size_t i = 0; i < items.size(); ++i) s += (i ? "," : "") + items[i];
    return s + "]";
  }
  std::vector<uint32_t> image_offsets() const {
    std::vector<uint32_t> out;
    for (const IYuvProcessor* p : renderer_->watermarks()) {
      if (auto* img = dynamic_cast<const ImgWatermarkProcessor*>(p)) {
        out.push_back(img->offset_x());
      }
    }
    return out;
  }
  std::string logo_;
};

TEST_F(CompositorWatermarkTest, KindsAreLimitedToTheFirstOnesInListOrder) {
  std::vector<std::string> items;
  for (int i = 0; i < 12; ++i) items.push_back(text_mark(i * 10));
  for (int i = 0; i < 2; ++i) items.push_back(stamp_mark(i * 10));
  for (int i = 0; i < 5; ++i) items.push_back(image_mark(100 + i * 40));
  // Interleave an image between the texts to check list order is kept.
  items.insert(items.begin() + 3, image_mark(20));
  ASSERT_TRUE(renderer_->updateWatermarkConfigs(
      "{\"wmConfig\":" + list(items) + "}"));
  size_t texts = 0, stamps = 0;
  for (const IYuvProcessor* p : renderer_->watermarks()) {
    if (dynamic_cast<const LiteralWatermarkProcessor*>(p)) ++texts;
    if (dynamic_cast<const TimestampWatermarkProcessor*>(p)) ++stamps;
  }
  EXPECT_EQ(texts, 10u);
  EXPECT_EQ(stamps, 1u);
  EXPECT_EQ(image_offsets(), (std::vector<uint32_t>{20, 100, 140, 180}));
}

TEST_F(CompositorWatermarkTest, ProcessorsThatCannotInitialiseAreLeftOut) {
  const std::string missing =
      "{\"wmType\":2,\"imagePath\":\"" + dir_ +
      "/missing.png\",\"offsetX\":0,\"offsetY\":0,\"wmWidth\":32,"
      "\"wmHeight\":32}";
  ASSERT_TRUE(renderer_->updateWatermarkConfigs(
      "{\"wmConfig\":" + list({missing, image_mark(700), image_mark(60)}) +
      "}"));
  EXPECT_EQ(image_offsets(), (std::vector<uint32_t>{60}));
}

TEST_F(CompositorWatermarkTest, ListsFromCommandsAndLayouts) {
  ASSERT_TRUE(renderer_->updateWatermarkConfigs(
      "{\"wmConfig\":" + list({image_mark(40)}) + "}"));
  EXPECT_FALSE(renderer_->updateWatermarkConfigs("{\"wmConfig\":[{\"wmType\":"));
  EXPECT_FALSE(renderer_->updateWatermarkConfigs("{\"other\":1}"));
  EXPECT_EQ(image_offsets(), (std::vector<uint32_t>{40}));
  EXPECT_NE(log_text().find("Decode watrermark configs failed."),
            std::string::npos);

  // A layout without watermarks keeps them; one with two replaces them.
  ASSERT_TRUE(set_layout({{1, 0, 0, 1, 1}}));
  EXPECT_EQ(image_offsets(), (std::vector<uint32_t>{40}));
  ASSERT_TRUE(renderer_->on_decoded_SEI(layout_json(
      {{1, 0, 0, 1, 1}}, "", 0, list({image_mark(80), image_mark(120)}))));
  EXPECT_EQ(image_offsets(), (std::vector<uint32_t>{80, 120}));
}

TEST_F(CompositorWatermarkTest, WatermarksAreDrawnOverTheRegions) {
  user_with_picture(1, kBlue);
  ASSERT_TRUE(set_layout({{1, 0, 0, 1, 1}}));
  ASSERT_TRUE(renderer_->updateWatermarkConfigs(
      "{\"wmConfig\":" + list({image_mark(100, 100)}) + "}"));
  const engine_picture canvas = capture();
  EXPECT_GT(sample(canvas, 116, 116).y, 200);
  EXPECT_TRUE(near(sample(canvas, 300, 300), kBlue));
}

}  // namespace
}  // namespace testing
}  // namespace recording
}  // namespace tavro
