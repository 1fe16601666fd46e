#include "chat_engine/audio_engine/device_test.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <string>

#include "chat_engine/audio_engine/audio_file_writer.h"
#include "chat_engine/audio_engine/che_interfaces.h"
#include "chat_engine/audio_engine/engine_modules.h"
#include "common_audio/resampler/include/frame_resampler.h"
#include "modules/audio_processing/compression/compressor.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {

namespace {
constexpr int kMaxPerChannel = 480;
constexpr int kRecordSeconds = 10;
}  // namespace

ChEBaseTestImpl::ChEBaseTestImpl() {
  record_frame_.id_ = -1;
  record_frame_.num_channels_ = 1;
  record_frame_.speech_type_ = AudioFrame::kUndefined;
  record_frame_.vad_activity_ = AudioFrame::kVadUnknown;
  record_frame_.energy_ = 0xffffffff;
}

ChEBaseTestImpl::~ChEBaseTestImpl() {
  if (reader_) reader_->Close();
  if (writer_) writer_->Close();
}

void ChEBaseTestImpl::SetProcessing(EngineAudioProcessing* apm) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  apm_ = apm;
}

void ChEBaseTestImpl::SetLevelObserver(JitterStatisticsCallBack* observer, int periodBlocks) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  level_observer_ = observer;
  level_period_ = periodBlocks;
  level_blocks_ = 0;
}

// ---- test playout ---------------------------------------------------------

int ChEBaseTestImpl::OpenPlayoutFile(const char* path, int bitrate) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (!path) return kMissingPath;
  ClosePlayoutFile();
  std::unique_ptr<AudioFileReader> reader(AudioFileReader::Create());
  if (!reader) return -1;
  reader->SetBitrate(bitrate);
  if (!reader->Open(path)) return -1;
  reader_ = std::move(reader);
  playout_buffer_.assign(kBufferSamples, 0);
  read_buffer_.assign(kBufferSamples, 0);
  buffered_ = 0;
  playout_active_ = true;
  return 0;
}

void ChEBaseTestImpl::ClosePlayoutFile() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (reader_) reader_->Close();
  reader_.reset();
  playout_active_ = false;
  buffered_ = 0;
}

bool ChEBaseTestImpl::PlayoutActive() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return playout_active_;
}

int32_t ChEBaseTestImpl::NeedMorePlayData(uint32_t nSamples, uint8_t bytesPerSample,
                                          uint8_t channels, uint32_t sampleRate, void* samples,
                                          uint32_t& samplesOut) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  samplesOut = 0;
  if (!samples || channels == 0) return -1;
  if (!playout_active_ || !reader_) {
    memset(samples, 0, static_cast<size_t>(bytesPerSample) * nSamples);
    return 0;
  }
  // 10 ms mono at the file's rate.
  const int block = reader_->SampleRate() / 100;
  if (block <= 0 || block > kBufferSamples) return -1;
  while (buffered_ < block) {
    int got = 0;
    const int room = kBufferSamples - buffered_;
    const bool more = reader_->ReadBlock(read_buffer_.data(), room, &got);
    if (!more || !reader_->Healthy()) {
      reader_->Close();
      reader_.reset();
      playout_active_ = false;
      buffered_ = 0;
      return 0;
    }
    got = std::min(std::max(got, 0), room);
    std::copy(read_buffer_.begin(), read_buffer_.begin() + got, playout_buffer_.begin() + buffered_);
    buffered_ += got;
  }
  if (!playout_resampler_) playout_resampler_.reset(new FrameResampler());
  // Mono or stereo as asked; 4 channels from stereo (L, L, R, R), other
  // counts from mono.
  const int produced = channels == 2 || channels == 4 ? 2 : 1;
  int16_t narrow[AudioFrame::kMaxDataSizeSamples];
  const int perChannel = Resample(playout_buffer_.data(), block, 1, reader_->SampleRate(), narrow,
                                  AudioFrame::kMaxDataSizeSamples / produced, produced,
                                  static_cast<int>(sampleRate), playout_resampler_.get());
  if (perChannel < 0) return -1;
  const int frames = produced == 2 ? perChannel / 2 : perChannel;
  if (static_cast<uint32_t>(frames) > nSamples) return -1;
  int16_t* out = static_cast<int16_t*>(samples);
  for (int i = 0; i < frames; ++i) {
    for (int c = 0; c < channels; ++c) {
      const int source = produced == 1 ? 0 : (channels == 4 ? c / 2 : c);
      out[i * channels + c] = narrow[i * produced + source];
    }
  }
  samplesOut = static_cast<uint32_t>(frames);
  std::copy(playout_buffer_.begin() + block, playout_buffer_.begin() + buffered_, playout_buffer_.begin());
  buffered_ -= block;
  return 0;
}

// ---- capture: metering and test recording -----------------------------------

void ChEBaseTestImpl::Meter(const int16_t* samples, int count) {
  meter_.ComputeLevel(samples, count);
  smoothed_level_ = (7 * smoothed_level_ + 3 * meter_.Level()) / 10;
  if (level_period_ <= 0 || ++level_blocks_ < level_period_) return;
  level_blocks_ = 0;
  if (!level_observer_) return;
  SpeakerVolume own{0, smoothed_level_};
  level_observer_->OnSpeakersReport(&own, 1, smoothed_level_);
}

int ChEBaseTestImpl::ToTestRate(const int16_t* samples, int perChannel, int channels, int rate,
                                int16_t* out) {
  std::vector<int16_t> mono(static_cast<size_t>(perChannel));
  for (int i = 0; i < perChannel; ++i) {
    int32_t sum = 0;
    for (int c = 0; c < channels; ++c) sum += samples[i * channels + c];
    mono[static_cast<size_t>(i)] = static_cast<int16_t>(sum / channels);
  }
  if (!record_resampler_) record_resampler_.reset(new FrameResampler());
  return Resample(mono.data(), perChannel, 1, rate, out, kMaxPerChannel, 1, test_rate_,
                  record_resampler_.get());
}

int ChEBaseTestImpl::GenerateOfflineRecordFrame(const int16_t* samples, int samplesPerChannel,
                                                int channels, int sampleRate) {
  if (samplesPerChannel > kMaxPerChannel || channels < 1 || channels > 2) return -1;
  memcpy(record_frame_.data_, samples, sizeof(int16_t) * static_cast<size_t>(samplesPerChannel * channels));
  record_frame_.id_ = -1;
  record_frame_.sample_rate_hz_ = sampleRate;
  record_frame_.speech_type_ = AudioFrame::kNormalSpeech;
  record_frame_.vad_activity_ = AudioFrame::kVadUnknown;
  record_frame_.num_channels_ = channels;
  record_frame_.samples_per_channel_ = test_rate_ / 100;
  return 0;
}

int32_t ChEBaseTestImpl::RecordedDataIsAvailable(const void* samples, uint32_t nSamples,
                                                 uint8_t, uint8_t channels, uint32_t sampleRate,
                                                 uint32_t, int32_t, uint32_t, bool,
                                                 uint32_t& newMicLevel) {
  newMicLevel = 0;
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (!samples || channels == 0) return -1;
  const int16_t* in = static_cast<const int16_t*>(samples);
  const int perChannel = static_cast<int>(nSamples);
  if (perChannel <= 0 || perChannel * channels > AudioFrame::kMaxDataSizeSamples) return -1;
  if (!recording_) {
    Meter(in, perChannel * channels);
    return 0;
  }
  const int block = test_rate_ / 100;
  int16_t converted[kMaxPerChannel];
  if (processing_) {
    if (ToTestRate(in, perChannel, channels, static_cast<int>(sampleRate), converted) < 0) return 0;
    GenerateOfflineRecordFrame(converted, block, 1, test_rate_);
    if (apm_) {
      const int n = record_frame_.num_channels_;
      if (apm_->set_num_channels(n, n) != 0)
        Trace::Add(kTraceError, kTraceVoice, -1,
                   "set_num_channels failed: _recordFrame.num_channels_=%d, _recordFrame.num_channels_=%d",
                   n, n);
      if (apm_->set_sample_rate_hz(record_frame_.sample_rate_hz_) != 0)
        Trace::Add(kTraceError, kTraceVoice, -1, "set_sample_rate_hz failed: _recordFrame.sample_rate_hz_=%d",
                   record_frame_.sample_rate_hz_);
      const int error = apm_->ProcessStream(&record_frame_);
      if (error != 0) Trace::Add(kTraceError, kTraceVoice, -1, "ProcessStream() error: %d", error);
    }
    if (writer_) writer_->Write(record_frame_.data_);
    if (++block_count_ >= blocks_requested_ && blocks_requested_ > 0) {
      block_count_ = 0;
      fill_ = 0;
    }
    return 0;
  }
  if (fill_ + block > static_cast<int>(clip_.size())) return 0;
  if (ToTestRate(in, perChannel, channels, static_cast<int>(sampleRate), converted) < 0) return 0;
  std::copy(converted, converted + block, clip_.begin() + fill_);
  fill_ += block;
  return 0;
}

int ChEBaseTestImpl::StartRecording(const char* name, int sampleRate, int durationMs) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (!name) return -1;
  blocks_requested_ = durationMs / 10;
  processing_ = sampleRate == 8000 || sampleRate == 16000;
  test_rate_ = processing_ ? sampleRate : 32000;
  std::unique_ptr<AudioFileWriter> writer(AudioFileWriter::Create());
  if (!writer) return -1;
  // The extension in lower case.
  std::string file = name;
  if (file.size() > 3)
    for (size_t i = file.size() - 3; i < file.size(); ++i)
      file[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(file[i])));
  if (!writer->Open(file.c_str(), test_rate_, 1, 2)) return -1;
  writer->SetOutputSampleRate(48000);
  writer_ = std::move(writer);
  const int capacity = processing_ ? std::max(0, durationMs) * 4 : test_rate_ * kRecordSeconds;
  clip_.assign(static_cast<size_t>(capacity), 0);
  record_resampler_.reset(new FrameResampler());
  fill_ = 0;
  block_count_ = 0;
  recording_ = true;
  return 0;
}

int ChEBaseTestImpl::StopRecording() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (!writer_ || clip_.empty()) return -1;
  recording_ = false;
  if (!processing_) {
    // Level the clip: an envelope over |x|, the mean of its loud part.
    double e = 0, sum = 0;
    int loud = 0;
    for (int i = 0; i < fill_; ++i) {
      const double x = std::fabs(static_cast<double>(clip_[static_cast<size_t>(i)]));
      e = x > e ? 0.99 * e + 0.00999999 * x : 0.9999 * e + 0.000100016594 * x;
      if (e > 0.05) {
        ++loud;
        sum += e;
      }
    }
    const double mean = loud > 0 ? sum / loud / 32767.0 * 1.5 : 0;
    // A fresh compressor per clip: a kept one would level this clip with an
    // earlier clip's gain and begin it with that clip's held-back block.
    compressor_.reset(new Compressor(mean > 0 ? static_cast<float>(0.6 / mean) : 1.f, 0));
    const int block = test_rate_ / 100;
    for (int at = 0; at + block <= fill_; at += block) {
      compressor_->Process(&clip_[static_cast<size_t>(at)], block, 1);
      writer_->Write(&clip_[static_cast<size_t>(at)]);
    }
  }
  writer_->Close();
  writer_.reset();
  return 0;
}

}  // namespace TavroRTC
