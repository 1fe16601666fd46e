// The per-frame paths of a per-user stream: audio and video of remote users,
// the composed stream of mix mode, snapshots and raw frames for the library.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "base/log.h"
#include "base/protocol/frame_packets.h"
#include "base/time_helpers.h"
#include "cloud_application_library/avcodec/common/h264_helpers.h"
#include "core_service/av_syncer.h"
#include "core_service/codec/AVDispatcher.h"
#include "core_service/peer_stream.h"
#include "core_service/time_manager.h"

namespace tavro {
namespace recording {

namespace {

// The writer's AAC encoder returns each access unit later than the samples
// it carries: the unit's time is that much earlier than theirs.
uint64_t aacUnitMs(const IMediaFile& writer, uint64_t pcm_ms) {
  const uint64_t delay = writer.aacEncodeDelayMs();
  return pcm_ms > delay ? pcm_ms - delay : 0;
}

bool isH264Payload(unsigned char pt) {
  switch (pt) {
    case 40: case 41: case 42: case 43: case 107: case 127:
      return true;
    default:
      return false;
  }
}

bool isH265Payload(unsigned char pt) { return pt == 47 || pt == 109; }

const char* payloadName(unsigned char pt) {
  if (isH264Payload(pt)) return "H.264";
  if (isH265Payload(pt)) return "H.265";
  return "VP8";
}

// Calls of 10 ms kept: more than the encoder holds back.
constexpr size_t kAudioArrivalsKept = 32;

}  // namespace

#define PS_LOG(level) \
  TAVRO_SLOG(&config_manager_, tavro::base::level, tavro::base::TAVRO_LOG_MODULE_CORE_SERVICE_HANDLER)

void PeerStream::getVideoTypeCodecV2(unsigned char payload_type, int frame_type,
                                     int32_t& codec, int32_t& picture_type) {
  if (isH264Payload(payload_type)) {
    codec = Corvel2::CODEC_TYPE_H264;
  } else if (isH265Payload(payload_type)) {
    codec = Corvel2::CODEC_TYPE_H265;
  } else {
    codec = Corvel2::CODEC_TYPE_VP8;
  }
  const bool hevc = codec == Corvel2::CODEC_TYPE_H265;
  switch (frame_type) {
    case 2: picture_type = Corvel2::IAV_PICTURE_TYPE_I; break;
    case 1: picture_type = hevc ? Corvel2::IAV_PICTURE_TYPE_P : Corvel2::IAV_PICTURE_TYPE_B; break;
    case 0: picture_type = hevc ? Corvel2::IAV_PICTURE_TYPE_B : Corvel2::IAV_PICTURE_TYPE_P; break;
    default: picture_type = Corvel2::IAV_PICTURE_TYPE_NONE; break;
  }
}

uint32_t PeerStream::localAudioTs(uint32_t ts) {
  if (av_syncer_) {
    AudioTsResult result = 0;
    const uint64_t t = av_syncer_->OnAudioTs(ts, &result);
    return static_cast<uint32_t>(t - time_manager::Get()->get_base_time());
  }
  return static_cast<uint32_t>(clock_.NowMs());
}

uint32_t PeerStream::localVideoTs(uint32_t ts) {
  if (av_syncer_) {
    const uint64_t t = av_syncer_->OnVideoTs(ts);
    return static_cast<uint32_t>(t - time_manager::Get()->get_base_time());
  }
  return static_cast<uint32_t>(clock_.NowMs());
}

uint32_t PeerStream::localVideoTimes(uint32_t ts, int64_t* present_ms) {
  // Pictures sent ahead of earlier ones lie this close to them (1 s); a
  // time stamp further back, or a local time this far off the stamps, is a
  // new time line.
  constexpr int32_t kReorderSpan = 90000;
  constexpr int64_t kNewTimeLineMs = 1000;
  const int32_t behind = video_ts_seen_ ? static_cast<int32_t>(newest_video_ts_ - ts) : 0;
  if (video_ts_seen_ && behind > 0 && behind <= kReorderSpan) {
    // Shown by its stamp's distance from the newest picture.
    *present_ms = shown_newest_ms_ - behind / 90;
    return newest_video_local_;
  }
  const uint32_t local = localVideoTs(ts);
  const int64_t local_ms = local;
  // Presentation follows the stamps from the latest arrival yet (a picture
  // that came early, as a reordering stream's are, does not pull the line
  // back); it sinks 1 ms a picture at most, so it keeps to the local clock
  // without ever showing a picture before an earlier-stamped one.
  const int64_t on_stamps = shown_newest_ms_ + static_cast<int32_t>(ts - newest_video_ts_) / 90;
  if (!video_ts_seen_ || local_ms >= on_stamps) {
    shown_newest_ms_ = local_ms;
  } else if (behind > 0 || on_stamps - local_ms > kNewTimeLineMs) {
    // A new time line, or the local one running slower than the stamps
    // for long (video pulled back onto its audio): back to the local
    // clock, but never before the picture shown last, which would read
    // as reordering.
    shown_newest_ms_ = std::max(local_ms, shown_newest_ms_ + 1);
  } else {
    shown_newest_ms_ = std::max(shown_newest_ms_, on_stamps - 1);
  }
  newest_video_ts_ = ts;
  newest_video_local_ = local;
  video_ts_seen_ = true;
  *present_ms = shown_newest_ms_;
  return local;
}

void PeerStream::noteAudioArrival(uint64_t local_ts, unsigned int length,
                                  unsigned int channels) {
  if (cfg_avsync_ != 0 || channels == 0) return;
  audio_arrivals_.push_back(AudioArrival{audio_media_ms_, local_ts});
  if (audio_arrivals_.size() > kAudioArrivalsKept) audio_arrivals_.pop_front();
  // The AAC encoder takes 48 kHz samples of 16 bits.
  audio_media_ms_ += static_cast<double>(length / 2 / channels) / 48.0;
}

uint64_t PeerStream::aacUnitMsFor(const IMediaFile& writer, uint64_t local_ts) const {
  const uint64_t counted = aacUnitMs(writer, local_ts);
  if (cfg_avsync_ != 0 || audio_arrivals_.empty()) return counted;
  // Counting back from the last call would put the whole delay of calls
  // that came late in a burst on the unit; the call that carried its first
  // sample says when that sample came.
  const double unit = audio_arrivals_.back().media_ms - writer.aacEncodeDelayMs();
  for (auto it = audio_arrivals_.rbegin(); it != audio_arrivals_.rend(); ++it) {
    if (it->media_ms <= unit + 0.5) {
      const double within = std::max(unit - it->media_ms, 0.0);
      return it->arrival_ms + static_cast<uint64_t>(within + 0.5);
    }
  }
  return counted;
}

uint64_t PeerStream::frameMsFor(int sender_avsync, uint64_t local_ts, uint64_t given) const {
  if (cfg_avsync_ != 0 && sender_avsync != base::UNKNOWN_AVSYNC &&
      sender_avsync != base::AVSYNC_V0) {
    return local_ts;
  }
  return given != 0 ? given : clock_.NowMs();
}

// ---------------------------------------------------------------- audio

void PeerStream::noteUndecodableAudio() {
  PS_LOG(WARN_LOG) << "uid:" << uid_ << " audio codec cannot be decoded here";
  if (std::shared_ptr<IMediaFile> writer = currentWriter()) writer->noteUndecodableAudio();
}

void PeerStream::noteUndecryptableMedia() {
  PS_LOG(WARN_LOG) << "uid:" << uid_ << " media cannot be decrypted here: not recorded";
  if (std::shared_ptr<IMediaFile> writer = currentWriter()) writer->noteUndecryptableMedia();
}

void PeerStream::onKeyFrameUnanswered(unsigned int waitedMs) {
  PS_LOG(WARN_LOG) << "uid:" << uid_ << " no key frame from its sender after " << waitedMs
                   << " ms of key-frame requests";
  if (std::shared_ptr<IMediaFile> writer = currentWriter()) writer->noteUnansweredKeyFrame(waitedMs);
}

void PeerStream::onVideoPayloadUnreadable() {
  PS_LOG(WARN_LOG) << "uid:" << uid_ << " video payload not of the form of its codec: not recorded";
  if (std::shared_ptr<IMediaFile> writer = currentWriter()) writer->noteUnreadableVideo();
}

int PeerStream::onDecodeAudio(unsigned int ts, unsigned char avsync, unsigned int channels,
                              unsigned char* data, unsigned int length, int bitrate) {
  if (event_handler_->rtcEngineDebug()) return 0;
  if (!audio_logged_.exchange(true)) {
    PS_LOG(INFO_LOG) << "onDecodeAudio" << " uid:" << uid_ << " audio channels:" << channels;
  }
  addCounter(PCM_COUNT);
  audio_frames_.fetch_add(1);
  if (audio_restart_.load() == 2 && audio_restart_.exchange(0) == 2) reportAudioStart();
  if (!event_handler_->sessionActive() || host_settings_.video_only) return 0;
  if (data == nullptr) length = 0;

  if (host_settings_.mix) {
    // Remote audio reaches the composed stream through the engine's mixer;
    // here it only tells the compositor that a user has audio.
    if (event_handler_->hasUserAudio() || uid_ == 0) return 0;
    PS_LOG(INFO_LOG) << "onDecodeAudio" << ", set has user audio.";
    event_handler_->setHasUserAudio();
    return 0;
  }

  std::lock_guard<std::mutex> lock(audio_mutex_);
  if (!audio_active_) return 0;

  if (static_cast<int32_t>(channels) != audio_info_.channels) {
    audio_info_.codec = 0;
    audio_info_.channels = static_cast<int32_t>(channels);
    if (stream_handler_) {
      stream_handler_->onAudioInfoUpdated(uid_, audio_info_, static_cast<long>(clock_.UtcNowMs()));
    }
  }

  const uint32_t local_ts = localAudioTs(ts);
  if (host_settings_.decode_audio != 0 && host_settings_.decode_audio != 1) {
    updateAvsyncHandler(avsync);
    return 0;
  }
  // Encoded and written on the user's queue, in the order given.
  PendingAudio* audio = takeAudioBlock();
  audio->local_ts = local_ts;
  audio->tick_ms = clock_.NowMs();
  audio->avsync = avsync;
  audio->channels = channels;
  audio->bitrate = bitrate;
  if (data != nullptr) {
    audio->pcm.assign(data, data + length);
  } else {
    audio->pcm.clear();
  }
  audio_queue_.post([this, audio]() {
    writeAudio(*audio);
    giveBackAudioBlock(audio);
  });
  return 0;
}

PeerStream::PendingAudio* PeerStream::takeAudioBlock() {
  {
    std::lock_guard<std::mutex> lock(spare_audio_mutex_);
    if (!spare_audio_.empty()) {
      PendingAudio* block = spare_audio_.back().release();
      spare_audio_.pop_back();
      return block;
    }
  }
  return new PendingAudio();
}

void PeerStream::giveBackAudioBlock(PendingAudio* block) {
  std::unique_ptr<PendingAudio> owned(block);
  std::lock_guard<std::mutex> lock(spare_audio_mutex_);
  // As many as the queue can hold; a burst's surplus is freed.
  if (spare_audio_.size() < audio_queue_.bound()) spare_audio_.push_back(std::move(owned));
}

void PeerStream::writeAudio(PendingAudio& audio) {
  std::lock_guard<std::mutex> lock(encode_mutex_);
  const uint32_t local_ts = audio.local_ts;
  const unsigned char avsync = audio.avsync;
  const unsigned int channels = audio.channels;
  const int bitrate = audio.bitrate;
  unsigned char* data = audio.pcm.empty() ? nullptr : audio.pcm.data();
  const unsigned int length = static_cast<unsigned int>(audio.pcm.size());
  const int32_t size = static_cast<int32_t>(length > 0x7FFFFFFFu ? 0 : length);

  if (host_settings_.decode_audio == 1) {
    updateAvsyncHandler(avsync);
    EncodeRawAudioData(local_ts, audio.tick_ms, avsync, data, length, channels, bitrate);
    return;
  }
  if (secondaryDisp_) {
    PS_LOG(DEBUG_LOG) << "uid:" << uid_ << " pcm to secondary graph ts:" << local_ts;
    secondaryDisp_->DispatchAudio(Corvel2::CODEC_TYPE_RAW_AUDIO, static_cast<int32_t>(channels),
                                  data, size, local_ts);
  }
  if (avDisp_) {
    // The sender's type picks the writer whose encoder makes the AAC;
    // without this a session configured for type 1 never gets one.
    updateAvsyncHandler(avsync);
    if (!aac_buf_) aac_buf_.reset(new uint8_t[kAacBufferBytes]);
    std::shared_ptr<IMediaFile> writer = currentWriter();
    if (!writer) {
      PS_LOG(ERROR_LOG) << "uid:" << uid_ << ",lgc_mf_ is null";
      return;
    }
    // A new channel count makes the writer a new encoder: the old one's
    // last samples go out first.
    if (last_aac_unit_ms_ >= 0 && channels != last_aac_channels_) flushAacUnits();
    noteAudioArrival(local_ts, length, channels);
    const int n = writer->AacEncode(data, length, aac_buf_.get(), channels, bitrate);
    if (n < 8) return;
    if (n > static_cast<int>(kAacBufferBytes)) {
      PS_LOG(ERROR_LOG) << "uid:" << uid_ << " aac frame of " << n << " bytes dropped";
      return;
    }
    PS_LOG(DEBUG_LOG) << "uid:" << uid_ << " aac to main graph bytes:" << n << " ts:" << local_ts;
    const uint64_t unit_ms = aacUnitMsFor(*writer, local_ts);
    last_aac_unit_ms_ = static_cast<double>(unit_ms);
    last_aac_channels_ = channels;
    avDisp_->DispatchAudio(Corvel2::CODEC_TYPE_AAC_DATA, static_cast<int32_t>(channels),
                           aac_buf_.get(), n, static_cast<uint32_t>(unit_ms));
    return;
  }
  updateAvsyncHandler(avsync);
  if (std::shared_ptr<IMediaFile> writer = currentWriter()) {
    writer->WriteAudio(local_ts, avsync, data, length, channels, online.load(), bitrate);
  }
}

void PeerStream::flushAacUnits() {
  if (!avDisp_ || !aac_buf_ || last_aac_unit_ms_ < 0) return;
  std::shared_ptr<IMediaFile> writer = currentWriter();
  if (!writer) return;
  // Each unit 1024 samples at 48 kHz after the one before.
  constexpr double kUnitMs = 1024 / 48.0;
  int n = 0;
  int units = 0;
  while ((n = writer->AacFlush(aac_buf_.get())) > 0) {
    if (n < 8 || n > static_cast<int>(kAacBufferBytes)) continue;
    last_aac_unit_ms_ += kUnitMs;
    ++units;
    avDisp_->DispatchAudio(Corvel2::CODEC_TYPE_AAC_DATA, static_cast<int32_t>(last_aac_channels_),
                           aac_buf_.get(), n, static_cast<uint32_t>(last_aac_unit_ms_ + 0.5));
  }
  if (units > 0) PS_LOG(INFO_LOG) << "uid:" << uid_ << " last " << units << " aac units of its audio flushed";
  last_aac_unit_ms_ = -1;
}

int PeerStream::EncodeRawAudioData(uint32_t local_ts, uint64_t tick_ms, int avsync, unsigned char* data,
                                   unsigned int length, unsigned int channels, int bitrate) {
  std::vector<uint8_t> buffer(kAacBufferBytes);
  std::shared_ptr<IMediaFile> writer = currentWriter();
  if (!writer) {
    PS_LOG(ERROR_LOG) << "uid:" << uid_ << ",lgc_mf_ is null";
    return -1;
  }
  // The time the audio came, not the later one the queue ran it at.
  const uint64_t pcm_ms = frameMsFor(avsync, local_ts, tick_ms);
  noteAudioArrival(pcm_ms, length, channels);
  const int n = writer->AacEncode(data, length, buffer.data(), channels, bitrate);
  if (n < 8) return -1;
  if (n > static_cast<int>(buffer.size())) {
    PS_LOG(ERROR_LOG) << "uid:" << uid_ << " aac frame of " << n << " bytes dropped";
    return -1;
  }
  auto frame = std::make_unique<protocol::aac_frame>();
  frame->server_type = 0;
  frame->uid = uid_;
  frame->frame_ms = aacUnitMsFor(*writer, pcm_ms);
  frame->data.assign(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(n));
  frame->avsync_type = avsync;
  frame->channels = channels;
  frame->bitrate = static_cast<uint32_t>(bitrate);
  event_handler_->pushPacket(std::move(frame));
  return 0;
}

int PeerStream::onEncodeAudio(unsigned int ts, unsigned char avsync, unsigned int channels,
                              unsigned char* data, unsigned int length) {
  if (event_handler_->rtcEngineDebug()) return 0;
  if (!event_handler_->sessionActive() || host_settings_.video_only || !host_settings_.mix ||
      !event_handler_->userJoined() || !event_handler_->hasUserAudio()) {
    return 0;
  }
  std::lock_guard<std::mutex> lock(audio_mutex_);
  if (!audio_active_ || audio_stopped_) return 0;
  reportAudioStart();
  if (data == nullptr) length = 0;

  const int32_t size = static_cast<int32_t>(length > 0x7FFFFFFFu ? 0 : length);
  PS_LOG(DEBUG_LOG) << "uid:" << uid_ << " mixed pcm bytes:" << length << " ts:" << ts;
  if (secondaryDisp_) {
    secondaryDisp_->DispatchAudio(Corvel2::CODEC_TYPE_RAW_AUDIO, static_cast<int32_t>(channels),
                                  data, size, ts);
    if (host_settings_.audioOnlyRecorder == "mp3") return 0;
  }
  if (avDisp_) {
    // 0: the dispatcher stamps it with its own clock.
    avDisp_->DispatchAudio(Corvel2::CODEC_TYPE_RAW_AUDIO, static_cast<int32_t>(channels), data,
                           size, 0);
  } else if (std::shared_ptr<IMediaFile> writer = currentWriter()) {
    writer->WriteAudio(ts, avsync, data, length, channels, true, event_handler_->audioBitrate());
  } else {
    PS_LOG(ERROR_LOG) << "uid:" << uid_ << ",imf_ is null";
  }
  return 0;
}

// ---------------------------------------------------------------- video

void PeerStream::dispatchVideo(Corvel2::IAVDispatcher* disp, unsigned char payload_type,
                               const unsigned char* data, unsigned int length,
                               const TavroRTC::VFrameInfo& info, int64_t ts, const char* what,
                               int64_t present_ms) {
  int32_t codec = 0;
  int32_t picture = 0;
  getVideoTypeCodecV2(payload_type, info.frameType, codec, picture);
  PS_LOG(DEBUG_LOG) << "uid:" << uid_ << " video to " << what << " codec:" << codec
                    << " picture:" << picture << " bytes:" << length << " ts:" << ts;
  disp->DispatchVideo(codec, data, static_cast<int32_t>(length > 0x7FFFFFFFu ? 0 : length),
                      static_cast<Corvel2::IAVPictureType>(picture), info.rotation,
                      static_cast<int32_t>(info.width), static_cast<int32_t>(info.height), ts,
                      present_ms);
}

int PeerStream::onEncodeVideo(unsigned int ts, unsigned char payload_type, unsigned char* data,
                              unsigned int length, TavroRTC::VFrameInfo info) {
  if (event_handler_->rtcEngineDebug()) return 0;
  if (!event_handler_->sessionActive() || host_settings_.audio_only || !host_settings_.mix ||
      !event_handler_->userJoined()) {
    return 0;
  }
  std::lock_guard<std::mutex> lock(video_mutex_);
  if (!video_active_) return 0;
  reportVideoStart();
  if (data == nullptr) length = 0;
  if (avDisp_) {
    // On the canvas's own frame grid: the encoder's output comes unevenly.
    const uint64_t at = canvas_grid_.Place(clock_.NowMs());
    dispatchVideo(avDisp_.get(), payload_type, data, length, info, static_cast<int64_t>(at),
                  "main graph");
  } else if (std::shared_ptr<IMediaFile> writer = currentWriter()) {
    writer->WriteVideo(ts, payload_type, data, length, info);
  } else {
    PS_LOG(ERROR_LOG) << "uid:" << uid_ << ",peerstream onEncodeVideo imf_  && avDisp_ is null";
  }
  return 0;
}

bool PeerStream::checkFrameNumBroken(uint32_t frame_num) {
  if (frame_num == 0xFFFFFFFFu) return false;
  const uint32_t last = last_frame_num_.load();
  if (last == 0 || frame_num == last + 1) {
    last_frame_num_.store(frame_num);
    return false;
  }
  const uint32_t expected = last + 1;
  const uint32_t gap = frame_num > expected ? frame_num - expected : expected - frame_num;
  const uint32_t total = frame_num_disorder_.fetch_add(gap) + gap;
  PS_LOG(WARN_LOG) << "[uid:" << uid_ << "],[frame_num exp:" << expected
                   << ",actual:" << frame_num << "],Tot disorder:" << total;
  last_frame_num_.store(frame_num);
  return true;
}

int PeerStream::parseVideoFrame(unsigned char payload_type, unsigned char* data,
                                unsigned int length, const TavroRTC::VFrameInfo& info,
                                int& codec, int& width, int& height) {
  VideoFrameInfo parsed;
  parsed.codec = -1;
  int r = parse_video_frame(payload_type, data, length, sps_buf_, sizeof(sps_buf_), info.width,
                            info.height, parsed);
  if (r != 0 && isH264Payload(payload_type) && data != nullptr && length <= 0x7FFFFFFFu) {
    // The parser refuses a frame whose SPS does not fit the buffer; the
    // frame itself is fine, so keep it and only skip the SPS.
    unsigned int nal_type = 0;
    const unsigned char* start = nullptr;
    int nal_length = 0;
    if (parse_264_specific_nalu(data, static_cast<int>(length), &nal_type, &start, &nal_length,
                                7) > 0 &&
        nal_type == 7 && nal_length > static_cast<int>(sizeof(sps_buf_))) {
      PS_LOG(WARN_LOG) << "uid:" << uid_ << " sps of " << nal_length
                       << " bytes is larger than " << sizeof(sps_buf_) << ", skipped";
      parsed = VideoFrameInfo();
      parsed.codec = 0;
      r = 0;
    }
  }
  if (r != 0) return r;
  codec = parsed.codec;
  width = parsed.width;
  height = parsed.height;
  return 0;
}

void PeerStream::updateVideoInfo(int codec, int width, int height, int rotation) {
  const int w = width != 0 ? width : video_info_.width;
  const int h = height != 0 ? height : video_info_.height;
  if (codec == video_info_.codec && w == video_info_.width && h == video_info_.height &&
      rotation == video_info_.rotation) {
    return;
  }
  video_info_.codec = codec;
  video_info_.rotation = rotation;
  if (w != 0) video_info_.width = w;
  if (h != 0) video_info_.height = h;
  if (stream_handler_) {
    stream_handler_->onVideoInfoUpdated(uid_, video_info_, static_cast<long>(clock_.UtcNowMs()));
  }
}

int PeerStream::onDecodeVideo(unsigned int ts, unsigned char payload_type, unsigned char* data,
                              unsigned int length, TavroRTC::VFrameInfo info) {
  if (event_handler_->rtcEngineDebug()) return 0;
  if (!video_logged_.exchange(true)) {
    PS_LOG(INFO_LOG) << "onDecodeVideo" << " uid:" << uid_
                     << " has video, payload_type:" << static_cast<unsigned>(payload_type);
  }
  video_frames_.fetch_add(1);
  addCounter(H264_COUNT);
  addCounter(YUV_COUNT);

  const int32_t info_w = static_cast<int32_t>(info.width);
  const int32_t info_h = static_cast<int32_t>(info.height);
  bool resized = false;
  {
    std::lock_guard<std::mutex> lock(dimension_mutex_);
    if ((info_w != 0 && info_w != width_) || (info_h != 0 && info_h != height_)) {
      width_ = info_w;
      height_ = info_h;
      resized = true;
    }
  }
  if (resized) {
    std::lock_guard<std::mutex> lock(video_mutex_);
    if (video_active_ && avDisp_) avDisp_->StopStream(Corvel2::EXTRA_EVENT_VIDEO_STOPPED);
  }

  if (!event_handler_->sessionActive() || host_settings_.audio_only) return 0;
  if (data == nullptr) length = 0;

  if (last_payload_type_.exchange(payload_type) != payload_type) {
    PS_LOG(INFO_LOG) << " received video frame type: " << payloadName(payload_type);
  }
  checkFrameNumBroken(static_cast<uint32_t>(info.frameNum));

  std::lock_guard<std::mutex> lock(video_mutex_);
  if (!video_active_) return 0;

  if (host_settings_.mix) {
    if (host_settings_.decode_video == 5) onJpgProcessing(ts, payload_type, data, length, info);
    return 0;
  }

  int64_t present_ms = -1;
  const uint32_t local_ts = localVideoTimes(ts, &present_ms);

  int codec = -1;
  int width = 0;
  int height = 0;
  if (parseVideoFrame(payload_type, data, length, info, codec, width, height) != 0) return 0;
  updateVideoInfo(codec, width, height, info.rotation);

  switch (host_settings_.decode_video) {
    case 0:
      if (avDisp_) {
        dispatchVideo(avDisp_.get(), payload_type, data, length, info, local_ts, "main graph",
                      present_ms);
      } else {
        PS_LOG(ERROR_LOG) << "onDecodeVideo" << " avDisp_ is NULL.";
      }
      break;
    case 1:
      decodeVideoRawData(local_ts, payload_type, data, length, info);
      break;
    case 3:
    case 4:
      onJpgProcessing(ts, payload_type, data, length, info);
      break;
    case 5:
      if (avDisp_) {
        onJpgProcessing(ts, payload_type, data, length, info);
        dispatchVideo(avDisp_.get(), payload_type, data, length, info, local_ts, "main graph",
                      present_ms);
      } else if (currentWriter()) {
        updateAvsyncHandler(info.senderFlag);
        onJpgProcessing(ts, payload_type, data, length, info);
        if (std::shared_ptr<IMediaFile> writer = currentWriter()) {
          writer->WriteVideo(local_ts, payload_type, data, length, info);
        }
      }
      break;
    default:
      break;
  }
  return 0;
}

bool PeerStream::throttledSnapshots() const {
  return host_settings_.capture_interval > 1 && host_settings_.live;
}

int64_t PeerStream::snapshotPictureMs(uint32_t ts) {
  // A stamp this far behind the newest is a picture sent ahead of it (1 s);
  // further back, a new time line, which goes on just after the newest.
  constexpr int32_t kReorderSpan = 90000;
  // Room for the pictures of the first second shown before the first.
  constexpr int64_t kLeadMs = 1000;
  if (snapshot_base_ms_ < 0) {
    snapshot_base_ms_ = static_cast<int64_t>(clock_.NowMs()) + kLeadMs;
    snapshot_newest_ts_ = ts;
    return snapshot_base_ms_;
  }
  const int32_t ahead = static_cast<int32_t>(ts - snapshot_newest_ts_);
  if (ahead < 0 && ahead >= -kReorderSpan) return snapshot_base_ms_ + (snapshot_ticks_ + ahead) / 90;
  snapshot_ticks_ += ahead >= 0 ? ahead : 90;
  snapshot_newest_ts_ = ts;
  return snapshot_base_ms_ + snapshot_ticks_ / 90;
}

int PeerStream::onJpgProcessing(uint32_t ts, unsigned char payload_type, unsigned char* data,
                                unsigned int length, const TavroRTC::VFrameInfo& info) {
  int32_t codec = 0;
  int32_t picture = 0;
  getVideoTypeCodecV2(payload_type, info.frameType, codec, picture);
  const unsigned char* send = data;
  unsigned int send_length = length;
  TavroRTC::VFrameInfo send_info = info;
  // Throttled, a kept key frame goes again and again, each time due: its
  // time is when it goes.
  const bool throttled = throttledSnapshots();
  const int64_t picture_ms = throttled ? -1 : snapshotPictureMs(ts);
  if (throttled) {
    if (picture == Corvel2::IAV_PICTURE_TYPE_I) {
      jpg_key_frame_.assign(reinterpret_cast<const char*>(data), data ? length : 0);
    }
    const uint64_t now = clock_.NowMs();
    if (now < next_jpg_ms_) return 0;
    send = reinterpret_cast<const unsigned char*>(jpg_key_frame_.data());
    send_length = static_cast<unsigned int>(jpg_key_frame_.size());
    send_info.frameType = 2;  // picture type I
    next_jpg_ms_ = now + static_cast<uint64_t>(host_settings_.capture_interval) * 1000;
  }
  if (decoderDisp_) {
    dispatchVideo(decoderDisp_.get(), payload_type, send, send_length, send_info, 0,
                  "snapshot graph", picture_ms);
  }
  return 0;
}

int PeerStream::decodeVideoRawData(uint32_t local_ts, unsigned char payload_type,
                                   unsigned char* data, unsigned int length,
                                   const TavroRTC::VFrameInfo& info) {
  if (host_settings_.decode_video == 0) return 0;
  const bool h264 = isH264Payload(payload_type);
  if (!h264 && !isH265Payload(payload_type)) return 0;

  uint64_t stamp = clock_.NowMs();
  // Stamps keep rising even while the clock stands still.
  if (stamp <= last_raw_video_ms_) stamp = static_cast<uint64_t>(last_raw_video_ms_) + 10;
  const uint64_t frame_ms = frameMsFor(info.senderFlag, local_ts, stamp);
  const std::string bytes(reinterpret_cast<const char*>(data), data ? length : 0);

  std::unique_ptr<base::packet> packet;
  if (h264) {
    auto p = std::make_unique<protocol::h264_frame2>();
    p->rotation = 0;
    p->uid = uid_;
    p->frame_ms = frame_ms;
    p->frame_num = static_cast<uint32_t>(info.frameNum);
    p->data = bytes;
    p->avsync_type = info.senderFlag;
    packet = std::move(p);
  } else {
    auto p = std::make_unique<protocol::h265_frame>();
    p->rotation = 0;
    p->uid = uid_;
    p->frame_ms = frame_ms;
    p->frame_num = static_cast<uint32_t>(info.frameNum);
    p->data = bytes;
    p->avsync_type = info.senderFlag;
    packet = std::move(p);
  }
  packet->server_type = 0;
  last_raw_video_ms_ = static_cast<uint32_t>(stamp);
  event_handler_->pushPacket(std::move(packet));
  return 0;
}

}  // namespace recording
}  // namespace tavro
