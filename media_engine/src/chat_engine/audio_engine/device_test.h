// The audio engine's test engine: the device's audio callback while the
// device runs without a call, to play a file to the speaker, meter the
// microphone and record a test clip.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "chat_engine/audio_engine/audio_level.h"
#include "modules/audio_device/include/audio_device_defines.h"
#include "modules/utility/interface/audio_frame.h"

namespace TavroRTC {

class AudioFileReader;
class AudioFileWriter;
class Compressor;
class EngineAudioProcessing;
class FrameResampler;
class JitterStatisticsCallBack;

class ChEBaseTestImpl : public AudioTransport {
 public:
  static constexpr int kBufferSamples = 1920;
  static constexpr int kMissingPath = 10036;

  ChEBaseTestImpl();
  ~ChEBaseTestImpl() override;
  ChEBaseTestImpl(const ChEBaseTestImpl&) = delete;
  ChEBaseTestImpl& operator=(const ChEBaseTestImpl&) = delete;

  void SetProcessing(EngineAudioProcessing* apm);
  // The smoothed microphone level every periodBlocks blocks (null: none).
  void SetLevelObserver(JitterStatisticsCallBack* observer, int periodBlocks);
  // 0, kMissingPath, or -1 when no reader opens the file.
  int OpenPlayoutFile(const char* path, int bitrate);
  void ClosePlayoutFile();
  bool PlayoutActive();
  // -1 without a writer that opens the file.
  int StartRecording(const char* name, int sampleRate, int durationMs);
  int StopRecording();
  int testRate() const { return test_rate_; }
  // At most 480 samples per channel.
  int GenerateOfflineRecordFrame(const int16_t* samples, int samplesPerChannel, int channels,
                                 int sampleRate);

  int32_t RecordedDataIsAvailable(const void* samples, uint32_t samplesPerChannel,
                                  uint8_t bytesPerSample, uint8_t channels, uint32_t sampleRate,
                                  uint32_t totalDelayMs, int32_t clockDrift, uint32_t micLevel,
                                  bool keyPressed, uint32_t& newMicLevel) override;
  int32_t NeedMorePlayData(uint32_t samplesPerChannel, uint8_t bytesPerSample, uint8_t channels,
                           uint32_t sampleRate, void* samples, uint32_t& samplesOut) override;
  void PushLoopbackData(const int16_t*, int, int) override {}
  int32_t Spare() override { return 0; }

 private:
  // The block as mono at the test rate into out (test rate / 100 samples).
  int ToTestRate(const int16_t* samples, int perChannel, int channels, int rate, int16_t* out);
  void Meter(const int16_t* samples, int count);

  AudioFrame record_frame_;
  std::recursive_mutex lock_;
  EngineAudioProcessing* apm_ = nullptr;
  JitterStatisticsCallBack* level_observer_ = nullptr;
  int level_period_ = 0;
  int level_blocks_ = 0;
  int smoothed_level_ = 0;
  AudioLevel meter_;
  // Test playout.
  std::vector<int16_t> playout_buffer_;
  std::vector<int16_t> read_buffer_;
  int buffered_ = 0;
  std::unique_ptr<FrameResampler> playout_resampler_;
  std::unique_ptr<AudioFileReader> reader_;
  bool playout_active_ = false;
  // Test recording.
  int test_rate_ = 32000;
  bool processing_ = false;
  bool recording_ = false;
  std::unique_ptr<AudioFileWriter> writer_;
  std::vector<int16_t> clip_;  // room for 10 s at the test rate
  int fill_ = 0;
  int blocks_requested_ = 0;
  int block_count_ = 0;
  std::unique_ptr<FrameResampler> record_resampler_;
  std::unique_ptr<Compressor> compressor_;
};

}  // namespace TavroRTC
