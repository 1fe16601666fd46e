// What the three per-user writers share: the writer frame (state, locks,
// dispatch, rotation, mute, split, teardown), the H.264-into-MP4 path, the
// VP8-into-WebM path, the AAC path, and the cached information lines of the
// two writers that publish them sorted by time. The variants fill in where
// they part: the information writer, time stamps and durations, the
// session's end.
#pragma once

#include <vpx/vpx_encoder.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <list>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "base/config_manager.h"
#include "core_service/file_info/info_types.h"
#include "core_service/legacy_codec/IMediaFile.h"
#include "core_service/legacy_codec/aac_codec.h"
#include "core_service/legacy_codec/cfg_setting.h"
#include "core_service/legacy_codec/media_file_clock.h"
#include "core_service/legacy_codec/webm_helpers.h"
#include "mp4_writer.h"

namespace tavro {
namespace recording {

struct VpxEncoderConfig {
  const VpxCodecEntry* codec = nullptr;
  unsigned int usage = 0;
};

static_assert(std::is_same<uint64_t, unsigned long>::value,
              "time members are passed as unsigned long");

class MediaFileBase : public IMediaFile {
 public:
  enum class Variant { kFirst, kSecond, kLegacy };

  // Held frames above this size are dropped with a log line.
  static constexpr size_t kMaxHeldFrameBytes = 32u * 1024u * 1024u;
  // SPS and PPS above this size are refused.
  static constexpr int kMaxParameterSetBytes = 4096;
  // Bounds of a written H.264 sample, in milliseconds.
  static constexpr int64_t kMinSampleDurationMs = 1;
  static constexpr int64_t kMaxSampleDurationMs = 3600 * 1000;

  ~MediaFileBase() override;

  MediaFileBase(const MediaFileBase&) = delete;
  MediaFileBase& operator=(const MediaFileBase&) = delete;

  int startAudio() override;
  int startVideo() override { return 1; }
  int stopAudio() override;
  int stopVideo() override;
  int WriteAudio(unsigned int ts, unsigned char payloadType, unsigned char* pcm,
                 unsigned int length, unsigned int channels, bool mayStart, int bitrate) override;
  int WriteVideo(unsigned int ts, unsigned char payloadType, unsigned char* data,
                 unsigned int length, TavroRTC::VFrameInfo& info) override;
  int AacEncode(unsigned char* pcm, unsigned int length, unsigned char* out, unsigned int channels,
                int bitrate) override;
  uint32_t aacEncodeDelayMs() const override;
  int AacFlush(unsigned char* out) override;
  int set_video_mute(bool muted) override;
  int set_audio_mute(bool muted) override;
  int getVideoGlicheCnt() override { return video_gliche_cnt_.load(); }
  int set_split(unsigned long seconds) override;
  void releaseAACEncoder() override;

  // The information writer of the media paths; time is ignored by the
  // legacy variant. 0, or -1 when a file cannot be opened.
  virtual int WriteFileInfo(InfoType type, uint32_t value, MediaCodecType codec) = 0;
  void noteUndecodableAudio() override { WriteFileInfo(AUDIO_UNSUPPORTED, 0, MEDIA_CODEC_UNKNOWN); }
  void noteUnansweredKeyFrame(unsigned int waitedMs) override;
  void noteUnreadableVideo() override;
  void noteUndecryptableMedia() override { WriteFileInfo(MEDIA_UNDECRYPTABLE, 0, MEDIA_CODEC_UNKNOWN); }

  // Bit rate kept within 48000..128000 (mono) or 48000..192000 bit/s.
  static int clampAacBitrate(unsigned int channels, int requested);

 protected:
  MediaFileBase(Variant variant, unsigned int uid, tavro::base::ConfigManager& config_manager,
                CfgSetting& setting, mediaFileLocker& locker,
                std::shared_ptr<IMediaFileClock> clock);

  // Stops video, then audio, then frees; every variant's destructor calls it
  // first, while its own overrides still dispatch.
  void teardown();
  // The rest of a variant's destructor: teardown, the cached information
  // lines when the variant publishes them, then the audio encoder.
  void finishVariant(bool publish_cached_info);

  // --- hooks of the variants ---
  // Duration of the held frame given the next frame's time stamp; also
  // advances the variant's time state.
  virtual int64_t heldFrameDuration(uint32_t ts, uint64_t now) = 0;
  // Ends the information session at a split.
  virtual void endInfoSession() = 0;
  // After a video or audio stop (the second variant publishes then).
  virtual void afterMediaStop() {}
  virtual int WriteAudioImp(unsigned int ts, unsigned char payloadType, unsigned char* pcm,
                            unsigned int length, unsigned int channels, bool mayStart,
                            int bitrate) = 0;

  // --- the H.264 path (video_lock held) ---
  int writeH264(uint32_t ts, const unsigned char* data, unsigned int length,
                const TavroRTC::VFrameInfo& info);
  // A failed write of a recorded file (name inside the folder) reaches the
  // service, which tells the customer.
  void reportFailedWrite(const std::string& name, int error);
  void noteMp4Failure();
  int createMP4File(uint32_t ts);
  int startMp4Video(uint32_t ts);
  int closeMP4File();
  int stopMp4Video();
  bool holdFrame(const unsigned char* data, unsigned int length, int frame_type);
  // Signed difference of two 32-bit stamps, so a wrap counts forward.
  static int64_t stampDelta(uint32_t ts, uint64_t last) {
    return static_cast<int32_t>(ts - static_cast<uint32_t>(last));
  }
  int64_t clampSampleDuration(int64_t duration);

  // --- the WebM path (video_lock held) ---
  int writeWebmVideo(uint32_t ts, const unsigned char* data, unsigned int length,
                     const TavroRTC::VFrameInfo& info);
  int startWebmVideo(uint32_t ts, int height, int width, int timebaseDen, int timebaseNum,
                     int frameType);
  int createWebmFile(const char* path, int height, int width, int timebaseDen, int timebaseNum);
  void vpxInitializeEncoder(VpxEncoderConfig* config);
  void vpxReleaseEncoder();
  void showWebmConfig();
  void writeWebmFile(const unsigned char* data, unsigned int length, unsigned int frameType,
                     unsigned long presentation, unsigned long duration);
  int stopWebmVideo();
  int closeWebmFile();

  // --- duration checks (first and legacy variants) ---
  void durationCorrection(long& duration, const char* caller, unsigned long line);
  int durationHandler_webm(long& duration, const char* caller, unsigned long line,
                           unsigned long& lastTime);

  // --- splits (second and legacy variants; video_lock held) ---
  int split_webm_by_info_file(uint32_t ts, int height, int width, int timebaseDen, int timebaseNum,
                              int frameType);
  int split_264_by_info_file(uint32_t ts);
  // Stops the audio output under the audio_lock the caller holds, keeping
  // audio_started_ so that the next block opens a new output.
  void stopAudioForSplit();

  // --- the AAC path (audio_lock held) ---
  bool needReinitAudio(unsigned int channels, bool encode_only);
  bool prepareAacEncoder(int sample_rate, unsigned int channels, int bitrate);
  int updateBitrate(unsigned int channels, int requested);
  int AacEncode_(const unsigned char* pcm, unsigned int length, unsigned char* out,
                 unsigned int channels, int bitrate);
  int startAacAudio(unsigned int channels, int bitrate, uint32_t ts);
  void cleanAudio(uint32_t ts);
  int stopAudioImp(uint32_t ts);
  // Encodes the block and stores a finished frame (file or MP4 track).
  int encodeAndStore(const unsigned char* pcm, unsigned int length, unsigned int channels,
                     int bitrate, uint32_t ts);
  // The unit in aac_buffer_, n bytes with its ADTS header.
  int storeAacUnit(int n);
  void flushAacToFile();
  void releaseEncoder();

  // --- information-file helpers ---
  void CreateNewUidTimestampPerJoin(InfoType type, MediaCodecType codec);
  void ClearUidTimestampPerOffline(InfoType type, MediaCodecType codec);
  void logJoinState(const char* function, InfoType type, MediaCodecType codec, bool both_video);
  bool anythingRecords() const {
    return aac_audio_recording_ || mp4_video_recording_ || webm_video_recording_;
  }
  std::string infoFilePath() const;
  std::string hiddenInfoFilePath() const;
  // Media file name and event text of a line.
  std::string lineFileName(InfoType type, MediaCodecType codec) const;
  std::string eventText(InfoType type) const;
  static bool isKnownInfoType(InfoType type);
  // The lines that tell of a stream rather than of a file.
  static bool isNoteType(InfoType type);
  static std::string seconds3(float seconds);
  // Account renames of the information file at path and of the closed
  // media files (info_lock held).
  void renameSessionFiles(const std::string& path);

  // --- the cached information lines of the first and second variants ---
  int writeCachedFileInfo(InfoType type, uint32_t value, MediaCodecType codec);
  virtual void sessionStart(std::ofstream& info, std::ofstream& hidden) {
    (void)info;
    (void)hidden;
  }
  virtual uint32_t updateAvTimeStampByInfoType(InfoType type, uint32_t value) {
    (void)type;
    return value;
  }
  virtual float hiddenSeconds(uint32_t key) { return static_cast<float>(key) / 1000.0f; }
  virtual void onLineCached(InfoType type, uint32_t key, std::stringstream& line) {
    (void)type;
    (void)key;
    (void)line;
  }
  virtual void beforeLineComposed() {}
  virtual void popCachedInfo2File(const std::string& path) { (void)path; }
  void write2File(InfoType type, uint32_t ts, const std::string& text, std::ofstream& info,
                  std::ofstream& hidden);
  // Writes the cache in key order; false (cache kept) when the file cannot
  // be opened.
  bool pop_info_strings_map_2_file(const std::string& path);
  void dump_info_strings_map(const char* tag);

  const Variant variant_;
  const char* const prefix_;  // "MediaFile::", "MediaFile2::", "LegacyMediaFile::"
  const unsigned int uid_;
  tavro::base::ConfigManager& config_manager_;
  tavro::base::ConfigManager* const cfg_;
  mediaFileLocker& locker_;
  const std::shared_ptr<IMediaFileClock> clock_;

  const std::string recording_dir_;
  const uint32_t mixed_video_audio_;
  const uint32_t trigger_mode_;
  const bool mix_;

  // Flags read across threads (and without a lock in a few places).
  std::atomic<bool> aac_audio_recording_{false};
  std::atomic<bool> audio_started_{false};
  std::atomic<bool> mp4_video_recording_{false};
  std::atomic<bool> webm_video_recording_{false};
  std::atomic<bool> video_mute_{false};
  bool audio_mute_ = false;
  bool force_correction_ = true;
  std::atomic<int32_t> video_gliche_cnt_{0};

  // Video state (video_lock, or av_lock in a mixed recording).
  MP4FileHandle mp4_file_ = MP4_INVALID_FILE_HANDLE;
  std::string mp4_file_name_;
  std::atomic<unsigned int> unanswered_key_frame_ms_{0};
  std::string webm_file_name_;
  uint32_t video_track_id_ = 0;
  uint32_t time_scale_ = 1000;
  uint64_t last_video_ts_ = 0;
  int32_t video_width_ = 0;
  int32_t video_height_ = 0;
  int32_t rotation_ = 0;
  MediaCodecType mediaCodecType = MEDIA_CODEC_UNKNOWN;
  bool split_pending_ = false;

  uint64_t mp4_create_tick_ = 0;
  int64_t rendering_offset_ = 0;
  int64_t first_video_capture_ts_ = -1;
  std::vector<uint8_t> sps_;
  std::vector<uint8_t> pps_;
  // Held frame, NAL units behind 4-byte lengths as the track stores them.
  std::vector<uint8_t> pending_frame_;
  int pending_frame_type_ = 0;
  uint64_t video_clock_ = 0;      // legacy
  uint64_t last_frame_tick_ = 0;  // legacy

  VpxEncoderConfig vpx_encoder_config_;
  vpx_codec_enc_cfg_t webm_encoder_cfg_;
  vpx_codec_ctx_t vpx_encoder_;
  bool vpx_encoder_live_ = false;
  WebmWriterState webm_output_;
  uint64_t webm_first_frame_time_ = 0;
  uint32_t last_webm_media_ts_ = 0;  // the last WebM frame's own time stamp

  // Audio state (audio_lock).
  std::string aac_file_name_;
  uint32_t audio_track_id_ = 0;
  uint32_t audio_channels_ = 0;
  AACENCODER* aac_encoder_ = nullptr;
  // Of the unit the last AacEncode returned (aacEncodeDelayMs).
  std::atomic<uint32_t> last_aac_delay_ms_{0};
  int audio_bitrate_ = 48000;
  uint8_t aac_specific_config_[2] = {0, 0};
  std::ofstream aac_file_;
  std::unique_ptr<uint8_t[]> aac_buffer_;
  int64_t first_audio_capture_ts_ = -1;
  std::atomic<uint32_t> last_audio_ts_{0};

  // Closed media files awaiting the account rename (file_list_lock).
  std::list<std::string> closed_files_;

  // Information state (info_lock).
  std::string uid_timestamp_;
  std::atomic<bool> is_user_offline_{true};
  std::atomic<uint64_t> start_{0};
  std::map<uint32_t, OptString> info_strings_map_;
  std::string pre_txt_file_name_;
  uint64_t global_ms_smallest_ = 0;

 private:
  bool torn_down_ = false;
};

}  // namespace recording
}  // namespace tavro
