// Channel conversions and gains on frames and on interleaved sample arrays.
// Frame forms return 0, or -1 (frame unchanged) for a wrong channel count or
// a result that would not fit. Array forms may work in place.
#pragma once

#include <cstdint>

#include "modules/utility/interface/audio_frame.h"

namespace TavroRTC {

class AudioFrameOperations {
 public:
  static void MonoToStereo(const int16_t* src_audio, int samples_per_channel, int16_t* dst_audio);
  static int MonoToStereo(AudioFrame* frame);
  static void StereoToMono(const int16_t* src_audio, int samples_per_channel, int16_t* dst_audio);
  static int StereoToMono(AudioFrame* frame);
  static void StereoToLeft(const int16_t* src_audio, int samples_per_channel, int16_t* dst_audio);
  // 1 when the channels cancel out (the left channel is kept), else 0.
  static int StereoToMonoDetectOppositePhase(const int16_t* src_audio, int samples_per_channel,
                                             int16_t* dst_audio);
  static void StereoToQuad(const int16_t* src_audio, int samples_per_channel, int16_t* dst_audio);
  static int StereoToQuad(AudioFrame* frame);
  static void MonoToQuad(const int16_t* src_audio, int samples_per_channel, int16_t* dst_audio);
  static int MonoToQuad(AudioFrame* frame);
  static void QuadToStereo(const int16_t* src_audio, int samples_per_channel, int16_t* dst_audio);
  static int QuadToStereo(AudioFrame* frame);
  static void QuadToMono(const int16_t* src_audio, int samples_per_channel, int16_t* dst_audio);
  static int QuadToMono(AudioFrame* frame);
  static void MonoToMulti(const int16_t* src_audio, int samples_per_channel, int channels,
                          int16_t* dst_audio);
  static void MultiToMono(const int16_t* src_audio, int samples_per_channel, int channels,
                          int16_t* dst_audio);
  static void UpmixChannels(const int16_t* src_audio, int src_channels, int samples_per_channel,
                            int dst_channels, int16_t* dst_audio);
  static void DownmixChannels(const int16_t* src_audio, int src_channels, int samples_per_channel,
                              int dst_channels, int16_t* dst_audio);
  static int DownmixChannels(int dst_channels, AudioFrame* frame);
  static void SwapStereoChannels(AudioFrame* frame);
  static void Mute(AudioFrame* frame);
  static int Scale(float left, float right, AudioFrame* frame);
  static int ScaleSaturated(float scale, AudioFrame* frame);
};

}  // namespace TavroRTC
