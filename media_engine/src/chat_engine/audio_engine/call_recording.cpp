// Call recording: the captured near end, the played far end and both mixed,
// as 32 kHz mono WAV, and the mixed signal handed to the frame observer in
// the application's format.
#include <cctype>
#include <cstring>
#include <string>

#include "chat_engine/audio_circular_buffer.h"
#include "chat_engine/audio_engine/audio_engine_impl.h"
#include "chat_engine/audio_engine/audio_file_writer.h"
#include "chat_engine/hooks/media_hooks.h"
#include "common_audio/resampler/include/frame_resampler.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {

namespace {

using tavro::media::IAudioFrameObserver;

constexpr int kRecordingRate = 32000;
constexpr int kHeaderRefreshMs = 4000;
constexpr uint32_t kMixedFifoSamples = 2048;

// The name with its last three characters lower-cased (A to Z only) when it
// is longer than three; its extension is those three.
std::string RecordingName(const char* name, std::string* extension) {
  std::string n(name);
  extension->clear();
  if (n.size() <= 3) return n;
  for (size_t i = n.size() - 3; i < n.size(); ++i)
    if (n[i] >= 'A' && n[i] <= 'Z') n[i] = static_cast<char>(n[i] - 'A' + 'a');
  *extension = n.substr(n.size() - 3);
  return n;
}

AudioFileWriterWav* NewWavWriter() {
  AudioFileWriterWav* writer = new AudioFileWriterWav();
  writer->SetHeaderRefreshIntervalMs(kHeaderRefreshMs);
  return writer;
}

void MixSaturated(int16_t* target, const int16_t* source, int n) {
  for (int i = 0; i < n; ++i) {
    const int sum = target[i] + source[i];
    target[i] = static_cast<int16_t>(sum > 32767 ? 32767 : sum < -32768 ? -32768 : sum);
  }
}

}  // namespace

int ChEBaseImpl::StartSideRecording(RecordingSide& side, const char* fileName) {
  if (!fileName) return -1;
  std::lock_guard<std::recursive_mutex> lock(recording_lock_);
  std::string extension;
  const std::string name = RecordingName(fileName, &extension);
  if (extension == "aac") {
    Trace::Add(kTraceWarning, kTraceVoice, instance_id_,
               "Recording to %s: no AAC recording, nothing recorded", name.c_str());
    return 0;
  }
  if (side.writer) return 0;
  side.writer.reset(NewWavWriter());
  if (!side.fifo) {
    side.fifo.reset(new AudioCircularBuffer());
    side.fifo->Init(kRecordingFifoSamples, true);
  }
  if (!side.writer->Open(name.c_str(), kRecordingRate, 1, 2)) side.writer.reset();
  return 0;
}

int ChEBaseImpl::StartNearendRecording(const char* fileName) {
  return StartSideRecording(near_, fileName);
}

int ChEBaseImpl::StartFarendRecording(const char* fileName) {
  return StartSideRecording(far_, fileName);
}

int ChEBaseImpl::StartAudioFileRecording(const char* fileName, int quality) {
  if (!fileName) return -1;
  std::lock_guard<std::recursive_mutex> lock(recording_lock_);
  // A running recording is never replaced (neither writer may be reopened).
  if (call_writer_) return 0;
  std::string extension;
  const std::string name = RecordingName(fileName, &extension);
  if (extension == "aac") {
    Trace::Add(kTraceWarning, kTraceVoice, instance_id_,
               "StartCallRecording AudioFileWriterSoftwareAAC: no AAC call recording, nothing "
               "recorded");
    return 0;
  }
  call_writer_.reset(NewWavWriter());
  quality = quality < 0 ? 0 : quality > 2 ? 2 : quality;
  for (RecordingSide* side : {&near_, &far_}) {
    if (side->fifo) continue;
    side->fifo.reset(new AudioCircularBuffer());
    side->fifo->Init(kRecordingFifoSamples, true);
  }
  if (!call_writer_->Open(name.c_str(), kRecordingRate, 1, quality)) call_writer_.reset();
  return 0;
}

int ChEBaseImpl::StopAudioFileRecording() {
  std::lock_guard<std::recursive_mutex> lock(recording_lock_);
  if (call_writer_) call_writer_->Close();
  call_writer_.reset();
  return 0;
}

int ChEBaseImpl::StopNearendRecording() {
  std::lock_guard<std::recursive_mutex> lock(recording_lock_);
  if (near_.writer) near_.writer->Close();
  near_.writer.reset();
  return 0;
}

int ChEBaseImpl::StopFarendRecording() {
  std::lock_guard<std::recursive_mutex> lock(recording_lock_);
  if (far_.writer) far_.writer->Close();
  far_.writer.reset();
  return 0;
}

int ChEBaseImpl::StartDebugRecording(const char*) {
  std::lock_guard<std::recursive_mutex> lock(recording_lock_);
  // Nothing feeds the debug writer and it has no file of its own.
  if (!debug_writer_) {
    debug_writer_.reset(NewWavWriter());
    debug_writer_->Open("", 48000, 1, 2);
  }
  return 0;
}

int ChEBaseImpl::StopDebugRecording() {
  if (debug_writer_) debug_writer_->Close();
  debug_writer_.reset();
  return 0;
}

int ChEBaseImpl::Feed(RecordingSide& side, const int16_t* samples, int samplesPerChannel,
                      int channels) {
  std::lock_guard<std::recursive_mutex> lock(recording_lock_);
  if (!side.block) side.block.reset(new int16_t[kRecordingBlock]);
  if (!side.fifo) return 0;
  // The mixing has not kept up (about 4 s held): start again.
  if (side.fifo->count() > kRecordingFifoFlush) side.fifo->Clear();
  if (!side.resampler) side.resampler.reset(new FrameResampler());
  const int produced = Resample(samples, samplesPerChannel, channels, samplesPerChannel * 100,
                                side.block.get(), kRecordingBlock, 1, kRecordingRate,
                                side.resampler.get());
  if (produced < 0) return produced;
  if (side.writer) side.writer->Write(side.block.get());
  side.fifo->Push(side.block.get(), kRecordingBlock);
  return produced;
}

int ChEBaseImpl::NearEndFeed(const int16_t* samples, int samplesPerChannel) {
  return Feed(near_, samples, samplesPerChannel, 1);
}

int ChEBaseImpl::FarEndFeed(const int16_t* samples, int samplesPerChannel, int channels) {
  return Feed(far_, samples, samplesPerChannel, channels);
}

int ChEBaseImpl::nearEndFifoSamples() {
  std::lock_guard<std::recursive_mutex> lock(recording_lock_);
  return near_.fifo ? static_cast<int>(near_.fifo->count()) : -1;
}

int ChEBaseImpl::farEndFifoSamples() {
  std::lock_guard<std::recursive_mutex> lock(recording_lock_);
  return far_.fifo ? static_cast<int>(far_.fifo->count()) : -1;
}

void ChEBaseImpl::FeedCallRecording(const int16_t* played, uint32_t samplesPerChannel,
                                    uint8_t channels, int32_t pullResult) {
  bool call = false;
  bool farEnd = false;
  {
    std::lock_guard<std::recursive_mutex> lock(recording_lock_);
    call = call_writer_ != nullptr || capture_recording_;
    farEnd = far_.writer != nullptr;
  }
  // A listener has no captured signal: the near side gets silence.
  if (call && CaptureParameter("che.audio.audienceMode")) {
    int16_t silence[kRecordingBlock] = {};
    NearEndFeed(silence, kRecordingBlock);
  }
  // The mixer's record frame follows the record parameters and does not
  // depend on the device's layout; a mixer without one leaves the block
  // that was played.
  const AudioFrame* record = mixer_ ? mixer_->FarEndRecordFrame() : nullptr;
  if ((call || farEnd) && record && record->samples_per_channel_ > 0 &&
      (record->num_channels_ == 1 || record->num_channels_ == 2))
    FarEndFeed(record->data_, record->samples_per_channel_, record->num_channels_);
  else if ((call || farEnd) && !record && pullResult == 0 && (channels == 1 || channels == 2) &&
           samplesPerChannel * channels <= static_cast<uint32_t>(AudioFrame::kMaxDataSizeSamples))
    FarEndFeed(played, static_cast<int>(samplesPerChannel), channels);
  MixRecordedBlocks();
}

int ChEBaseImpl::MixRecordedBlocks() {
  std::lock_guard<std::recursive_mutex> lock(recording_lock_);
  const bool raw = tavro::media::currentAudioFrameObserver() != nullptr ||
                   CaptureParameter("che.audio.external_capture");
  while ((call_writer_ || capture_recording_) && near_.fifo && far_.fifo &&
         near_.fifo->HasSamples(kRecordingBlock) && far_.fifo->HasSamples(kRecordingBlock)) {
    int16_t mixed[kRecordingBlock];
    int16_t farBlock[kRecordingBlock];
    near_.fifo->Pop(mixed, kRecordingBlock);
    far_.fifo->Pop(farBlock, kRecordingBlock);
    MixSaturated(mixed, farBlock, kRecordingBlock);
    if (call_writer_) call_writer_->Write(mixed);
    // A refused mixed format stops this round; the FIFOs keep the rest.
    if (raw && !MixedRawStage(mixed)) break;
  }
  return 0;
}

bool ChEBaseImpl::MixedRawStage(int16_t* mixed) {
  const RawAudioFormat format = MixedFormat();
  const int rate = format.sampleRate > 0 ? format.sampleRate : kRecordingRate;
  const int perCall = format.samples > 0 ? format.samples : rate / 100;
  if (perCall < rate / 100) {
    Trace::Add(kTraceError, kTraceVoice, instance_id_,
               "The required mixed raw format is not supported, required samples = %d", perCall);
    return false;
  }
  if (!mixed_fifo_) {
    mixed_fifo_.reset(new AudioCircularBuffer());
    mixed_fifo_->Init(kMixedFifoSamples, false);
  }
  if (rate == kRecordingRate) {
    mixed_fifo_->Push(mixed, kRecordingBlock);
  } else {
    if (!mixed_resampler_) mixed_resampler_.reset(new FrameResampler());
    int16_t converted[480];
    const int produced = Resample(mixed, kRecordingBlock, 1, kRecordingRate, converted, 480, 1,
                                  rate, mixed_resampler_.get());
    if (produced < 0) return true;
    mixed_fifo_->Push(converted, rate / 100);
  }
  IAudioFrameObserver* observer = tavro::media::currentAudioFrameObserver();
  if (!observer || !mixed_fifo_->HasSamples(perCall)) return true;
  if (mixed_call_.size() < static_cast<size_t>(perCall))
    mixed_call_.resize(static_cast<size_t>(perCall));
  int16_t* call = mixed_call_.data();
  mixed_fifo_->Pop(call, perCall);
  IAudioFrameObserver::AudioFrame frame;
  frame.type = IAudioFrameObserver::FRAME_TYPE_PCM16;
  frame.samples = perCall;
  frame.bytesPerSample = 2;
  frame.channels = 1;
  frame.samplesPerSec = rate;
  frame.buffer = call;
  frame.renderTimeMs = 0;
  frame.avsyncType = 0;
  observer->onMixedAudioFrame(frame);
  return true;
}

}  // namespace TavroRTC
