#include "media_engine/fake_audio_engine.h"

#include <cstring>
#include <string>
#include <type_traits>

namespace tavro {
namespace me_test {

const TavroRTC::CodecInst FakeAudioEngine::kCodecs[25] = {
    {107, "L16", 8000, 80, 1, 128000},       {108, "L16", 16000, 160, 1, 256000},
    {109, "L16", 32000, 320, 1, 512000},     {9, "G722", 16000, 320, 1, 64000},
    {119, "G722_2ch", 16000, 320, 2, 64000}, {89, "G7221c", 32000, 640, 1, 48000},
    {88, "G7221c", 32000, 640, 1, 32000},    {81, "G7221c", 32000, 640, 1, 24000},
    {120, "OPUS", 16000, 320, 1, 16000},     {121, "OPUSSWB", 32000, 640, 1, 25000},
    {122, "OPUSFB", 48000, 960, 1, 64000},   {13, "CN", 8000, 160, 1, 0},
    {98, "CN", 16000, 320, 1, 0},            {99, "CN", 32000, 640, 1, 0},
    {100, "CN", 48000, 1440, 1, 0},          {127, "red", 8000, 0, 1, 0},
    {86, "SILK", 8000, 160, 1, 8000},        {83, "SILKWB", 16000, 320, 1, 16000},
    {82, "ZELA", 16000, 320, 1, 9600},       {85, "ZIRA", 32000, 640, 1, 18000},
    {79, "HEAAC", 32000, 1920, 1, 24000},    {78, "HEAAC_2ch", 48000, 1920, 2, 32000},
    {77, "HWAAC", 32000, 960, 1, 32000},     {75, "AACLC", 48000, 960, 1, 96000},
    {74, "AACLC_2ch", 48000, 960, 2, 192000},
};

namespace {

EngineCallLog* g_creator_log = nullptr;
FakeAudioEngine** g_creator_made = nullptr;

TavroRTC::AudioEngine* CreateFake(tavro::media::MediaEngineContext*) {
  if (g_creator_log == nullptr) return nullptr;
  g_creator_log->Add("che:Create");
  auto* engine = new FakeAudioEngine(g_creator_log);
  if (g_creator_made) *g_creator_made = engine;
  return engine;
}

}  // namespace

FakeAudioEngine::FakeAudioEngine(EngineCallLog* log) : FakeAudioEngineRecorder(log) {
  made_ = g_creator_made;
}

FakeAudioEngine::~FakeAudioEngine() {
  log_->Add("che:Delete");
  if (made_ && *made_ == this) *made_ = nullptr;
}

void FakeAudioEngine::InstallCreator(EngineCallLog* log, FakeAudioEngine** made) {
  g_creator_log = log;
  g_creator_made = made;
  TavroRTC::AudioEngine::SetCreator(log ? &CreateFake : nullptr);
}

template <typename T>
T* FakeAudioEngine::Take(T* face) {
  const int index = std::is_same<T, TavroRTC::ChEBase>::value             ? 0
                    : std::is_same<T, TavroRTC::ChECodec>::value           ? 1
                    : std::is_same<T, TavroRTC::ChEAudioProcessing>::value ? 2
                    : std::is_same<T, TavroRTC::ChEVolumeControl>::value   ? 3
                    : std::is_same<T, TavroRTC::ChEHardware>::value        ? 4
                    : std::is_same<T, TavroRTC::ChENetwork>::value         ? 5
                                                                           : 6;
  if (index == missing_interface) return nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  ++references_;
  return face;
}

int FakeAudioEngine::Release() {
  log_->Add("che:Release");
  std::lock_guard<std::mutex> lock(mutex_);
  return references_ > 0 ? --references_ : -1;
}

int FakeAudioEngine::Init(bool dualMic) {
  log_->Add(dualMic ? "che:Init(dual)" : "che:Init");
  const int r = Result("Init");
  if (r == 0) initialised_ = true;
  return r;
}

int FakeAudioEngine::Terminate() {
  log_->Add("che:Terminate");
  initialised_ = false;
  return 0;
}

int FakeAudioEngine::RegisterAudioEngineObserver(TavroRTC::AudioEngineObserver* observer) {
  log_->Add("che:RegisterAudioEngineObserver");
  observer_ = observer;
  return 0;
}

int FakeAudioEngine::registerJitterStatisticsCallBack(
    TavroRTC::JitterStatisticsCallBack* callback) {
  log_->Add("che:registerJitterStatisticsCallBack");
  statistics_ = callback;
  return 0;
}

int FakeAudioEngine::GetCodec(int index, TavroRTC::CodecInst& codec) {
  if (index < 0 || index >= 25) return -1;
  codec = kCodecs[index];
  return 0;
}

int FakeAudioEngine::GetSendCodec(TavroRTC::CodecInst& codec) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!have_send_codec_) return -1;
  codec = send_codec_;
  return 0;
}

int FakeAudioEngine::SetSendCodec(const TavroRTC::CodecInst& codec) {
  log_->Add(std::string("che:SetSendCodec(") + codec.plname + ")");
  const int r = Result("SetSendCodec");
  if (r != 0) return r;
  std::lock_guard<std::mutex> lock(mutex_);
  send_codec_ = codec;
  have_send_codec_ = true;
  return 0;
}

int FakeAudioEngine::StartAudioFileRecord() {
  log_->Add("che:StartAudioFileRecord");
  return Result("StartAudioFileRecord");
}

int FakeAudioEngine::StopAudioFileRecord() {
  log_->Add("che:StopAudioFileRecord");
  return Result("StopAudioFileRecord");
}

int FakeAudioEngine::pullAudioFrameExtDevice(int samples, int bytesPerSample, int, int,
                                             void* buffer, long long* renderTimeMs,
                                             int* avsyncType) {
  if (pull_result != 0) return pull_result;
  if (buffer && samples > 0 && bytesPerSample == 2) {
    int16_t* out = static_cast<int16_t*>(buffer);
    for (int i = 0; i < samples; ++i) out[i] = pull_sample;
  }
  if (renderTimeMs) *renderTimeMs = 0;
  if (avsyncType) *avsyncType = 0;
  return 0;
}

int FakeAudioEngine::ReceivedRawPacket(unsigned int uid, const unsigned char* data, int length,
                                       int payloadType, unsigned int timestamp,
                                       unsigned short sequence) {
  if (data == nullptr || length < 3) return -1;  // as the engine refuses them
  std::lock_guard<std::mutex> lock(mutex_);
  received_.push_back({uid, std::vector<unsigned char>(data, data + length), payloadType,
                       timestamp, sequence});
  return 0;
}

int FakeAudioEngine::RegisterChETransport(TavroRTC::ChETransport* transport) {
  log_->Add("che:RegisterChETransport");
  std::lock_guard<std::mutex> lock(mutex_);
  transport_ = transport;
  return 0;
}

int FakeAudioEngine::DeRegisterChETransport() {
  log_->Add("che:DeRegisterChETransport");
  std::lock_guard<std::mutex> lock(mutex_);
  transport_ = nullptr;
  return 0;
}

int FakeAudioEngine::EmitPacket(const unsigned char* data, int length, unsigned char codec,
                                uint16_t frameType, unsigned int timestamp) {
  TavroRTC::ChETransport* transport;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    transport = transport_;
  }
  return transport ? transport->SendPacket(data, length, codec, frameType, timestamp) : -1;
}

std::vector<FakeAudioEngine::ReceivedPacket> FakeAudioEngine::ReceivedPackets() {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

}  // namespace me_test
}  // namespace tavro
