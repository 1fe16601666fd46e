// The chat engine's audio engine object: the shared modules, the base
// interface with its device, transport and coding callbacks, and the six
// further sub-interfaces, reference counted across all seven.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "chat_engine/audio_circular_buffer.h"
#include "chat_engine/audio_engine/atomic32.h"
#include "chat_engine/audio_engine/audio_file_writer.h"
#include "chat_engine/audio_engine/audio_level.h"
#include "chat_engine/audio_engine/device_test.h"
#include "chat_engine/file_mixing/file_effect_mixer.h"
#include "chat_engine/audio_engine/che_interfaces.h"
#include "chat_engine/audio_engine/engine_modules.h"
#include "chat_engine/audio_engine/packet_assembler.h"
#include "chat_engine/audio_engine/received_packet_unpacker.h"
#include "chat_engine/parameter_access.h"
#include "chat_engine/output_mixer/raw_audio_handler.h"
#include "common_audio/resampler/include/frame_resampler.h"
#include "modules/utility/interface/audio_frame.h"
#include "modules/utility/interface/engine_config.h"

namespace TavroRTC {

class ICMFile;

class EngineSharedData {
 public:
  explicit EngineSharedData(const Config* config);
  virtual ~EngineSharedData();

  void SetLastError(int32_t error) const;
  void SetLastError(int32_t error, uint32_t level) const;
  void SetLastError(int32_t error, uint32_t level, const char* message) const;

  int32_t instanceId() const { return instance_id_; }
  // A new device module for another layer replaces the current one; 0 when
  // the layer is the current one, -1 when no module can be made for it.
  int SetAudioDeviceLayer(int32_t layer);
  int32_t audioDeviceLayer() const { return audio_layer_; }
  Statistics& statistics() { return statistics_; }
  EngineAudioProcessing* audioProcessing() { return apm_.get(); }
  ProcessThread* processThread() { return process_thread_; }
  EngineAudioDevice* audioDevice() { return adm_; }
  EngineCodingModule* codingModule() { return acm_.get(); }
  EngineOutputMixer* outputMixer() { return mixer_.get(); }
  std::recursive_mutex& apiLock() { return api_lock_; }
  bool externalRecording() const { return external_recording_; }
  bool externalPlayout() const { return external_playout_; }
  ICMFile* ownStreamFile() { return own_file_; }
  // Process-wide count of engines created.
  static int32_t EnginesCreated();

 protected:
  const Config* config_;
  mutable tavro::media::ParameterReaderSet capture_readers_;
  const int32_t instance_id_;
  std::recursive_mutex api_lock_;
  std::recursive_mutex callback_lock_;
  Statistics statistics_;
  std::unique_ptr<EngineAudioProcessing> apm_;
  ProcessThread* process_thread_ = nullptr;
  bool external_recording_ = false;
  bool external_playout_ = false;
  int32_t audio_layer_ = 0;
  EngineAudioDevice* adm_ = nullptr;
  std::unique_ptr<EngineCodingModule> acm_;
  std::unique_ptr<EngineOutputMixer> mixer_;
  ICMFile* own_file_ = nullptr;
  // A user's audio reached the mixer while the engine's own file was there.
  std::atomic<bool> own_audio_started_{false};
};

class ChEBaseImpl : public EngineSharedData,
                    public ChEBase,
                    public AudioTransport,
                    public DeviceEventObserver,
                    public RemoteAudioStateObserver,
                    public RtpTransport,
                    public EncodedPayloadCallback,
                    public VadDecisionCallback {
 public:
  static constexpr int kLoopbackCapacity = 38400;

  explicit ChEBaseImpl(const Config* config);
  ~ChEBaseImpl() override;

  // ChEBase
  int Init(bool dualMic) override;
  int Terminate() override;
  int RegisterAudioEngineObserver(AudioEngineObserver* observer) override;
  int DeRegisterAudioEngineObserver() override;
  int registerJitterStatisticsCallBack(JitterStatisticsCallBack* callback) override;
  int deRegisterJitterStatisticsCallBack() override;
  int StartReceive() override;
  int StopReceive() override;
  int StartPlayout() override;
  int StopPlayout() override;
  int StartSend() override;
  int StopSend() override;
  int QueryLoudspeakerStatus(int& route) override;
  int RemoveAllRemoteUsers() override { return 0; }
  void ForEachRemoteUser() override {}
  void FlushFrameQueues() override {}
  int ResetSendEncoder() override { return acm_ ? 0 : -1; }
  void SetAudioFallback(bool) override {}
  int SetDualChannelProcessing(bool enable) override;
  int SetMultiFrameInterleave(int frames, int interleave) override;
  int GetMultiFrameInterleaveStatus(int& frames, int& interleave) override;
  int SetOpusMaxPayloadBytes(int) override { return 0; }
  int SetSendCodecRate(int) override { return -1; }
  int GetSendCodecRate() override { return -1; }
  void SetUplinkPercent(int) override {}
  void SetAudioVurQosStat(bool) override {}
  int UplinkFecDecision(int, int, int, int, int) override { return -1; }
  int StereoUplinkFecDecision(int, int, int, int, int) override { return -1; }
  int StopAudioMixing() override;
  int ClearSoundEffects() override;
  int StartRenderFarendAudioFile(const char* fileName, int cycles, bool forward, bool replace) override;
  void StopRenderFarendAudioFile() override;
  void PauseRenderFarendAudioFile(bool paused) override;
  void SetRenderFarendAudioFileReplace(bool replace) override;
  void SetRenderFarendAudioFileVolume(int volume) override;
  float SetRenderFarendAudioFilePublishVolume(int volume) override;
  int GetRenderFarendAudioFilePublishVolume() override;
  int GetRenderFarendAudioFileVolume() override;
  int GetRenderFarendAudioFileDuration() override;
  int GetRenderFarendAudioFilePlayedMs() override;
  int SetRenderFarendAudioFilePosition(int positionMs) override;
  int GetRenderFarendAudioFilePosition() override;
  int PlayEffect(int soundId, const char* fileName, int loops, bool sendToFar, float pitch, float pan, float gain) override;
  void StopEffect(int soundId) override;
  void StopAllEffects() override;
  int PreloadEffect(int soundId, const char* fileName) override;
  void UnloadEffect(int soundId) override;
  void PauseEffect(int soundId) override;
  void PauseAllEffects() override;
  void ResumeEffect(int soundId) override;
  void ResumeAllEffects() override;
  float GetEffectsVolume() override;
  void SetEffectsVolume(float volume) override;
  void SetVolumeOfEffect(int soundId, float gain) override;
  void SetSoundPosition(unsigned int uid, float pan, float gain) override;
  int InitTest(bool playout) override;
  int TerminateTest() override;
  int StartTestSend(int levelPeriodMs) override;
  int StopTestSend() override;
  int StartTestPlayout(const char* path, int bitrate) override;
  int StopTestPlayout(bool stopFile) override;
  int StartTestRecording(const char* name, int sampleRate, int durationMs) override;
  int StopTestRecording() override;
  ChEBaseTestImpl* testEngine() { return test_.get(); }
  FileEffectMixer* fileEffectMixer() { return file_mixer_.get(); }
  void ReportMixingError();
  int StopRecapPlaying() override;
  int StopAudioFileRecording() override;
  int StopNearendRecording() override;
  int StopFarendRecording() override;
  int SetMuteOutput(bool mute) override {
    mute_output_.store(mute);
    return 0;
  }
  int SetAudioRouting(int routing) override;
  int SetDtxMode(int mode) override;
  int SetDejitterPlayoutMode(int mode) override;
  int GetDejitterPlayoutMode(int& mode) override;
  int SetOnHoldStatus(bool enable, int mode) override;
  int GetOnHoldStatus(bool& enabled, int& mode) override;
  void SetUserReceiverOption(unsigned int uid, bool flag) override {
    if (mixer_) mixer_->SetUserReceiverOption(uid, flag);
  }
  void NotifyUserReceiver(unsigned int uid) override {
    if (mixer_) mixer_->NotifyUserReceiver(uid);
  }
  void NotifyAllUserReceivers() override {
    if (mixer_) mixer_->NotifyAllUserReceivers();
  }
  int SetDejitterMaximumPlayoutDelay(unsigned int uid, int delayMs) override;
  int SetDejitterMinimumPlayoutDelay(unsigned int uid, int delayMs) override;
  int SetExternalJitterInfo(unsigned int uid, int delayMs, bool flag) override;
  // Nothing (0) for a user without an audio player.
  int SetRemoteUserMute(unsigned int uid, bool muted) override;
  // What the user's buffer holds is handed out first, not thrown away.
  int FlushUserJitterBuffer(unsigned int uid) override;
  // While the device clock pulls, a user's buffer goes out on its steps.
  int FlushUserJitterBufferThen(unsigned int uid, std::function<void()> done) override;
  int GetPlayoutTimestamp(unsigned int, unsigned int&) override { return -1; }
  int GetVersion(char* version) override;
  int LastError() override;
  int SetCaptureRawAudioInterval(int samples) override;
  int StartRecapPlaying() override;
  int SetBweEnable(bool enable) override;
  int SetRecapFunctionEnable(bool enable) override;
  int SetVolumeReportEnable(int intervalMs, int smooth) override;
  int ResetSendTimestamp() override;
  int SetCaptureRawAudioFormat(int sampleRate, int channels, int mode) override;
  int SetRenderRawAudioFormat(int sampleRate, int channels, int mode) override;
  int SetRenderRawAudioInterval(int samples) override;
  int SetMixedRawAudioFormat(int sampleRate, int samples) override;
  int DisableSendLevelReport(bool disable) override;
  int StopDebugWriter() override { return 0; }
  int SetMuteStatus(bool muted) override {
    mute_status_.store(muted);
    return 0;
  }
  bool muteStatus() const { return mute_status_.load(); }
  int SetPlayoutSignalVolume(int volume) override;
  // No per-user playout gain stage, file queue or recorded-input file in
  // this engine yet: these answer -1.
  int SetUserPlayoutVolume(unsigned int, int) override { return -1; }
  int ClearFarendAudioFileQueue() override { return -1; }
  int StartFileAsRecordedInput(const char*, int) override { return -1; }

  // What the raw audio handlers are given: rate, channels, mode and the
  // samples per delivery.
  struct RawAudioFormat {
    int sampleRate = 0;
    int channels = 0;
    int mode = 0;
    int samples = 0;
  };
  const RawAudioFormat& captureRawFormat() const { return capture_raw_; }
  bool hasCaptureRawHandler() const { return capture_raw_handler_; }
  const RawAudioFormat& mixedRawFormat() const { return mixed_raw_; }
  // Blocks between send-level reports; -1 off.
  int sendLevelReportPeriod() const { return send_level_report_period_; }
  bool sendLevelReportDisabled() const { return send_level_report_disabled_; }

  // AudioTransport
  int32_t RecordedDataIsAvailable(const void* samples, uint32_t samplesPerChannel,
                                  uint8_t bytesPerSample, uint8_t channels, uint32_t sampleRate,
                                  uint32_t totalDelayMs, int32_t clockDrift, uint32_t micLevel,
                                  bool keyPressed, uint32_t& newMicLevel) override;
  int32_t NeedMorePlayData(uint32_t samplesPerChannel, uint8_t bytesPerSample, uint8_t channels,
                           uint32_t sampleRate, void* samples, uint32_t& samplesOut) override;
  void PushLoopbackData(const int16_t* samples, int samplesPerChannel, int channels) override;
  int32_t Spare() override { return 0; }
  // Only while a remote user's audio (or a call recording to a file) wants
  // blocks.
  bool ClockDue() override;

  // DeviceEventObserver
  void OnRuntimeError(int which) override;
  void OnRuntimeWarning(int type) override;
  void OnDeviceListChanged() override;
  void OnEvent3() override {}
  void OnNoDataReady(int argument) override;
  void OnDeviceEvent(int, int, int, int, int) override;
  void OnEvent6() override {}
  void OnDeviceFailure(int code) override;
  void OnRestartNeeded() override;
  void OnSampleRateProblem(int code, int rate) override;
  void OnRoutingChanged(int route) override;
  void OnInterrupted(bool interrupted) override;
  void OnWarning(int code) override;
  void OnError(int code) override;
  void OnCurrentDeviceLost() override;

  // RemoteAudioStateObserver: forwarded to the engine observer, blocks to
  // the injection queues.
  void OnAudioFileFinished() override;
  void OnAudioEffectFinished(int soundId) override;
  void OnFirstRemoteAudioDecoded(unsigned int uid) override;
  void OnRemoteAudioFrozen(unsigned int uid, int frozen) override;
  void OnRemoteAudioUndecodable(unsigned int uid, const char* codec) override;
  void OnRemoteAudioStateChanged(unsigned int uid, int state, int reason) override;
  void OnRemoteFlagSet() override;
  void OnRemoteFlagCleared() override;
  int InjectAudio(const int16_t* samples, int samplesPerChannel, int channels, int sampleRate,
                  int mode) override;
  int MixAudio(const int16_t* samples, int samplesPerChannel, int channels,
               int sampleRate) override;
  void OnAudioFileEvent(int code) override;
  void OnAudioFileError(int code) override;

  // Call recording: 32 kHz mono near-end, far-end and mixed files. 0, or -1
  // for a null name; a name ending "aac" records nothing.
  int StartAudioFileRecording(const char* fileName, int quality) override;
  int StartNearendRecording(const char* fileName) override;
  int StartFarendRecording(const char* fileName) override;
  int StartDebugRecording(const char* fileName);
  int StopDebugRecording();
  // Fed every 10 ms: mono capture, the played far end, then the mixing.
  int NearEndFeed(const int16_t* samples, int samplesPerChannel);
  int FarEndFeed(const int16_t* samples, int samplesPerChannel, int channels);
  int MixRecordedBlocks();
  // Samples waiting in the near-end and far-end FIFOs (-1: none exists).
  int nearEndFifoSamples();
  int farEndFifoSamples();

  // Capture injection: blocks replaced into (mode 0) or mixed into (mode 1)
  // the captured audio, and blocks always mixed in; both start once ten
  // are queued. The gain is the publish volume / 100.
  int PushInjectedAudio(const int16_t* samples, int samplesPerChannel, int channels,
                        int sampleRate, int mode);
  int PushMixedAudio(const int16_t* samples, int samplesPerChannel, int channels, int sampleRate);
  int ClearInjectedAudio();
  int ClearMixedAudio();
  void SetInjectionGain(float gain);
  void InjectQueuedAudio(AudioFrame& record);
  void MixQueuedAudio(AudioFrame& record);
  bool audibleInjection() const { return audible_injection_; }

  // The near-end effect hook slot: 0, or 1 when an installed hook refused
  // the mode (it is then removed); the parameters go to the hook as given.
  int SetNearEndEffectMode(int mode);
  void SetNearEndEffectParameters(int a, int b, int c, int d, int e);
  void InstallNearEndEffectHook(std::unique_ptr<NearEndEffectHook> hook);
  bool hasNearEndEffectHook();
  // -1 without a hook or when the hook's output cannot be converted back.
  int ApplyNearEndEffect(int channels, int sampleRate, int16_t* samples);
  // The oldest queued injection block (empty when none), for inspection.
  std::vector<int16_t> frontInjectedBlock();
  size_t injectedBlocks();

  // RtpTransport
  int SendPacket(int channel, const void* data, int length) override;
  int SendRTCPPacket(int channel, const void* data, int length) override;
  int RegisterExternalTransport(RtpTransport* transport);
  int DeRegisterExternalTransport();
  int RegisterChETransport(ChETransport* transport);
  int DeRegisterChETransport();

  // Receive entries behind the network sub-interface's checks. Raw packets
  // are the engine's own audio payload format; outside StartReceive and
  // StopReceive they are ignored (0).
  int ReceivedRTPPacket(const void* data, int length);
  int ReceivedRawPacket(uint32_t uid, const uint8_t* data, uint16_t length, uint8_t payloadType,
                        uint32_t timeStamp, uint16_t sequenceNumber);
  // Refreshes the playout time stamp (from an RTCP packet when rtcp).
  void UpdatePlayoutTimestamp(bool rtcp);
  int rtcpPlayoutUpdates() const { return rtcp_playout_updates_.load(); }
  // The last playout time stamp (less the device's delay) from an RTCP
  // refresh or a plain one, and the device delay it used.
  uint32_t rtcpPlayoutTimestamp() const { return rtcp_playout_timestamp_.load(); }
  uint32_t playoutTimestamp() const { return playout_timestamp_.load(); }
  int playoutDelayMs() const { return playout_delay_ms_.load(); }

  // EncodedPayloadCallback: frames the payload in the engine's own format
  // for the chat-engine transport.
  int32_t SendData(FrameType frameType, uint8_t payloadType, uint32_t timeStamp,
                   const uint8_t* payloadData, uint16_t payloadSize,
                   const RTPFragmentationHeader* fragmentation, uint8_t streamIndex) override;
  int SendREDData(uint32_t timeStamp, const uint8_t* payloadData, uint16_t payloadSize,
                  const RTPFragmentationHeader* fragmentation, uint8_t payloadType,
                  int16_t frameType);
  // Capture counters: blocks, payloads handed over, empty or type 8/9 ones.
  int32_t capturedBlocks() const { return captured_blocks_; }
  int32_t sentPayloads() const { return sent_payloads_; }
  uint32_t sendTimestamp() const { return send_timestamp_; }
  int smoothedSendLevel() const { return smoothed_send_level_; }
  // VadDecisionCallback
  int32_t OnFrameType(int32_t frameType) override;

  bool sendFrameIsSpeech() const { return send_frame_is_speech_; }
  size_t loopbackSamples() const { return loopback_.size(); }

 protected:
  int InitDevice();
  int InitProcessingDefaults();
  int InitCoding();
  void TerminateInternal();
  bool RawFormatSupported(int sampleRate, bool mixed, int channels, int mode) const;
  // A mixer refusal of a receive setting: 10027 with the message (or just
  // -1 without one).
  int ReceiveSetting(int result, const char* failure);
  // 0, or -1 with the last error when the mixer refused.
  int MixerSwitch(int result, int error, const char* message);

  AudioEngineObserver* observer_ = nullptr;
  // Its decoder thread runs for the engine's life.
  std::unique_ptr<FileEffectMixer> file_mixer_;
  // Created by the first device test; the device's callback during one.
  std::unique_ptr<ChEBaseTestImpl> test_;
  bool test_playout_requested_ = false;
  bool test_playout_started_ = false;
  bool test_send_requested_ = false;
  RtpTransport* external_transport_ = nullptr;
  JitterStatisticsCallBack* jitter_callback_ = nullptr;
  bool dual_channel_ = false;
  int send_level_report_period_ = -1;
  bool send_level_report_disabled_ = false;
  // The raw formats are set on API threads and read on the device's.
  mutable std::mutex raw_format_lock_;
  bool capture_raw_handler_ = false;
  RawAudioFormat capture_raw_;
  RawAudioFormat mixed_raw_;
  // Copies taken under the lock; a rate of 0 when no capture format is set.
  RawAudioFormat CaptureFormat() const;
  RawAudioFormat MixedFormat() const;
  int frames_per_packet_ = 1;
  int interleave_ = 0;
  PacketAssembler assemblers_[2];
  bool send_frame_is_speech_ = true;
  bool sending_ = false;
  bool playing_ = false;
  // playing_ for the callers that do not take the API lock.
  std::atomic<bool> clock_pulls_{false};
  bool playout_requested_ = false;
  // Playout statistics; the device's thread only.
  void CheckPlayoutStatistics();
  static constexpr int kGlitchWord = 20;
  static constexpr int kPlayoutCountWord = 23;
  static constexpr int kFarInWord = 28;
  static constexpr int kPlayoutTimeWord = 33;
  static constexpr int kStateFlagsWord = 34;
  static constexpr int kPlayingFlag = 0x20;
  int32_t playout_callbacks_ = 0;
  int32_t playout_count_at_check_ = 0;
  int32_t playout_checks_ = 0;
  int64_t last_playout_check_ms_ = 0;
  int64_t last_playout_callback_ms_ = -1;
  static constexpr int64_t kClockRestGapMs = 500;
  int64_t playout_start_ms_ = 0;
  int32_t previous_glitches_ = -1;
  int32_t playout_time_ms_ = 0;
  std::atomic<bool> receiving_{false};
  std::atomic<bool> mute_output_{false};
  std::atomic<bool> mute_status_{false};
  // The receive thread only.
  ReceivedPacketUnpacker unpacker_{instance_id_};
  std::atomic<int> rtcp_playout_updates_{0};
  bool hold_send_ = false;
  bool hold_play_ = false;
  std::atomic<uint32_t> rtcp_playout_timestamp_{0};
  std::atomic<uint32_t> playout_timestamp_{0};
  std::atomic<int> playout_delay_ms_{0};
  std::mutex che_transport_lock_;
  ChETransport* che_transport_ = nullptr;
  bool adm_registered_ = false;
  AudioLevel send_level_;
  std::vector<int16_t> loopback_;

  // Capture and send; the device's thread unless said.
  int CaptureRawDelivery(const RawAudioFormat& format);
  int ProcessNearendDataWithAPM(const void* samples, uint32_t samplesPerChannel, uint8_t channels,
                                uint32_t sampleRate, uint32_t totalDelayMs, int32_t clockDrift,
                                uint32_t micLevel);
  int GenerateRecordFrame(const int16_t* samples, int samplesPerChannel, int channels,
                          int sampleRate);
  int EncodeAndSend();
  void UpdateSendLevel();
  void CaptureStatistics();
  int SendToTransport(const uint8_t* data, uint16_t length, uint8_t payloadType, int16_t frameType,
                      uint32_t timeStamp);
  // A flag the capture path reads every 10 ms (a literal key).
  bool CaptureParameter(const char* key) const;
  // An integer engine parameter, fallback when unreadable.
  int IntParameter(const char* key, int fallback) const;
  void NotifyLocalAudioState(int state, int reason);
  static constexpr int kPayloadBufferBytes = 1300;
  static constexpr int kMaxMonoDeviceDataSizeSamples = 960;
  static constexpr int kRecordCountWord = 22;
  static constexpr int kEmptyPayloadWord = 24;
  static constexpr int kPayloadCountWord = 29;
  AudioFrame record_frame_;
  std::unique_ptr<RawAudioHandler> capture_raw_stage_;
  std::unique_ptr<FrameResampler> capture_resampler_;
  uint8_t payload_buffer_[kPayloadBufferBytes] = {};
  uint32_t send_timestamp_ = 0;
  uint8_t last_sent_payload_type_ = 0;
  uint32_t last_sent_timestamp_ = 0;
  bool codec_stereo_ = false;
  bool first_frame_pending_ = false;
  int32_t captured_blocks_ = 0;
  int32_t sent_payloads_ = 0;
  int32_t empty_payloads_ = 0;
  int smoothed_send_level_ = 0;
  int send_level_blocks_ = 0;
  int last_agc_level_ = 0;
  uint32_t last_mic_level_ = 0;
  int previous_howling_ = 0;
  int32_t capture_checks_ = 0;
  int32_t captured_at_check_ = 0;
  int64_t send_start_ms_ = 0;
  int64_t last_capture_check_ms_ = 0;
  // Their places in the shared record (the wrapper owns 25, 26, 30, 31).
  static constexpr int kHowlingWord = 21;
  static constexpr int kEchoDelayWord = 11;
  // Echo-path state, ERL, ERLE, RERL, A_NLP and the extra figure.
  static constexpr int kEchoWords[6] = {12, 13, 14, 15, 16, 27};
  static constexpr int kEchoStateFlag = 0x1000;
  static constexpr int kNearInWord = 17;
  static constexpr int kNearOutWord = 18;
  static constexpr int kEncodeInWord = 19;

  // Capture injection.
  struct InjectedBlock {
    uint16_t samplesPerChannel;
    uint16_t channels;
    int32_t sampleRate;
    std::vector<int16_t> samples;
  };
  struct InjectionQueue {
    std::mutex lock;
    std::deque<InjectedBlock> blocks;
    bool active = false;
    std::unique_ptr<int16_t[]> work;
    std::unique_ptr<FrameResampler> resampler;
  };
  static InjectedBlock Block(const int16_t* samples, int samplesPerChannel, int channels,
                             int sampleRate);
  // False when the queue is not (or no longer) delivering.
  bool TakeQueuedBlock(InjectionQueue& queue, uint8_t threshold, AudioFrame& record, bool mix);
  static constexpr int kWorkSamples = 1920;
  InjectionQueue injection_;
  InjectionQueue mix_queue_;
  uint8_t injection_threshold_ = 10;
  int injection_mode_ = 0;
  float injection_gain_ = 1.0f;
  bool audible_injection_ = false;
  std::unique_ptr<NearEndEffectHook> near_end_hook_;
  std::unique_ptr<int16_t[]> near_end_work_;
  std::unique_ptr<FrameResampler> near_end_resampler_;
  static constexpr int kNearEndWorkSamples = 960;

  // Call recording, all under recording_lock_.
  struct RecordingSide {
    std::unique_ptr<AudioFileWriter> writer;
    std::unique_ptr<AudioCircularBuffer> fifo;
    std::unique_ptr<FrameResampler> resampler;
    std::unique_ptr<int16_t[]> block;
  };
  int StartSideRecording(RecordingSide& side, const char* fileName);
  int Feed(RecordingSide& side, const int16_t* samples, int samplesPerChannel, int channels);
  // False when the mixed format is refused.
  bool MixedRawStage(int16_t* mixed);
  // The playout side's part: silence for a listener, the played block, mixing.
  void FeedCallRecording(const int16_t* played, uint32_t samplesPerChannel, uint8_t channels,
                         int32_t pullResult);
  static constexpr int kRecordingBlock = 320;
  static constexpr uint32_t kRecordingFifoSamples = 6400;
  static constexpr uint32_t kRecordingFifoFlush = 127999;
  std::recursive_mutex recording_lock_;
  std::unique_ptr<AudioFileWriter> call_writer_;
  std::unique_ptr<AudioFileWriter> debug_writer_;
  RecordingSide near_;
  RecordingSide far_;
  bool capture_recording_ = false;  // the discarding call recording of the capture path
  std::vector<int16_t> mixed_call_;
  std::unique_ptr<FrameResampler> mixed_resampler_;
  std::unique_ptr<AudioCircularBuffer> mixed_fifo_;
};

// Operations of the other sub-interfaces that this engine does not carry
// out yet answer -1 and record 8026 (not available).
class ChEAudioProcessingImpl : public ChEAudioProcessing {
 public:
  explicit ChEAudioProcessingImpl(EngineSharedData* shared);
  ~ChEAudioProcessingImpl() override;
  int EnableNearEndMusicDetection(bool enable) override;
  int EnableExceptionDetection(int setting) override;
  int SetHowlingControl(bool enable) override;
  int EnableVoiceDetection(bool enable) override;
  int PresetAPMWorkingSampleRate(int hz) override;
  int SetAECMMode(int route, bool comfortNoise, int magicId) override;
  int SetAecOptions(bool newFilter, bool hardwareApm, int delayOffset, int aggressiveness) override;
  int SetAgcConfig(const AgcConfig& config) override;
  int SetAgcStatus(bool enable, int mode) override;
  int GetAgcStatus(bool& enabled, int& mode) override;
  int SetAPMMagicIDRouting(int magicId, int routing) override;
  int SetBssStatus(bool enable) override;
  int SetBssTargetAngle(float angle) override;
  int SetBssMicrophoneSpacing(float spacing) override;
  int SetBssDoaTrackingStatus(bool enable) override;
  int SetEcMetricsStatus(bool enable) override;
  int SetDelayOffsetMs(int ms) override;
  int EnableAutoDelayOffset(bool enable) override;
  int SetEcStatus(bool enable, int mode) override;
  int GetEcStatus(bool& enabled, int& mode) override;
  int EnableDriftCompensation(bool enable) override;
  int SetNsStatus(bool enable, int level) override;
  int GetNsStatus(bool& enabled, int& mode) override;
  int SetDownlinkCompressionStatus(bool enable) override;
  int SetNearendTransSuppStatus(bool enable) override;
  int SetNearendPitchSmootherStatus(bool enable) override;
  int SetRecordSignalMultiplier(float multiplier) override;
  int GetRecordSignalMultiplier(float& multiplier) override;
  int StartDebugRecording(const char* path) override;
  int StopDebugRecording() override;
  int GetBssStatus(bool& enabled) override;
  int GetNearendTransSuppStatus(bool& enabled) override;
  int GetAgcConfig(AgcConfig& config) override;
  bool DriftCompensationEnabled() override;
  int DelayOffsetMs() override;
  bool AutoDelayOffsetEnabled() override;
  int EnableHighPassFilter(bool enable) override;
  bool IsHighPassFilterEnabled() override;
  int GetEcMetricsStatus(bool& enabled) override;
  int GetEchoMetrics(int& ERL, int& ERLE, int& RERL, int& A_NLP) override;
  int GetEcDelayMetrics(int& median, int& std) override;
  bool IsNearEndMusicDetection() override;
  int EnableNearEndAudioEffect(bool enable) override;
  int setNearEndAudioEffectPitchShift(int percent) override;
  int setNearEndAudioEffectReverb(int key, int value) override;
  int setNearEndAudioEffectEQ(int band, int gain) override;
  int setNearEndAudioVoiceChanger(int preset) override;
  int setNearEndAudioReverbPreset(int preset) override;
  int SetTypingDetectionStatus(bool enable) override;
  int GetTypingDetectionStatus(bool& enabled) override;
  int TimeSinceLastTyping(int& seconds) override;
  int SetTypingDetectionParameters(int timeWindow, int costPerTyping, int reportingThreshold,
                                   int penaltyDecay, int typeEventDelay) override;
  int EnableStereoChannelSwapping(bool enable) override;
  bool IsStereoChannelSwappingEnabled() override;
  int RegisterFarendVadObserver(FarendVadObserver& observer) override;
  int DeRegisterFarendVadObserver() override;

 protected:
  // The module, or null with 8026 recorded under the name before Init.
  EngineAudioProcessing* Ready(const char* name);
  int Refused(const char* message, uint32_t level);
  // A near-end effect call: the module's answer, a refusal recorded.
  int Effect(int result, const char* message);
  EngineSharedData* shared_;
  // Which canceller was switched last: the full one (true) or the mobile one.
  bool full_canceller_ = true;
};

// The coding module's codecs in the interface's form (the SILK packet sizes
// differ), send-codec checks, VAD, DTX and redundant coding.
class ChECodecImpl : public ChECodec {
 public:
  explicit ChECodecImpl(EngineSharedData* shared);
  ~ChECodecImpl() override;
  int NumOfCodecs() override;
  int GetCodec(int index, CodecInst& codec) override;
  int SetSendCodec(const CodecInst& codec) override;
  int GetSendCodec(CodecInst& codec) override;
  int GetRecCodec(CodecInst& codec) override;
  int SetVADStatus(bool enable, int mode, bool disableDTX) override;
  int GetVADStatus(bool& enabled, int& mode, bool& disabledDTX) override;
  int SetDtxMode(int mode) override;
  int SetREDStatus(bool enable) override;
  int GetREDStatus(bool& enabled) override;
  int StartAudioFileRecord() override;
  int StopAudioFileRecord() override;

  // The SILK packet sizes between the two forms; other records unchanged.
  static CodecInst ToModuleForm(const CodecInst& codec);
  static CodecInst ToInterfaceForm(const CodecInst& codec);

 protected:
  bool Ready(const char* name);
  int Fail(int error, const char* message);
  EngineSharedData* shared_;
};

// The device module's enumeration, selection (stop, switch, restart), layer
// and device-unit volumes.
class ChEHardwareImpl : public ChEHardware {
 public:
  explicit ChEHardwareImpl(EngineSharedData* shared);
  ~ChEHardwareImpl() override;
  int GetNumOfRecordingDevices(int& devices) override;
  int GetNumOfPlayoutDevices(int& devices) override;
  int GetRecordingDeviceName(int index, char* name, char* guid) override;
  int GetPlayoutDeviceName(int index, char* name, char* guid) override;
  int GetRecordingDeviceStatus(bool& isAvailable) override;
  int GetPlayoutDeviceStatus(bool& isAvailable) override;
  int SetRecordingDevice(int index, int recordingChannel, bool flag, bool skipRestart) override;
  int SetRecordingDevice(const char* id, int recordingChannel, bool flag,
                         bool skipRestart) override;
  int SetPlayoutDevice(int index, bool skipRestart) override;
  int SetPlayoutDevice(const char* id, bool skipRestart) override;
  int GetCurrentRecordingDevice(char* name) override;
  int GetCurrentPlayoutDevice(char* name) override;
  int SetAudioDeviceLayer(int layer) override;
  int GetAudioDeviceLayer(int& layer) override;
  int EnableExternalDevice(bool enable) override;
  int ResetAudioDevice() override;
  int SetLoudspeakerStatus(bool on) override;
  int SetAudioMode(int mode) override;
  int SetMicrophoneVolume(int volume) override;
  int GetMicrophoneVolume(int& volume) override;
  int SetSpeakerVolume(int volume) override;
  int GetSpeakerVolume(int& volume) override;
  int SetMicrophoneMute(bool muted) override;
  int GetMicrophoneMute(bool& muted) override;
  int SetSpeakerMute(bool muted) override;
  int GetSpeakerMute(bool& muted) override;
  int pullAudioFrameExtDevice(int samples, int bytesPerSample, int channels, int sampleRate,
                              void* buffer, long long* renderTimeMs, int* avsyncType) override;
  int GetCurrentRecordingDeviceInfo(char* a, char* b) override;
  int GetCurrentPlayoutDeviceInfo(char* a, char* b) override;
  int GetCurrentRecordingDeviceType(int* type) override;
  int GetCurrentPlayoutDeviceType(int* type) override;
  int SetMinMicrophoneVolume(int volume) override;
  int SetSetApplicationVolume(int volume) override;
  int ApplicationVolume(int& volume) override;
  int SetApplicationMute(bool enable) override;
  int ApplicationMute(bool& enabled) override;
  int SetMicrophoneBoost(float boost) override;
  int MicrophoneBoost(float* maximum, float* minimum, float* step, float* level) override;
  int GetCPULoad(int& loadPercent) override;
  int AudioDeviceControl(int a, int b, int c) override;
  int GetLoudspeakerStatus(bool& enabled) override;
  int SetRecordingSampleRate(unsigned int samplesPerSec) override;
  int RecordingSampleRate(unsigned int& samplesPerSec) override;
  int SetPlayoutSampleRate(unsigned int samplesPerSec) override;
  int PlayoutSampleRate(unsigned int& samplesPerSec) override;
  bool BuiltInAECIsAvailable() override;
  int EnableBuiltInAEC(bool enable) override;
  bool BuiltInAECIsEnabled() override;
  int GetAudioMode() override;

  // The interface's layer numbers and the engine's stored ones.
  static int StoredLayer(int layer);
  static int InterfaceLayer(int stored);  // -1: unknown

 protected:
  struct Selection;
  int SelectRecording(const Selection& s, int recordingChannel, bool skipRestart);
  int SelectPlayout(const Selection& s, bool skipRestart);
  int Fail(int error, const char* message);
  void Warn(int error, const char* message);
  EngineSharedData* shared_;
};

// Checks the packet arguments and hands everything to the engine object.
class ChENetworkImpl : public ChENetwork {
 public:
  explicit ChENetworkImpl(ChEBaseImpl* engine);
  ~ChENetworkImpl() override;
  int SetExternalTransport(RtpTransport* transport) override;
  int DeRegisterExternalTransport() override;
  int RegisterChETransport(ChETransport* transport) override;
  int DeRegisterChETransport() override;
  int ReceivedRTPPacket(const void* data, int length) override;
  int ReceivedRTCPPacket(const void* data, int length) override;
  int ReceivedRawPacket(unsigned int uid, const unsigned char* data, int length, int payloadType,
                        unsigned int timestamp, unsigned short sequence) override;

 protected:
  ChEBaseImpl* engine_;
};

// Volumes and mutes over the device module, checked and converted.
class ChEVolumeControlImpl : public ChEVolumeControl {
 public:
  explicit ChEVolumeControlImpl(EngineSharedData* shared);
  ~ChEVolumeControlImpl() override;
  int SetSpeakerVolume(int volume) override;
  int GetSpeakerVolume(int& volume) override;
  int SetSystemOutputMute(bool enable) override;
  int GetSystemOutputMute(bool& enabled) override;
  int SetMicVolume(int volume) override;
  int GetMicVolume(int& volume) override;
  int SetInputMute(bool enable) override;
  int GetInputMute(bool& enabled) override;
  int SetSystemInputMute(bool enable) override;
  int GetSystemInputMute(bool& enabled) override;
  int GetSpeechInputLevel(int& level) override;
  int GetSpeechOutputLevel(int& level) override;
  int GetSpeechInputLevelFullRange(int& level) override;
  int GetSpeechOutputLevelFullRange(int& level) override;
  int SetChannelOutputVolumeScaling(float scaling) override;
  int GetChannelOutputVolumeScaling(float& scaling) override;
  int SetOutputVolumePan(float left, float right) override;
  int GetOutputVolumePan(float& left, float& right) override;

 protected:
  // False (8026 recorded under the name) before Init.
  bool Ready(const char* name);
  int Fail(int error, const char* message);
  bool StereoPlayout();
  EngineSharedData* shared_;
};

class VoEVideoSyncImpl : public VoEVideoSync {
 public:
  // Above this a device's playout delay is reported as implausible, and
  // above the second replaced.
  static constexpr uint16_t kSuspectDelayMs = 599;
  static constexpr uint16_t kImpossibleDelayMs = 1999;
  explicit VoEVideoSyncImpl(EngineSharedData* shared);
  ~VoEVideoSyncImpl() override;
  int SetAudioBitrateControl(int, int) override;
  int GetDelayEstimate(unsigned int uid, int* jitterDelayMs, int* playoutDelayMs) override;
  int GetPlayoutBufferSize(int& bufferMs) override;
  int SetMinimumPlayoutDelay(unsigned int uid, int delayMs) override;
  int SetInitialPlayoutDelay(unsigned int uid, int delayMs) override;
  int GetLeastRequiredDelayMS(unsigned int uid) override;
  int SetInitTimestamp(unsigned int uid, uint32_t timestamp) override;
  int SetInitSequenceNumber(unsigned int uid, int16_t sequence) override;
  int GetPlayoutTimestamp(unsigned int uid, uint32_t& timestamp) override;
  int GetNTP(unsigned int uid, int* a, int* b) override;
  int GetUserDelayValue(unsigned int uid, int* value) override;
  int GetLastPacketTime(unsigned int uid, uint64_t* ms) override;
  int SetAudioBandwidth(int value) override;

 protected:
  // 0, or -1 with 8026 when the engine is not initialised.
  int Initialised() const;
  EngineSharedData* shared_;
};

class AudioEngineImpl : public ChEBaseImpl,
                        public ChEAudioProcessingImpl,
                        public ChECodecImpl,
                        public ChEHardwareImpl,
                        public ChENetworkImpl,
                        public ChEVolumeControlImpl,
                        public VoEVideoSyncImpl,
                        public AudioEngine {
 public:
  // Takes ownership of an owned configuration (null: not owned).
  AudioEngineImpl(const Config* config, Config* owned);
  ~AudioEngineImpl() override;

  // Every sub-interface's Release: the new count; the engine deletes itself
  // at 0.
  int Release() override;
  int references() const { return ref_count_.Value(); }
  // The engine's own entries; the network sub-interface's checked ones are
  // reached through ChENetwork.
  using ChEBaseImpl::DeRegisterChETransport;
  using ChEBaseImpl::DeRegisterExternalTransport;
  using ChEBaseImpl::ReceivedRawPacket;
  using ChEBaseImpl::ReceivedRTPPacket;
  using ChEBaseImpl::RegisterChETransport;
  // The shared data's layer switch; the hardware one is reached through ChEHardware.
  using ChEBaseImpl::SetAudioDeviceLayer;

  // Sub-interfaces, each with one reference taken.
  ChEBase* base() override { return Take<ChEBase>(); }
  ChECodec* codec() override { return Take<ChECodec>(); }
  ChEAudioProcessing* audioProcessing() override { return Take<ChEAudioProcessing>(); }
  ChEVolumeControl* volumeControl() override { return Take<ChEVolumeControl>(); }
  ChEHardware* hardware() override { return Take<ChEHardware>(); }
  ChENetwork* network() override { return Take<ChENetwork>(); }
  VoEVideoSync* videoSync() override { return Take<VoEVideoSync>(); }

  // The creator's reference, taken by Create.
  void AddCreatorReference() { ++ref_count_; }

 protected:
  void DeleteByOwner() override;

 private:
  template <typename T>
  T* Take() {
    ++ref_count_;
    return static_cast<T*>(this);
  }

  Atomic32 ref_count_{0};
  std::unique_ptr<Config> owned_config_;
};

// Installs the engine as the one AudioEngine::Create builds (creation also
// needs the module creators).
void installAudioEngineCreator();

}  // namespace TavroRTC
