// A customer's program in miniature: it includes only the public headers,
// implements the callbacks it cares about and drives an engine. Compiled,
// never linked, as C++11 and C++17.
#include "IRecordingEngine.h"

namespace {

using namespace tavro::linuxsdk;
using tavro::recording::IRecordingEngine;
using tavro::recording::IRecordingEngineEventHandler;
using tavro::recording::RecordingConfig;

// Values customers switch on; a change here breaks compiled programs.
static_assert(VIDEO_FORMAT_H264_FRAME_TYPE == VIDEO_FORMAT_ENCODED_FRAME_TYPE, "alias");
static_assert(STAT_POLL_HANG_UP == 16 && STAT_POLL_NVAL == 32, "poll bits");
static_assert(LEAVE_CODE_CLIENT_LEAVE == 16 && LEAVE_CODE_NO_USERS == 4, "leave bits");
static_assert(WARN_RECOVERY_CORE_SERVICE_FAILURE == 108 && WARN_SERVICE_NOT_RESPONDING == 109, "warn");
static_assert(STAT_ERR_SERVICE_NOT_RESPONDING == 65536, "not a poll bit");
static_assert(AV_CODEC_MIXED_TS_AND_MP4 == 7 && AV_CODEC_INDIVIDUAL_TS_ONLY == 4, "modes");
static_assert(MAX_USER_ACCOUNT_LENGTH == 256, "account");
static_assert(sizeof(uid_t) == 4 && sizeof(u64_t) == 8, "scalars");

class Handler : public IRecordingEngineEventHandler {
 public:
  Handler() : frames_(0) {}
  virtual void onError(int error, STAT_CODE_TYPE stat_code) {
    last_ = error + static_cast<int>(stat_code);
  }
  virtual void onUserJoined(uid_t uid, UserJoinInfos& infos) {
    last_ = static_cast<int>(uid) + (infos.storageDir ? 1 : 0);
  }
  virtual void videoFrameReceived(unsigned int uid, const VideoFrame* frame) {
    (void)uid;
    if (frame->type == VIDEO_FRAME_RAW_YUV && frame->frame.yuv) ++frames_;
  }
  virtual void audioFrameReceived(unsigned int uid, const AudioFrame* frame) {
    (void)uid;
    if (frame->type == AUDIO_FRAME_AAC && frame->frame.aac) ++frames_;
  }

  int last_ = 0;
  unsigned frames_;
};

}  // namespace

int customer_record(const char* appId, const char* channel) {
  Handler handler;
  IRecordingEngine* engine = IRecordingEngine::createTavroRecordingEngine(appId, &handler);
  if (!engine) return -1;

  RecordingConfig config;
  config.isMixingEnabled = true;
  config.mixResolution = "640,360,15,500";
  config.appliteDir = "/usr/local/bin";
  config.decodeVideo = VIDEO_FORMAT_JPG_VIDEO_FILE_TYPE;
  int rc = engine->joinChannel(0, channel, 0, config);

  VideoMixingLayout::Region regions[2];
  regions[1].uid = 7;
  regions[1].x = 0.5;
  WatermarkConfig marks[1];
  marks[0].type = WATERMARK_TYPE_TIMESTAMP;
  marks[0].config.timestamp.font_size = 12;
  VideoMixingLayout layout;
  layout.canvasWidth = 640;
  layout.canvasHeight = 360;
  layout.regionCount = 2;
  layout.regions = regions;
  layout.wm_num = 1;
  layout.wm_configs = marks;
  if (rc == 0) rc = engine->setVideoMixingLayout(layout);

  uid_t uids[] = {11, 12};
  if (rc == 0) rc = engine->updateSubscribeVideoUids(uids, 2);
  if (rc == 0) rc = engine->setLogLevel(TAVRO_LOG_LEVEL_INFO);
  UserInfo info;
  engine->getUserInfoByUid(7, &info);
  const tavro::recording::RecordingEngineProperties* props = engine->getProperties();
  if (props && props->storageDir) rc += 0;
  engine->leaveChannel();
  engine->release();
  return rc;
}
