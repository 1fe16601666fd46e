// Per-stream audio encoder of the encoder node: PCM records in, one encoded
// packet per encoder frame out, time stamps counted in samples from the
// first record.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "aac/aac_encoder.h"
#include "core_service/codec/AVIO.h"

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libswresample/swresample.h>
}

namespace tavro {
namespace Corvel2 {

class AudioEncoder {
 public:
  explicit AudioEncoder(std::shared_ptr<AudioConfig> config);
  ~AudioEncoder();
  AudioEncoder(const AudioEncoder&) = delete;
  AudioEncoder& operator=(const AudioEncoder&) = delete;

  // 0: outData holds one packet; -1: nothing to pass on.
  int Encode(AVData* inData, AVData* outData);

  // The end of the stream: the samples still held, the last ones made a
  // whole frame with silence, one packet a call (0), then -1. Takes no
  // more samples afterwards.
  int Flush(AVData* outData);

  // True once either codec path has set up its encoder.
  bool isInited() const { return codec_ctx_ != nullptr || aac_handle_ != nullptr; }
  const std::shared_ptr<AudioConfig>& config() const { return config_; }

 private:
  bool isAacPath() const;
  int setupAac(const AVData* inData);
  int setupFFmpeg(const AVData* inData);
  void deriveParams(const AVFrame* in);
  int prepareResampler(const AVFrame* in, bool reload);
  void recordInput(const AVFrame* in);
  bool inputChanged(const AVFrame* in) const;
  int encodeAac(AVData* outData);
  int encodeFFmpeg(AVData* outData);
  int takeFFmpegPacket(AVData* outData);
  int aacCapacity() const;
  int putAacUnit(AVData* outData, int size, int64_t pts);
  void startFlush();

  AVCodecContext* codec_ctx_ = nullptr;
  SwrContext* swr_ctx_ = nullptr;
  AVAudioFifo* fifo_ = nullptr;
  AVFrame* resample_frame_ = nullptr;
  AVFrame* fifo_frame_ = nullptr;
  double duration_ms_ = 0;
  double last_pts_ = 0;
  // Time of the next AAC unit out: each the frame after the one before.
  int64_t next_unit_pts_ = 0;
  bool flushing_ = false;
  bool codec_told_end_ = false;
  std::shared_ptr<AudioConfig> config_;
  uint64_t in_channel_layout_ = 0;
  int in_channels_ = 0;
  int32_t in_sample_rate_ = 0;
  int32_t in_sample_fmt_ = -1;
  uint32_t sid_ = 0;
  aac::AacEncoder* aac_handle_ = nullptr;
  std::vector<uint8_t> aac_buffer_;
  int32_t bitrate_ = 0;
  int32_t channels_ = 0;
  uint64_t channel_layout_ = 0;
  int32_t sample_rate_ = 0;
  int32_t sample_fmt_ = AV_SAMPLE_FMT_S16;
};

}  // namespace Corvel2
}  // namespace tavro
