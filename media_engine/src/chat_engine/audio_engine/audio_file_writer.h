// Writers of 10 ms blocks of 16-bit PCM to a file (ADTS AAC or WAV) and the
// interface of an audio file reader (no reader is built in).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "chat_engine/audio_circular_buffer.h"

struct TavroRtcFDKAACEncInst;

namespace TavroRTC {

class AudioFileWriter {
 public:
  // The writers of the device test recording; none is installed in this
  // system. Null removes the creator.
  using Creator = AudioFileWriter* (*)();
  static void SetCreator(Creator creator) { CreatorSlot() = creator; }
  static AudioFileWriter* Create() {
    Creator creator = CreatorSlot().load();
    return creator ? creator() : nullptr;
  }

  virtual ~AudioFileWriter() = default;
  virtual bool Open(const char* path, int sampleRate, int channels, int quality) = 0;
  // Writes one block of samples per block (all channels).
  virtual int Write(const int16_t* samples) = 0;
  virtual void Close() = 0;
  virtual void SetChannels(int channels) { channels_ = channels; }
  virtual void SetSampleRate(int sampleRate) { sample_rate_ = sampleRate; }
  virtual void SetSamplesPerBlock(int samples) { samples_per_block_ = samples; }
  // Output conversion and buffered output are not offered by either writer.
  virtual void SetOutputSampleRate(int) {}
  virtual const uint8_t* BufferedOutput(int) { return nullptr; }
  virtual int BufferedOutputLength() { return 0; }
  virtual int ResetBufferedOutput() { return 0; }

  int channels() const { return channels_; }
  int sampleRate() const { return sample_rate_; }
  int samplesPerBlock() const { return samples_per_block_; }

 protected:
  void SetFormat(int sampleRate, int channels) {
    channels_ = channels;
    sample_rate_ = sampleRate;
    samples_per_block_ = sampleRate * channels / 100;
  }

  int channels_ = 0;
  int sample_rate_ = 0;
  int samples_per_block_ = 0;
  FILE* file_ = nullptr;

 private:
  static std::atomic<Creator>& CreatorSlot() {
    static std::atomic<Creator> creator{nullptr};
    return creator;
  }
};

// AAC-LC through the engine's AAC encoder; each access unit is written with
// its 7-byte ADTS header so the file plays on its own.
class AudioFileWriterSoftwareAAC : public AudioFileWriter {
 public:
  static constexpr int kEncodedBufferBytes = 7680;
  AudioFileWriterSoftwareAAC() = default;
  ~AudioFileWriterSoftwareAAC() override;
  bool Open(const char* path, int sampleRate, int channels, int quality) override;
  // Bytes written to the file, else the encoder's result or 0.
  int Write(const int16_t* samples) override;
  // Also writes out the buffered part-frame and the codec's delay.
  void Close() override;

 private:
  int EncodeFrame();

  TavroRtcFDKAACEncInst* encoder_ = nullptr;
  std::unique_ptr<AudioCircularBuffer> fifo_;
  std::unique_ptr<int16_t[]> pcm_;
  int pcm_capacity_ = 0;
};

// RIFF/WAVE of 16-bit PCM; the header sizes are rewritten every refresh
// interval of the engine's clock so a reader sees a recent length.
class AudioFileWriterWav : public AudioFileWriter {
 public:
  static constexpr int kHeaderBytes = 44;
  AudioFileWriterWav() = default;
  ~AudioFileWriterWav() override;
  bool Open(const char* path, int sampleRate, int channels, int quality) override;
  int Write(const int16_t* samples) override;
  void Close() override;
  void SetHeaderRefreshIntervalMs(int ms) { refresh_interval_ms_ = ms; }
  uint32_t samplesWritten() const { return samples_written_; }

 private:
  void WriteSizes();

  int header_length_ = 0;
  uint32_t samples_written_ = 0;
  int64_t last_refresh_ms_ = 0;
  int refresh_interval_ms_ = 0;
};

// What the file mixing and the test playout need of a reader.
class AudioFileReader {
 public:
  // The readers of files to mix or to play in a device test; none is
  // installed in this system, so those starts fail. Null removes it.
  using Creator = AudioFileReader* (*)();
  static void SetCreator(Creator creator) { CreatorSlot() = creator; }
  static AudioFileReader* Create() {
    Creator creator = CreatorSlot().load();
    return creator ? creator() : nullptr;
  }

  virtual ~AudioFileReader() = default;
  virtual bool Open(const char* path) = 0;
  virtual void SetBitrate(int bitrate) = 0;
  // False at the end of the file or on an error.
  virtual bool ReadBlock(int16_t* buffer, int capacity, int* samplesRead) = 0;
  virtual void Rewind() = 0;
  virtual void Close() = 0;
  virtual int Channels() const = 0;
  virtual int SampleRate() const = 0;
  virtual int SamplesPerBlock() const = 0;
  virtual int DurationMs() const = 0;
  virtual int PositionMs() const = 0;
  virtual bool SeekMs(int positionMs) = 0;
  virtual bool Healthy() const = 0;

 private:
  static std::atomic<Creator>& CreatorSlot() {
    static std::atomic<Creator> creator{nullptr};
    return creator;
  }
};

}  // namespace TavroRTC
