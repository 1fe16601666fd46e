// The engine's audio file reader over 16-bit PCM WAV files, in 10 ms
// blocks, for the file and effect mixing tests (the system has no reader).
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "chat_engine/audio_engine/audio_file_writer.h"

namespace tavro {
namespace me_test {

class WavFileReader : public TavroRTC::AudioFileReader {
 public:
  // A duration to report instead of the file's own (0: the file's), so a
  // file can end before the length it claims.
  static void SetClaimedDurationMs(int ms);
  // Readers made since the last reset, for a creator slot.
  static TavroRTC::AudioFileReader* Create();
  static int Created();
  static void ResetCreated();

  ~WavFileReader() override;
  bool Open(const char* path) override;
  void SetBitrate(int) override {}
  bool ReadBlock(int16_t* buffer, int capacity, int* samplesRead) override;
  void Rewind() override { position_ = 0; }
  void Close() override { samples_.clear(); open_ = false; }
  int Channels() const override { return channels_; }
  int SampleRate() const override { return rate_; }
  int SamplesPerBlock() const override { return rate_ * channels_ / 100; }
  int DurationMs() const override;
  int PositionMs() const override;
  bool SeekMs(int positionMs) override;
  bool Healthy() const override { return healthy_; }
  void SetHealthy(bool healthy) { healthy_ = healthy; }

 private:
  std::vector<int16_t> samples_;
  size_t position_ = 0;
  int rate_ = 0;
  int channels_ = 0;
  bool open_ = false;
  bool healthy_ = true;
};

}  // namespace me_test
}  // namespace tavro
