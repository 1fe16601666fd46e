// The audio coding module: the static front doors over the codec table and
// the module interface (receive and send halves, the packing policy), with
// its configuration and the callbacks the send half hands payloads to.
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

// Receives every encoded payload of the send side. Frame types: the
// FrameType values 0..2 and the comfort-noise pacing values below.
class AudioPacketizationCallback {
 public:
  static constexpr FrameType kCnPeriodWithoutFrame = static_cast<FrameType>(8);
  static constexpr FrameType kCnFrameToSend = static_cast<FrameType>(9);

  // fragmentation is null unless the payload is a RED packet, whose
  // fragments lie at their offsets in payload_data (payload_len_bytes is the
  // sum of their lengths); split_flag 1 marks the second part of a two-part
  // payload.
  virtual int32_t SendData(FrameType frame_type, uint8_t payload_type, uint32_t timestamp,
                           const uint8_t* payload_data, uint16_t payload_len_bytes,
                           const RTPFragmentationHeader* fragmentation, uint8_t split_flag) = 0;

 protected:
  virtual ~AudioPacketizationCallback() = default;
};

// Receives the encoder's encoding type of every processed frame.
class ACMVADCallback {
 public:
  virtual int32_t InFrameType(int16_t frame_type) = 0;

 protected:
  virtual ~ACMVADCallback() = default;
};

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
  // False when the codec is in the table but no decoder of it can be made
  // here (its codec core is absent).
  static bool IsCodecDecodable(const CodecInst& codec);

  virtual int32_t SetId(int32_t id) = 0;

  // Receive side.
  virtual int InitializeReceiver() = 0;
  virtual int ResetDecoder() = 0;
  virtual int GetReceiveSampleRate() const = 0;
  virtual int GetPlayoutSampleRate() const = 0;
  virtual int RegisterReceiveCodec(const CodecInst& codec) = 0;
  virtual int RemoveReceiveCodec(uint8_t payload_type) = 0;
  virtual int GetReceiveCodec(CodecInst* codec) const = 0;
  // The plfreq GetReceiveCodec would give, 0 where it fails; cheap enough
  // for every block.
  virtual int GetReceiveCodecRate() const = 0;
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
  // On: the jitter buffer plays every received sample, late ones too.
  virtual void SetKeepReceivedAudio(bool keep) { (void)keep; }
  virtual void SetMute(bool muted) = 0;
  // The sender said it stopped its audio: what is still buffered plays out,
  // but nothing is made up after it (blocks the jitter buffer would conceal
  // come out silent) until the sender is back.
  virtual void SetSenderMuted(bool muted) = 0;
  virtual void FlushBuffers() = 0;
  virtual int BufferedPackets(int* packets) = 0;
  // Samples per channel decoded and not played out yet (at the receive rate).
  virtual int DecodedSamplesWaiting(int* samples) = 0;
  // Samples per channel received and not played out yet: the buffered
  // packets at the last decoded packet's length, and those decoded.
  virtual int BufferedSamples(int* samples) = 0;
  virtual int BufferedFigure(int16_t* figure) = 0;
  virtual int CheckPacketBuffer(uint32_t* newest, uint32_t* oldest) = 0;
  virtual int GetLastEvents(int* last, int* first) = 0;
  virtual int CurrentDelay(int* delay) = 0;
  virtual void SetAvSyncFlag(uint8_t flag) = 0;
  // The receiver's option switch and its notice value, as the chat engine's
  // user table last gave them (state only).
  virtual void SetReceiverOption(bool /*flag*/) {}
  virtual void NotifyReceiver(int /*value*/) {}

  // Send side.
  virtual int RegisterSendCodec(const CodecInst& send_codec) = 0;
  virtual int GetSendCodec(CodecInst* codec) const = 0;
  virtual int GetSendSampleRate() const = 0;
  virtual int GetSendRate() const = 0;
  virtual int SetSendBitrate(int bitrate_bps) = 0;
  virtual int SetOpusMaxPayloadBytes(int bytes) = 0;
  virtual int SetVAD(bool enable_dtx, bool enable_vad, int mode) = 0;
  virtual int GetVad(bool* dtx, bool* vad, int* mode) const = 0;
  virtual int ResetSender() = 0;
  virtual int ResetEncoder() = 0;
  virtual int RegisterSecondaryCodec(const CodecInst& send_codec) = 0;
  virtual void RemoveSecondaryCodec() = 0;
  virtual int GetSecondaryCodec(CodecInst* codec) const = 0;
  virtual int SetEstimatedBandwidth(int bitrate_bps) = 0;
  // Called with the module lock released; may call back into the module.
  virtual int SetTransportCallback(AudioPacketizationCallback* callback) = 0;
  virtual int RegisterVADCallback(ACMVADCallback* callback) = 0;
  // One 10 ms frame: 1 or 2 channels, at most 48 kHz.
  virtual int Add10MsData(const AudioFrame& audio_frame) = 0;
  virtual int SetRedEnabled(bool enable) = 0;
  virtual bool RedEnabled() const = 0;
  virtual int SetCodecFEC(bool enable) = 0;
  virtual bool CodecFecEnabled() const = 0;
  virtual int SetPacketLossRate(int loss_rate) = 0;
  virtual int ReplaceInternalDTXWithTavroRtc(bool use_tavro_dtx) = 0;
  virtual int IsInternalDTXReplacedWithTavroRtc(bool* uses_tavro_dtx) = 0;
  virtual int SetISACMaxRate(int max_bit_per_sec) = 0;
  virtual int SetISACMaxPayloadSize(int max_size_bytes) = 0;
  virtual int ConfigISACBandwidthEstimator(int init_frame_size_ms, int init_rate_bps,
                                           bool enforce_frame_size) = 0;
  virtual int SetOpusMaxBandwidth(int bandwidth_hz) = 0;
  // Lets an AAC send codec recreate its encoder; nothing for the others.
  virtual int ResetEncoderState() = 0;

  // Packing policy. The code of AdaptPacketization: 0 (no change), -1, or
  // bits 4..7 frames per packet, bits 0..2 redundant frames among them and
  // bits 16..23 a payload type to switch to; the caller applies it.
  virtual int AdaptPacketization(int ignored, int loss, int ignored2, int frames_per_packet,
                                 int redundant_frames) = 0;
  virtual int RedundancyLevel(int ignored, int loss) = 0;
  virtual void SetMultiFrameEnabled(bool enable) = 0;
  virtual void SetPolicyFlag(bool flag) = 0;
  virtual void SetPresetBitrate(int bitrate_bps) = 0;
  virtual void SetMinimumTotalBitrate(int bitrate_bps) = 0;
  virtual void SetAudioFallback(bool enable) = 0;
  virtual bool MultiFrameEnabled() const = 0;
  virtual bool AudioFallback() const = 0;
  virtual int PresetBitrate() const = 0;
  // Percent; values above 100 are ignored.
  virtual void SetExternalLossRate(int loss_rate) = 0;
  virtual int ExternalLossRate() const = 0;
  virtual int ConstantQueryZero() const = 0;
  virtual int ConstantQueryOne() const = 0;
};

}  // namespace TavroRTC
