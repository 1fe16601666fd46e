#include "rtc_sdk/src/main/video_encoder_profile.h"

#include <algorithm>

#include "rtc_sdk/src/chat_engine/media_engine_facade.h"

namespace tavro {
namespace rtc {
namespace {

bool isCommunicationProfile(int profile) { return profile == 0 || profile == 2; }

}  // namespace

VideoEncoderProfile::VideoEncoderProfile(IVideoEncoderProfileHost& host) : host_(host) {}

int VideoEncoderProfile::orientationMode() const {
  if (orientationMode_ != -1) return orientationMode_;
  if (isCommunicationProfile(host_.channelProfile())) return 0;
  return width_ < height_ ? 2 : 1;
}

bool VideoEncoderProfile::getVideoProfileOptions(VideoNetOptions& options) const {
  options.width = std::max(width_, height_);
  options.height = std::min(width_, height_);
  options.frameRate = frameRate_;
  options.minFrameRate = minFrameRate_;
  options.bitrate = bitrate_;
  options.minBitrate = minBitrate_;
  options.orientationMode = orientationMode();
  options.degradationPreference = degradationPreference_;
  return true;
}

int VideoEncoderProfile::validateVideoParameters(int& w, int& h, int& fps, int& bps) {
  const bool communication = isCommunicationProfile(host_.channelProfile()) && !host_.communicationModeOn();
  return ValidateVideoParameters(w, h, fps, bps, communication, host_.mediaParameters());
}

bool VideoEncoderProfile::checkVideoParameters(int& w, int& h, int& fps, int& bitrateOut, int bitrateKbps,
                                               bool keepPortrait) {
  int large = std::max(w, h);
  int small = std::min(w, h);
  int rate = fps;
  // 0 and -1 ask the media engine for a computed bitrate.
  int bps = (bitrateKbps == 0 || bitrateKbps == -1) ? bitrateKbps : bitrateKbps * 1000;
  if (validateVideoParameters(large, small, rate, bps) < 0) return false;
  if (w < h && keepPortrait) {
    w = small;
    h = large;
  } else {
    w = large;
    h = small;
  }
  fps = rate;
  bitrateOut = bps / 1000;
  return true;
}

bool VideoEncoderProfile::setUpdatedProfile(int w, int h, int fps, int minFps, int bitrateKbps, int minBitrate,
                                            int orientationMode, int degradationPreference) {
  int out = 0;
  if (!checkVideoParameters(w, h, fps, out, bitrateKbps, orientationMode == -1)) return false;
  width_ = w;
  height_ = h;
  frameRate_ = fps;
  minFrameRate_ = minFps;
  requestedBitrate_ = bitrateKbps;
  bitrate_ = out;
  minBitrate_ = minBitrate;
  orientationMode_ = orientationMode;
  degradationPreference_ = degradationPreference;
  return true;
}

bool VideoEncoderProfile::setUpdatedProfile(int profile, bool swap) {
  if (profile == -1) return false;
  VideoNetOptions options;
  options.orientationMode = 0;
  options.degradationPreference = 0;
  if (!host_.videoOptionsByProfile(profile, swap, options)) return false;
  const int requested = options.bitrate == 0 ? -1 : options.bitrate;
  int w = options.width;
  int h = options.height;
  int fps = options.frameRate;
  int out = 0;
  if (!checkVideoParameters(w, h, fps, out, requested, true)) return false;
  width_ = w;
  height_ = h;
  frameRate_ = fps;
  bitrate_ = out;
  requestedBitrate_ = requested;
  minFrameRate_ = -1;
  minBitrate_ = -1;
  orientationMode_ = -1;
  degradationPreference_ = 0;
  return true;
}

bool VideoEncoderProfile::revalidateVideoParameters() {
  return checkVideoParameters(width_, height_, frameRate_, bitrate_, requestedBitrate_, orientationMode_ == -1);
}

}  // namespace rtc
}  // namespace tavro
