// The media I/O controller over the kit's fake video engine: bindings kept
// before the video engine exists and applied when it comes, the objects it
// owns deleted when replaced or removed, built-in ones handed back.
#include "rtc_sdk/src/main/media_io_controller.h"

#include <gtest/gtest.h>

#include <string>

#include "media_engine/engine_call_log.h"
#include "media_engine/fake_video_capturer.h"
#include "media_engine/fake_video_engine.h"
#include "media_engine/fake_video_renderer.h"
#include "tests/support/rtc/log_file.h"

namespace tavro {
namespace rtc {
namespace {

using me_test::EngineCallLog;
using me_test::FakeVideoCapturer;
using me_test::FakeVideoEngine;
using me_test::FakeVideoRenderer;

const MediaIOType kNone = MEDIA_IO_TYPE_NONE;
const MediaIOType kDefault = MEDIA_IO_TYPE_DEFAULT;
const MediaIOType kCustom = MEDIA_IO_TYPE_CUSTOM;
const MediaIOType kScreen = MEDIA_IO_TYPE_SCREEN;
const MediaIOType kUnknown = static_cast<MediaIOType>(7);

struct Rig {
  rtc_test::LogFile lines;
  EngineCallLog calls;    // the fake video engine's
  EngineCallLog objects;  // deletions of the application's objects
  FakeVideoEngine video{&calls};
  MediaIOController io{nullptr};
};

TEST(MediaIOController, LocalCapturersAreRememberedThenAppliedReplacedAndDeleted) {
  Rig rig;
  FakeVideoEngine& video = rig.video;
  auto* first = new FakeVideoCapturer(&rig.objects);
  EXPECT_EQ(-3, rig.io.addVideoCapture(first, kCustom));
  EXPECT_EQ(1, rig.lines.Count("[MIO] Update local capture cached: video engine or video sendTrack is not created!"));

  rig.io.onVideoEngineCreated(&video);
  EXPECT_EQ(1, rig.lines.Count("[MIO] video send track prepared !!"));
  EXPECT_EQ(video.send_track.capturer(), first);
  ASSERT_EQ(1u, video.default_renders.size()) << "the local render type starts as the built-in one";
  EXPECT_EQ(video.send_track.renderer(), video.default_renders[0].get());

  auto* second = new FakeVideoCapturer(&rig.objects);
  EXPECT_EQ(0, rig.io.addVideoCapture(second, kCustom));
  EXPECT_EQ(1, rig.objects.Count("capturer:deleted")) << "the second capturer deletes the first";
  EXPECT_EQ(video.send_track.capturer(), second);

  // Built-in sources: the camera, then the screen; each earlier one handed back.
  EXPECT_EQ(0, rig.io.addVideoCapture(nullptr, kDefault));
  EXPECT_EQ(2, rig.objects.Count("capturer:deleted"));
  EXPECT_EQ(video.send_track.capturer(), &video.default_captures[0]);
  EXPECT_EQ(0, rig.io.addVideoCapture(nullptr, kScreen));
  EXPECT_EQ(video.send_track.capturer(), &video.default_captures[1]);
  EXPECT_EQ(1, rig.calls.Count("video:ReleaseDefaultCapture"));
  EXPECT_EQ(0, rig.io.addVideoCapture(nullptr, kNone));
  EXPECT_EQ(video.send_track.capturer(), nullptr);

  // An unknown type: refused update, still 0; the track keeps what it had.
  auto* third = new FakeVideoCapturer(&rig.objects);
  EXPECT_EQ(0, rig.io.addVideoCapture(third, kCustom));
  auto* fourth = new FakeVideoCapturer(&rig.objects);
  EXPECT_EQ(0, rig.io.addVideoCapture(fourth, kUnknown));
  EXPECT_EQ(1, rig.lines.Count("[MIO] updateCapturer failed, unknown capturer type!!"));
  EXPECT_EQ(3, rig.objects.Count("capturer:deleted"));
  EXPECT_NE(video.send_track.capturer(), third) << "a deleted capturer must not stay on the track";
}

TEST(MediaIOController, LocalRenderersByType) {
  Rig rig;
  FakeVideoEngine& video = rig.video;
  rig.io.onVideoEngineCreated(&video);
  ASSERT_EQ(1u, video.default_renders.size());
  auto* mine = new FakeVideoRenderer(&rig.objects, "mine");
  EXPECT_EQ(0, rig.io.addLocalVideoRender(mine, kCustom));
  EXPECT_EQ(video.send_track.renderer(), mine);
  EXPECT_TRUE(video.default_renders.empty()) << "the built-in renderer went back";
  EXPECT_EQ(0, rig.io.addLocalVideoRender(nullptr, kNone));
  EXPECT_EQ(video.send_track.renderer(), nullptr);
  EXPECT_EQ(1, rig.objects.Count("renderer:deleted mine"));
  auto* again = new FakeVideoRenderer(&rig.objects, "again");
  EXPECT_EQ(0, rig.io.addLocalVideoRender(again, kCustom));
  EXPECT_EQ(0, rig.io.addLocalVideoRender(new FakeVideoRenderer(&rig.objects, "odd"), kUnknown));
  EXPECT_EQ(1, rig.lines.Count("[MIO] updateLocalRender failed: unknown renderer type!!"));
  EXPECT_EQ(1, rig.objects.Count("renderer:deleted again"));
  EXPECT_NE(video.send_track.renderer(), again) << "a deleted renderer must not stay on the track";
}

TEST(MediaIOController, RemoteRenderersFollowFirstFramesAndTheApplication) {
  Rig rig;
  FakeVideoEngine& video = rig.video;
  EXPECT_EQ(-3, rig.io.removeVideoReceiveTrack(5)) << "no video engine yet";
  rig.io.onVideoEngineCreated(&video);
  const size_t localDefaults = video.default_renders.size();

  // An unconfigured user's first frame gets a built-in renderer, once.
  EXPECT_EQ(0, rig.io.onRemoteFirstFrameDecoded(5));
  ASSERT_NE(rig.io.getVideoReceiveTrack(5), nullptr);
  EXPECT_EQ(rig.io.getVideoReceiveTrack(5)->renderer()->type(), 100);
  EXPECT_EQ(0, rig.io.onRemoteFirstFrameDecoded(5));
  EXPECT_EQ(1, rig.lines.Count("[MIO] use the same default remote render"));
  EXPECT_EQ(localDefaults + 1, video.default_renders.size());

  // The application's renderer, then the user's track removed.
  auto* six = new FakeVideoRenderer(&rig.objects, "six");
  EXPECT_EQ(0, rig.io.addVideoReceiveTrack(6, six, kCustom));
  EXPECT_EQ(video.receive_tracks.at(6)->renderer(), six);
  EXPECT_EQ(1, rig.calls.Count("video:StartRemoteRender(6)"));
  EXPECT_EQ(0, rig.io.removeVideoReceiveTrack(6));
  EXPECT_EQ(1, rig.objects.Count("renderer:deleted six"));
  EXPECT_EQ(1, rig.calls.Count("video:DestroyVideoReceiveTrack(6)"));
  EXPECT_EQ(1, rig.lines.Count("[MIO] video receive track for uid[6] been removed"));
  EXPECT_EQ(0, rig.io.removeVideoReceiveTrack(6)) << "no track: still 0";
  EXPECT_EQ(-1, rig.io.onRemoteFirstFrameDecoded(6)) << "type 2 stays recorded without a renderer";
  EXPECT_EQ(1, rig.lines.Count("[MIO] updateRemoteRender failed: render=nullptr"));
  EXPECT_NE(rig.io.getVideoReceiveTrack(6), nullptr) << "the new track stays";

  // Refusals that still record the binding.
  EXPECT_EQ(-2, rig.io.addVideoReceiveTrack(0, new FakeVideoRenderer(&rig.objects, "zero"), kCustom));
  EXPECT_EQ(-2, rig.io.addVideoReceiveTrack(7, nullptr, kCustom));
  EXPECT_EQ(2, rig.io.getRemoteRenderType(7));
  EXPECT_EQ(1, rig.io.getRemoteRenderType(99));
  EXPECT_EQ(0, rig.calls.Count("video:CreateVideoReceiveTrack(7)"));

  video.failing_receive_tracks.insert(8);
  EXPECT_EQ(-1, rig.io.addVideoReceiveTrack(8, new FakeVideoRenderer(&rig.objects, "eight"), kCustom));
  EXPECT_EQ(1, rig.lines.Count("[MIO] Create receive track failed, sign..."));
  EXPECT_EQ(rig.io.getVideoReceiveTrack(8), nullptr);
  EXPECT_EQ(0, rig.calls.Count("video:StartRemoteRender(8)"));

  // A renderer on a track replaced by none leaves the track before it is deleted.
  auto* nine = new FakeVideoRenderer(&rig.objects, "nine");
  EXPECT_EQ(0, rig.io.addVideoReceiveTrack(9, nine, kCustom));
  EXPECT_EQ(-2, rig.io.addVideoReceiveTrack(9, nullptr, kCustom));
  EXPECT_EQ(1, rig.objects.Count("renderer:deleted nine"));
  EXPECT_EQ(video.receive_tracks.at(9)->renderer(), nullptr);

  EXPECT_EQ(-1, rig.io.addVideoReceiveTrack(10, new FakeVideoRenderer(&rig.objects, "ten"), kUnknown));
  EXPECT_EQ(1, rig.lines.Count("[MIO] updateRemoteRender failed: unknown renderer type"));
}

TEST(MediaIOController, TheVideoEngineLifetimeClearsTracksAndKeepsTypes) {
  Rig rig;
  FakeVideoEngine& video = rig.video;
  rig.io.onVideoEngineCreated(&video);
  auto* capturer = new FakeVideoCapturer(&rig.objects);
  EXPECT_EQ(0, rig.io.addVideoCapture(capturer, kCustom));
  EXPECT_EQ(0, rig.io.onRemoteFirstFrameDecoded(3));
  EXPECT_EQ(0, rig.io.addVideoReceiveTrack(4, new FakeVideoRenderer(&rig.objects, "four"), kCustom));

  EngineCallLog otherCalls;
  FakeVideoEngine other(&otherCalls);
  rig.io.onVideoEngineDestroyed(&other);
  rig.io.onVideoEngineDestroyed(nullptr);
  EXPECT_EQ(1, rig.lines.Count("[MIO] Failed to clean video engine in onVideoEngineDestroyed"));
  EXPECT_EQ(video.send_track.capturer(), capturer) << "another video engine changes nothing";
  EXPECT_EQ(2u, video.receive_tracks.size());

  rig.io.onVideoEngineDestroyed(&video);
  EXPECT_EQ(video.send_track.capturer(), nullptr);
  EXPECT_EQ(video.send_track.renderer(), nullptr);
  EXPECT_TRUE(video.receive_tracks.empty());
  EXPECT_TRUE(video.default_renders.empty()) << "every built-in renderer went back";
  EXPECT_EQ(1, rig.objects.Count("capturer:deleted"));
  EXPECT_EQ(1, rig.objects.Count("renderer:deleted four"));
  EXPECT_EQ(-3, rig.io.removeVideoReceiveTrack(4));

  // A new video engine gets the remembered types again: type 2 without a capturer.
  EngineCallLog nextCalls;
  FakeVideoEngine next(&nextCalls);
  rig.io.onVideoEngineCreated(&next);
  EXPECT_EQ(next.send_track.capturer_updates, 1);
  EXPECT_EQ(next.send_track.capturer(), nullptr);
  EXPECT_EQ(1u, next.default_renders.size());
}

TEST(MediaIOController, ASendTrackThatCannotBeMadeLeavesBindingsRemembered) {
  Rig rig;
  rig.video.send_track_missing = true;
  rig.io.onVideoEngineCreated(&rig.video);
  EXPECT_EQ(1, rig.lines.Count("[MIO] failed to create VideoSendTrack!!"));
  EXPECT_EQ(-3, rig.io.addVideoCapture(new FakeVideoCapturer(&rig.objects), kCustom));
  EXPECT_EQ(-3, rig.io.addLocalVideoRender(new FakeVideoRenderer(&rig.objects, "local"), kCustom));
}

}  // namespace
}  // namespace rtc
}  // namespace tavro
