#include "chat_engine/file_mixing/file_effect_mixer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "chat_engine/audio_engine/audio_file_writer.h"
#include "chat_engine/audio_engine/engine_modules.h"
#include "common_audio/resampler/include/frame_resampler.h"
#include "modules/audio_conference_mixer/interface/audio_conference_mixer.h"
#include "modules/audio_processing/effect/pitch_shifter.h"
#include "modules/utility/interface/audio_frame.h"
#include "system_wrappers/interface/event_wrapper.h"
#include "system_wrappers/interface/thread_wrapper.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {

namespace {

constexpr int kFrameSamples = AudioFrame::kMaxDataSizeSamples;
constexpr int kEarlyEndMs = 500;

AudioFileReader* NewReader() { return AudioFileReader::Create(); }

int16_t Saturate(int32_t v) {
  return static_cast<int16_t>(std::min<int32_t>(32767, std::max<int32_t>(-32768, v)));
}

// Rounds half away from zero and limits to 16 bits.
void Scale(int16_t* samples, int n, float gain) {
  for (int i = 0; i < n; ++i) samples[i] = Saturate(static_cast<int32_t>(std::lround(samples[i] * gain)));
}

#define MIXER_TRACE(level, ...) Trace::Add(level, kTraceVoice, -1, __VA_ARGS__)

// One taps row per ear and degree. The response values are not known yet:
// every row is a unit impulse (32768 is 1.0 before the shift and doubling).
int32_t HeadTap(int /*ear*/, int /*degree*/, int tap) { return tap == 0 ? 32768 : 0; }

void HeadFilter(const int16_t* in, int n, const std::vector<int16_t>& history, int ear, int degree,
                int16_t* out) {
  for (int i = 0; i < n; ++i) {
    int64_t sum = 0;
    for (int k = 0; k < FileEffectMixer::kTaps; ++k) {
      const int j = i - k;
      const int16_t x = j >= 0 ? in[j] : history[static_cast<size_t>(FileEffectMixer::kHistory + j)];
      sum += static_cast<int64_t>(HeadTap(ear, degree, k)) * x;
    }
    // Kept to 16 bits without saturation.
    out[i] = static_cast<int16_t>(static_cast<int32_t>(sum >> 16) * 2);
  }
}

}  // namespace

EffectPanningObject::EffectPanningObject() = default;
EffectPanningObject::~EffectPanningObject() {
  if (reader) reader->Close();
}

float FileEffectMixer::LimitPitch(float pitch) {
  if (pitch < 0.5f) return 0.5f;
  if (pitch > 2.0f) return 2.0f;
  return std::round(pitch * 20.f) / 20.f;
}

FileEffectMixer::FileEffectMixer(RemoteAudioStateObserver* observer)
    : observer_(observer), decoder_event_(EventWrapper::Create()) {
  send_buffer_.assign(kFrameSamples, 0);
  mix_block_.assign(kFrameSamples, 0);
  if (!decoder_event_) return;
  decoder_.reset(ThreadWrapper::CreateThread([this] { return DecoderTurn(); }, kRealtimePriority,
                                             "AudioFileDecoderThread"));
  unsigned int id = 0;
  if (decoder_ && !decoder_->Start(id)) decoder_.reset();
}

FileEffectMixer::~FileEffectMixer() {
  if (decoder_) {
    decoder_->ClearAlive();
    decoder_event_->Set();
    decoder_->Stop();
  }
}

void FileEffectMixer::SetSendFormat(int sampleRate, int channels) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  send_rate_ = sampleRate;
  send_channels_ = channels;
}

void FileEffectMixer::SetMagicId(int magicId) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  magic_id_ = magicId;
}

// ---- the decoder ----------------------------------------------------------

bool FileEffectMixer::DecoderTurn() {
  // Only a signal brings work (a file started, the mix took blocks, the end).
  if (decoder_event_->Wait(kEventInfinite) != kEventSignaled) return true;
  decoder_event_->Reset();
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (!playing_ || paused_ || !reader_) return true;
  if (fifo_.capacity() == 0 || read_block_.empty()) {
    MIXER_TRACE(kTraceWarning, "decode buffer not initialized");
    return true;
  }
  const int n = reader_->SamplesPerBlock();
  if (n <= 0 || n > static_cast<int>(read_block_.size())) return true;
  const int held = static_cast<int>(fifo_.count()) / n;
  if (held > kBlocks - 1) return true;
  for (int i = 0; i < kBlocks - held; ++i) {
    int got = 0;
    more_data_ = reader_->ReadBlock(read_block_.data(), n, &got);
    if (got > 0) {
      // A short last block is padded so the buffer keeps whole blocks.
      std::fill(read_block_.begin() + std::min(got, n), read_block_.begin() + n, 0);
      fifo_.Push(read_block_.data(), n);
    }
    if (!more_data_) {
      MIXER_TRACE(kTraceStateInfo, "audio file decoder reaches end of file");
      break;
    }
  }
  return true;
}

int FileEffectMixer::BufferedBlocks() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  const int n = reader_ ? reader_->SamplesPerBlock() : 0;
  return n > 0 ? static_cast<int>(fifo_.count()) / n : 0;
}

// ---- the file ---------------------------------------------------------------

int FileEffectMixer::StartFile(const char* name, int cycles, bool forward, bool replace) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  started_notice_due_ = false;
  StopFileLocked(false);
  file_name_ = name ? name : "";
  cycles_ = cycles;
  forward_ = forward;
  replace_ = replace;
  return StartFileLocked();
}

int FileEffectMixer::StartFileLocked(bool restart) {
  reader_.reset(NewReader());
  if (!reader_ || file_name_.empty() || !reader_->Open(file_name_.c_str())) {
    reader_.reset();
    if (observer_) observer_->OnAudioFileError(701);
    return -1;
  }
  playing_ = true;
  paused_ = false;
  first_play_pending_ = true;
  more_data_ = true;
  const int capacity = std::max(reader_->SamplesPerBlock(), kMinBlockSamples);
  // A restart for the next cycle keeps the blocks still to be heard.
  const bool keep = restart && capacity == block_capacity_;
  block_capacity_ = capacity;
  decode_block_.assign(static_cast<size_t>(block_capacity_), 0);
  read_block_.assign(static_cast<size_t>(block_capacity_), 0);
  if (!keep) fifo_.Init(static_cast<uint32_t>(kBlocks * block_capacity_), true);
  if (!resampler_) resampler_.reset(new FrameResampler());
  position_ms_ = 0;
  endless_ = cycles_ == -1;
  duration_ms_ = reader_->DurationMs();
  // Decoding starts ahead of the first playout step.
  if (decoder_event_) decoder_event_->Set();
  return 0;
}

void FileEffectMixer::StopFile() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  StopFileLocked(true);
}

void FileEffectMixer::StopFileLocked(bool notice) {
  if (reader_) reader_->Close();
  reader_.reset();
  if (notice && started_notice_due_ && observer_) observer_->OnAudioFileEvent(713);
  started_notice_due_ = false;
  playing_ = false;
  paused_ = false;
  // The playout step reads it as far-end activity: a stopped file is silent.
  audible_ = false;
  position_ms_ = 0;
  fifo_.Clear();
}

void FileEffectMixer::PauseFile(bool paused) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  paused_ = paused;
  if (observer_) observer_->OnAudioFileEvent(paused ? 711 : 710);
}

void FileEffectMixer::SetFileReplace(bool replace) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  replace_ = replace;
}

void FileEffectMixer::SetFileVolume(int percent) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  volume_ = static_cast<float>(std::min(100, std::max(0, percent))) / 100.f;
}

int FileEffectMixer::FileVolume() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return static_cast<int>(volume_ * 100.f);
}

float FileEffectMixer::SetFilePublishVolume(int percent) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  publish_volume_ = percent < 0 ? 0.f : percent > 100 ? 1.f : static_cast<float>(percent) / 100.f;
  return publish_volume_;
}

int FileEffectMixer::FilePublishVolume() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return static_cast<int>(publish_volume_ * 100.f);
}

int FileEffectMixer::FileDurationMs() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return reader_ ? duration_ms_ : 0;
}

int FileEffectMixer::FilePlayedMs() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return position_ms_;
}

int FileEffectMixer::SetFilePosition(int positionMs) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (!reader_) return -1;
  const int position = std::min(duration_ms_, std::max(0, positionMs));
  reader_->SeekMs(position);
  position_ms_ = position;
  return 0;
}

int FileEffectMixer::FilePosition() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return reader_ ? reader_->PositionMs() : -1;
}

bool FileEffectMixer::FileAudible() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return audible_;
}

bool FileEffectMixer::MixFile(AudioFrame& w, bool usersPresent) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (!reader_) return false;
  if (!reader_->Healthy()) {
    if (observer_) observer_->OnAudioFileError(701);
    // Dropped, not only closed: a kept source would report again each block.
    reader_->Close();
    reader_.reset();
    playing_ = false;
    return false;
  }
  if (!playing_ || paused_) {
    audible_ = false;
    return false;
  }
  const int c = reader_->Channels();
  const int r = reader_->SampleRate();
  const int n = reader_->SamplesPerBlock();
  if (n <= 0 || c <= 0) return playing_;
  // A grown block gets room before it is taken from the buffer.
  if (n > block_capacity_) {
    block_capacity_ = n;
    decode_block_.assign(static_cast<size_t>(n), 0);
    read_block_.assign(static_cast<size_t>(n), 0);
    fifo_.Init(static_cast<uint32_t>(kBlocks * n), true);
    decoder_event_->Set();
  }
  const int held = static_cast<int>(fifo_.count());
  if (held % n != 0 || held / n > kBlocks)
    MIXER_TRACE(kTraceWarning,
          "internal error in decoder buffer: mAvailSamples %d, inLength %d, u32CurrentBlkCount %d",
          held, n, held / n);
  if (held >= n) {
    fifo_.Pop(decode_block_.data(), n);
  } else {
    std::fill(decode_block_.begin(), decode_block_.begin() + n, 0);
    MIXER_TRACE(kTraceStateInfo, "decoder circular buffer empty, fill muted data for this cycle");
  }
  if (held / n <= kBlocks && decoder_event_) decoder_event_->Set();
  position_ms_ += 10;
  started_notice_due_ = true;
  if (first_play_pending_ && position_ms_ > 10 && duration_ms_ > 0) {
    if (observer_) observer_->OnAudioFileEvent(710);
    first_play_pending_ = false;
  }
  audible_ = volume_ > 0.05f;

  const int wTotal = w.samples_per_channel_ * w.num_channels_;
  if (wTotal <= 0 || wTotal > kFrameSamples) return playing_;
  const int got = Resample(decode_block_.data(), n / c, c, r, mix_block_.data(),
                           kFrameSamples / w.num_channels_, w.num_channels_, w.sample_rate_hz_,
                           resampler_.get());
  if (got < 0) {
    MIXER_TRACE(kTraceStateInfo, "[Mixing], MixAudioFileOnFarend(), resample error");
    std::fill(mix_block_.begin(), mix_block_.begin() + wTotal, 0);
  }
  if (forward_ && observer_) {
    const int mode = replace_ ? 0 : 1;
    if (w.sample_rate_hz_ == send_rate_ && w.num_channels_ == send_channels_)
      observer_->InjectAudio(mix_block_.data(), w.samples_per_channel_, w.num_channels_,
                             w.sample_rate_hz_, mode);
    else
      observer_->InjectAudio(decode_block_.data(), n / c, c, r, mode);
  }
  Scale(mix_block_.data(), wTotal, volume_);
  if (usersPresent)
    MixSamplesSaturated(w.data_, mix_block_.data(), static_cast<size_t>(wTotal));
  else
    memcpy(w.data_, mix_block_.data(), sizeof(int16_t) * static_cast<size_t>(wTotal));

  if (!more_data_) {
    if (endless_ || cycles_ - 1 >= 1) {
      if (!endless_) --cycles_;
      if (magic_id_ == 93 || magic_id_ == 1) {
        reader_->Close();
        if (endless_) cycles_ = -1;
        StartFileLocked(true);
      } else {
        reader_->Rewind();
        position_ms_ = 0;
        more_data_ = true;
        decoder_event_->Set();
      }
    } else if (fifo_.count() < static_cast<uint32_t>(n)) {
      // The end once every decoded block was heard.
      reader_->Close();
      playing_ = false;
      if (position_ms_ < duration_ms_ - kEarlyEndMs) {
        if (observer_) observer_->OnAudioFileError(703);
        MIXER_TRACE(kTraceError, "[Mixing], MixAudioFileOnFarend(), Early eof with already played %dms  total %dms",
              position_ms_, duration_ms_);
      } else if (observer_) {
        observer_->OnAudioFileFinished();
        observer_->OnAudioFileEvent(713);
      }
      reader_.reset();
      started_notice_due_ = false;
    }
  }
  return playing_;
}

// ---- effects -----------------------------------------------------------------

int FileEffectMixer::PlayEffect(int id, const char* name, int loops, bool sendToFar, float pitch,
                                float pan, float gain) {
  pitch = LimitPitch(pitch);
  pan = std::min(1.f, std::max(-1.f, pan));
  std::lock_guard<std::recursive_mutex> lock(lock_);
  auto it = effects_.find(id);
  if (it != effects_.end() && it->second->preloaded) {
    EffectPanningObject& e = *it->second;
    e.loops = loops;
    e.readPosition = 0;
    e.pitch = pitch;
    e.sendToFar = sendToFar;
    e.pan = pan;
    e.gain = gain;
    e.paused = false;
    return 0;
  }
  if (it != effects_.end()) effects_.erase(it);
  if (!name || !*name) return -2;
  std::unique_ptr<AudioFileReader> reader(NewReader());
  if (!reader || !reader->Open(name)) return -1;
  std::unique_ptr<EffectPanningObject> e(new EffectPanningObject());
  e->loops = loops;
  e->sendToFar = sendToFar;
  e->pitch = pitch;
  e->pan = pan;
  e->gain = gain;
  e->sampleRate = reader->SampleRate();
  e->channels = reader->Channels();
  e->samples.assign(static_cast<size_t>(std::max(reader->SamplesPerBlock(), kMinBlockSamples)), 0);
  e->output.assign(kFrameSamples, 0);
  e->resampler.reset(new FrameResampler());
  e->fileName = name;
  e->reader = std::move(reader);
  effects_[id] = std::move(e);
  return 0;
}

int FileEffectMixer::PreloadEffect(int id, const char* name) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  effects_.erase(id);
  std::unique_ptr<AudioFileReader> reader(name && *name ? NewReader() : nullptr);
  if (!reader || !reader->Open(name)) {
    MIXER_TRACE(kTraceStateInfo, "[Effect], fail to preload the file");
    return -1;
  }
  std::unique_ptr<EffectPanningObject> e(new EffectPanningObject());
  e->sampleRate = reader->SampleRate();
  e->channels = reader->Channels();
  const int64_t total =
      static_cast<int64_t>(reader->DurationMs()) * e->channels * e->sampleRate / 1000;
  e->totalSamples = static_cast<int32_t>(std::max<int64_t>(0, std::min<int64_t>(total, INT32_MAX)));
  e->samples.assign(static_cast<size_t>(e->totalSamples), 0);
  const int n = reader->SamplesPerBlock();
  std::vector<int16_t> block(static_cast<size_t>(std::max(n, 1)));
  int position = 0;
  while (n > 0 && position + n <= e->totalSamples) {
    int got = 0;
    const bool more = reader->ReadBlock(block.data(), n, &got);
    got = std::min(std::max(got, 0), n);
    std::copy(block.begin(), block.begin() + got, e->samples.begin() + position);
    position += got;
    if (!more || got == 0) break;
  }
  reader->Close();
  e->output.assign(kFrameSamples, 0);
  e->resampler.reset(new FrameResampler());
  e->preloaded = true;
  e->paused = true;  // sounds only after a play of its id
  e->fileName = name;
  effects_[id] = std::move(e);
  return 0;
}

void FileEffectMixer::StopEffect(int id) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  effects_.erase(id);
}

void FileEffectMixer::StopAllEffects() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  effects_.clear();
}

void FileEffectMixer::PauseEffect(int id) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  auto it = effects_.find(id);
  if (it != effects_.end()) it->second->paused = true;
}

void FileEffectMixer::PauseAllEffects() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  for (auto& e : effects_) e.second->paused = true;
}

void FileEffectMixer::ResumeEffect(int id) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  auto it = effects_.find(id);
  if (it != effects_.end()) it->second->paused = false;
}

void FileEffectMixer::ResumeAllEffects() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  for (auto& e : effects_) e.second->paused = false;
}

void FileEffectMixer::SetVolumeOfEffect(int id, float gain) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  auto it = effects_.find(id);
  if (it != effects_.end()) it->second->gain = gain;
}

bool FileEffectMixer::Effect(int id, EffectSettings* settings) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  auto it = effects_.find(id);
  if (it == effects_.end()) return false;
  const EffectPanningObject& e = *it->second;
  *settings = {e.loops, e.sendToFar, e.pitch, e.pan, e.gain, e.paused, e.preloaded};
  return true;
}

int FileEffectMixer::SetSoundPosition(unsigned int uid, float pan, float gain) {
  pan = std::min(1.f, std::max(-1.f, pan));
  std::lock_guard<std::recursive_mutex> lock(lock_);
  std::unique_ptr<EffectPanningObject>& p = positions_[uid];
  if (!p) {
    p.reset(new EffectPanningObject());
    p->pitch = 1.f;
    p->panningMode = 1;
  }
  p->pan = pan;
  p->gain = gain;
  return 0;
}

bool FileEffectMixer::PanUser(unsigned int uid, int16_t* stereoOut, const int16_t* in,
                              int samplesPerChannel, int inChannels) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  auto it = positions_.find(uid);
  if (it == positions_.end()) return false;
  MixBinaural(stereoOut, in, samplesPerChannel, inChannels, *it->second);
  return true;
}

bool FileEffectMixer::PanBinauralFrames(AudioFrame& left, AudioFrame& right,
                                        const AudioFrame& frame, unsigned int uid) {
  if (left.sample_rate_hz_ != right.sample_rate_hz_) return false;
  std::lock_guard<std::recursive_mutex> lock(lock_);
  auto it = positions_.find(uid);
  if (it == positions_.end()) return false;
  EffectPanningObject& p = *it->second;
  const int n = frame.samples_per_channel_;
  const int channels = frame.num_channels_;
  if (n <= 0 || (channels != 1 && channels != 2) || 2 * n > kFrameSamples) return true;
  std::vector<int16_t> scaled(static_cast<size_t>(n * channels));
  for (size_t i = 0; i < scaled.size(); ++i) {
    // Gains above 1 would leave 16 bits: saturated rather than wrapped.
    const float v = frame.data_[i] * p.gain;
    scaled[i] = static_cast<int16_t>(std::max(-32768.f, std::min(32767.f, std::trunc(v))));
  }
  std::vector<int16_t> stereo(static_cast<size_t>(2 * n), 0);
  if (frame.sample_rate_hz_ != 16000) p.panningMode = 0;
  MixBinaural(stereo.data(), scaled.data(), n, channels, p);
  const int sides = std::min({n, left.samples_per_channel_, right.samples_per_channel_});
  for (int i = 0; i < sides; ++i) {
    left.data_[i] = Saturate(left.data_[i] + stereo[static_cast<size_t>(2 * i)]);
    right.data_[i] = Saturate(right.data_[i] + stereo[static_cast<size_t>(2 * i + 1)]);
  }
  return true;
}

void FileEffectMixer::Shape(EffectPanningObject& e, int16_t* block, int samples, int channels) {
  Scale(block, samples, e.gain * effects_volume_);
  if (std::fabs(e.pitch - 1.f) < 0.05f) return;
  const int rate = e.sampleRate > 0 ? e.sampleRate : 48000;
  if (!e.leftShifter) e.leftShifter.reset(PitchShifter::Create(rate, e.pitch));
  if (channels != 2) {
    if (e.leftShifter) e.leftShifter->Process(block, samples);
    return;
  }
  if (!e.rightShifter) e.rightShifter.reset(PitchShifter::Create(rate, e.pitch));
  const int perChannel = samples / 2;
  std::vector<int16_t> left(static_cast<size_t>(perChannel));
  std::vector<int16_t> right(static_cast<size_t>(perChannel));
  for (int i = 0; i < perChannel; ++i) {
    left[static_cast<size_t>(i)] = block[2 * i];
    right[static_cast<size_t>(i)] = block[2 * i + 1];
  }
  if (e.leftShifter) e.leftShifter->Process(left.data(), perChannel);
  if (e.rightShifter) e.rightShifter->Process(right.data(), perChannel);
  for (int i = 0; i < perChannel; ++i) {
    block[2 * i] = left[static_cast<size_t>(i)];
    block[2 * i + 1] = right[static_cast<size_t>(i)];
  }
}

void FileEffectMixer::MixEffect(EffectPanningObject& e, AudioFrame& w, bool* sent, bool* mixed,
                                bool* ended) {
  int16_t* block = nullptr;
  int samples = 0;
  const int c = e.channels > 0 ? e.channels : 1;
  std::vector<int16_t> preloadedBlock;
  if (e.preloaded) {
    const int n = c * e.sampleRate / 100;
    if (n <= 0 || e.readPosition + n > e.totalSamples) return;
    preloadedBlock.assign(e.samples.begin() + e.readPosition, e.samples.begin() + e.readPosition + n);
    block = preloadedBlock.data();
    samples = n;
  } else {
    int got = 0;
    *ended = !e.reader->ReadBlock(e.samples.data(), static_cast<int>(e.samples.size()), &got);
    block = e.samples.data();
    samples = std::min(std::max(got, 0), static_cast<int>(e.samples.size()));
  }
  if (samples > 0) {
    Shape(e, block, samples, c);
    if (w.num_channels_ == 1) w.Mono2Stereo();
    const int spc = w.samples_per_channel_;
    if (Resample(block, samples / c, c, e.sampleRate, e.output.data(), kFrameSamples, 1,
                 w.sample_rate_hz_, e.resampler.get()) < 0) {
      std::fill(e.output.begin(), e.output.end(), 0);
      if (e.preloaded)
        MIXER_TRACE(kTraceStateInfo, "[Effect], MixAudioEffectOnFarend(), resample error");
      else
        MIXER_TRACE(kTraceStateInfo, "[Effect], MixAudioEffectOnFarend(), resample error = %d", -1);
    }
    if (e.sendToFar) {
      MixSamplesSaturated(send_buffer_.data(), e.output.data(), static_cast<size_t>(spc));
      *sent = true;
    }
    MixBinaural(w.data_, e.output.data(), spc, 1, e);
    *mixed = true;
  }
  if (e.preloaded) e.readPosition += samples;
}

bool FileEffectMixer::MixEffects(AudioFrame& w) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  // Nothing to mix: the send buffer is only read after an effect filled it.
  if (effects_.empty()) return false;
  std::fill(send_buffer_.begin(), send_buffer_.end(), 0);
  bool sent = false;
  bool mixed = false;
  for (auto it = effects_.begin(); it != effects_.end();) {
    EffectPanningObject& e = *it->second;
    const int id = it->first;
    if (e.paused) {
      ++it;
      continue;
    }
    mixed = false;
    bool ended = false;
    MixEffect(e, w, &sent, &mixed, &ended);
    bool finished = false;
    if (e.preloaded) {
      const int n = (e.channels > 0 ? e.channels : 1) * e.sampleRate / 100;
      if (e.totalSamples - e.readPosition <= n) {
        if (e.loops == -1 || e.loops - 1 >= 1) {
          if (e.loops != -1) --e.loops;
          e.readPosition = 0;
        } else {
          e.paused = true;
          if (observer_) observer_->OnAudioEffectFinished(id);
          mixed = false;
        }
      }
    } else if (ended) {
      if (e.loops == -1 || e.loops - 1 >= 1) {
        if (e.loops != -1) --e.loops;
        e.reader->Rewind();
      } else {
        finished = true;
      }
    }
    if (finished) {
      it = effects_.erase(it);
      if (observer_) observer_->OnAudioEffectFinished(id);
      mixed = false;
    } else {
      ++it;
    }
  }
  if (sent && observer_) observer_->MixAudio(send_buffer_.data(), w.samples_per_channel_, 1, w.sample_rate_hz_);
  return mixed;
}

// ---- the panner -----------------------------------------------------------------

void FileEffectMixer::MixBinaural(int16_t* out, const int16_t* in, int n, int inChannels,
                                  EffectPanningObject& p) {
  if (n <= 0) return;
  const float pan = std::min(1.f, std::max(-1.f, p.pan));
  if (p.panningMode == 1) {
    // The input is taken as mono.
    if (p.history.size() != static_cast<size_t>(kHistory)) p.history.assign(kHistory, 0);
    std::vector<int16_t> left(static_cast<size_t>(n));
    std::vector<int16_t> right(static_cast<size_t>(n));
    if (std::fabs(pan) > 0.01f) {
      const float angle = pan <= 0.f ? -pan * 90.f : (1.f - pan) * 90.f + 270.f;
      const int degree = static_cast<int>(angle) % 360;
      HeadFilter(in, n, p.history, 0, degree, left.data());
      HeadFilter(in, n, p.history, 1, degree, right.data());
    } else {
      std::copy(in, in + n, left.begin());
      std::copy(in, in + n, right.begin());
    }
    // The history keeps the last input samples.
    if (n >= kHistory) {
      std::copy(in + n - kHistory, in + n, p.history.begin());
    } else {
      std::rotate(p.history.begin(), p.history.begin() + n, p.history.end());
      std::copy(in, in + n, p.history.end() - n);
    }
    for (int i = 0; i < n; ++i) {
      out[2 * i] = Saturate(out[2 * i] + left[static_cast<size_t>(i)]);
      out[2 * i + 1] = Saturate(out[2 * i + 1] + right[static_cast<size_t>(i)]);
    }
    return;
  }
  if (p.panningMode != 0) return;
  const float leftGain = pan < 0.f ? 1.f : std::max(1.f - pan, 0.1f);
  const float rightGain = pan < 0.f ? std::max(pan + 1.f, 0.1f) : 1.f;
  for (int i = 0; i < n; ++i) {
    const int16_t l = inChannels == 2 ? in[2 * i] : in[i];
    const int16_t r = inChannels == 2 ? in[2 * i + 1] : in[i];
    out[2 * i] = Saturate(out[2 * i] + static_cast<int32_t>(l * leftGain));
    out[2 * i + 1] = Saturate(out[2 * i + 1] + static_cast<int32_t>(r * rightGain));
  }
}

#undef MIXER_TRACE

}  // namespace TavroRTC
