#include "core_service/codec/AVEncoder.h"

#include "core_service/codec/AudioEncoder.h"
#include "core_service/codec/CodecLog.h"
#include "core_service/codec/VideoEncoder.h"

namespace tavro {
namespace Corvel2 {

AVEncoder::AVEncoder(const VideoConfig& video, const AudioConfig& audio, int workers)
    : AVIO(workers, "AVEncoder"),
      video_config_(std::make_shared<VideoConfig>(video)),
      audio_config_(std::make_shared<AudioConfig>(audio)) {}

AVEncoder::~AVEncoder() {
  stopPool();
  CODEC_LOG(INFO_LOG, "~AVEncoder");
  for (StreamInfo* si : streamInfos()) {
    if (si->kind == _ST_VIDEO) {
      delete static_cast<VideoEncoder*>(si->context);
    } else {
      delete static_cast<AudioEncoder*>(si->context);
    }
    si->context = nullptr;
  }
}

std::shared_ptr<VideoConfig> AVEncoder::videoConfig() {
  std::lock_guard<std::mutex> lk(config_mutex_);
  return video_config_;
}

std::shared_ptr<AudioConfig> AVEncoder::audioConfig() {
  std::lock_guard<std::mutex> lk(config_mutex_);
  return audio_config_;
}

int AVEncoder::UpdateVideoConfig(const VideoConfig& config) {
  if (config.codecType > 98 || config.FPS < 1 || config.bitrateKpbs < 1) return -1;
  auto fresh = std::make_shared<VideoConfig>(config);
  std::lock_guard<std::mutex> lk(config_mutex_);
  video_config_ = fresh;
  return 0;
}

int AVEncoder::UpdateAudioConfig(const AudioConfig& config) {
  if (config.codecType == CODEC_TYPE_RAW_AUDIO || config.codecType < 100 ||
      config.bitrateKpbs < 1)
    return -1;
  auto fresh = std::make_shared<AudioConfig>(config);
  std::lock_guard<std::mutex> lk(config_mutex_);
  audio_config_ = fresh;
  return 0;
}

void AVEncoder::SetVideoUserData(const uint8_t* data, int32_t length) {
  if (!data || length <= 0) return;
  std::shared_lock<std::shared_mutex> rl(lock_);
  for (StreamInfo* si : streamInfos()) {
    if (si->kind != _ST_VIDEO || !si->context) continue;
    static_cast<VideoEncoder*>(si->context)->SetUserData(data, length);
  }
}

int AVEncoder::process(StreamInfo* si, AVData* inData, AVData* outData) {
  if (inData->extra_event != 0)
    CODEC_LOG(INFO_LOG, "uid %u extra_event %d", inData->sid, inData->extra_event);

  if (inData->codecType != CODEC_TYPE_RAW_VIDEO && inData->codecType != CODEC_TYPE_RAW_AUDIO) {
    const bool audio_ends = inData->extra_event == EXTRA_EVENT_AUDIO_STOPPED ||
                            inData->extra_event == EXTRA_EVENT_SESSION_STOPPED;
    if (audio_ends && si->kind == _ST_AUDIO && si->context) {
      // The samples the encoder still holds go out before the end; audio
      // after it starts a new encoder.
      auto* enc = static_cast<AudioEncoder*>(si->context);
      if (enc->Flush(outData) == 0) return 1;
      delete enc;
      si->context = nullptr;
    }
    copyAVData(inData, outData);
    return 0;
  }

  if (inData->codecType == CODEC_TYPE_RAW_VIDEO) {
    auto current = videoConfig();
    auto* enc = static_cast<VideoEncoder*>(si->context);
    const AVFrame* f = inData->frame;
    if (enc && enc->isInited() &&
        ((f && (f->width != enc->width() || f->height != enc->height())) ||
         enc->config() != current)) {
      CODEC_LOG(INFO_LOG, "video config changed, reset encoder...");
      delete enc;
      enc = nullptr;
      si->context = nullptr;
    }
    if (enc && !enc->isInited() && enc->config() != current) {
      delete enc;  // not set up yet: it takes the new settings quietly
      enc = nullptr;
      si->context = nullptr;
    }
    if (!enc) {
      enc = new VideoEncoder(current);
      si->context = enc;
    }
    return enc->Encode(inData, outData);
  }

  auto current = audioConfig();
  auto* enc = static_cast<AudioEncoder*>(si->context);
  if (enc && enc->isInited() && enc->config() != current) {
    CODEC_LOG(INFO_LOG, "audio config changed, reset encoder...");
    delete enc;
    enc = nullptr;
    si->context = nullptr;
  }
  if (enc && !enc->isInited() && enc->config() != current) {
    delete enc;
    enc = nullptr;
    si->context = nullptr;
  }
  if (!enc) {
    enc = new AudioEncoder(current);
    si->context = enc;
  }
  return enc->Encode(inData, outData);
}

}  // namespace Corvel2
}  // namespace tavro
