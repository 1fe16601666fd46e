// The call's video encoder profile as the call context owns it. Its checks
// live above the call layer (they ask the media engine), so the engine's
// assembly installs the maker.
#pragma once

#include "rtc_sdk/src/call/video_net_options.h"

namespace tavro {
namespace rtc {

class IVideoEncoderProfile {
 public:
  virtual ~IVideoEncoderProfile() = default;
  // Bitrates in kbps; false: refused, the stored profile is unchanged.
  virtual bool setUpdatedProfile(int width, int height, int frameRate, int minFrameRate, int bitrate,
                                 int minBitrate, int orientationMode, int degradationPreference) = 0;
  virtual bool setUpdatedProfile(int profile, bool swap) = 0;
  // Checks the stored values again in place (the channel profile may have
  // changed); true when they are valid.
  virtual bool revalidateVideoParameters() = 0;
  virtual bool getVideoProfileOptions(VideoNetOptions& options) const = 0;
};

}  // namespace rtc
}  // namespace tavro
