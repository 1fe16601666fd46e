// The chat engine audio's engine with its seven sub-interfaces, for tests of
// the audio engine wrapper and its users: the 25-entry codec list, a send
// codec, the registered observer, statistics sink and transport, every
// received packet, and reference counts of the handed-out sub-interfaces.
// Everything else only records the call (fake_audio_engine_recorder.h).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "media_engine/fake_audio_engine_recorder.h"

namespace tavro {
namespace me_test {

class FakeAudioEngine : public FakeAudioEngineRecorder {
 public:
  struct ReceivedPacket {
    unsigned int uid;
    std::vector<unsigned char> data;
    int payloadType;
    unsigned int timestamp;
    unsigned short sequence;
  };

  // The list the engine reports: index, name, payload type, frequency,
  // packet size, channels, rate.
  static const TavroRTC::CodecInst kCodecs[25];

  explicit FakeAudioEngine(EngineCallLog* log);
  ~FakeAudioEngine() override;

  // Installs a creator that makes one FakeAudioEngine over `log` and keeps a
  // pointer to it in *made (cleared when the engine is deleted). Null `log`
  // removes the creator.
  static void InstallCreator(EngineCallLog* log, FakeAudioEngine** made);

  TavroRTC::ChEBase* base() override { return Take(static_cast<TavroRTC::ChEBase*>(this)); }
  TavroRTC::ChECodec* codec() override { return Take(static_cast<TavroRTC::ChECodec*>(this)); }
  TavroRTC::ChEAudioProcessing* audioProcessing() override {
    return Take(static_cast<TavroRTC::ChEAudioProcessing*>(this));
  }
  TavroRTC::ChEVolumeControl* volumeControl() override {
    return Take(static_cast<TavroRTC::ChEVolumeControl*>(this));
  }
  TavroRTC::ChEHardware* hardware() override { return Take(static_cast<TavroRTC::ChEHardware*>(this)); }
  TavroRTC::ChENetwork* network() override { return Take(static_cast<TavroRTC::ChENetwork*>(this)); }
  TavroRTC::VoEVideoSync* videoSync() override {
    return Take(static_cast<TavroRTC::VoEVideoSync*>(this));
  }
  int Release() override;

  int Init(bool dualMic) override;
  int Terminate() override;
  int RegisterAudioEngineObserver(TavroRTC::AudioEngineObserver* observer) override;
  int registerJitterStatisticsCallBack(TavroRTC::JitterStatisticsCallBack* callback) override;
  int NumOfCodecs() override { return 25; }
  int GetCodec(int index, TavroRTC::CodecInst& codec) override;
  int GetSendCodec(TavroRTC::CodecInst& codec) override;
  int SetSendCodec(const TavroRTC::CodecInst& codec) override;
  int StartAudioFileRecord() override;
  int StopAudioFileRecord() override;
  int pullAudioFrameExtDevice(int samples, int bytesPerSample, int channels, int sampleRate,
                              void* buffer, long long* renderTimeMs, int* avsyncType) override;
  int ReceivedRawPacket(unsigned int uid, const unsigned char* data, int length, int payloadType,
                        unsigned int timestamp, unsigned short sequence) override;
  int RegisterChETransport(TavroRTC::ChETransport* transport) override;
  int DeRegisterChETransport() override;
  // Answers from SetDelayEstimate; -1 for a uid without one.
  int GetDelayEstimate(unsigned int uid, int* jitterDelayMs, int* playoutDelayMs) override {
    log_->Add("che:GetDelayEstimate");
    std::lock_guard<std::mutex> lock(delay_mutex_);
    auto it = delays_.find(uid);
    if (it == delays_.end() || it->second.result != 0) return -1;
    *jitterDelayMs = it->second.jitter;
    *playoutDelayMs = it->second.playout;
    return 0;
  }
  void SetDelayEstimate(unsigned int uid, int jitterDelayMs, int playoutDelayMs, int result = 0) {
    std::lock_guard<std::mutex> lock(delay_mutex_);
    delays_[uid] = {jitterDelayMs, playoutDelayMs, result};
  }

  // Logged like the recorder's, keeping their last arguments.
  int SetMultiFrameInterleave(int frames, int interleave) override {
    log_->Add("che:SetMultiFrameInterleave");
    last_multi_frame = {frames, interleave};
    return Result("SetMultiFrameInterleave");
  }
  int SetSendCodecRate(int bps) override {
    log_->Add("che:SetSendCodecRate");
    last_send_codec_rate = bps;
    return Result("SetSendCodecRate");
  }
  int SetAECMMode(int route, bool, int) override {
    log_->Add("che:SetAECMMode");
    last_aecm_route = route;
    return Result("SetAECMMode");
  }
  int SetAPMMagicIDRouting(int, int routing) override {
    log_->Add("che:SetAPMMagicIDRouting");
    last_apm_routing = routing;
    return Result("SetAPMMagicIDRouting");
  }
  std::pair<int, int> last_multi_frame{-1, -1};
  int last_send_codec_rate = -1;
  int last_aecm_route = -1;
  int last_apm_routing = -1;

  // Sends one encoded packet through the registered transport (-1 without).
  int EmitPacket(const unsigned char* data, int length, unsigned char codec, uint16_t frameType,
                 unsigned int timestamp);

  std::vector<ReceivedPacket> ReceivedPackets();
  int references() const { return references_; }
  bool initialised() const { return initialised_; }
  TavroRTC::AudioEngineObserver* observer() const { return observer_; }
  TavroRTC::JitterStatisticsCallBack* statistics() const { return statistics_; }
  // The value every pulled sample takes.
  int16_t pull_sample = 0;
  int pull_result = 0;
  // Null Get...Interface for this sub-interface (0 base ... 6 video sync), -1 none.
  int missing_interface = -1;

 private:
  template <typename T>
  T* Take(T* face);
  FakeAudioEngine** made_ = nullptr;

  std::mutex mutex_;
  int references_ = 0;
  bool initialised_ = false;
  bool have_send_codec_ = false;
  TavroRTC::CodecInst send_codec_{};
  TavroRTC::AudioEngineObserver* observer_ = nullptr;
  TavroRTC::JitterStatisticsCallBack* statistics_ = nullptr;
  TavroRTC::ChETransport* transport_ = nullptr;
  std::vector<ReceivedPacket> received_;
  struct DelayEstimate {
    int jitter;
    int playout;
    int result;
  };
  std::mutex delay_mutex_;
  std::map<unsigned int, DelayEstimate> delays_;
};

}  // namespace me_test
}  // namespace tavro
