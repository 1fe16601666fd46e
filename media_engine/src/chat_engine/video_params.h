// Correction of a requested local video profile (size, frame rate, bitrate)
// into the ranges the video engine supports, with the bitrate derived from
// size and frame rate when the caller left it open.
#ifndef TAVRO_MEDIA_ENGINE_CHAT_ENGINE_VIDEO_PARAMS_H
#define TAVRO_MEDIA_ENGINE_CHAT_ENGINE_VIDEO_PARAMS_H

namespace tavro {
namespace config {
class IParameterCollection;
}  // namespace config

namespace media {

// Bits of the result: which value was corrected, and how.
enum VideoParameterCorrection {
  kWidthCutToMax = 0x01,
  kWidthRaisedToMin = 0x02,
  kHeightCutToMax = 0x04,
  kHeightRaisedToMin = 0x08,
  kFrameRateCutTo60 = 0x10,
  kFrameRateZeroRaised = 0x20,
  kBitrateCutToUpper = 0x40,
  kBitrateRaisedToLower = 0x80,
};

// The parameter values the rules look at. A key without a value counts as
// false (or 0).
struct VideoParameterOptions {
  bool rawAudioMode = false;           // "che.video.raw_audio_mode"
  bool freestyleCustomer = false;      // "che.video.freestyle_customer"
  int videoContent = 0;                // "che.video.video_content"; 2 = screen content
  bool screenSharingBitrate = false;   // "che.video.screen_sharing_bitrate"
};

// Base bitrate in bit/s for a size and frame rate:
// scale x (frameRate / 15)^frameRateExponent x (width x height / 640 / 360)^0.75.
int BaseVideoBitrate(int width, int height, int frameRate, double scale = 200000.0,
                     double frameRateExponent = 0.6);

// Corrects the four values in place and returns the correction bits.
// bitrate is in bit/s; 0 and -1 ask for a default. options may be null (no
// parameter has a value). isCommunication selects the communication limits
// (base..3x base) instead of the live ones (2x..6x base).
int ValidateVideoParameters(int& width, int& height, int& frameRate, int& bitrate,
                            bool isCommunication, const VideoParameterOptions* options);

// How the C entry point reads the options out of a parameter collection.
// The collection installs its reader; without one a non-null collection is
// treated as holding no values.
typedef bool (*VideoParameterReader)(tavro::config::IParameterCollection* parameters,
                                     VideoParameterOptions* options);
void SetVideoParameterReader(VideoParameterReader reader);

}  // namespace media
}  // namespace tavro

#endif  // TAVRO_MEDIA_ENGINE_CHAT_ENGINE_VIDEO_PARAMS_H
