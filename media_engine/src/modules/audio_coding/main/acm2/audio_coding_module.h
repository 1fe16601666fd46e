// The audio coding module: the static front doors over the codec table and
// the per-user module interface (its receive half), with its configuration.
#pragma once

#include <cstdint>
#include <vector>

#include "call_statistics.h"
#include "codec_inst.h"
#include "dejitter.h"
#include "modules/rtp_rtcp/interface/rtp_header.h"
#include "modules/utility/interface/module.h"

namespace tavro {
namespace media {
struct MediaEngineContext;
}  // namespace media
}  // namespace tavro

namespace TavroRTC {

class ACMAudioFileCallback;
class AudioFrame;
class Clock;
struct ReceiverNetworkStatistics;

class AudioCodingModule : public Module {
 public:
  struct Config {
    Config();
    int id = 0;
    // Gives the "che." parameters; null reads as every default.
    tavro::media::MediaEngineContext* context = nullptr;
    Dejitter::Config dejitter_config;
    // The real-time clock when null.
    Clock* clock = nullptr;
  };

  // The caller owns the module; clock null means the real-time clock.
  static AudioCodingModule* Create(tavro::media::MediaEngineContext* context, int id,
                                   Clock* clock = nullptr);
  ~AudioCodingModule() override = default;

  static uint8_t NumberOfCodecs();
  // 0 and the table entry, or -1.
  static int Codec(int list_id, CodecInst* codec);
  // 0 and the entry with the requested channel count; -1 and a cleared
  // record (channels untouched) when nothing matches.
  static int Codec(const char* payload_name, CodecInst* codec, int sampling_freq_hz, int channels,
                   int rate);
  // The table index, or -1.
  static int Codec(const char* payload_name, int sampling_freq_hz, int channels, int rate);
  // False, with the trace line "Invalid codec setting", when the table
  // refuses the setting.
  static bool IsCodecValid(const CodecInst& codec);

  virtual int32_t SetId(int32_t id) = 0;

  // Receive side.
  virtual int InitializeReceiver() = 0;
  virtual int ResetDecoder() = 0;
  virtual int GetReceiveSampleRate() const = 0;
  virtual int GetPlayoutSampleRate() const = 0;
  virtual int RegisterReceiveCodec(const CodecInst& codec) = 0;
  virtual int RemoveReceiveCodec(uint8_t payload_type) = 0;
  virtual int GetReceiveCodec(CodecInst* codec) const = 0;
  virtual int IncomingPacket(const uint8_t* payload, int length,
                             const TavroRtcRTPHeader& rtp_header, int pass_through) = 0;
  virtual int IncomingAudioPayload(const uint8_t* payload, int length, uint8_t payload_type,
                                   uint32_t timestamp, uint16_t sequence_number,
                                   int pass_through) = 0;
  virtual int SetMinimumPlayoutDelay(int time_ms) = 0;
  virtual int SetMaximumPlayoutDelay(int time_ms) = 0;
  virtual int SetAudioRouting(int mode) = 0;
  virtual int SetExternalJitterInfo(int delay_ms, bool refresh) = 0;
  virtual int LeastRequiredDelayMs() const = 0;
  virtual int GetPlayoutTimestamp(uint32_t* timestamp) = 0;
  virtual int ResetLastReceiveCodec() = 0;
  virtual int SetPlayoutMode(int mode) = 0;
  virtual int PlayoutMode() const = 0;
  // 0, or -1 when no audio is ready yet (pre-buffering) or the pull failed.
  virtual int PullAudio10Ms(int desired_freq_hz, AudioFrame* audio_frame, int& carried_value,
                            bool& first_audio) = 0;
  virtual int GetNetworkStatistics(ReceiverNetworkStatistics* statistics) = 0;
  virtual int SetInitialPlayoutDelay(int delay_ms) = 0;
  virtual int EnableNack(size_t max_nack_list_size) = 0;
  virtual void DisableNack() = 0;
  virtual std::vector<uint16_t> GetNackList(int round_trip_time_ms) const = 0;
  virtual void GetCallStatistics(DecodingCallStatistics* call_stats) const = 0;
  virtual int StartRecapPlaying() = 0;
  virtual int StopRecapPlaying(bool flag) = 0;
  virtual int SetBweEnable(bool enable) = 0;
  virtual int GetRecapPlayedFlags(uint8_t* flags) = 0;
  virtual int SetRecapFunctionEnable(bool enable) = 0;
  virtual bool SetDelayParameters(int frame_samples, int repeat_threshold, int parameter) = 0;
  virtual void SetSecondaryPlayoutMode(int mode) = 0;
  virtual void SetAudioFileCallback(ACMAudioFileCallback* callback) = 0;
  virtual void SetVadAndCng(bool vad, bool cng) = 0;
  virtual void SetMute(bool muted) = 0;
  virtual void FlushBuffers() = 0;
  virtual int BufferedPackets(int* packets) = 0;
  virtual int BufferedFigure(int16_t* figure) = 0;
  virtual int CheckPacketBuffer(uint32_t* newest, uint32_t* oldest) = 0;
  virtual int GetLastEvents(int* last, int* first) = 0;
  virtual int CurrentDelay(int* delay) = 0;
  virtual void SetAvSyncFlag(uint8_t flag) = 0;

  // Send side.
  virtual int RegisterSendCodec(const CodecInst& send_codec) = 0;
  virtual int GetSendCodec(CodecInst* codec) const = 0;
  virtual int GetSendSampleRate() const = 0;
  virtual int GetSendRate() const = 0;
  virtual int SetSendBitrate(int bitrate_bps) = 0;
  virtual int SetOpusMaxPayloadBytes(int bytes) = 0;
  virtual int SetVAD(bool enable_dtx, bool enable_vad, int mode) = 0;
  virtual int GetVad(bool* dtx, bool* vad, int* mode) const = 0;
};

}  // namespace TavroRTC
