// Extended engine interface: the initialisation record with directories,
// parameter and profile access, reports to the call reporter, media I/O and
// the transport packet observer. IRtcEngineEx derives from IRtcEngine2,
// which derives from IRtcEngine; slot order continues theirs.
#ifndef TAVRO_RTC_SDK_IRTC_ENGINE_EX_H
#define TAVRO_RTC_SDK_IRTC_ENGINE_EX_H

#include <cstddef>
#include <functional>

#include "IRtcEngine.h"

namespace tavro {

class VideoCapturerInterface;
class VideoRendererInterface;

namespace commons {
namespace cjson {
class JsonWrapper;
}  // namespace cjson
namespace network {
struct network_info_t;
}  // namespace network
}  // namespace commons

namespace rtc {

class RtcContext;
struct VideoNetOptions;

namespace protocol {
struct CmdInjectStreamConfig;
}  // namespace protocol

enum QUALITY_REPORT_FORMAT_TYPE {
  QUALITY_REPORT_JSON = 0,
  QUALITY_REPORT_HTML = 1,
};

// Batches of the recorder's own milestones; join event ids run from 1 to
// 33, leave event ids from 101 to 106.
enum RecordingEventType {
  RECORDING_EVENT_UNKNOWN = 0,
  RECORDING_EVENT_JOIN = 1,
  RECORDING_EVENT_LEAVE = 2,
};

enum AppType {
  APP_TYPE_NATIVE = 0,
};

// Who provides a capturer or renderer bound through the media I/O calls.
enum MediaIOType {
  MEDIA_IO_TYPE_NONE = 0,
  MEDIA_IO_TYPE_DEFAULT = 1,  // the video engine's built-in camera or renderer
  MEDIA_IO_TYPE_CUSTOM = 2,   // the application's own object
  MEDIA_IO_TYPE_SCREEN = 3,   // built-in screen capture (capture only)
};

struct WebAgentVideoStats {
  int uid;
  int stat1;
  int stat2;
  int stat3;
  int stat4;
};

struct RtcEngineContextEx {
  IRtcEngineEventHandler* eventHandler;
  bool isExHandler;   // the handler implements IRtcEngineEventHandlerEx
  bool reservedFlag;  // carried with the record; the engine does not read it
  const char* appId;  // exactly 32 characters
  void* context;      // handed to the service's bridge hook
  const char* configDir;  // may be null
  const char* dataDir;    // may be null
};

struct video_transport_packet_info {
  unsigned int uid;
  unsigned int frame_num;
  unsigned int sent_ts;
  unsigned int ts;
};

struct audio_transport_packet_info {
  unsigned int uid;
  unsigned int ts;
  unsigned int sent_ts;
};

// Called for every received audio and video packet once registered. No
// destructor in the interface: the engine never deletes it.
class IRtcAvTransportPacketInfoObserver {
 public:
  virtual void onVideoTransportPacketInfo(const video_transport_packet_info& info) = 0;
  virtual void onAudioTransportPacketInfo(const audio_transport_packet_info& info) = 0;

 protected:
  ~IRtcAvTransportPacketInfoObserver() {}
};

class IRtcEngine2 : public IRtcEngine {
 public:
  virtual int setVideoProfileEx(int width, int height, int frameRate, int bitrate) = 0;
  virtual int setAppType(AppType appType) = 0;
};

class IRtcEngineEx : public IRtcEngine2 {
 public:
  virtual int initializeEx(const RtcEngineContextEx& context) = 0;
  virtual int setVideoCanvas(const VideoCanvas& canvas) = 0;
  virtual int setParameters(const char* parameters) = 0;
  virtual int getParameters(const char* key, tavro::commons::cjson::JsonWrapper& result) = 0;
  virtual int setProfile(const char* profile, bool merge) = 0;
  virtual int getProfile(tavro::commons::cjson::JsonWrapper& result) = 0;
  virtual int notifyNetworkChange(tavro::commons::network::network_info_t&& networkInfo) = 0;
  virtual int sendReportMessage(const char* data, std::size_t length, int type) = 0;
  virtual int getOptionsByVideoProfile(int profile, VideoNetOptions& options) = 0;
  virtual RtcContext* getRtcContext() = 0;
  virtual int setLogCallback(bool enabled) = 0;
  virtual int makeQualityReportUrl(const char* channelName, unsigned int listenerUid,
                                   unsigned int speakerUid, QUALITY_REPORT_FORMAT_TYPE format,
                                   tavro::util::AutoPtr<tavro::util::IString>& url) = 0;
  virtual int reportWebAgentVideoStats(const WebAgentVideoStats& stats) = 0;
  virtual int printLog(int filter, const char* message) = 0;
  virtual int runOnWorkerThread(std::function<void()>&& task) = 0;
  virtual int reportOmbrisCounters(int* counterIds, int* values, int count, unsigned int uid) = 0;
  virtual int reportRecordingOmbrisEvent(unsigned int* eventIds, long* timestamps, int count,
                                         RecordingEventType type) = 0;
  virtual int addVideoCapture(tavro::VideoCapturerInterface* capturer, MediaIOType type) = 0;
  virtual int addLocalVideoRender(tavro::VideoRendererInterface* renderer, MediaIOType type) = 0;
  virtual int addVideoReceiveTrack(unsigned int uid, tavro::VideoRendererInterface* renderer,
                                   MediaIOType type) = 0;
  virtual int removeVideoReceiveTrack(unsigned int uid) = 0;
  virtual int addInjectStreamUrl2(const char* url, protocol::CmdInjectStreamConfig& config) = 0;
  virtual int registerAvTransportPacketInfoObserver(IRtcAvTransportPacketInfoObserver* observer) = 0;
};

}  // namespace rtc
}  // namespace tavro

#endif  // TAVRO_RTC_SDK_IRTC_ENGINE_EX_H
