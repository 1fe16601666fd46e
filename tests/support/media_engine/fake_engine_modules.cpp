#include "media_engine/fake_engine_modules.h"

#include <cstdio>
#include <cstring>

#include "ICMFile.h"
#include "modules/audio_coding/main/acm2/audio_coding_module.h"
#include "modules/utility/interface/audio_frame.h"
#include "modules/utility/interface/process_thread.h"

namespace tavro {
namespace me_test {

namespace {

std::string Args(int a, int b) {
  std::string s = "(" + std::to_string(a);
  if (b != -100000) s += "," + std::to_string(b);
  return s + ")";
}

// A process thread that never starts.
class RefusingProcessThread : public TavroRTC::ProcessThread {
 public:
  ~RefusingProcessThread() override = default;
  int32_t Start() override { return -1; }
  int32_t Stop() override { return 0; }
  int32_t RegisterModule(TavroRTC::Module*) override { return 0; }
  int32_t UnregisterModule(const TavroRTC::Module*) override { return 0; }
};

}  // namespace

// ---- device -------------------------------------------------------------

int32_t FakeEngineAudioDevice::Call(const std::string& name) {
  log_->Add("adm:" + name);
  return script_->Fails(name) ? -1 : 0;
}

int32_t FakeEngineAudioDevice::Release() {
  const int left = --refs_;
  if (left == 0) {
    log_->Add("adm:deleted");
    delete this;
  }
  return left;
}

int32_t FakeEngineAudioDevice::RegisterEventObserver(TavroRTC::DeviceEventObserver* o) {
  observer = o;
  return Call(o ? "RegisterEventObserver" : "RegisterEventObserver(null)");
}

int32_t FakeEngineAudioDevice::RegisterAudioCallback(TavroRTC::AudioTransport* c) {
  callback = c;
  return Call(c ? "RegisterAudioCallback" : "RegisterAudioCallback(null)");
}

void FakeEngineAudioDevice::EnableExternalDevice(bool enable) {
  log_->Add(enable ? "adm:EnableExternalDevice(1)" : "adm:EnableExternalDevice(0)");
}

int32_t FakeEngineAudioDevice::Init() {
  log_->Add("adm:Init");
  return script_->device_init_code;
}

int32_t FakeEngineAudioDevice::SpeakerIsAvailable(bool* available) {
  *available = script_->speaker;
  return Call("SpeakerIsAvailable");
}

int32_t FakeEngineAudioDevice::MicrophoneIsAvailable(bool* available) {
  *available = script_->microphone;
  return Call("MicrophoneIsAvailable");
}

int32_t FakeEngineAudioDevice::StereoPlayoutIsAvailable(bool* available) {
  *available = script_->stereo_playout;
  return Call("StereoPlayoutIsAvailable");
}

int32_t FakeEngineAudioDevice::SetStereoPlayout(bool enable) {
  return Call(enable ? "SetStereoPlayout(1)" : "SetStereoPlayout(0)");
}

int32_t FakeEngineAudioDevice::StereoRecordingIsAvailable(bool* available) {
  *available = false;
  return Call("StereoRecordingIsAvailable");
}

int32_t FakeEngineAudioDevice::StopPlayout() {
  playing = false;
  return Call("StopPlayout");
}

int32_t FakeEngineAudioDevice::StopRecording() {
  recording = false;
  return Call("StopRecording");
}

int32_t FakeEngineAudioDevice::GetLoudspeakerStatus(int* r) {
  *r = route;
  return Call("GetLoudspeakerStatus");
}

bool FakeEngineAudioDevice::NextChangedDevice(char* deviceId, size_t idSize, int* state, int* type) {
  if (changed_devices.empty() || idSize == 0) return false;
  const ChangedDevice d = changed_devices.front();
  changed_devices.erase(changed_devices.begin());
  snprintf(deviceId, idSize, "%s", d.id.c_str());
  *state = d.state;
  *type = d.type;
  return true;
}

int32_t FakeEngineAudioDevice::RecordingDeviceName(uint16_t index, char* name, char* id) {
  snprintf(name, TavroRTC::EngineAudioDevice::kDeviceNameSize, "%s", device_name.c_str());
  snprintf(id, TavroRTC::EngineAudioDevice::kDeviceNameSize, "rec-%u", static_cast<unsigned>(index));
  return Call("RecordingDeviceName");
}

int32_t FakeEngineAudioDevice::PlayoutDeviceName(uint16_t index, char* name, char* id) {
  snprintf(name, TavroRTC::EngineAudioDevice::kDeviceNameSize, "%s", device_name.c_str());
  snprintf(id, TavroRTC::EngineAudioDevice::kDeviceNameSize, "play-%u", static_cast<unsigned>(index));
  return Call("PlayoutDeviceName");
}

int32_t FakeEngineAudioDevice::StartRecording() {
  recording = !script_->Fails("StartRecording");
  return Call("StartRecording");
}

int32_t FakeEngineAudioDevice::StartPlayout() {
  playing = !script_->Fails("StartPlayout");
  const int32_t result = Call("StartPlayout");
  if (playing && onStartPlayout) onStartPlayout();
  return result;
}

int32_t FakeEngineAudioDevice::SetPlayoutSampleRate(uint32_t rate) {
  const std::string name = "SetPlayoutSampleRate(" + std::to_string(rate) + ")";
  if (!script_->Fails(name)) playout_rate = rate;
  return Call(name);
}

// ---- processing ---------------------------------------------------------

int FakeEngineAudioProcessing::AnalyzeFarEnd(TavroRTC::AudioFrame* frame) {
  int peak = 0;
  const int n = frame->samples_per_channel_ * frame->num_channels_;
  for (int i = 0; i < n; ++i) {
    const int v = frame->data_[i] < 0 ? -frame->data_[i] : frame->data_[i];
    if (v > peak) peak = v;
  }
  analysed_rate = frame->sample_rate_hz_;
  analysed_samples = frame->samples_per_channel_;
  analysed_peak = peak;
  ++analysed;
  return 0;
}

int FakeEngineAudioProcessing::Call(const std::string& name, int a, int b) {
  log_->Add("apm:" + name + Args(a, b));
  return script_->Fails(name) ? -1 : 0;
}

// ---- coding -------------------------------------------------------------

int32_t FakeEngineCodingModule::Call(const std::string& name) {
  log_->Add("acm:" + name);
  return script_->Fails(name) ? -1 : 0;
}

int32_t FakeEngineCodingModule::RegisterTransportCallback(TavroRTC::EncodedPayloadCallback* c) {
  transport = c;
  return Call(c ? "RegisterTransportCallback" : "RegisterTransportCallback(null)");
}

int32_t FakeEngineCodingModule::RegisterVADCallback(TavroRTC::VadDecisionCallback* c) {
  vad = c;
  return Call(c ? "RegisterVADCallback" : "RegisterVADCallback(null)");
}

int32_t FakeEngineCodingModule::RegisterSendCodec(const TavroRTC::CodecInst& codec) {
  const int32_t r = Call(std::string("RegisterSendCodec(") + codec.plname + "/" +
                         std::to_string(codec.plfreq) + ")");
  if (r == 0) send_codec = codec;
  return r;
}

int32_t FakeEngineCodingModule::RegisterReceiveCodec(const TavroRTC::CodecInst& codec) {
  return Call(std::string("RegisterReceiveCodec(") + codec.plname + "/" +
              std::to_string(codec.plfreq) + ")");
}

void FakeEngineCodingModule::RegisterFileCallback(TavroRTC::ACMAudioFileCallback* c) {
  file_callback = c;
  ++file_callback_calls;
  log_->Add(c ? "acm:RegisterFileCallback" : "acm:RegisterFileCallback(null)");
}

int FakeEngineCodingModule::NumberOfCodecs() {
  if (script_->use_codecs) return static_cast<int>(script_->codecs.size());
  return TavroRTC::AudioCodingModule::NumberOfCodecs();
}

int FakeEngineCodingModule::Codec(int index, TavroRTC::CodecInst* codec) {
  if (script_->use_codecs) {
    if (index < 0 || index >= static_cast<int>(script_->codecs.size())) return -1;
    *codec = script_->codecs[static_cast<size_t>(index)];
    return codec->payload_type < 0 ? -1 : 0;
  }
  return TavroRTC::AudioCodingModule::Codec(index, codec);
}

void FakeEngineCodingModule::SetSendTimestamp(uint32_t timestamp) {
  log_->Add("acm:SetSendTimestamp(" + std::to_string(timestamp) + ")");
}

int32_t FakeEngineCodingModule::SendCodec(TavroRTC::CodecInst* codec) const {
  if (send_codec.payload_type < 0 || !codec) return -1;
  *codec = send_codec;
  return 0;
}

int32_t FakeEngineCodingModule::Add10MsData(const TavroRTC::AudioFrame& frame) {
  if (script_->Fails("Add10MsData")) return -1;
  const int n = frame.samples_per_channel_ * frame.num_channels_;
  added.push_back(Added{std::vector<int16_t>(frame.data_, frame.data_ + n),
                        frame.samples_per_channel_, frame.num_channels_, frame.sample_rate_hz_,
                        frame.timestamp_});
  return 0;
}

int32_t FakeEngineCodingModule::Process() {
  int32_t result = 0;
  for (; emitted_ < added.size(); ++emitted_) {
    const Added& frame = added[emitted_];
    if (file_callback) {
      std::vector<int16_t> pcm = frame.samples;
      file_callback->onEncodeAudio(frame.timestamp, 0, static_cast<unsigned>(frame.channels),
                                   reinterpret_cast<unsigned char*>(pcm.data()),
                                   static_cast<unsigned>(pcm.size() * 2));
      ++encoded_to_file;
    }
    if (!transport) continue;
    int size = payload_bytes;
    if (!next_payload_bytes.empty()) {
      size = next_payload_bytes.front();
      next_payload_bytes.erase(next_payload_bytes.begin());
    }
    std::vector<uint8_t> payload(static_cast<size_t>(size));
    for (uint8_t& b : payload) b = next_byte_++;
    if (l16_payloads) {
      payload.clear();
      for (int16_t v : frame.samples) {
        payload.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
        payload.push_back(static_cast<uint8_t>(v & 0xff));
      }
      size = static_cast<int>(payload.size());
    }
    result = transport->SendData(TavroRTC::kAudioFrameSpeech,
                                 static_cast<uint8_t>(send_codec.payload_type), frame.timestamp,
                                 payload.data(), static_cast<uint16_t>(size), nullptr, 0);
    process_results = result;
  }
  return result;
}

int FakeNearEndEffectHook::Process(const int16_t* samples, int samplesPerChannel, int channels,
                                   int sampleRate, int16_t* out, int capacity) {
  rate_ = sampleRate;
  channels_ = channels;
  if (produce_nothing || samplesPerChannel * channels > capacity) return 0;
  for (int i = 0; i < samplesPerChannel * channels; ++i)
    out[i] = static_cast<int16_t>(samples[i] / 2);
  return samplesPerChannel;
}

// ---- mixer --------------------------------------------------------------

void FakeEngineOutputMixer::SetRemoteAudioStateObserver(TavroRTC::RemoteAudioStateObserver* o) {
  observer = o;
  log_->Add(o ? "mixer:SetRemoteAudioStateObserver" : "mixer:SetRemoteAudioStateObserver(null)");
}

void FakeEngineOutputMixer::SetStatisticsSink(TavroRTC::JitterStatisticsCallBack* s) {
  sink = s;
  log_->Add(s ? "mixer:SetStatisticsSink" : "mixer:SetStatisticsSink(null)");
}

int FakeEngineOutputMixer::Call(const std::string& name, int a, int b) {
  log_->Add("mixer:" + name + Args(a, b));
  return script_->Fails(name) ? -1 : 0;
}

int FakeEngineOutputMixer::SetRenderRawFormat(int sampleRate, int channels, int mode) {
  log_->Add("mixer:SetRenderRawFormat(" + std::to_string(sampleRate) + "," +
            std::to_string(channels) + "," + std::to_string(mode) + ")");
  return script_->Fails("SetRenderRawFormat") ? -1 : 0;
}

void FakeEngineOutputMixer::SetFraming(unsigned int uid, int frameSamples, int frames,
                                       int interleave) {
  framings.push_back({uid, frameSamples, frames, interleave});
}

int FakeEngineOutputMixer::PushPacket(unsigned int uid, const uint8_t* data, uint16_t length,
                                      uint8_t payloadType, uint32_t timeStamp,
                                      uint16_t sequenceNumber, uint8_t level, uint8_t flags) {
  pushed.push_back({uid, std::vector<uint8_t>(data, data + length), payloadType, timeStamp,
                    sequenceNumber, level, flags});
  return script_->Fails("PushPacket") ? -1 : push_result;
}

int32_t FakeEngineOutputMixer::PullPlayoutAudio(uint32_t nSamples, uint8_t nBytesPerSample,
                                                uint8_t nChannels, uint32_t samplesPerSec,
                                                int16_t* audioSamples, uint32_t& nSamplesOut) {
  pulls.push_back({nSamples, nBytesPerSample, nChannels, samplesPerSec});
  nSamplesOut = nSamples;
  if (fill) {
    fill(audioSamples, nSamples, nChannels, samplesPerSec);
    return pull_result;
  }
  const int16_t v = static_cast<int16_t>(pulls.size());
  for (uint32_t i = 0; i < nSamples; ++i) {
    audioSamples[i * nChannels] = v;
    if (nChannels == 2) audioSamples[i * 2 + 1] = static_cast<int16_t>(-v);
  }
  nSamplesOut = nSamples;
  return pull_result;
}

// ---- creators -----------------------------------------------------------

ScopedFakeEngineModules* ScopedFakeEngineModules::current_ = nullptr;

ScopedFakeEngineModules::ScopedFakeEngineModules() {
  current_ = this;
  creators_ = {&CreateDevice, &CreateProcessing, &CreateCoding,
               &CreateMixer,  &CreateThread,     &DestroyThread, nullptr};
  TavroRTC::setAudioEngineModuleCreators(&creators_);
}

ScopedFakeEngineModules::~ScopedFakeEngineModules() {
  TavroRTC::setAudioEngineModuleCreators(nullptr);
  current_ = nullptr;
}

TavroRTC::EngineAudioDevice* ScopedFakeEngineModules::CreateDevice(int32_t id, int32_t layer) {
  if (!current_ || current_->no_device) return nullptr;
  if (current_->device_creator) return current_->device_creator(id, layer);
  current_->log_.Add("adm:created(layer " + std::to_string(layer) + ")");
  current_->device = new FakeEngineAudioDevice(&current_->log_, &current_->script);
  current_->device->active_layer = layer;
  return current_->device;
}

TavroRTC::EngineAudioProcessing* ScopedFakeEngineModules::CreateProcessing(int32_t id) {
  if (!current_) return nullptr;
  if (current_->processing_creator) return current_->processing_creator(id);
  current_->processing = new FakeEngineAudioProcessing(&current_->log_, &current_->script);
  return current_->processing;
}

TavroRTC::EngineCodingModule* ScopedFakeEngineModules::CreateCoding(int32_t) {
  if (!current_) return nullptr;
  current_->coding = new FakeEngineCodingModule(&current_->log_, &current_->script);
  return current_->coding;
}

TavroRTC::EngineOutputMixer* ScopedFakeEngineModules::CreateMixer(int32_t) {
  if (!current_) return nullptr;
  current_->mixer = new FakeEngineOutputMixer(&current_->log_, &current_->script);
  return current_->mixer;
}

TavroRTC::ProcessThread* ScopedFakeEngineModules::CreateThread(const char* name) {
  if (current_ && current_->fail_thread_start) return new RefusingProcessThread();
  return TavroRTC::ProcessThread::CreateProcessThread(name);
}

void ScopedFakeEngineModules::DestroyThread(TavroRTC::ProcessThread* thread) {
  if (auto* refusing = dynamic_cast<RefusingProcessThread*>(thread)) {
    delete refusing;
    return;
  }
  TavroRTC::ProcessThread::DestroyProcessThread(thread);
}

}  // namespace me_test
}  // namespace tavro
