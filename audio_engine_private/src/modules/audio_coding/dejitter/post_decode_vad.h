// Voice activity detection over every decoded block: classifies it as active
// speech, active but quiet, or no speech for the output path.
#pragma once

#include <cstddef>
#include <cstdint>

struct TavroRtcVadInstance;

namespace TavroRTC {

class PostDecodeVad {
 public:
  PostDecodeVad() = default;
  virtual ~PostDecodeVad();
  PostDecodeVad(const PostDecodeVad&) = delete;
  PostDecodeVad& operator=(const PostDecodeVad&) = delete;

  void Enable();
  void Disable();
  void Restart(int sample_rate_hz);
  // speech_type 2 is comfort noise.
  void Analyse(const int16_t* signal, int length, int speech_type, bool sid_frame, int fs_hz);

  bool enabled() const { return enabled_; }
  bool running() const { return running_; }
  bool active_speech() const { return active_speech_; }
  // 0 active speech, 1 active but quiet, 2 no speech.
  int passive_frame_count() const { return passive_frame_count_; }

 private:
  static constexpr int kVadAutoEnable = 3000;  // blocks without SID before a restart

  bool enabled_ = false;
  bool running_ = false;
  bool active_speech_ = true;
  int32_t sid_counter_ = 0;
  TavroRtcVadInstance* vad_instance_ = nullptr;
  int32_t passive_frame_count_ = 0;
  int32_t sample_rate_hz_ = 32000;
};

}  // namespace TavroRTC
