// The audio jitter buffer of one received stream: RTP payloads go in, one
// decoded, concealed and time-scaled 10 ms block comes out per pull.
#pragma once

#include <cstdint>
#include <vector>

#include "audio_decoder.h"
#include "defines.h"
#include "modules/rtp_rtcp/interface/rtp_header.h"

namespace TavroRTC {

class ApmEngineContext;
class AudioDecoder;
class Clock;
class SyncBuffer;
struct DejitterNetworkStatistics;
struct RtcpReceiveReport;

enum DejitterOutputType {
  kOutputNormal = 0,
  kOutputPLC = 1,
  kOutputCNG = 2,
  kOutputPLCtoCNG = 3,
  kOutputVADPassive = 4,
};

class Dejitter {
 public:
  struct Config {
    // Parameters and the engine mode; null reads as every default.
    ApmEngineContext* context = nullptr;
    // Time of the delay manager and the peak hold; null is the system clock.
    Clock* clock = nullptr;
    int sample_rate_hz = 16000;
    int max_packets_in_buffer = 240;
    int max_delay_ms = 2000;
    int background_noise_mode = 0;
    int recap_param_a = 100;
    int recap_param_b = 10;
  };

  enum ReturnCodes { kOK = 0, kFail = -1, kNotImplemented = -2, kPreBuffering = -3 };

  enum ErrorCodes {
    kNoError = 0,
    kOtherError = 1,
    kInvalidRtpPayloadType = 2,
    kUnknownRtpPayloadType = 3,
    kCodecNotSupported = 4,
    kDecoderExists = 5,
    kDecoderNotFound = 6,
    kInvalidSampleRate = 7,
    kInvalidPointer = 8,
    kAccelerateError = 9,
    kPreemptiveExpandError = 10,
    kComfortNoiseErrorCode = 11,
    kDecoderErrorCode = 12,
    kOtherDecodeError = 13,
    kDtmfParsingError = 16,
    kDtmfInsertError = 17,
    kSampleUnderrun = 19,
    kDecodedTooMuch = 20,
    kFrameSplitError = 21,
    kRedundancySplitError = 22,
    kExtractPacketError = 23,
    kSyncPacketNotAccepted = 24,
  };

  // The caller owns the instance.
  static Dejitter* Create(const Config& config);

  virtual ~Dejitter() = default;

  virtual int InsertPacket(const RTPHeader& rtp_header, const uint8_t* payload, int length_bytes,
                           uint32_t receive_timestamp, int carried_value) = 0;
  virtual int InsertSyncPacket(const RTPHeader& rtp_header, uint32_t receive_timestamp) = 0;
  virtual int GetAudio(size_t max_length, int16_t* output_audio, int* samples_per_channel,
                       int* num_channels, DejitterOutputType* type, int* carried_value,
                       bool* first_audio) = 0;
  virtual int RegisterPayloadType(DejitterDecoder codec, uint8_t rtp_payload_type) = 0;
  virtual int RegisterExternalDecoder(AudioDecoder* decoder, DejitterDecoder codec,
                                      uint8_t rtp_payload_type) = 0;
  virtual int RemovePayloadType(uint8_t rtp_payload_type) = 0;
  virtual bool SetMinimumDelay(int delay_ms) = 0;
  virtual bool SetMaximumDelay(int delay_ms) = 0;
  virtual bool SetBackgroundNoiseMode(int mode) = 0;
  virtual bool SetExternalJitterInfo(int external_ms, bool refresh) = 0;
  virtual int LeastRequiredDelayMs() const = 0;
  virtual int SetTargetBufferSize(int size_packets) = 0;  // unsupported
  virtual void SetPlayoutMode(DejitterPlayoutMode mode) = 0;
  virtual DejitterPlayoutMode PlayoutMode() const = 0;
  virtual int NetworkStatistics(DejitterNetworkStatistics* stats) = 0;
  virtual void WaitingTimes(std::vector<int>* waiting_times) = 0;
  virtual void GetRtcpStatistics(RtcpReceiveReport* stats) = 0;
  virtual void GetRtcpStatisticsNoReset(RtcpReceiveReport* stats) = 0;
  virtual void EnableVad(bool enable) = 0;
  // On: every received sample is played, late ones too (a recording).
  virtual void SetKeepReceivedAudio(bool keep) { (void)keep; }
  virtual void EnableCng(bool enable) = 0;
  virtual bool GetPlayoutTimestamp(uint32_t* timestamp) = 0;
  virtual int SetTargetNumberOfChannels() = 0;  // unsupported
  virtual int LastError() const = 0;
  virtual int LastDecoderError() const = 0;
  virtual void FlushBuffers(bool reset_first_audio) = 0;
  virtual void PacketBufferStatistics(int* current_num_packets, int* max_num_packets) const = 0;
  virtual int GetFirstExtractedFrame(int* frame_index, uint32_t* timestamp) const = 0;
  virtual int EnableRecap() = 0;
  virtual void DisableRecap() = 0;
  virtual int RecapStartPlaying() = 0;
  virtual int RecapStopPlaying() = 0;
  virtual int RecapPlayedFlags(uint8_t* flags) = 0;  // lock-free
  virtual int PacketBufferStatisticsEx(int* current_num_packets, int* max_num_packets,
                                       int* frame_length, int* last_operation) const = 0;
  virtual int ReceivedBitrateClass() const = 0;  // lock-free
  virtual int BufferedTimestampRange(uint32_t* newest, uint32_t* oldest) const = 0;
  virtual int GetExtractedSequenceRange(int* last, int* first) = 0;
  virtual int CurrentDelaySamples(int* delay) const = 0;
  // Samples per channel decoded from the packets taken and not handed out
  // yet: a packet longer than an output block leaves its rest here.
  virtual int DecodedSamplesWaiting() const = 0;
  virtual bool SetFrameParameters(int frame_samples, int repeat_threshold,
                                  int statistics_parameter) = 0;
  virtual void SetStreamMode(int mode) = 0;
  virtual void SetMuted(bool muted) = 0;
  // The output route (0..5), kept for the decisions that depend on it.
  virtual bool SetAudioRouting(int mode) = 0;
  // Sequence number and RTP timestamp of the newest packet taken for
  // decoding; -1 before any.
  virtual int DecodedRtpInfo(int* sequence_number, uint32_t* timestamp) const = 0;
  virtual const SyncBuffer* sync_buffer() const = 0;
};

}  // namespace TavroRTC
