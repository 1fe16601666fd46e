// PCM conversion (rate, channels, sample format) over libswresample, with a
// queue so that the owner takes the output in blocks of its own size.
#pragma once

#include <cstdint>

struct AVAudioFifo;
struct AVFrame;
struct SwrContext;

namespace tavro {
namespace avcodec {

struct AudioParameter {
  int32_t channels = 0;        // FFmpeg's default layout for the count
  int32_t sample_rate = 0;
  int32_t sample_format = -1;  // AVSampleFormat; 1 is interleaved s16
};

class AudioResample {
 public:
  AudioResample() = default;
  ~AudioResample();
  AudioResample(AudioResample&& other) noexcept;
  AudioResample& operator=(AudioResample&& other) noexcept;
  AudioResample(const AudioResample&) = delete;
  AudioResample& operator=(const AudioResample&) = delete;

  // Builds converter, queue and scratch frame; the result of swr_init.
  int32_t Init(const AudioParameter& in, const AudioParameter& out);
  // One pointer for interleaved formats, one per channel for planar ones.
  // Rebuilds (dropping the queue) when a format differs from the last call.
  // Returns the samples queued by this call or a negative FFmpeg error.
  int32_t SendFrame(const uint8_t* const* data, int32_t samples, const AudioParameter& in,
                    const AudioParameter& out);
  // Exactly `samples` per channel, or 0 (and nothing taken) when fewer are
  // queued.
  int32_t ReceiveFrame(uint8_t* const* data, int32_t samples);
  int32_t GetSampleAmount() const;

 private:
  void Release();
  AVFrame* NewFrame(int32_t samples) const;

  AudioParameter in_;
  AudioParameter out_;
  SwrContext* swr_ = nullptr;
  AVAudioFifo* fifo_ = nullptr;
  AVFrame* frame_ = nullptr;
};

}  // namespace avcodec
}  // namespace tavro
