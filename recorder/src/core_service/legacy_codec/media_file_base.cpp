#include "core_service/legacy_codec/media_file_base.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iomanip>

#include "base/log.h"
#include "base/recorded_files.h"
#include "cloud_application_library/avcodec/common/h264_helpers.h"
#include "core_service/file_info/user_account_names.h"
#include "core_service/legacy_codec/media_file_helper.h"
#include "core_service/legacy_codec/media_file_log.h"
#include "core_service/session_temp_files.h"

namespace tavro {
namespace recording {

namespace {

constexpr int kAacSampleRate = 48000;
constexpr size_t kAacBufferSize = 10240;

bool isH264PayloadType(unsigned char pt) {
  return (pt >= 40 && pt <= 43) || pt == 107 || pt == 127;
}
constexpr unsigned char kVp8PayloadType = 100;

const char* prefixOf(MediaFileBase::Variant v) {
  switch (v) {
    case MediaFileBase::Variant::kFirst:
      return "MediaFile::";
    case MediaFileBase::Variant::kSecond:
      return "MediaFile2::";
    case MediaFileBase::Variant::kLegacy:
      return "LegacyMediaFile::";
  }
  return "MediaFile::";
}

}  // namespace

MediaFileBase::MediaFileBase(Variant variant, unsigned int uid,
                             tavro::base::ConfigManager& config_manager, CfgSetting& setting,
                             mediaFileLocker& locker, std::shared_ptr<IMediaFileClock> clock)
    : variant_(variant),
      prefix_(prefixOf(variant)),
      uid_(uid),
      config_manager_(config_manager),
      cfg_(&config_manager),
      locker_(locker),
      clock_(clock ? std::move(clock) : systemMediaFileClock()),
      recording_dir_(setting.recording_dir),
      mixed_video_audio_(setting.mixedVideoAudio),
      trigger_mode_(setting.triggerMode),
      mix_(setting.mix) {
  vpx_encoder_config_.codec = get_vpx_encoder_by_name("vp8");
  vpx_encoder_config_.usage = 0;
  std::memset(&webm_encoder_cfg_, 0, sizeof(webm_encoder_cfg_));
  std::memset(&vpx_encoder_, 0, sizeof(vpx_encoder_));
}

MediaFileBase::~MediaFileBase() {
  // The variants tear down in their own destructors; this only catches what
  // a failed construction of a variant could leave.
  if (!torn_down_) {
    if (mp4_file_ != MP4_INVALID_FILE_HANDLE) MP4Close(mp4_file_, MP4_CLOSE_DO_NOT_COMPUTE_BITRATE);
    if (webm_output_.stream != nullptr) {
      write_webm_file_footer(&webm_output_);
      std::fclose(webm_output_.stream);
    }
    vpxReleaseEncoder();
    releaseEncoder();
  }
}

void MediaFileBase::teardown() {
  if (torn_down_) return;
  stopVideo();
  if (aac_audio_recording_ || audio_started_) stopAudio();
  {
    std::lock_guard<std::mutex> video(locker_.video_lock);
    std::vector<uint8_t>().swap(pending_frame_);
    // A file left by a failed stop still gets its index.
    if (mp4_file_ != MP4_INVALID_FILE_HANDLE) {
      MP4Close(mp4_file_, MP4_CLOSE_DO_NOT_COMPUTE_BITRATE);
      mp4_file_ = MP4_INVALID_FILE_HANDLE;
    }
    vpxReleaseEncoder();
  }
  torn_down_ = true;
}

void MediaFileBase::finishVariant(bool publish_cached_info) {
  teardown();
  if (publish_cached_info) {
    std::lock_guard<std::mutex> info(locker_.info_lock);
    popCachedInfo2File(pre_txt_file_name_);
  }
  std::lock_guard<std::mutex> audio(locker_.audio_lock);
  releaseEncoder();
}

// ---------------------------------------------------------------- frame

int MediaFileBase::startAudio() {
  std::lock_guard<std::mutex> audio(locker_.audio_lock);
  audio_started_ = true;
  return 0;
}

int MediaFileBase::stopAudio() {
  std::unique_lock<std::mutex> av(locker_.av_lock, std::defer_lock);
  if (mixed_video_audio_ != 0) av.lock();
  std::lock_guard<std::mutex> audio(locker_.audio_lock);
  return stopAudioImp(0);
}

int MediaFileBase::stopVideo() {
  if (!mp4_video_recording_ && !webm_video_recording_) return 0;
  std::unique_lock<std::mutex> av(locker_.av_lock, std::defer_lock);
  if (mixed_video_audio_ != 0) av.lock();
  std::lock_guard<std::mutex> video(locker_.video_lock);
  MF_LOG(NOTICE_LOG) << prefix_ << "stopVideo,mediaCodecType:" << static_cast<int>(mediaCodecType)
                     << ",mp4_video_recording_:" << (mp4_video_recording_ ? 1 : 0);
  // The current codec's file first; a file of the other codec left open by
  // a codec switch is closed too, so it gets its index.
  if (mediaCodecType == MEDIA_CODEC_VPX) {
    if (webm_video_recording_) stopWebmVideo();
    if (mp4_video_recording_) stopMp4Video();
  } else {
    if (mp4_video_recording_) stopMp4Video();
    if (webm_video_recording_) stopWebmVideo();
  }
  return 0;
}

int MediaFileBase::WriteVideo(unsigned int ts, unsigned char payloadType, unsigned char* data,
                              unsigned int length, TavroRTC::VFrameInfo& info) {
  std::unique_lock<std::mutex> av(locker_.av_lock, std::defer_lock);
  if (mixed_video_audio_ != 0) av.lock();
  std::lock_guard<std::mutex> video(locker_.video_lock);

  // Rotation tracking, whatever the payload type.
  if (info.rotation != rotation_) {
    tavro::base::log_dir(
        cfg_, tavro::base::NOTICE_LOG, kMediaFileLogModule, "(%d) %s:%d: rotation changed old:%d, new:%d\n",
        static_cast<int>(::getpid()), __FILE__, __LINE__, rotation_, info.rotation);
    rotation_ = info.rotation;
    if (!mp4_file_name_.empty() || !webm_file_name_.empty()) {
      WriteFileInfo(VIDEO_ROTATE, ts, mediaCodecType);
    }
  }

  if (isH264PayloadType(payloadType)) {
    mediaCodecType = MEDIA_CODEC_H264;
    return writeH264(ts, data, length, info);
  }
  if (payloadType == kVp8PayloadType) {
    mediaCodecType = MEDIA_CODEC_VPX;
    writeWebmVideo(ts, data, length, info);
    return 0;
  }
  return 0;
}

int MediaFileBase::set_video_mute(bool muted) {
  if (muted == video_mute_) return 0;
  std::lock_guard<std::mutex> video(locker_.video_lock);
  video_mute_ = muted;
  // The first duration after the pause spans it; it is kept as it is.
  if (!muted) force_correction_ = false;
  MF_LOG(NOTICE_LOG) << (variant_ == Variant::kLegacy ? "LegacyMediaFile::" : "") << " uid:" << uid_
                     << "set video mute" << (muted ? 1 : 0)
                     << " forceCorrection::" << (force_correction_ ? 1 : 0);
  return variant_ == Variant::kLegacy ? 1 : 0;
}

int MediaFileBase::set_audio_mute(bool muted) {
  if (variant_ != Variant::kLegacy) return 0;
  std::lock_guard<std::mutex> audio(locker_.audio_lock);
  if (muted == audio_mute_) return 0;
  audio_mute_ = muted;
  MF_LOG(NOTICE_LOG) << "LegacyMediaFile::"
                     << " uid:" << uid_ << "set audio mute" << (muted ? 1 : 0);
  return 1;
}

int MediaFileBase::set_split(unsigned long seconds) {
  if (variant_ == Variant::kFirst) return 0;
  std::lock_guard<std::mutex> video(locker_.video_lock);
  std::unique_lock<std::mutex> audio(locker_.audio_lock);
  bool begun;
  uint64_t start;
  {
    std::lock_guard<std::mutex> info(locker_.info_lock);
    begun = !uid_timestamp_.empty();
    start = start_;
  }
  const uint64_t age_s = (clock_->tickMs() - start) / 1000;
  if (begun && age_s >= seconds) {
    if (mp4_video_recording_ || webm_video_recording_) {
      if (variant_ == Variant::kLegacy) {
        MF_LOG(INFO_LOG) << "MediaFile::video is recording ,delay split";
      } else {
        MF_LOG(NOTICE_LOG) << "MediaFile::video is recording ,delay split";
      }
      split_pending_ = true;
    } else {
      if (aac_audio_recording_) {
        if (variant_ == Variant::kLegacy) {
          MF_LOG(INFO_LOG) << "MediaFile::audio is recording ,just split";
        } else {
          MF_LOG(NOTICE_LOG) << "MediaFile::audio is recording ,just split";
        }
        stopAudioForSplit();
      }
      endInfoSession();
    }
  }
  return 1;
}

void MediaFileBase::releaseAACEncoder() {
  std::lock_guard<std::mutex> audio(locker_.audio_lock);
  cleanAudio(0);
}

int MediaFileBase::clampAacBitrate(unsigned int channels, int requested) {
  int value = requested;
  if (value < 48000) value = 48000;
  if (channels <= 1 && value > 128000) value = 128000;
  if (channels >= 2 && value > 192000) value = 192000;
  return value;
}

// ---------------------------------------------------------------- H.264

int64_t MediaFileBase::clampSampleDuration(int64_t duration) {
  if (duration < kMinSampleDurationMs) {
    MF_LOG(WARN_LOG) << prefix_ << "uid=" << uid_ << " video time stamp went back " << -duration
                     << " ms, sample duration " << kMinSampleDurationMs;
    return kMinSampleDurationMs;
  }
  if (duration > kMaxSampleDurationMs) {
    MF_LOG(WARN_LOG) << prefix_ << "uid=" << uid_ << " video time stamp jumped " << duration
                     << " ms, sample duration " << kMaxSampleDurationMs;
    return kMaxSampleDurationMs;
  }
  return duration;
}

bool MediaFileBase::holdFrame(const unsigned char* data, unsigned int length, int frame_type) {
  if (length > kMaxHeldFrameBytes || !MP4AnnexBToLengthPrefixed(data, length, &pending_frame_) ||
      pending_frame_.size() > kMaxHeldFrameBytes) {
    MF_LOG(ERROR_LOG) << prefix_ << "uid=" << uid_ << " video frame of " << length
                      << " bytes dropped";
    pending_frame_.clear();
    return false;
  }
  pending_frame_type_ = frame_type;
  return true;
}

int MediaFileBase::writeH264(uint32_t ts, const unsigned char* data, unsigned int length,
                             const TavroRTC::VFrameInfo& info) {
  if (variant_ != Variant::kSecond && video_mute_) return 0;
  const uint64_t now = clock_->tickMs();

  unsigned int type = 0;
  const unsigned char* nal = nullptr;
  int nal_len = 0;
  const int frame_len =
      length > static_cast<unsigned int>(INT32_MAX) ? 0 : static_cast<int>(length);
  const int count = (data == nullptr || frame_len == 0)
                        ? 0
                        : parse_264_specific_nalu(data, frame_len, &type, &nal, &nal_len, 7);
  if (count == 0) {
    MF_LOG(ERROR_LOG) << (variant_ == Variant::kSecond ? "MediaFile2::" : "MediaFile::")
                      << "parse_264nalu failed uid= " << uid_;
    return -1;
  }

  const bool has_sps = type == 7;
  int sps_width = 0;
  int sps_height = 0;
  if (has_sps) {
    if (variant_ == Variant::kLegacy) {
      MF_LOG(DEBUG_LOG) << "**************************** sps frame, type : " << info.frameType;
    }
    if (nal_len < 4 || nal_len > kMaxParameterSetBytes) {
      MF_LOG(ERROR_LOG) << prefix_ << "uid=" << uid_ << " SPS of " << nal_len << " bytes refused";
      return -1;
    }
    sps_.assign(nal, nal + nal_len);
    int sps_id = 0;
    parse_sps_info(sps_.data(), nal_len, &sps_id, &sps_width, &sps_height);
    if (sps_width < 0 || sps_width > 0xFFFF) sps_width = 0;
    if (sps_height < 0 || sps_height > 0xFFFF) sps_height = 0;

    if (variant_ != Variant::kFirst && split_pending_) {
      split_264_by_info_file(ts);
    } else if (sps_width == video_width_ && sps_height == video_height_) {
      // same size: the file goes on
    } else if (video_track_id_ != 0) {
      if (variant_ == Variant::kLegacy) {
        MF_LOG(INFO_LOG) << "MediaFile::"
                         << "Restart MP4 file due to new sps width=" << sps_width
                         << " height=" << sps_height;
      } else {
        MF_LOG(NOTICE_LOG) << prefix_ << "Restart MP4 file due to new sps width=" << sps_width
                           << " height=" << sps_height;
      }
      stopMp4Video();
      startMp4Video(ts);
    }
  }

  if (video_track_id_ == 0) {
    if (!has_sps) return 0;  // frames before a file's first SPS are dropped
    startMp4Video(ts);
    if (mp4_file_ == MP4_INVALID_FILE_HANDLE) return -1;
    const MP4TrackId track =
        MP4AddH264VideoTrack(mp4_file_, time_scale_, 0, static_cast<uint16_t>(sps_width),
                             static_cast<uint16_t>(sps_height), sps_[1], sps_[2], sps_[3], 3);
    if (track == MP4_INVALID_TRACK_ID) return -1;
    video_track_id_ = track;
    MP4AddH264SequenceParameterSet(mp4_file_, video_track_id_, sps_.data(),
                                   static_cast<uint16_t>(sps_.size()));
    video_width_ = sps_width;
    video_height_ = sps_height;

    const unsigned char* rest = nal + nal_len;
    const int rest_len = frame_len - static_cast<int>(rest - data);
    unsigned int pps_type = 0;
    const unsigned char* pps = nullptr;
    int pps_len = 0;
    if (rest_len > 0 && parse_264_specific_nalu(rest, rest_len, &pps_type, &pps, &pps_len, 8) > 0 &&
        pps_type == 8 && pps_len > 0 && pps_len <= kMaxParameterSetBytes) {
      pps_.assign(pps, pps + pps_len);
      MP4AddH264PictureParameterSet(mp4_file_, video_track_id_, pps_.data(),
                                    static_cast<uint16_t>(pps_.size()));
    }
    MP4SetTrackBytesProperty(mp4_file_, video_track_id_, "tkhd.matrix", mp4rotation_matrix(0), 36);
    WriteFileInfo(VIDEO_INFO, ts, MEDIA_CODEC_H264);
  }

  int64_t duration = heldFrameDuration(ts, now);
  if (!pending_frame_.empty()) {
    duration = clampSampleDuration(duration);
    if (!MP4WriteSample(mp4_file_, video_track_id_, pending_frame_.data(),
                        static_cast<uint32_t>(pending_frame_.size()),
                        static_cast<MP4Duration>(duration),
                        static_cast<MP4Duration>(rendering_offset_), pending_frame_type_ == 2)) {
      if (variant_ == Variant::kLegacy) {
        MF_LOG(ERROR_LOG) << "failed to write video to mp4 file, uid:" << uid_;
      } else {
        MF_LOG(ERROR_LOG) << "failed to write video to mp4 file uid: " << uid_
                          << "track: " << video_track_id_
                          << " mp4_frame_len: " << pending_frame_.size()
                          << " duration:" << duration;
      }
      noteMp4Failure();
    }
    if (duration > 600) ++video_gliche_cnt_;
  }
  holdFrame(data, length, info.frameType);
  if (variant_ == Variant::kLegacy) last_frame_tick_ = now;
  return 0;
}

void MediaFileBase::reportFailedWrite(const std::string& name, int error) {
  base::report_write_failure(recording_dir_ + name, error != 0 ? error : EIO);
}

void MediaFileBase::noteMp4Failure() {
  const int error = MP4GetError(mp4_file_);
  if (error != 0) reportFailedWrite(mp4_file_name_, error);
}

int MediaFileBase::createMP4File(uint32_t ts) {
  if (mixed_video_audio_ != 0 && mp4_file_ != MP4_INVALID_FILE_HANDLE) return 0;
  MF_LOG(NOTICE_LOG) << prefix_ << "createMP4File uid=" << uid_;
  const std::string name = getRecordingFileName(uid_, clock_->utcMs()) + ".mp4";
  const std::string path = recording_dir_ + name;
  video_track_id_ = 0;
  if (mixed_video_audio_ != 0) audio_track_id_ = 0;
  mp4_file_ = MP4Create(path.c_str(), 0);
  if (mp4_file_ == MP4_INVALID_FILE_HANDLE) {
    reportFailedWrite(name, errno);
    return -1;
  }
  base::report_file_created(path);
  mp4_file_name_ = name;
  if (!MP4SetTimeScale(mp4_file_, time_scale_)) {
    if (variant_ == Variant::kLegacy) {
      MF_LOG(ERROR_LOG) << "failed to MP4SetTimeScale";
    } else {
      MF_LOG(ERROR_LOG) << prefix_ << "failed to call MP4SetTimeScale";
    }
  }
  mp4_create_tick_ = clock_->tickMs();
  rendering_offset_ = 0;
  // The size belongs to the WebM file while one is open (a mixed recording
  // whose audio makes this file); clearing it would restart that file.
  if (!webm_video_recording_) {
    video_width_ = 0;
    video_height_ = 0;
  }
  WriteFileInfo(VIDEO_CREATE, ts, MEDIA_CODEC_H264);
  return 0;
}

int MediaFileBase::startMp4Video(uint32_t ts) {
  if (mp4_video_recording_) return 0;
  MF_LOG(NOTICE_LOG) << prefix_ << "startMp4VideoRecord uid=" << uid_;
  pending_frame_.clear();
  pending_frame_type_ = 0;
  if (createMP4File(ts) == -1) return 0;
  last_video_ts_ = 0;
  if (variant_ == Variant::kLegacy) {
    video_clock_ = 0;
    last_frame_tick_ = 0;
  }
  mp4_video_recording_ = true;
  rendering_offset_ = static_cast<int64_t>(clock_->tickMs() - mp4_create_tick_);
  return 0;
}

int MediaFileBase::closeMP4File() {
  MF_LOG(NOTICE_LOG) << prefix_ << "closeMP4File uid=" << uid_;
  if (mp4_file_ != MP4_INVALID_FILE_HANDLE) {
    const int before = MP4GetError(mp4_file_);
    if (!MP4Close(mp4_file_, MP4_CLOSE_DO_NOT_COMPUTE_BITRATE)) {
      reportFailedWrite(mp4_file_name_, before);
      MF_LOG(ERROR_LOG) << prefix_ << "uid=" << uid_ << " could not write all of "
                        << mp4_file_name_;
    }
  }
  mp4_file_ = MP4_INVALID_FILE_HANDLE;
  video_track_id_ = 0;
  if (mixed_video_audio_ != 0) audio_track_id_ = 0;
  WriteFileInfo(VIDEO_CLOSE, static_cast<uint32_t>(last_video_ts_), MEDIA_CODEC_H264);
  {
    std::lock_guard<std::mutex> list(locker_.file_list_lock);
    if (!mp4_file_name_.empty()) closed_files_.push_back(mp4_file_name_);
  }
  mp4_file_name_.clear();
  return 0;
}

int MediaFileBase::stopMp4Video() {
  MF_LOG(NOTICE_LOG) << prefix_ << "stopMp4VideoRecord uid=" << uid_;
  if (variant_ == Variant::kLegacy) {
    mp4_video_recording_ = false;
    if (!pending_frame_.empty()) {
      force_correction_ = true;
      long duration = static_cast<long>(clock_->tickMs() - video_clock_);
      durationCorrection(duration, "stopMp4Video", __LINE__);
      if (!MP4WriteSample(mp4_file_, video_track_id_, pending_frame_.data(),
                          static_cast<uint32_t>(pending_frame_.size()),
                          static_cast<MP4Duration>(duration),
                          static_cast<MP4Duration>(rendering_offset_), pending_frame_type_ == 2)) {
        MF_LOG(ERROR_LOG) << "failed to write final video frame to mp4 file, uid: " << uid_;
      }
    }
  } else if (!pending_frame_.empty()) {
    MP4WriteSample(mp4_file_, video_track_id_, pending_frame_.data(),
                   static_cast<uint32_t>(pending_frame_.size()), 100,
                   static_cast<MP4Duration>(rendering_offset_), pending_frame_type_ == 2);
  }
  closeMP4File();
  std::vector<uint8_t>().swap(pending_frame_);
  afterMediaStop();
  return 0;
}

// ---------------------------------------------------------------- WebM

int MediaFileBase::writeWebmVideo(uint32_t ts, const unsigned char* data, unsigned int length,
                                  const TavroRTC::VFrameInfo& info) {
  if (data == nullptr || length == 0) return 0;
  const int height = info.height == 0 ? 640 : static_cast<int>(info.height);
  const int width = info.width == 0 ? 480 : static_cast<int>(info.width);
  const uint64_t now = variant_ == Variant::kSecond ? ts : clock_->tickMs();
  long duration = 66;
  const int frame_type = info.frameType;

  startWebmVideo(ts, height, width, 15, 1, frame_type);
  if (frame_type == 2) {
    if (!webm_video_recording_) return 0;
    if (variant_ != Variant::kFirst && split_pending_) {
      split_webm_by_info_file(ts, height, width, 15, 1, 2);
      if (!webm_video_recording_) return 0;
    } else if (height != video_height_ || width != video_width_) {
      stopWebmVideo();
      startWebmVideo(ts, height, width, 15, 1, frame_type);
      if (!webm_video_recording_) return 0;
    }
  } else if (!webm_video_recording_) {
    return 0;
  }

  int64_t elapsed = 0;
  if (variant_ == Variant::kSecond) {
    if (last_video_ts_ != 0) {
      duration = static_cast<long>(stampDelta(ts, last_video_ts_));
      elapsed = stampDelta(static_cast<uint32_t>(last_video_ts_), webm_first_frame_time_);
    } else {
      last_video_ts_ = now;
      webm_first_frame_time_ = now;
      WriteFileInfo(VIDEO_INFO, ts, MEDIA_CODEC_VPX);
    }
  } else {
    if (last_video_ts_ != 0) {
      duration = static_cast<long>(now - last_video_ts_);
      if (durationHandler_webm(duration, "writeWebmVideo", __LINE__, last_video_ts_) != 0) {
        return 0;
      }
    } else {
      last_video_ts_ = now;
      webm_first_frame_time_ = now;
      WriteFileInfo(VIDEO_INFO, ts, MEDIA_CODEC_VPX);
    }
    elapsed = static_cast<int64_t>(last_video_ts_ - webm_first_frame_time_);
  }
  if (elapsed < 0) elapsed = 0;

  writeWebmFile(data, length, static_cast<unsigned int>(frame_type),
                static_cast<unsigned long>(elapsed) * 15,
                duration < 0 ? 0 : static_cast<unsigned long>(duration));
  MF_LOG(DEBUG_LOG) << prefix_ << "framestamp:" << elapsed << " uid=" << uid_
                    << " duration=" << duration;
  last_video_ts_ = now;
  last_webm_media_ts_ = ts;
  if (duration > 600) ++video_gliche_cnt_;
  return 0;
}

int MediaFileBase::startWebmVideo(uint32_t ts, int height, int width, int timebaseDen,
                                  int timebaseNum, int frameType) {
  if (webm_video_recording_ || frameType != 2) return 0;
  last_video_ts_ = 0;
  MF_LOG(NOTICE_LOG) << prefix_ << "startWebmVideo"
                     << " uid=" << uid_;
  webm_file_name_ = getRecordingFileName(uid_, clock_->utcMs()) + ".webm";
  const std::string path = recording_dir_ + webm_file_name_;
  if (createWebmFile(path.c_str(), height, width, timebaseDen, timebaseNum) != 0) {
    webm_file_name_.clear();
    return 0;
  }
  video_width_ = width;
  video_height_ = height;
  WriteFileInfo(VIDEO_CREATE, ts, MEDIA_CODEC_VPX);
  vpxInitializeEncoder(&vpx_encoder_config_);
  if (variant_ != Variant::kSecond) showWebmConfig();
  webm_video_recording_ = true;
  return 0;
}

int MediaFileBase::createWebmFile(const char* path, int height, int width, int timebaseDen,
                                  int timebaseNum) {
  MF_LOG(NOTICE_LOG) << prefix_ << "createWebmFile"
                     << " uid=" << uid_;
  webm_output_ = WebmWriterState();
  if (path == nullptr || path[0] == '\0') {
    MF_LOG(ERROR_LOG) << prefix_ << " filenName is invalid!! uid=" << uid_;
    return -1;
  }
  webm_output_.stream = std::fopen(path, "wb");
  if (webm_output_.stream == nullptr) {
    base::report_write_failure(path, errno);
    MF_LOG(ERROR_LOG) << prefix_ << "Can't create " << path << "!! uid=" << uid_;
    return -1;
  }
  if (std::fseek(webm_output_.stream, 0, SEEK_CUR) != 0) {
    MF_LOG(ERROR_LOG) << prefix_ << "WebM output to pipes not supported. uid=" << uid_;
  }
  std::memset(&webm_encoder_cfg_, 0, sizeof(webm_encoder_cfg_));
  if (vpx_encoder_config_.codec != nullptr) {
    const vpx_codec_err_t err =
        vpx_codec_enc_config_default(vpx_encoder_config_.codec->codec_interface(),
                                     &webm_encoder_cfg_, vpx_encoder_config_.usage);
    if (err != VPX_CODEC_OK) {
      MF_LOG(ERROR_LOG) << prefix_ << "Failed to get config: " << vpx_codec_err_to_string(err)
                        << " uid=" << uid_;
    }
  }
  webm_encoder_cfg_.g_timebase.den = timebaseDen;
  webm_encoder_cfg_.g_timebase.num = timebaseNum;
  webm_encoder_cfg_.g_w = static_cast<unsigned int>(width);
  webm_encoder_cfg_.g_h = static_cast<unsigned int>(height);
  const unsigned int fourcc =
      vpx_encoder_config_.codec != nullptr ? vpx_encoder_config_.codec->fourcc : VP8_FOURCC;
  if (write_webm_file_header(&webm_output_, &webm_encoder_cfg_, 0, fourcc) != 0) {
    MF_LOG(ERROR_LOG) << prefix_ << "could not start the WebM file " << path << " uid=" << uid_;
    std::fclose(webm_output_.stream);
    webm_output_ = WebmWriterState();
    return -1;
  }
  return 0;
}

void MediaFileBase::vpxInitializeEncoder(VpxEncoderConfig* config) {
  vpxReleaseEncoder();
  if (config == nullptr || config->codec == nullptr) return;
  if (vpx_codec_enc_init(&vpx_encoder_, config->codec->codec_interface(), &webm_encoder_cfg_, 0) !=
      VPX_CODEC_OK) {
    MF_LOG(ERROR_LOG) << prefix_ << "vpxInitializeEncoder"
                      << " Failed to initialize encoder!! uid=" << uid_;
    vpx_codec_destroy(&vpx_encoder_);
    return;
  }
  vpx_encoder_live_ = true;
}

void MediaFileBase::vpxReleaseEncoder() {
  if (!vpx_encoder_live_) return;
  vpx_codec_destroy(&vpx_encoder_);
  vpx_encoder_live_ = false;
}

void MediaFileBase::showWebmConfig() {
  const vpx_codec_enc_cfg_t& c = webm_encoder_cfg_;
  const std::pair<const char*, long> fields[] = {
      {"g_usage", c.g_usage},
      {"g_threads", c.g_threads},
      {"g_profile", c.g_profile},
      {"g_w", c.g_w},
      {"g_h", c.g_h},
      {"g_bit_depth", c.g_bit_depth},
      {"g_input_bit_depth", c.g_input_bit_depth},
      {"g_timebase.num", c.g_timebase.num},
      {"g_timebase.den", c.g_timebase.den},
      {"g_error_resilient", static_cast<long>(c.g_error_resilient)},
      {"g_pass", c.g_pass},
      {"g_lag_in_frames", c.g_lag_in_frames},
      {"rc_dropframe_thresh", c.rc_dropframe_thresh},
      {"rc_resize_allowed", c.rc_resize_allowed},
      {"rc_scaled_width", c.rc_scaled_width},
      {"rc_scaled_height", c.rc_scaled_height},
      {"rc_resize_up_thresh", c.rc_resize_up_thresh},
      {"rc_resize_down_thresh", c.rc_resize_down_thresh},
      {"rc_end_usage", c.rc_end_usage},
      {"rc_target_bitrate", c.rc_target_bitrate},
      {"rc_min_quantizer", c.rc_min_quantizer},
      {"rc_max_quantizer", c.rc_max_quantizer},
      {"rc_undershoot_pct", c.rc_undershoot_pct},
      {"rc_overshoot_pct", c.rc_overshoot_pct},
      {"rc_buf_sz", c.rc_buf_sz},
      {"rc_buf_initial_sz", c.rc_buf_initial_sz},
      {"rc_buf_optimal_sz", c.rc_buf_optimal_sz},
      {"rc_2pass_vbr_bias_pct", c.rc_2pass_vbr_bias_pct},
      {"rc_2pass_vbr_minsection_pct", c.rc_2pass_vbr_minsection_pct},
      {"rc_2pass_vbr_maxsection_pct", c.rc_2pass_vbr_maxsection_pct},
      {"kf_mode", c.kf_mode},
      {"kf_min_dist", c.kf_min_dist},
      {"kf_max_dist", c.kf_max_dist},
  };
  for (const auto& f : fields) {
    char text[128];
    std::snprintf(text, sizeof(text), "    %-28s = %d", f.first, static_cast<int>(f.second));
    MF_LOG(INFO_LOG) << prefix_ << text << " uid=" << uid_;
  }
}

void MediaFileBase::writeWebmFile(const unsigned char* data, unsigned int length,
                                  unsigned int frameType, unsigned long presentation,
                                  unsigned long duration) {
  vpx_codec_cx_pkt_t pkt;
  std::memset(&pkt, 0, sizeof(pkt));
  pkt.kind = VPX_CODEC_CX_FRAME_PKT;
  pkt.data.frame.buf = const_cast<unsigned char*>(data);
  pkt.data.frame.sz = length;
  pkt.data.frame.pts = static_cast<vpx_codec_pts_t>(presentation);
  pkt.data.frame.duration = duration;
  pkt.data.frame.flags = frameType == 2 ? VPX_FRAME_IS_KEY : 0;
  write_webm_block(&webm_output_, &webm_encoder_cfg_, &pkt);
  if (webm_output_.error != 0) reportFailedWrite(webm_file_name_, webm_output_.error);
}

int MediaFileBase::stopWebmVideo() {
  if (variant_ == Variant::kLegacy) webm_video_recording_ = false;
  MF_LOG(NOTICE_LOG) << prefix_ << "stopWebmVideo"
                     << " uid=" << uid_;
  closeWebmFile();
  afterMediaStop();
  return 0;
}

int MediaFileBase::closeWebmFile() {
  MF_LOG(NOTICE_LOG) << prefix_ << "closeWebmFile"
                     << " uid=" << uid_;
  if (webm_output_.stream != nullptr) {
    write_webm_file_footer(&webm_output_);
    if (std::fclose(webm_output_.stream) != 0) {
      MF_LOG(ERROR_LOG) << prefix_ << "uid=" << uid_ << " could not write all of "
                        << webm_file_name_;
    }
  }
  webm_output_.stream = nullptr;
  vpxReleaseEncoder();
  // The first variant's WebM times are arrival times; its information lines
  // count in the frames' own time stamps.
  const uint32_t close_time =
      variant_ == Variant::kFirst ? last_webm_media_ts_ : static_cast<uint32_t>(last_video_ts_);
  WriteFileInfo(VIDEO_CLOSE, close_time, MEDIA_CODEC_VPX);
  {
    std::lock_guard<std::mutex> list(locker_.file_list_lock);
    if (!webm_file_name_.empty()) closed_files_.push_back(webm_file_name_);
  }
  webm_file_name_.clear();
  return 0;
}

// ---------------------------------------------------------------- durations

void MediaFileBase::durationCorrection(long& duration, const char* caller, unsigned long line) {
  const long old = duration;
  if (old <= 9) duration = 10;
  if (force_correction_) {
    if (old > 25000) duration = 100;
    if (old < 10 || old > 25000) {
      tavro::base::log_dir(cfg_, tavro::base::WARN_LOG, kMediaFileLogModule,
                           "(%d) %s:%d: duration is abnormal in %s():%d correct it, old:%d, "
                           "new:%d\n",
                           static_cast<int>(::getpid()), __FILE__, __LINE__, caller,
                           static_cast<int>(line), static_cast<int>(old),
                           static_cast<int>(duration));
    }
  } else {
    force_correction_ = true;
  }
}

int MediaFileBase::durationHandler_webm(long& duration, const char* caller, unsigned long line,
                                        unsigned long& lastTime) {
  if (duration > 25000 && force_correction_) {
    MF_LOG(NOTICE_LOG) << "web duration is abnormal in" << caller << " line:" << line
                       << " old:" << duration << " split it";
    lastTime += static_cast<unsigned long>(duration);
    stopWebmVideo();
    return -1;
  }
  durationCorrection(duration, caller, line);
  lastTime += static_cast<unsigned long>(duration);
  return 0;
}

// ---------------------------------------------------------------- splits

void MediaFileBase::stopAudioForSplit() {
  const bool started = audio_started_;
  stopAudioImp(0);
  audio_started_ = started;
}

int MediaFileBase::split_webm_by_info_file(uint32_t ts, int height, int width, int timebaseDen,
                                           int timebaseNum, int frameType) {
  std::lock_guard<std::mutex> audio(locker_.audio_lock);
  stopAudioForSplit();
  stopWebmVideo();
  endInfoSession();
  startWebmVideo(ts, height, width, timebaseDen, timebaseNum, frameType);
  split_pending_ = false;
  return 1;
}

int MediaFileBase::split_264_by_info_file(uint32_t ts) {
  std::lock_guard<std::mutex> audio(locker_.audio_lock);
  if (variant_ == Variant::kLegacy) {
    MF_LOG(INFO_LOG) << "MediaFile::split 264 by info file";
  } else {
    MF_LOG(NOTICE_LOG) << "MediaFile::split 264 by info file";
  }
  stopAudioForSplit();
  stopMp4Video();
  endInfoSession();
  startMp4Video(ts);
  split_pending_ = false;
  return 1;
}

// ---------------------------------------------------------------- AAC

bool MediaFileBase::needReinitAudio(unsigned int channels, bool encode_only) {
  if (encode_only) return channels != audio_channels_;
  if (!aac_audio_recording_) return true;
  if (mixed_video_audio_ != 0) return false;
  return channels != audio_channels_;
}

bool MediaFileBase::prepareAacEncoder(int sample_rate, unsigned int channels, int bitrate) {
  if (aac_encoder_ != nullptr) return true;
  AACENCODER* encoder = nullptr;
  if (aac_encode_create(&encoder) != 0) {
    if (variant_ != Variant::kLegacy) MF_LOG(ERROR_LOG) << "failed to create aac encoder";
    return false;
  }
  // A missing bit rate would leave the user without audio.
  if (bitrate <= 0) bitrate = clampAacBitrate(channels, bitrate);
  MF_LOG(NOTICE_LOG) << "init aac codec, channels:" << channels << " bitrate : " << bitrate;
  AACENC_InfoStruct info;
  if (aac_encode_init(encoder, sample_rate, static_cast<int>(channels), bitrate, &info) != 0) {
    aac_encode_free(encoder);
    return false;
  }
  audio_channels_ = channels;
  audio_bitrate_ = bitrate;
  aac_encoder_ = encoder;
  aac_specific_config_[0] = info.confBuf[0];
  aac_specific_config_[1] = info.confBuf[1];
  return true;
}

int MediaFileBase::updateBitrate(unsigned int channels, int requested) {
  const int value = clampAacBitrate(channels, requested);
  if (value == audio_bitrate_) return value;
  MF_LOG(NOTICE_LOG) << "update bitrate from " << audio_bitrate_ << "to " << value
                     << ", bitrate : " << requested << " channels : " << channels;
  audio_bitrate_ = value;
  if (aac_encoder_ != nullptr) {
    if (variant_ == Variant::kLegacy) MF_LOG(NOTICE_LOG) << "aac encoder set AACENC_BITRATE";
    const int r = aac_encode_set_bitrate(aac_encoder_, value);
    if (r != 0 && variant_ == Variant::kLegacy) {
      MF_LOG(NOTICE_LOG) << "aac enc set bitrate failed with error : " << r;
    }
  }
  return value;
}

int MediaFileBase::AacEncode_(const unsigned char* pcm, unsigned int length, unsigned char* out,
                              unsigned int channels, int bitrate) {
  if (bitrate != audio_bitrate_) updateBitrate(channels, bitrate);
  const int n = aac_encode(aac_encoder_, reinterpret_cast<const short*>(pcm), length / 2, out);
  if (n < 0) MF_LOG(ERROR_LOG) << "encoded aac data size is bigger that buffer";
  if (n > 0 && channels > 0) {
    // The unit starts this many samples before the end of the given ones.
    const int64_t before_end =
        ::tavro::aac::aac_enc_queued_samples(aac_encoder_) +
        (::tavro::aac::kAacEncoderDelayFrames + 1) * ::tavro::aac::kAacFrameLength;
    const int64_t given = static_cast<int64_t>(length / 2 / channels);
    const int64_t delay = std::max<int64_t>(before_end - given, 0);
    last_aac_delay_ms_ = static_cast<uint32_t>((delay * 1000 + kAacSampleRate / 2) / kAacSampleRate);
  }
  return n;
}

int MediaFileBase::startAacAudio(unsigned int channels, int bitrate, uint32_t ts) {
  if (!needReinitAudio(channels, false)) return 0;
  if (variant_ == Variant::kLegacy) {
    MF_LOG(NOTICE_LOG) << "LegacyMediaFile::startAudioRecord uid=" << uid_;
  } else {
    MF_LOG(NOTICE_LOG) << "startAacAudio"
                       << "uid=" << uid_;
  }
  if (aac_audio_recording_) {
    if (variant_ == Variant::kLegacy) {
      MF_LOG(NOTICE_LOG) << "channels changed from " << audio_channels_ << " to " << channels
                         << ", reinit aac codec.";
    } else {
      MF_LOG(NOTICE_LOG) << "Channels changed from " << audio_channels_ << " to " << channels
                         << " , reinit aac codec.";
    }
    cleanAudio(ts);
  }
  if (!prepareAacEncoder(kAacSampleRate, channels, bitrate)) return -1;
  if (mixed_video_audio_ != 0) createMP4File(ts);
  const std::string name = getRecordingFileName(uid_, clock_->utcMs()) + ".aac";
  const std::string path = recording_dir_ + name;
  if (mixed_video_audio_ == 0) {
    // Unbuffered: each frame reaches the file whole as it comes, so a killed
    // writer never leaves part of one.
    aac_file_.rdbuf()->pubsetbuf(nullptr, 0);
    aac_file_.open(path, std::ios::out | std::ios::binary | std::ios::app);
    if (!aac_file_.is_open()) {
      reportFailedWrite(name, errno);
      if (variant_ == Variant::kSecond) {
        MF_LOG(ERROR_LOG) << "startAacAudio"
                          << ": failed to open " << path;
      }
      return -1;
    }
  }
  aac_file_name_ = name;
  WriteFileInfo(AUDIO_CREATE, ts, MEDIA_CODEC_H264);
  WriteFileInfo(AUDIO_INFO, ts, MEDIA_CODEC_H264);
  aac_audio_recording_ = true;
  return 0;
}

void MediaFileBase::releaseEncoder() {
  if (aac_encoder_ != nullptr) {
    aac_encode_free(aac_encoder_);
    aac_encoder_ = nullptr;
  }
}

void MediaFileBase::cleanAudio(uint32_t ts) {
  flushAacToFile();
  if (aac_file_.is_open()) {
    aac_file_.close();
    WriteFileInfo(AUDIO_CLOSE, ts, MEDIA_CODEC_H264);
    std::lock_guard<std::mutex> list(locker_.file_list_lock);
    closed_files_.push_back(aac_file_name_);
  }
  releaseEncoder();
  if (variant_ != Variant::kFirst) aac_buffer_.reset();
}

int MediaFileBase::stopAudioImp(uint32_t ts) {
  if (!audio_started_) return 0;
  audio_started_ = false;
  if (!aac_audio_recording_) return 0;
  if (variant_ == Variant::kLegacy) aac_audio_recording_ = false;
  MF_LOG(NOTICE_LOG) << prefix_ << "stopAudioRecord uid=" << uid_;
  flushAacToFile();
  if (mixed_video_audio_ != 0) {
    // The shared file stays open while H.264 video still records into it;
    // otherwise it holds only audio now and is finished here.
    if (mp4_file_ != MP4_INVALID_FILE_HANDLE && !mp4_video_recording_) closeMP4File();
  } else if (aac_file_.is_open()) {
    aac_file_.close();
  }
  releaseEncoder();
  aac_buffer_.reset();
  const uint32_t t = ts == 0 ? last_audio_ts_.load() : ts;
  WriteFileInfo(AUDIO_CLOSE, t, MEDIA_CODEC_H264);
  {
    std::lock_guard<std::mutex> list(locker_.file_list_lock);
    if (mixed_video_audio_ == 0) closed_files_.push_back(aac_file_name_);
  }
  afterMediaStop();
  return 0;
}

int MediaFileBase::encodeAndStore(const unsigned char* pcm, unsigned int length,
                                  unsigned int channels, int bitrate, uint32_t ts) {
  const bool writable = mixed_video_audio_ != 0 ? aac_encoder_ != nullptr : aac_file_.is_open();
  if (!aac_buffer_) aac_buffer_.reset(new uint8_t[kAacBufferSize]);
  const int n = AacEncode_(pcm, length, aac_buffer_.get(), channels, bitrate);
  if (!writable || n <= 7) return 0;
  // Audio that goes on after the video side finished the shared file starts
  // a new one rather than losing every later block.
  if (mixed_video_audio_ != 0 && mp4_file_ == MP4_INVALID_FILE_HANDLE) createMP4File(ts);
  return storeAacUnit(n);
}

int MediaFileBase::storeAacUnit(int n) {
  if (mixed_video_audio_ == 0) {
    aac_file_.write(reinterpret_cast<const char*>(aac_buffer_.get()), n);
    if (!aac_file_) reportFailedWrite(aac_file_name_, errno);
    return 0;
  }
  if (audio_track_id_ == 0) {
    const MP4TrackId track = MP4AddAudioTrack(mp4_file_, kAacSampleRate, 1024, 0x40);
    if (track == MP4_INVALID_TRACK_ID) {
      MF_LOG(ERROR_LOG) << "add audio track failure ";
      return -1;
    }
    audio_track_id_ = track;
    MP4SetAudioProfileLevel(mp4_file_, 2);
    MP4SetTrackESConfiguration(mp4_file_, track, aac_specific_config_, 2);
  }
  if (!MP4WriteSample(mp4_file_, audio_track_id_, aac_buffer_.get() + 7,
                      static_cast<uint32_t>(n - 7), MP4_INVALID_DURATION, 0, true)) {
    if (variant_ == Variant::kLegacy) {
      MF_LOG(ERROR_LOG) << "failed to write audio to mp4 file ,uid: " << uid_;
    } else {
      MF_LOG(ERROR_LOG) << "failed to write audio to mp4 file,track :" << audio_track_id_;
    }
    noteMp4Failure();
  }
  return 0;
}

// The samples the encoder still holds, into the file it wrote the others
// to, before that file closes. A file the writer does not write (the codec
// graph's) gets nothing here: its units were handed out already.
void MediaFileBase::flushAacToFile() {
  if (aac_encoder_ == nullptr || !aac_buffer_) return;
  if (mixed_video_audio_ != 0 ? mp4_file_ == MP4_INVALID_FILE_HANDLE : !aac_file_.is_open()) return;
  int n = 0;
  int units = 0;
  while ((n = ::tavro::aac::aac_enc_flush(aac_encoder_, aac_buffer_.get(), static_cast<int>(kAacBufferSize))) > 0) {
    if (n > 7 && storeAacUnit(n) == 0) ++units;
  }
  if (units > 0) MF_LOG(INFO_LOG) << prefix_ << "uid=" << uid_ << " last " << units << " aac units flushed";
}

int MediaFileBase::WriteAudio(unsigned int ts, unsigned char payloadType, unsigned char* pcm,
                              unsigned int length, unsigned int channels, bool mayStart,
                              int bitrate) {
  if (variant_ == Variant::kFirst) {
    MF_LOG(DEBUG_LOG) << "MediaFile::WriteAudio  audio_ts = " << ts << "  audio_ts_ms = " << ts / 48
                      << " length = " << length;
  } else if (variant_ == Variant::kSecond) {
    MF_LOG(DEBUG_LOG) << "MediaFile2::WriteAudio  audio_ts = " << ts << "  audio_ts_ms = " << ts
                      << " length = " << length;
  }
  if (pcm == nullptr && length != 0) return -1;
  int r;
  {
    std::unique_lock<std::mutex> av(locker_.av_lock, std::defer_lock);
    if (mixed_video_audio_ != 0) av.lock();
    r = WriteAudioImp(ts, payloadType, pcm, length, channels, mayStart, bitrate);
  }
  if (variant_ != Variant::kLegacy) last_audio_ts_ = ts;
  return r;
}

int MediaFileBase::AacEncode(unsigned char* pcm, unsigned int length, unsigned char* out,
                             unsigned int channels, int bitrate) {
  std::lock_guard<std::mutex> audio(locker_.audio_lock);
  if (pcm == nullptr || out == nullptr) return -1;
  if (needReinitAudio(channels, true)) cleanAudio(0);
  if (!prepareAacEncoder(kAacSampleRate, channels, bitrate)) return -1;
  return AacEncode_(pcm, length, out, channels, bitrate);
}

uint32_t MediaFileBase::aacEncodeDelayMs() const { return last_aac_delay_ms_.load(); }

int MediaFileBase::AacFlush(unsigned char* out) {
  std::lock_guard<std::mutex> audio(locker_.audio_lock);
  if (out == nullptr || aac_encoder_ == nullptr) return 0;
  const int n = ::tavro::aac::aac_enc_flush(aac_encoder_, out, static_cast<int>(kAacBufferSize));
  // A flushed encoder takes no more samples.
  if (n <= 0) releaseEncoder();
  return n;
}

// ---------------------------------------------------------------- information

void MediaFileBase::logJoinState(const char* function, InfoType type, MediaCodecType codec,
                                 bool both_video) {
  bool video_flag;
  if (both_video) {
    video_flag = mp4_video_recording_ && webm_video_recording_;
  } else {
    video_flag =
        codec == MEDIA_CODEC_H264 ? mp4_video_recording_.load() : webm_video_recording_.load();
  }
  MF_LOG(NOTICE_LOG) << prefix_ << function << "uid=" << uid_
                     << (variant_ == Variant::kLegacy ? ",IsUserOffline_=" : ",is_user_offline_=")
                     << (is_user_offline_ ? 1 : 0) << ",time:" << uid_timestamp_
                     << ",audio:" << (aac_audio_recording_ ? 1 : 0)
                     << (codec != MEDIA_CODEC_H264 ? ",VPx" : ",H264") << ":"
                     << (video_flag ? 1 : 0) << ",infotype:" << static_cast<int>(type);
}

void MediaFileBase::CreateNewUidTimestampPerJoin(InfoType type, MediaCodecType codec) {
  const bool both = variant_ != Variant::kLegacy;
  logJoinState("CreateNewUidTimestampPerJoin", type, codec, both);
  if (type == VIDEO_CREATE || type == AUDIO_CREATE) {
    if (uid_ != 0 && is_user_offline_ && (variant_ == Variant::kFirst || !anythingRecords())) {
      uid_timestamp_.clear();
    }
    if (uid_timestamp_.empty()) uid_timestamp_ = utcStampOf(clock_->utcMs());
  } else if (isNoteType(type) && uid_timestamp_.empty()) {
    // A note may come before any file: it names the join's files itself, so
    // that no untimed file gathers the notes of every run.
    uid_timestamp_ = utcStampOf(clock_->utcMs());
  }
  logJoinState("CreateNewUidTimestampPerJoin", type, codec, both);
}

void MediaFileBase::ClearUidTimestampPerOffline(InfoType type, MediaCodecType codec) {
  logJoinState("ClearUidTimestampPerOffline", type, codec, false);
  if (uid_ != 0 && !anythingRecords() && !uid_timestamp_.empty() && is_user_offline_ &&
      (type == VIDEO_CLOSE || type == AUDIO_CLOSE)) {
    uid_timestamp_.clear();
  }
  logJoinState("ClearUidTimestampPerOffline", type, codec, false);
}

std::string MediaFileBase::infoFilePath() const {
  char prefix[65];
  std::snprintf(prefix, sizeof(prefix), "uid_%u_", uid_);
  return recording_dir_ + prefix + uid_timestamp_ + ".txt";
}

std::string MediaFileBase::hiddenInfoFilePath() const {
  char prefix[65];
  std::snprintf(prefix, sizeof(prefix), "uid_%u_", uid_);
  return recording_dir_ + "." + prefix + uid_timestamp_ + ".txt";
}

bool MediaFileBase::isNoteType(InfoType type) {
  return type == AUDIO_UNSUPPORTED || type == VIDEO_NO_KEY_FRAME || type == VIDEO_UNREADABLE ||
         type == MEDIA_UNDECRYPTABLE;
}

bool MediaFileBase::isKnownInfoType(InfoType type) {
  switch (type) {
    case VIDEO_CREATE:
    case VIDEO_CLOSE:
    case VIDEO_INFO:
    case VIDEO_ROTATE:
    case AUDIO_CREATE:
    case AUDIO_CLOSE:
    case AUDIO_INFO:
    case AUDIO_UNSUPPORTED:
    case VIDEO_NO_KEY_FRAME:
    case VIDEO_UNREADABLE:
    case MEDIA_UNDECRYPTABLE:
      return true;
    default:
      return false;
  }
}

std::string MediaFileBase::lineFileName(InfoType type, MediaCodecType codec) const {
  // Said of the user's media, which may have no file yet.
  if (type == VIDEO_NO_KEY_FRAME || type == VIDEO_UNREADABLE || type == MEDIA_UNDECRYPTABLE) {
    if (!mp4_file_name_.empty()) return mp4_file_name_;
    if (!webm_file_name_.empty()) return webm_file_name_;
    // A user none of whose media was recorded is named by its uid.
    return !aac_file_name_.empty() ? aac_file_name_ : std::to_string(uid_);
  }
  if (static_cast<int>(type) > 100) return aac_file_name_;
  return codec != MEDIA_CODEC_H264 ? webm_file_name_ : mp4_file_name_;
}

std::string MediaFileBase::eventText(InfoType type) const {
  std::ostringstream s;
  switch (type) {
    case VIDEO_CREATE:
    case AUDIO_CREATE:
      s << " create ";
      break;
    case VIDEO_CLOSE:
    case AUDIO_CLOSE:
      s << " close ";
      break;
    case VIDEO_INFO:
      s << " info "
        << "width=" << video_width_ << " height=" << video_height_ << " rotation=" << rotation_;
      break;
    case VIDEO_ROTATE:
      s << " rotate "
        << "rotation=" << rotation_;
      break;
    case AUDIO_INFO:
      s << " info "
        << "channels=" << audio_channels_;
      break;
    case AUDIO_UNSUPPORTED:
      s << " unsupported audio codec: it cannot be decoded here";
      break;
    case VIDEO_UNREADABLE:
      s << " unreadable video: its payload is not of the form of its codec";
      break;
    case MEDIA_UNDECRYPTABLE:
      s << " undecryptable media: it cannot be decrypted with this session's mode and secret; not recorded";
      break;
    case VIDEO_NO_KEY_FRAME:
      s << " no key frame: the sender answered no key-frame request in "
        << (unanswered_key_frame_ms_.load() + 500) / 1000 << " s";
      break;
    default:
      break;
  }
  return s.str();
}

void MediaFileBase::noteUnreadableVideo() { WriteFileInfo(VIDEO_UNREADABLE, 0, MEDIA_CODEC_UNKNOWN); }

void MediaFileBase::noteUnansweredKeyFrame(unsigned int waitedMs) {
  unanswered_key_frame_ms_ = waitedMs;
  WriteFileInfo(VIDEO_NO_KEY_FRAME, 0, MEDIA_CODEC_UNKNOWN);
}

std::string MediaFileBase::seconds3(float seconds) {
  std::ostringstream s;
  s << std::fixed << std::setprecision(3) << seconds;
  return s.str();
}

void MediaFileBase::renameSessionFiles(const std::string& path) {
  if (uid_ == 0) return;
  const std::string account = safeUserAccountOf(config_manager_, uid_);
  if (account.empty()) return;
  renameRecordingUidFileName(config_manager_, recording_dir_, uid_, path);
  std::lock_guard<std::mutex> list(locker_.file_list_lock);
  for (auto it = closed_files_.begin(); it != closed_files_.end();) {
    if (renameRecordingFileName(config_manager_, recording_dir_, uid_, *it)) {
      it = closed_files_.erase(it);
    } else {
      ++it;
    }
  }
}

int MediaFileBase::writeCachedFileInfo(InfoType type, uint32_t value, MediaCodecType codec) {
  if (type == INFO_NONE) {
    MF_LOG(ERROR_LOG) << "WriteFileInfo"
                      << "Write File Info with type : " << 0
                      << " codecType : " << static_cast<int>(codec) << ", type none.";
    return 0;
  }
  std::lock_guard<std::mutex> info_lock(locker_.info_lock);
  if (type == VIDEO_CLOSE) {
    if (codec == MEDIA_CODEC_H264) mp4_video_recording_ = false;
    if (codec == MEDIA_CODEC_VPX) webm_video_recording_ = false;
  } else if (type == AUDIO_CLOSE) {
    aac_audio_recording_ = false;
  }
  CreateNewUidTimestampPerJoin(type, codec);
  const std::string info_path = infoFilePath();
  const std::string hidden_path = hiddenInfoFilePath();
  std::ofstream info(info_path, std::ios::out | std::ios::app);
  std::ofstream hidden(hidden_path, std::ios::out | std::ios::app);
  if (!info.is_open()) {
    MF_LOG(ERROR_LOG) << info_path << " open failure";
    return -1;
  }
  if (!hidden.is_open()) {
    MF_LOG(ERROR_LOG) << hidden_path << " open failure";
    return -1;
  }
  // Known as this session's, so a restarted run repairs them after a kill.
  note_session_file(info_path);
  note_session_file(hidden_path);
  if (start_ == 0) sessionStart(info, hidden);

  if (pre_txt_file_name_.empty()) pre_txt_file_name_ = info_path;
  if (pre_txt_file_name_ != info_path) {
    popCachedInfo2File(pre_txt_file_name_);
    pre_txt_file_name_ = info_path;
  } else {
    MF_LOG(NOTICE_LOG) << "infoType:" << static_cast<int>(type) << "," << uid_timestamp_
                       << ", prename:" << pre_txt_file_name_ << ",infoname" << info_path
                       << ",pre_txt_file_name_ not null";
  }

  const uint32_t ts = updateAvTimeStampByInfoType(type, value);
  const std::string text = lineFileName(type, codec) + eventText(type) + "\n";
  beforeLineComposed();
  if (isKnownInfoType(type)) write2File(type, ts, text, info, hidden);
  ClearUidTimestampPerOffline(type, codec);
  info.close();
  hidden.close();
  return 0;
}

void MediaFileBase::write2File(InfoType type, uint32_t ts, const std::string& text,
                               std::ofstream& info, std::ofstream& hidden) {
  (void)info;
  MF_LOG(NOTICE_LOG) << "write2File"
                     << " uid:" << uid_ << ",type:" << static_cast<int>(type)
                     << ",info_strings_map_.empty" << (info_strings_map_.empty() ? 1 : 0)
                     << ",avTimeStamp:" << ts;
  uint32_t key = ts;
  while (info_strings_map_.count(key) != 0) ++key;
  info_strings_map_[key] = OptString{type, text};
  std::stringstream line(text);
  onLineCached(type, key, line);
  const std::string secs = seconds3(static_cast<float>(key) / 1000.0f);
  MF_LOG(NOTICE_LOG) << secs << " " << text;
  hidden << seconds3(hiddenSeconds(key)) << " " << text;
}

bool MediaFileBase::pop_info_strings_map_2_file(const std::string& path) {
  if (info_strings_map_.empty()) return true;
  std::ofstream out;
  if (!path.empty()) out.open(path, std::ios::out | std::ios::app);
  if (!out.is_open()) {
    MF_LOG(ERROR_LOG) << path << " open failure";
    return false;
  }
  const std::string uid_prefix = std::to_string(uid_) + "_";
  for (const auto& entry : info_strings_map_) {
    std::string text = entry.second.info_string;
    if (uid_ != 0 && text.compare(0, uid_prefix.size(), uid_prefix) == 0) {
      const std::string account = safeUserAccountOf(config_manager_, uid_);
      if (!account.empty()) text = getUserAccountPrefixString(text, account);
    }
    const std::string secs = seconds3(static_cast<float>(entry.first) / 1000.0f);
    MF_LOG(NOTICE_LOG) << secs << " " << text;
    out << secs << " " << text;
  }
  info_strings_map_.clear();
  out.close();
  return true;
}

void MediaFileBase::dump_info_strings_map(const char* tag) {
  for (const auto& entry : info_strings_map_) {
    MF_LOG(NOTICE_LOG) << "uid:" << uid_ << "==DEBUG " << tag
                       << "()== " << seconds3(static_cast<float>(entry.first) / 1000.0f) << " "
                       << entry.second.info_string;
  }
}

}  // namespace recording
}  // namespace tavro
