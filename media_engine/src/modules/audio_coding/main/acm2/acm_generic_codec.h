// Base of the encoder wrappers: buffers 10 ms blocks with their RTP
// timestamps, cuts them into codec frames, runs voice activity detection
// and, for codecs without DTX of their own, sends comfort-noise (SID) frames
// during silence. Derived classes create, initialise and call one codec.
#pragma once

#include <cstdint>
#include <memory>

#include "codec_inst.h"

struct TavroRtcVadInstance;
struct TavroRtcCngEncoderInstance;

namespace tavro {
namespace media {
struct MediaEngineContext;
}  // namespace media
}  // namespace tavro

namespace TavroRTC {

class RWLockWrapper;

enum ACMVADMode : int32_t { VADNormal = 0, VADLowBitrate = 1, VADAggr = 2, VADVeryAggr = 3 };

struct TavroRtcACMCodecParams {
  CodecInst codec;
  bool dtx_on;
  bool vad_on;
  ACMVADMode vad_mode;
};

enum TavroRtcACMEncodingType : int32_t {
  kNotEncoded = 0,
  kActiveNormalEncoded = 1,
  kPassiveEncoded = 2,
  kDtxNb = 3,  // comfort noise at 8, 16, 32 and 48 kHz
  kDtxWb = 4,
  kDtxSwb = 5,
  kDtxFb = 6,
};

namespace acm2 {

constexpr int kMaxInAudioSamples = 7680;
constexpr int kMaxInTimestamps = kMaxInAudioSamples / 80;
constexpr int kMaxBitstreamBytes = 7680;
constexpr int kMaxVadBlocks = 6;

class ACMGenericCodec {
 public:
  explicit ACMGenericCodec(int16_t codec_id);
  virtual ~ACMGenericCodec();
  ACMGenericCodec(const ACMGenericCodec&) = delete;
  ACMGenericCodec& operator=(const ACMGenericCodec&) = delete;

  // samples_per_channel must be a 10 ms block of the codec's rate. Returns
  // 0, -1, or minus the oldest samples dropped when the buffer was full.
  int32_t Add10MsData(uint32_t timestamp, const int16_t* data, uint16_t samples_per_channel,
                      uint8_t channels);
  // bitstream holds kMaxBitstreamBytes. The length, 0 without a ready
  // frame, or -1 (outputs zeroed).
  int16_t Encode(uint8_t* bitstream, int16_t* bitstream_len_byte, uint32_t* timestamp,
                 TavroRtcACMEncodingType* encoding_type);
  bool FrameReady();
  int16_t SamplesLeftToEncode();
  bool EncoderInitialized();
  uint32_t EarliestTimestamp();
  int16_t EncoderParams(TavroRtcACMCodecParams* enc_params);
  // The params' DTX and VAD flags come back as applied.
  int16_t InitEncoder(TavroRtcACMCodecParams* codec_params, bool force_initialization);
  int16_t ResetEncoder();
  int16_t SetVAD(bool* enable_dtx, bool* enable_vad, ACMVADMode* mode);
  int32_t SetBitRate(int32_t bitrate_bps);
  void DestructEncoder();
  void DestructEncoderInst(void* inst);
  int32_t ReplaceInternalDTX(bool replace_internal_dtx);
  int32_t IsInternalDTXReplaced(bool* internal_dtx_replaced);
  uint32_t NoMissedSamples();
  void ResetNoMissedSamples();
  void IncreaseNoMissedSamples(int16_t num_samples);
  void SetUniqueID(uint32_t id) { unique_id_ = static_cast<int32_t>(id); }
  int16_t CreateEncoder();

  // Virtual operations in slot order.
  virtual ACMGenericCodec* CreateInstance() { return nullptr; }
  virtual int16_t SetEncoderSampFreq(int16_t samp_freq_hz);
  virtual int16_t EncoderSampFreq(uint16_t* samp_freq_hz);
  virtual int32_t ConfigBandwidthEstimator(uint8_t init_frame_size_msec, uint16_t init_rate_bps,
                                           bool enforce_frame_size);
  virtual int32_t SetMaxPayloadSize(uint16_t max_payload_len_bytes);
  virtual int32_t SetMaxRate(uint32_t max_rate_bps);
  virtual int16_t REDPayloadISAC(int32_t isac_rate, int16_t isac_bw_estimate, uint8_t* payload,
                                 int16_t* payload_len_bytes);
  virtual int SetMaxBandwidth(int frequency_hz);
  virtual int SetOpusMaxPayloadBytes(int bytes);
  virtual int16_t DtxStatus() { return 0; }
  virtual int ExtraPayloadBytes() { return 0; }
  virtual void FlushEncoder() {}
  virtual int32_t Add10MsDataSafe(uint32_t timestamp, const int16_t* data,
                                  uint16_t samples_per_channel, uint8_t channels);
  virtual void DropEncoderSafe() = 0;
  virtual int16_t SetBitRateSafe(int32_t bitrate_bps);
  virtual int32_t ReplaceInternalDTXWithTavroRtc(bool replace_internal_dtx);
  virtual int32_t IsInternalDTXReplacedWithTavroRtc(bool* internal_dtx_replaced);
  virtual int16_t StartDtx();
  virtual int16_t StopDtx();
  virtual int16_t InternalEncode(uint8_t* bitstream, int16_t* bitstream_len_byte) = 0;
  virtual int16_t InternalInitEncode(TavroRtcACMCodecParams* codec_params) = 0;
  virtual int16_t InternalCreateEncoder() = 0;
  virtual void DestructEncoderInstSafe(void* inst) { (void)inst; }
  virtual int16_t InternalResetEncoder();
  virtual bool DtxOutputAllowed() { return true; }
  // Samples (per channel) by which a packet's audio starts before the first
  // 10 ms block it was encoded with: its stamp is moved back by as much.
  virtual uint32_t StampLagSamples() const { return 0; }
  virtual void CurrentRate(int32_t* rate_bps) { (void)rate_bps; }
  // Codec-internal FEC and loss tuning; no wrapper has either yet.
  virtual bool HasInternalFEC() const { return false; }
  virtual int SetFEC(bool enable) {
    (void)enable;
    return -1;
  }
  virtual int SetPacketLossRate(int loss_rate) {
    (void)loss_rate;
    return 0;
  }

  int16_t codec_id() const { return codec_id_; }
  bool dtx_enabled() const { return dtx_enabled_; }
  bool vad_enabled() const { return vad_enabled_; }
  int16_t vad_label(int block) const { return vad_label_[block]; }
  int16_t frame_len_smpl() const { return frame_len_smpl_; }
  int16_t buffered_samples() const { return in_audio_ix_write_; }
  int16_t buffered_timestamps() const { return in_timestamp_ix_write_; }

 protected:
  int16_t EncodeSafe(uint8_t* bitstream, int16_t* bitstream_len_byte, uint32_t* timestamp,
                     TavroRtcACMEncodingType* encoding_type);
  int16_t InitEncoderSafe(TavroRtcACMCodecParams* codec_params, bool force_initialization);
  int16_t ResetEncoderSafe();
  int16_t SetVADSafe(bool* enable_dtx, bool* enable_vad, ACMVADMode* mode);
  int16_t EncoderParamsSafe(TavroRtcACMCodecParams* enc_params);
  int16_t EnableVAD(ACMVADMode mode);
  void DisableVAD();
  // VAD over the frame and, where due, SID frames into bitstream.
  int16_t RunVadAndDtx(uint8_t* bitstream, int16_t* bitstream_len_byte, int16_t* samples_processed);
  void TraceLine(uint32_t level, const char* text) const;

  int16_t in_audio_ix_write_ = 0;
  int16_t in_audio_read_index_ = 0;
  int16_t in_timestamp_ix_write_ = 0;
  std::unique_ptr<int16_t[]> in_audio_buffer_;
  std::unique_ptr<uint32_t[]> in_timestamp_buffer_;
  int16_t frame_len_smpl_ = -1;
  int16_t num_channels_ = 1;
  int16_t codec_id_;
  uint32_t num_missed_samples_ = 0;
  bool encoder_exist_ = false;
  bool encoder_initialized_ = false;
  bool has_internal_dtx_ = false;
  TavroRtcVadInstance* vad_inst_ = nullptr;
  bool vad_enabled_ = false;
  ACMVADMode vad_mode_ = VADNormal;
  int16_t vad_label_[kMaxVadBlocks] = {};
  bool dtx_enabled_ = false;
  TavroRtcCngEncoderInstance* cng_enc_ = nullptr;
  uint8_t num_lpc_params_ = 8;
  bool prev_frame_cng_ = false;
  int16_t prev_block_cng_ = 0;
  float vad_level_ = 0.0f;
  TavroRtcACMCodecParams encoder_params_;
  std::unique_ptr<RWLockWrapper> codec_lock_;
  uint32_t last_timestamp_ = 0xD87F3F9F;
  int32_t unique_id_ = 0;
};

// Engine parameters through the context the wrappers were created with.
bool ReadIntParameter(tavro::media::MediaEngineContext* context, const char* key, int* value);
bool ParameterIsTrue(tavro::media::MediaEngineContext* context, const char* key);
bool WriteIntParameter(tavro::media::MediaEngineContext* context, const char* key, int value);

}  // namespace acm2
}  // namespace TavroRTC
