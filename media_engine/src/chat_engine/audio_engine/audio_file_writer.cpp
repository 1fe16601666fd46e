#include "chat_engine/audio_engine/audio_file_writer.h"

#include <algorithm>
#include <cstring>

#include "modules/audio_coding/codecs/aac/aac_interface.h"
#include "system_wrappers/interface/tick_util.h"
#include "system_wrappers/interface/trace.h"
#include "third_party_adapters/aac/aac_encoder.h"

namespace TavroRTC {

namespace {

constexpr int kAacFrameSamples = 1024;  // per channel

void PutLe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

void PutLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

AudioFileWriterSoftwareAAC::~AudioFileWriterSoftwareAAC() { Close(); }

bool AudioFileWriterSoftwareAAC::Open(const char* path, int sampleRate, int channels,
                                      int quality) {
  if (!path || sampleRate <= 0 || channels < 1 || channels > 2) return false;
  Close();
  file_ = fopen(path, "wb");
  if (!file_) return false;
  SetFormat(sampleRate, channels);
  if (!fifo_) {
    fifo_.reset(new AudioCircularBuffer());
    fifo_->Init(2048, true);
  }
  if (!pcm_ || pcm_capacity_ < channels * kAacFrameSamples) {
    pcm_capacity_ = channels * kAacFrameSamples;
    pcm_.reset(new int16_t[pcm_capacity_]);
  }
  const int bitrate = quality == 0 ? 16000 : quality == 1 ? 25000 : 50000;
  if (TavroRtcFDKAAC_CreateEncoder(&encoder_, bitrate) != 0 || !encoder_) {
    encoder_ = nullptr;
    Trace::Add(kTraceError, kTraceVoice, -1, "AudioFileWriterSoftwareAAC failed to create encoder");
    return false;
  }
  TavroRtcFDKAAC_EncoderInit(encoder_, 2, sampleRate, static_cast<int16_t>(channels));
  return true;
}

int AudioFileWriterSoftwareAAC::Write(const int16_t* samples) {
  if (!file_ || !encoder_ || !samples || samples_per_block_ <= 0) return 0;
  fifo_->Push(samples, samples_per_block_);
  const int frame = channels_ * kAacFrameSamples;
  if (!fifo_->HasSamples(frame)) return 0;
  fifo_->Pop(pcm_.get(), frame);
  return EncodeFrame();
}

int AudioFileWriterSoftwareAAC::EncodeFrame() {
  const int frame = channels_ * kAacFrameSamples;
  uint8_t encoded[tavro::aac::kAdtsHeaderSize + kEncodedBufferBytes];
  const int n = TavroRtcFDKAAC_Encode(encoder_, pcm_.get(), static_cast<int16_t>(frame), 0,
                                      encoded + tavro::aac::kAdtsHeaderSize);
  if (n <= 0) return n;
  if (tavro::aac::aac_write_adts_header(encoded, sample_rate_, channels_, n) != 0) return 0;
  const size_t total = static_cast<size_t>(n) + tavro::aac::kAdtsHeaderSize;
  return static_cast<int>(fwrite(encoded, 1, total, file_));
}

void AudioFileWriterSoftwareAAC::Close() {
  if (file_ && encoder_) {
    // The last part-frame and the frames the codec still holds would be
    // lost: pad with silence until they come out.
    const int frame = channels_ * kAacFrameSamples;
    const int held = static_cast<int>(fifo_->count());
    if (held > 0) {
      fifo_->Pop(pcm_.get(), held);
      std::fill(pcm_.get() + held, pcm_.get() + frame, 0);
      EncodeFrame();
    }
    for (int i = 0; i < tavro::aac::kAacEncoderDelayFrames; ++i) {
      std::fill(pcm_.get(), pcm_.get() + frame, 0);
      EncodeFrame();
    }
  }
  if (file_) {
    fclose(file_);
    file_ = nullptr;
  }
  if (encoder_) {
    TavroRtcFDKAAC_FreeEncoder(encoder_);
    encoder_ = nullptr;
  }
  if (fifo_) fifo_->Clear();
}

AudioFileWriterWav::~AudioFileWriterWav() { Close(); }

bool AudioFileWriterWav::Open(const char* path, int sampleRate, int channels, int) {
  if (!path || sampleRate <= 0 || channels < 1) return false;
  Close();
  file_ = fopen(path, "wb");
  if (!file_) return false;
  SetFormat(sampleRate, channels);
  uint8_t h[kHeaderBytes];
  memcpy(h, "RIFF", 4);
  PutLe32(h + 4, 0);
  memcpy(h + 8, "WAVE", 4);
  memcpy(h + 12, "fmt ", 4);
  PutLe32(h + 16, 16);
  PutLe16(h + 20, 1);
  PutLe16(h + 22, static_cast<uint16_t>(channels));
  PutLe32(h + 24, static_cast<uint32_t>(sampleRate));
  PutLe32(h + 28, static_cast<uint32_t>(sampleRate * 2 * channels));
  PutLe16(h + 32, static_cast<uint16_t>(channels * 2));
  PutLe16(h + 34, 16);
  memcpy(h + 36, "data", 4);
  PutLe32(h + 40, 0);
  fwrite(h, 1, sizeof(h), file_);
  fflush(file_);  // a reader sees the header from the start
  header_length_ = kHeaderBytes;
  samples_written_ = 0;
  last_refresh_ms_ = 0;
  return true;
}

void AudioFileWriterWav::WriteSizes() {
  uint8_t b[4];
  const uint32_t data = samples_written_ * 2;
  PutLe32(b, data);
  fseek(file_, 40, SEEK_SET);
  fwrite(b, 1, 4, file_);
  PutLe32(b, data + 36);
  fseek(file_, 4, SEEK_SET);
  fwrite(b, 1, 4, file_);
}

int AudioFileWriterWav::Write(const int16_t* samples) {
  if (!file_ || !samples || samples_per_block_ <= 0) return -1;
  // Samples go out little-endian, as the host keeps them.
  fwrite(samples, sizeof(int16_t), static_cast<size_t>(samples_per_block_), file_);
  samples_written_ += static_cast<uint32_t>(samples_per_block_);
  const int64_t now = TickTime::MillisecondTimestamp();
  if (now - last_refresh_ms_ <= refresh_interval_ms_) return 0;
  last_refresh_ms_ = now;
  const long position = ftell(file_);
  WriteSizes();
  return fseek(file_, position, SEEK_SET);
}

void AudioFileWriterWav::Close() {
  if (!file_) return;
  WriteSizes();
  fclose(file_);
  file_ = nullptr;
  header_length_ = 0;
  samples_written_ = 0;
}

}  // namespace TavroRTC
