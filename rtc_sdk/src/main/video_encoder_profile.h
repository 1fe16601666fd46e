// The call's video encoding settings, always passed through the media
// engine's validation before they are stored. Used on the default worker.
#pragma once

#include "rtc_sdk/src/call/video_net_options.h"

namespace tavro {
namespace config {
class IParameterCollection;
}
namespace rtc {

// What the profile reads from its call.
class IVideoEncoderProfileHost {
 public:
  virtual ~IVideoEncoderProfileHost() = default;
  // 0 communication, 2 game; anything else is live broadcasting.
  virtual int channelProfile() = 0;
  // Either communication-mode switch of the call is on.
  virtual bool communicationModeOn() = 0;
  // The media engine's parameters; null: none.
  virtual config::IParameterCollection* mediaParameters() = 0;
  // The profile table's entry; false when unknown.
  virtual bool videoOptionsByProfile(int profile, bool swap, VideoNetOptions& options) = 0;
};

class VideoEncoderProfile {
 public:
  explicit VideoEncoderProfile(IVideoEncoderProfileHost& host);

  int orientationMode() const;
  bool getVideoProfileOptions(VideoNetOptions& options) const;
  // The media engine's result; negative on failure. Bitrate in bit/s.
  int validateVideoParameters(int& w, int& h, int& fps, int& bps);
  // True when valid; the references then hold the validated values.
  bool checkVideoParameters(int& w, int& h, int& fps, int& bitrateOut, int bitrateKbps, bool keepPortrait);
  bool setUpdatedProfile(int w, int h, int fps, int minFps, int bitrateKbps, int minBitrate, int orientationMode,
                         int degradationPreference);
  bool setUpdatedProfile(int profile, bool swap);
  // Whether the stored values are (still) valid.
  bool revalidateVideoParameters();

  int width() const { return width_; }
  int height() const { return height_; }
  int frameRate() const { return frameRate_; }
  int requestedBitrate() const { return requestedBitrate_; }
  int bitrate() const { return bitrate_; }

 private:
  IVideoEncoderProfileHost& host_;
  int width_ = 640;
  int height_ = 360;
  int frameRate_ = 15;
  int minFrameRate_ = -1;
  int requestedBitrate_ = 400;
  int bitrate_ = 400;
  int minBitrate_ = -1;
  int orientationMode_ = 0;
  int degradationPreference_ = 0;
};

}  // namespace rtc
}  // namespace tavro
