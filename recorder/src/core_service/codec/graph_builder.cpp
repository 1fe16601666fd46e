#include "core_service/codec/graph_builder.h"

#include "base/config_manager.h"
#include "core_service/codec/CodecLog.h"

namespace tavro {
namespace Corvel2 {

namespace {

bool isTsOnlyMode(int32_t mixed) { return mixed == 4 || mixed == 6; }

std::map<CODEC_TYPE, std::string> mainCodecExtensions(bool segmented, int32_t mixed) {
  const std::string video = segmented || isTsOnlyMode(mixed) ? "ts" : "mp4";
  return {
      {CODEC_TYPE_VP8, "webm"},
      {CODEC_TYPE_H264, video},
      {CODEC_TYPE_H265, video},
      {CODEC_TYPE_VIDEO_OTHER, "ts"},
      {CODEC_TYPE_AAC, segmented ? "ts" : "aac"},
      {CODEC_TYPE_AAC_DATA, segmented ? "ts" : "aac"},
      {CODEC_TYPE_OPUS, "opus"},
      {CODEC_TYPE_MP3, segmented ? "ts" : "mp3"},
      {CODEC_TYPE_PCM_WAV, "wav"},
  };
}

std::map<CODEC_TYPE, std::string> secondaryCodecExtensions() {
  return {
      {CODEC_TYPE_VP8, "webm"},  {CODEC_TYPE_H264, "mp4"},      {CODEC_TYPE_H265, "mp4"},
      {CODEC_TYPE_VIDEO_OTHER, "ts"}, {CODEC_TYPE_AAC, "aac"}, {CODEC_TYPE_AAC_DATA, "aac"},
      {CODEC_TYPE_OPUS, "opus"}, {CODEC_TYPE_MP3, "mp3"},       {CODEC_TYPE_PCM_WAV, "wav"},
  };
}

}  // namespace

VideoConfig mainVideoConfig(const GraphSettings& s) {
  VideoConfig v;
  v.codecType = CODEC_TYPE_H264;
  v.FPS = s.frame_rate;
  v.bitrateKpbs = s.bitrate_kbps;
  CODEC_SLOG(INFO_LOG) << "encVConf_ bitrateKpbs" << v.bitrateKpbs << " FPS " << v.FPS
                       << " codecType " << v.codecType;
  return v;
}

AudioConfig mainAudioConfig(const GraphSettings&) {
  AudioConfig a;
  a.codecType = CODEC_TYPE_AAC;
  a.bitrateKpbs = 0;
  a.sample_rate = 0;
  a.channels = 0;
  a.raw = false;
  CODEC_SLOG(INFO_LOG) << "encAConf_ bitrateKpbs" << a.bitrateKpbs << " channels " << a.channels
                       << " sample_rate " << a.sample_rate << " codecType " << a.codecType;
  return a;
}

RecorderConfig mainRecorderConfig(const GraphSettings& s) {
  RecorderConfig r;
  r.path = s.recording_dir;
  r.segmentDuration = s.segmentDuration;
  r.type = s.audio_only ? 1 : (s.video_only ? 0 : 2);
  r.mixedVideoAudio = s.mixedVideoAudio;
  r.file_ext = "ts";
  const int32_t m = s.mixedVideoAudio;
  r.mode = (m != 0 && m != 4 && m != 5 && r.type == 2) ? 1 : 0;
  r.codec_ext = mainCodecExtensions(s.segmentDuration > 0, m);
  r.shared_origin = s.avSyncType == 0 && r.type == 2;
  // Split controls cut the files instead; the extension table stays.
  if (s.chunk_time_span != 0) r.segmentDuration = -1;
  return r;
}

VideoConfig secondaryVideoConfig(const GraphSettings& s) {
  VideoConfig v;
  v.codecType = CODEC_TYPE_H264;
  v.FPS = s.frame_rate;
  v.bitrateKpbs = s.bitrate_kbps;
  return v;
}

AudioConfig secondaryAudioConfig(const GraphSettings& s) {
  AudioConfig a;
  a.codecType = CODEC_TYPE_MP3;
  a.bitrateKpbs = 0;
  a.sample_rate = static_cast<int32_t>(s.audioSampleRate);
  a.channels = 1;
  a.raw = false;
  CODEC_SLOG(INFO_LOG) << "secondaryAConf_ bitrateKpbs" << a.bitrateKpbs << " channels "
                       << a.channels << " sample_rate " << a.sample_rate << " codecType "
                       << a.codecType;
  return a;
}

RecorderConfig secondaryRecorderConfig(const GraphSettings& s) {
  RecorderConfig r = mainRecorderConfig(s);
  r.file_ext = "mp3";
  r.mode = 0;
  r.playlist_tag = "_mp3";
  r.codec_ext = secondaryCodecExtensions();
  CODEC_SLOG(INFO_LOG) << "secondaryRecConf_ recConf_ path" << r.path << " file_ext "
                       << r.file_ext << " segmentDuration " << r.segmentDuration << " type "
                       << r.type << " mode " << r.mode;
  return r;
}

bool wantsMainGraph(const GraphSettings& s) { return s.serviceMode == 0; }

bool wantsSecondaryGraph(const GraphSettings& s) {
  return wantsMainGraph(s) && (s.secondaryRecorder == "mp3" || s.audioOnlyRecorder == "mp3");
}

bool wantsSnapshotGraph(const GraphSettings& s) {
  const bool capture = s.decode_video == 3 || s.decode_video == 4 || s.decode_video == 5;
  return capture && s.serviceMode <= 2;
}

CodecGraphs::CodecGraphs(const GraphSettings& settings, base::ConfigManager* config_manager,
                         AVCapturerHandler* capture_handler, RecorderClock clock) {
  if (config_manager != nullptr) {
    previous_log_ = codecLogConfig();
    own_log_ = config_manager;
    setCodecLogConfig(config_manager);
  }
  const bool trigger_mode = settings.triggerMode != 0;
  if (wantsMainGraph(settings)) {
    encoder_ = buildRecording(mainVideoConfig(settings), mainAudioConfig(settings),
                              mainRecorderConfig(settings), config_manager, trigger_mode, clock);
    CODEC_SLOG(NOTICE_LOG) << "Secondary Recorder: Recorder format: " << settings.secondaryRecorder
                           << ", samplerate: " << settings.audioSampleRate
                           << ". audioOnlyRecorder format: " << settings.audioOnlyRecorder;
  }
  if (wantsSecondaryGraph(settings)) {
    secondary_encoder_ =
        buildRecording(secondaryVideoConfig(settings), secondaryAudioConfig(settings),
                       secondaryRecorderConfig(settings), config_manager, trigger_mode, clock);
    CODEC_SLOG(NOTICE_LOG) << "Secondary Recorder started";
  }
  if (wantsSnapshotGraph(settings)) {
    const bool files = settings.decode_video == 4 || settings.decode_video == 5;
    snapshot_dir_ = settings.recording_dir;
    decoder_ = std::make_unique<IAVDecoder>();
    // Owned by the decoder node once linked, like the recorder below.
    IAVCapturer capturer(capture_handler, files ? snapshot_dir_.c_str() : nullptr, "jpg",
                         static_cast<int>(settings.capture_interval));
    decoder_->link(&capturer);
    decoder_->start();
    capturer.start();
  }
}

CodecGraphs::~CodecGraphs() {
  cleanup();
  // The log must not outlive the configuration manager it was given.
  if (own_log_ != nullptr && codecLogConfig() == own_log_) setCodecLogConfig(previous_log_);
}

std::unique_ptr<IAVEncoder> CodecGraphs::buildRecording(const VideoConfig& video,
                                                        const AudioConfig& audio,
                                                        const RecorderConfig& recorder,
                                                        base::ConfigManager* config_manager,
                                                        bool trigger_mode,
                                                        const RecorderClock& clock) {
  auto encoder = std::make_unique<IAVEncoder>(video, audio, 0);
  // The recorder node belongs to the encoder node once linked; its facade
  // is not needed afterwards.
  IAVRecoder rec(recorder, nullptr, config_manager, trigger_mode, clock);
  rec.start();
  encoder->link(&rec);
  encoder->start();
  return encoder;
}

void CodecGraphs::cleanup() {
  if (decoder_) decoder_->cleanup();
  if (encoder_) encoder_->cleanup();
  if (secondary_encoder_) secondary_encoder_->cleanup();
}

}  // namespace Corvel2
}  // namespace tavro
