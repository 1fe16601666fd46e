#include "rtc_sdk/src/main/call_video_encoder_profile.h"

#include "rtc_sdk/src/call/call_context.h"
#include "rtc_sdk/src/call/call_context_impl.h"
#include "rtc_sdk/src/call/call_parameter_collection.h"
#include "rtc_sdk/src/call/call_services.h"
#include "rtc_sdk/src/main/video_encoder_profile.h"

namespace tavro {
namespace rtc {
namespace {

class CallVideoEncoderProfile : public IVideoEncoderProfile, private IVideoEncoderProfileHost {
 public:
  explicit CallVideoEncoderProfile(CallContext& call) : call_(call), profile_(*this) {}

  bool setUpdatedProfile(int w, int h, int fps, int minFps, int bitrate, int minBitrate, int orientationMode,
                         int degradationPreference) override {
    return profile_.setUpdatedProfile(w, h, fps, minFps, bitrate, minBitrate, orientationMode, degradationPreference);
  }
  bool setUpdatedProfile(int profile, bool swap) override { return profile_.setUpdatedProfile(profile, swap); }
  bool revalidateVideoParameters() override { return profile_.revalidateVideoParameters(); }
  bool getVideoProfileOptions(VideoNetOptions& options) const override {
    return profile_.getVideoProfileOptions(options);
  }

 private:
  int channelProfile() override { return call_.parameters().misc.channelProfile.value(); }
  bool communicationModeOn() override { return call_.isUnifiedCommunicationMode(); }
  config::IParameterCollection* mediaParameters() override {
    MediaEngine* engine = call_.getMediaEngine();
    return engine ? engine->mediaParameters() : nullptr;
  }
  bool videoOptionsByProfile(int profile, bool swap, VideoNetOptions& options) override {
    return call_.impl().host.callVideoProfileOptions(profile, swap, options);
  }

  CallContext& call_;
  VideoEncoderProfile profile_;
};

}  // namespace

std::unique_ptr<IVideoEncoderProfile> createCallVideoEncoderProfile(CallContext& call) {
  return std::unique_ptr<IVideoEncoderProfile>(new CallVideoEncoderProfile(call));
}

}  // namespace rtc
}  // namespace tavro
