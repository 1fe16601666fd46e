#include "cloud_application_library/avcodec/nodes/format/mp4v2_muxer.h"

#include <cerrno>
#include <cstring>

#include "mp4/mp4_writer.h"

#include "base/recorded_files.h"
#include "cloud_application_library/avcodec/common/av_log.h"
#include "cloud_application_library/avcodec/common/error_codes.h"
#include "cloud_application_library/avcodec/common/h264_helpers.h"
#include "cloud_application_library/avcodec/nodes/format/ffmpeg_utils.h"

namespace tavro {
namespace avcodec {

namespace {

constexpr MP4Duration kAacFrameSamples = 1024;
constexpr MP4Duration kFirstVideoSampleMs = 15;

// ADTS header length (7, or 9 with CRC) when the bytes start with one, else 0.
uint32_t AdtsHeaderLength(const uint8_t* data, uint64_t size) {
  if (size < 7 || data[0] != 0xFF || (data[1] & 0xF6) != 0xF0) return 0;
  return (data[1] & 0x01) ? 7 : 9;
}

// The 2-byte AudioSpecificConfig an ADTS header describes.
bool AscFromAdts(const uint8_t* adts, uint8_t asc[2]) {
  const uint32_t object_type = ((adts[2] >> 6) & 0x03) + 1;
  const uint32_t rate_index = (adts[2] >> 2) & 0x0F;
  const uint32_t channels = ((adts[2] & 0x01) << 2) | ((adts[3] >> 6) & 0x03);
  if (rate_index > 12) return false;
  const uint32_t config = (object_type << 11) | (rate_index << 7) | (channels << 3);
  asc[0] = static_cast<uint8_t>(config >> 8);
  asc[1] = static_cast<uint8_t>(config);
  return true;
}

}  // namespace

Mp4v2Muxer::Mp4v2Muxer(const MuxerConfig& config) : config_(config) {
  if (config.file_name != nullptr) setFileName(config.file_name);
  config_.file_name = file_name_.c_str();
}

Mp4v2Muxer::~Mp4v2Muxer() { stop(); }

int32_t Mp4v2Muxer::setFileName(const char* file_name) {
  AVLOG(AVLOG_INFO) << "file name:" << (file_name != nullptr ? file_name : "");
  if (file_name == nullptr || *file_name == '\0') {
    AVLOG(AVLOG_INFO) << "Mp4v2Muxer::" << "setFileName" << " :invalid file name";
    return AVCODEC_ERR_INVALID;
  }
  if (mp4_file_ != nullptr) {
    AVLOG(AVLOG_INFO) << "mp4v2 muxer file already opened, can't reopen.";
    return AVCODEC_ERR_FAILED;
  }
  file_name_ = file_name;
  mp4_file_ = MP4Create(file_name_.c_str(), 0);
  if (mp4_file_ == nullptr) {
    base::report_write_failure(file_name_, errno != 0 ? errno : EIO);
    AVLOG(AVLOG_ERROR) << "Mp4v2Muxer::" << "setFileName" << ": file not open.";
    return AVCODEC_ERR_NOT_OPEN;
  }
  base::report_file_created(file_name_);
  if (!MP4SetTimeScale(mp4_file_, time_scale_)) {
    AVLOG(AVLOG_ERROR) << "failed to write audio to mp4 time scale.";
  }
  return AVCODEC_OK;
}

int32_t Mp4v2Muxer::start() {
  if (mp4_file_ != nullptr) return AVCODEC_OK;
  AVLOG(AVLOG_ERROR) << "file not open, mp4_file_handle is null.";
  return AVCODEC_ERR_NOT_OPEN;
}

int32_t Mp4v2Muxer::setAudioMetaData(const AudioMetaData& meta) {
  KeepMetaData(meta, audio_meta_, audio_extradata_);
  DumpAudioMetaData(meta);
  return AVCODEC_OK;
}

int32_t Mp4v2Muxer::setVideoMetaData(const VideoMetaData& meta) {
  KeepMetaData(meta, video_meta_, video_extradata_);
  DumpVideoMetaData(meta);

  const auto* begin = reinterpret_cast<const unsigned char*>(video_extradata_.data());
  const int length = static_cast<int>(video_extradata_.size());
  unsigned int type = 0;
  const unsigned char* nal = nullptr;
  int nal_length = 0;
  const int count =
      recording::parse_264_specific_nalu(begin, length, &type, &nal, &nal_length, 7);
  if (count == 0) {
    AVLOG(AVLOG_ERROR) << "parse sps nalu failed, file_name: " << file_name_;
    return AVCODEC_ERR_FAILED;
  }
  int32_t result = AVCODEC_OK;
  // Without an SPS the picture-set search starts from the beginning.
  const unsigned char* pps_from = begin;
  if (type == 7) {
    pps_from = nal + nal_length;
    if (nal_length > kParameterSetCapacity) {
      AVLOG(AVLOG_ERROR) << "addVideoStream" << " sps of " << nal_length
                         << " bytes exceeds " << kParameterSetCapacity
                         << " bytes, refused, file_name: " << file_name_;
      result = AVCODEC_ERR_FAILED;
    } else {
      std::memcpy(sps_, nal, static_cast<size_t>(nal_length));
      sps_len_ = nal_length;
    }
  }
  const int rest = length - static_cast<int>(pps_from - begin);
  if (recording::parse_264_specific_nalu(pps_from, rest, &type, &nal, &nal_length, 8) > 0 &&
      type == 8) {
    if (nal_length > kParameterSetCapacity) {
      AVLOG(AVLOG_ERROR) << "addVideoStream" << " pps of " << nal_length
                         << " bytes exceeds " << kParameterSetCapacity
                         << " bytes, refused, file_name: " << file_name_;
      result = AVCODEC_ERR_FAILED;
    } else {
      std::memcpy(pps_, nal, static_cast<size_t>(nal_length));
      pps_len_ = nal_length;
    }
  }
  return result;
}

int32_t Mp4v2Muxer::addAudioStream(const AudioMetaData& meta) {
  AVLOG(AVLOG_INFO) << "addAudioStream" << " file name:" << file_name_;
  setAudioMetaData(meta);
  if (meta.channels != 1 && meta.channels != 2) {
    AVLOG(AVLOG_ERROR) << "addAudioStream" << ":invalid channels";
    return AVCODEC_ERR_FAILED;
  }
  if (meta.bits_per_raw_sample % 8 != 0) {
    AVLOG(AVLOG_ERROR) << "addAudioStream" << ":invalid bitdepth";
    return AVCODEC_ERR_FAILED;
  }
  if (meta.bitrate < 0) {
    AVLOG(AVLOG_ERROR) << "addAudioStream" << ":invalid bit_rate";
    return AVCODEC_ERR_FAILED;
  }
  if (mp4_file_ == nullptr) {
    AVLOG(AVLOG_WARN) << "file not open.";
    return AVCODEC_ERR_NOT_OPEN;
  }
  const uint32_t rate = meta.samplerate > 0 ? static_cast<uint32_t>(meta.samplerate) : 0;
  const MP4TrackId track =
      MP4AddAudioTrack(mp4_file_, rate, kAacFrameSamples, MP4_MPEG4_AUDIO_TYPE);
  if (track == MP4_INVALID_TRACK_ID) {
    AVLOG(AVLOG_ERROR) << "add audio track failure ";
    return AVCODEC_ERR_FAILED;
  }
  audio_track_id_ = track;
  MP4SetAudioProfileLevel(mp4_file_, 2);
  // Decoders need the AudioSpecificConfig; without one from the caller it is
  // taken from the first ADTS header.
  audio_config_set_ = false;
  if (audio_extradata_.size() >= 2) {
    audio_config_set_ = MP4SetTrackESConfiguration(
        mp4_file_, track, reinterpret_cast<const uint8_t*>(audio_extradata_.data()),
        static_cast<uint32_t>(audio_extradata_.size()));
  }
  return static_cast<int32_t>(track);
}

int32_t Mp4v2Muxer::addVideoStream(const VideoMetaData& meta) {
  AVLOG(AVLOG_INFO) << "addVideoStream" << " file name:" << file_name_;
  if (setVideoMetaData(meta) < 0) {
    AVLOG(AVLOG_WARN) << "addVideoStream" << " file name:" << file_name_
                      << " setVideoMetaData failed!";
  }
  const char* invalid = nullptr;
  if (meta.width < 1) invalid = ":invalid width";
  else if (meta.height < 1) invalid = ":invalid height";
  else if (meta.fps < 1) invalid = ":invalid frame_rate";
  else if (meta.bitrate < 0) invalid = ":invalid bit_rate";
  if (invalid != nullptr) {
    AVLOG(AVLOG_ERROR) << "addVideoStream" << invalid;
    return AVCODEC_ERR_FAILED;
  }
  if (mp4_file_ == nullptr) {
    AVLOG(AVLOG_WARN) << "file not open.";
    return AVCODEC_ERR_NOT_OPEN;
  }
  const MP4TrackId track = MP4AddH264VideoTrack(
      mp4_file_, time_scale_, 0, static_cast<uint16_t>(meta.width),
      static_cast<uint16_t>(meta.height), sps_[1], sps_[2], sps_[3], 3);
  if (track == MP4_INVALID_TRACK_ID) {
    AVLOG(AVLOG_ERROR) << "add video track failure ";
    return AVCODEC_ERR_FAILED;
  }
  video_track_id_ = track;
  if (sps_len_ > 0) {
    MP4AddH264SequenceParameterSet(mp4_file_, track, sps_, static_cast<uint16_t>(sps_len_));
  }
  if (pps_len_ > 0) {
    MP4AddH264PictureParameterSet(mp4_file_, track, pps_, static_cast<uint16_t>(pps_len_));
  }
  MP4SetTrackBytesProperty(mp4_file_, track, "tkhd.matrix", recording::mp4rotation_matrix(0),
                           36);
  return static_cast<int32_t>(track);
}

int32_t Mp4v2Muxer::pushMediaPacket(const MediaPacket* packet) {
  if (packet == nullptr) return AVCODEC_ERR_NULL;
  if (IsVideo(packet->codec_type)) return handleVideoPacket(packet);
  if (IsAudio(packet->codec_type)) return handleAudioPacket(packet);
  AVLOG(AVLOG_WARN) << " invalid packet codec type:" << packet->codec_type;
  return AVCODEC_ERR_INVALID;
}

int32_t Mp4v2Muxer::handleAudioPacket(const MediaPacket* packet) {
  if (mp4_file_ == nullptr || audio_track_id_ == 0) {
    AVLOG(AVLOG_WARN) << "MP4v2 muxer not init.";
    return AVCODEC_ERR_NOT_OPEN;
  }
  const uint32_t header =
      packet->data != nullptr ? AdtsHeaderLength(packet->data, packet->size) : 0;
  // A packet of header only (or less) leaves no sample.
  if (packet->data == nullptr || packet->size == 0 || packet->size > UINT32_MAX ||
      packet->size <= header) {
    AVLOG(AVLOG_ERROR) << "handleAudioPacket" << "invalid packet";
    return AVCODEC_ERR_INVALID;
  }
  audio_span_.Track(packet->pts, file_name_, "audio");
  if (!audio_config_set_ && header > 0) {
    uint8_t asc[2];
    if (AscFromAdts(packet->data, asc)) {
      audio_config_set_ = MP4SetTrackESConfiguration(mp4_file_, audio_track_id_, asc, 2);
    }
  }
  const uint32_t size = static_cast<uint32_t>(packet->size) - header;
  if (!MP4WriteSample(mp4_file_, audio_track_id_, packet->data + header, size,
                      MP4_INVALID_DURATION, 0, true)) {
    AVLOG(AVLOG_ERROR) << "failed to write audio to mp4 file,track :" << audio_track_id_;
    reportWriteError();
  } else {
    bytes_written_ += size;
  }
  return AVCODEC_OK;
}

int32_t Mp4v2Muxer::handleVideoPacket(const MediaPacket* packet) {
  if (mp4_file_ == nullptr || video_track_id_ == 0) {
    AVLOG(AVLOG_WARN) << "MP4v2 muxer not init.";
    return AVCODEC_ERR_NOT_OPEN;
  }
  if (packet->data == nullptr || packet->size == 0 || packet->size > UINT32_MAX) {
    AVLOG(AVLOG_ERROR) << "handleVideoPacket" << "invalid packet";
    return AVCODEC_ERR_INVALID;
  }
  video_span_.Track(packet->dts, file_name_, "video");
  uint64_t file_dts = 0;
  if (video_pending_) {
    // A time stamp that goes back still moves the track forward by 1 ms.
    const int64_t delta = packet->dts - pending_video_dts_;
    const uint64_t duration = delta > 0 ? static_cast<uint64_t>(delta) : 1;
    if (packet->pts < pending_video_pts_) video_reorders_ = true;
    file_dts = pending_video_file_dts_ + duration;
    writePendingVideo(duration);
  } else {
    first_video_dts_ = packet->dts;
  }
  // The track declares 4-byte NAL lengths: rewrite start codes into them.
  if (MP4AnnexBToLengthPrefixed(packet->data, packet->size, &sample_) && !sample_.empty() &&
      sample_.size() <= UINT32_MAX) {
    pending_video_.swap(sample_);
  } else {
    pending_video_.assign(packet->data, packet->data + packet->size);
  }
  pending_video_key_ = packet->frame_type == 1;
  pending_video_dts_ = packet->dts;
  pending_video_pts_ = packet->pts;
  pending_video_file_dts_ = file_dts;
  video_pending_ = true;
  return AVCODEC_OK;
}

int32_t Mp4v2Muxer::writePendingVideo(uint64_t duration) {
  if (!video_pending_) return AVCODEC_OK;
  video_pending_ = false;
  last_video_duration_ = duration;
  if (mp4_file_ == nullptr || video_track_id_ == 0) return AVCODEC_ERR_NOT_OPEN;
  const uint32_t size = static_cast<uint32_t>(pending_video_.size());
  // Shown at its pts on the file's time line, which starts at the first
  // sample's dts; a stream in presentation order keeps offset 0.
  const int64_t offset =
      video_reorders_
          ? pending_video_pts_ - first_video_dts_ - static_cast<int64_t>(pending_video_file_dts_)
          : 0;
  if (!MP4WriteSample(mp4_file_, video_track_id_, pending_video_.data(), size, duration,
                      static_cast<MP4Duration>(offset), pending_video_key_)) {
    AVLOG(AVLOG_ERROR) << "failed to write video to mp4 file track: " << video_track_id_
                       << " mp4_frame_len: " << size << " duration:" << duration;
    reportWriteError();
    return AVCODEC_ERR_FAILED;
  }
  bytes_written_ += static_cast<int64_t>(size);
  return AVCODEC_OK;
}

void Mp4v2Muxer::reportWriteError() {
  const int error = MP4GetError(mp4_file_);
  if (error != 0) base::report_write_failure(file_name_, error);
}

int32_t Mp4v2Muxer::stop() {
  int32_t result = AVCODEC_OK;
  if (mp4_file_ != nullptr) {
    // The last picture lasts as long as the one before it.
    writePendingVideo(last_video_duration_ > 0 ? last_video_duration_ : kFirstVideoSampleMs);
    const int before = MP4GetError(mp4_file_);
    uint64_t held_ms = 0;
    if (!MP4Close(mp4_file_, MP4_CLOSE_DO_NOT_COMPUTE_BITRATE, &held_ms)) {
      failed_ = true;
      held_ms_ = static_cast<int64_t>(held_ms);
      base::report_write_failure(file_name_, before != 0 ? before : EIO);
      AVLOG(AVLOG_ERROR) << "stop" << " file name:" << file_name_
                         << " the mp4 file could not be completed";
      result = AVCODEC_ERR_FAILED;
    }
    mp4_file_ = nullptr;
  }
  audio_span_.Reset();
  video_span_.Reset();
  video_pending_ = false;
  video_reorders_ = false;
  last_video_duration_ = 0;
  return result;
}

const char* Mp4v2Muxer::getFileName() { return file_name_.c_str(); }

int64_t Mp4v2Muxer::getFileSize() { return bytes_written_; }

int64_t Mp4v2Muxer::getDuration() {
  if (failed_) return held_ms_;
  return LongerSpan(audio_span_, video_span_);
}

}  // namespace avcodec
}  // namespace tavro
