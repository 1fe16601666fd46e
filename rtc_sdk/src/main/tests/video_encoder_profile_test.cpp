// The encoder profile over the media engine's real validation, with the
// validation's inputs recorded on their way in.
#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "rtc_sdk/src/chat_engine/chat_engine_lib.h"
#include "rtc_sdk/src/main/video_encoder_profile.h"
#include "rtc_sdk/src/main/video_profile.h"

namespace tavro {
namespace rtc {
namespace {

struct Validation {
  int w, h, fps, bps;
  bool communication;
};
std::vector<Validation> g_validations;

int recordingValidation(int* w, int* h, int* fps, int* bps, bool communication, config::IParameterCollection* p) {
  g_validations.push_back(Validation{*w, *h, *fps, *bps, communication});
  return ::validateVideoParameters(w, h, fps, bps, communication, p);
}

void bindRecordingValidation(ChatEngineLib& lib) { lib.validateVideoParameters = &recordingValidation; }
void bindNothing(ChatEngineLib&) {}

class Host : public IVideoEncoderProfileHost {
 public:
  int channelProfile() override { return profile; }
  bool communicationModeOn() override { return switchOn; }
  config::IParameterCollection* mediaParameters() override { return nullptr; }
  bool videoOptionsByProfile(int p, bool swap, VideoNetOptions& options) override {
    return VideoProfile::getVideoOptionsByProfile(p, swap, options);
  }
  int profile = 0;
  bool switchOn = false;
};

class EncoderProfile : public ::testing::Test {
 protected:
  EncoderProfile() {
    g_validations.clear();
    ChatEngineLib::resetForTesting(&bindRecordingValidation);
    ChatEngineLib::bind();
  }
  ~EncoderProfile() override { ChatEngineLib::resetForTesting(nullptr); }
  Host host;
  VideoEncoderProfile profile{host};
};

TEST_F(EncoderProfile, StartsAt640x360At15FpsAnd400Kbps) {
  VideoNetOptions o;
  ASSERT_TRUE(profile.getVideoProfileOptions(o));
  EXPECT_EQ(o.width, 640);
  EXPECT_EQ(o.height, 360);
  EXPECT_EQ(o.frameRate, 15);
  EXPECT_EQ(o.minFrameRate, -1);
  EXPECT_EQ(o.bitrate, 400);
  EXPECT_EQ(o.minBitrate, -1);
  EXPECT_EQ(o.orientationMode, 0);
  EXPECT_EQ(o.degradationPreference, 0);
}

TEST_F(EncoderProfile, PortraitIsKeptOnlyWhenAsked) {
  struct Case {
    bool keepPortrait;
    int w, h;
  } cases[] = {{false, 640, 360}, {true, 360, 640}};
  for (const Case& c : cases) {
    g_validations.clear();
    int w = 360, h = 640, fps = 15, out = 0;
    ASSERT_TRUE(profile.checkVideoParameters(w, h, fps, out, 400, c.keepPortrait));
    EXPECT_EQ(w, c.w) << c.keepPortrait;
    EXPECT_EQ(h, c.h) << c.keepPortrait;
    ASSERT_EQ(g_validations.size(), 1u);
    EXPECT_EQ(g_validations[0].w, 640);  // the larger side goes first
    EXPECT_EQ(g_validations[0].h, 360);
  }
  // A derived orientation keeps the portrait size when stored.
  ASSERT_TRUE(profile.setUpdatedProfile(360, 640, 15, -1, 400, -1, -1, 0));
  EXPECT_EQ(profile.width(), 360);
  EXPECT_EQ(profile.height(), 640);
  ASSERT_TRUE(profile.setUpdatedProfile(360, 640, 15, -1, 400, -1, 1, 0));
  EXPECT_EQ(profile.width(), 640);
  EXPECT_EQ(profile.height(), 360);
}

TEST_F(EncoderProfile, BitratesReachTheValidationInBitsExceptTheDefaults) {
  struct Case {
    int kbps;
    int seen;
  } cases[] = {{0, 0}, {-1, -1}, {500, 500000}};
  for (const Case& c : cases) {
    g_validations.clear();
    int w = 640, h = 360, fps = 15, out = 0;
    ASSERT_TRUE(profile.checkVideoParameters(w, h, fps, out, c.kbps, false));
    ASSERT_EQ(g_validations.size(), 1u);
    EXPECT_EQ(g_validations[0].bps, c.seen) << c.kbps;
    EXPECT_GT(out, 0) << c.kbps;  // a computed or corrected figure, in kbps
  }
}

TEST_F(EncoderProfile, CommunicationLimitsOnlyForCommunicationProfilesWithoutSwitches) {
  struct Case {
    int channelProfile;
    bool switchOn;
    bool communication;
  } cases[] = {{0, false, true}, {2, false, true}, {0, true, false}, {1, false, false}};
  for (const Case& c : cases) {
    host.profile = c.channelProfile;
    host.switchOn = c.switchOn;
    g_validations.clear();
    int w = 640, h = 360, fps = 15, bps = 400000;
    profile.validateVideoParameters(w, h, fps, bps);
    ASSERT_EQ(g_validations.size(), 1u);
    EXPECT_EQ(g_validations[0].communication, c.communication) << c.channelProfile << " " << c.switchOn;
  }
}

TEST_F(EncoderProfile, DerivedOrientationFollowsProfileAndShape) {
  ASSERT_TRUE(profile.setUpdatedProfile(360, 640, 15, -1, 400, -1, -1, 0));
  host.profile = 0;
  EXPECT_EQ(profile.orientationMode(), 0);
  host.profile = 1;
  EXPECT_EQ(profile.orientationMode(), 2);
  ASSERT_TRUE(profile.setUpdatedProfile(640, 360, 15, -1, 400, -1, -1, 0));
  EXPECT_EQ(profile.orientationMode(), 1);
  ASSERT_TRUE(profile.setUpdatedProfile(640, 360, 15, -1, 400, -1, 2, 0));
  EXPECT_EQ(profile.orientationMode(), 2);
}

TEST_F(EncoderProfile, TableProfilesAndTheRefusals) {
  EXPECT_FALSE(profile.setUpdatedProfile(-1, false));
  EXPECT_FALSE(profile.setUpdatedProfile(123456, false));
  EXPECT_TRUE(g_validations.empty());
  VideoNetOptions entry;
  ASSERT_TRUE(VideoProfile::getVideoOptionsByProfile(30, false, entry));
  ASSERT_TRUE(profile.setUpdatedProfile(30, false));
  EXPECT_EQ(std::max(profile.width(), profile.height()), std::max(entry.width, entry.height));
  EXPECT_EQ(profile.requestedBitrate(), entry.bitrate == 0 ? -1 : entry.bitrate);
  EXPECT_TRUE(profile.revalidateVideoParameters());
}

TEST_F(EncoderProfile, WithoutTheMediaEngineNothingIsStored) {
  ChatEngineLib::resetForTesting(&bindNothing);
  ChatEngineLib::bind();
  EXPECT_FALSE(profile.setUpdatedProfile(1280, 720, 30, -1, 1000, -1, 0, 0));
  EXPECT_FALSE(profile.setUpdatedProfile(30, false));
  EXPECT_FALSE(profile.revalidateVideoParameters());
  EXPECT_EQ(profile.width(), 640);
  EXPECT_EQ(profile.height(), 360);
  EXPECT_EQ(profile.bitrate(), 400);
}

}  // namespace
}  // namespace rtc
}  // namespace tavro
