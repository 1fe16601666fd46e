// Per-user PCM rate converter of the compositor's raw audio output. Input
// arrives in blocks of whatever size the engine delivers; converted samples
// wait in a FIFO until the owner takes them out in blocks of its own size.
// Not thread-safe: the owner serialises all calls for one converter.
#pragma once

#include <cstdint>

struct SwrContext;
struct AVAudioFifo;
struct AVFrame;

namespace tavro {
namespace recording {

class pcm_resampler {
 public:
  // One side of the conversion; sample_format is an FFmpeg sample-format
  // code (AV_SAMPLE_FMT_S16 for the engine's interleaved 16-bit PCM).
  struct format {
    int32_t channels = 0;
    int32_t sample_rate = 0;
    int32_t sample_format = -1;
  };

  pcm_resampler() = default;
  ~pcm_resampler();
  pcm_resampler(pcm_resampler&& other) noexcept;
  pcm_resampler& operator=(pcm_resampler&& other) noexcept;
  pcm_resampler(const pcm_resampler&) = delete;
  pcm_resampler& operator=(const pcm_resampler&) = delete;

  // Converts `samples` samples per channel (one pointer for interleaved
  // formats) and queues them. A change of either side rebuilds the
  // converter and drops what was queued. Returns the number of samples
  // queued, or a negative FFmpeg error.
  int SendFrame(const uint8_t* const* data, int samples, const format& in,
                const format& out);
  // Takes exactly `samples` queued samples, or nothing: returns samples,
  // 0 when fewer are queued, or a negative FFmpeg error.
  int ReceiveFrame(uint8_t* const* data, int samples);
  // Samples per channel waiting in the FIFO.
  int GetSampleAmount() const;

 private:
  int Init(const format& in, const format& out);
  void Reset();
  // Scratch frame of at least `samples` samples in the output format.
  bool EnsureFrame(int samples);

  format in_;
  format out_;
  SwrContext* swr_ = nullptr;
  AVAudioFifo* fifo_ = nullptr;
  AVFrame* frame_ = nullptr;
  bool built_ = false;
};

}  // namespace recording
}  // namespace tavro
