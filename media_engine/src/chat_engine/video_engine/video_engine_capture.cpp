// The engine's capture sources and devices: which source feeds the send
// track, the device names, and screen and window sharing.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "chat_engine/parameters/media_engine_parameter_collection.h"
#include "chat_engine/participant/participant.h"
#include "chat_engine/participant/participant_table.h"
#include "chat_engine/video_capturer/tavro_video_input.h"
#include "chat_engine/video_capturer/tavro_video_output.h"
#include "chat_engine/video_engine/video_engine.h"
#include "chat_engine/vie/vie_input_manager.h"
#include "rtc_sdk/src/base/json_wrapper.h"
#include "system_wrappers/interface/trace.h"

namespace tavro {
namespace media {

namespace {
using commons::cjson::JsonWrapper;

const char kInvalidDevice[] = "TavroCapInvalid";
const char kScreenShare[] = "TavroCapScreenShare";
const char kWindowShare[] = "TavroCapWindowShare";

}  // namespace

VideoCapturerInterface* VideoEngine::CreateTavroDefaultCapture(int type) {
  trace(TavroRTC::kTraceStateInfo, "%s: type=%d", "CreateTavroDefaultCapture", type);
  switch (type) {
    case 0: return &camera_capture_;
    case 1: return &desktop_capture_;
    case 2: return &external_capture_;
    default: return nullptr;
  }
}

void VideoEngine::ReleaseDefaultCapture(VideoCapturerInterface*) {}

IVideoCapturer* VideoEngine::CreateVideoCapturer(IVideoCaptureSource* source) {
  trace(TavroRTC::kTraceStateInfo, "%s: interface=%p", "CreateVideoCapturer",
        static_cast<void*>(source));
  return source ? makeVideoInput(source) : nullptr;
}

TavroVideoInput* VideoEngine::makeVideoInput(VideoCapturerInterface* source) {
  auto* input = new TavroVideoInput(source, this);
  TavroVideoInput::Settings settings;
  settings.avSync = [this] { return newAvSyncMethod(); };
  settings.orientationMode = [this] {
    int width = 0, height = 0, mode = -1;
    bool prerotation = false;
    return sendCodecQuery(&width, &height, &prerotation, &mode) == 0 ? mode : -1;
  };
  settings.captureMode = [this] { return cameraCaptureModeCheck() ? 0 : 1; };
  settings.customRotation = [this](bool on) {
    if (MediaEngineParameterCollection* c = collection()) c->writeBool("che.video.customRotation", on);
  };
  input->setSettings(std::move(settings));
  return input;
}

IVideoRenderer* VideoEngine::CreateVideoRenderer(IVideoRendererSink* renderer) {
  trace(TavroRTC::kTraceStateInfo, "%s: interface=%p", "CreateVideoRenderer",
        static_cast<void*>(renderer));
  return renderer ? new TavroVideoOutput(renderer) : nullptr;
}

VideoCapturerInterface* VideoEngine::sourceForKind(int kind) {
  if (kind == 1024 || kind == 1025) return &external_capture_;
  if (sharingDevice(kind)) return &desktop_capture_;
  return &camera_capture_;
}

int VideoEngine::attachCaptureSource() {
  return send_track_.UpdateCapturer(sourceForKind(capture_device_index_)) ? 0 : -1;
}

int VideoEngine::numOfCaptureDevices() {
  return input_manager_ ? static_cast<int>(input_manager_->NumberOfCaptureDevices()) : 0;
}

int VideoEngine::GetDeviceName(int index, char* name, int nameLength, char* uniqueId,
                               int uniqueIdLength) {
  if (!input_manager_ || index < 0 || nameLength < 0 || uniqueIdLength < 0) return -1;
  return input_manager_->GetDeviceName(static_cast<uint32_t>(index), name,
                                       static_cast<uint32_t>(nameLength), uniqueId,
                                       static_cast<uint32_t>(uniqueIdLength));
}

std::string VideoEngine::captureIdFromIndex(int index) {
  if (index < 0) return kInvalidDevice;
  switch (index) {
    case 1024: return "TavroCapExternalDevice";
    case 1025: return "TavroCapExternalPushDevice";
    case 2048: return kScreenShare;
    case 2049: return kWindowShare;
    default: break;
  }
  char name[512] = {};
  char id[512] = {};
  if (GetDeviceName(index, name, sizeof(name), id, sizeof(id)) != 0) {
    trace(TavroRTC::kTraceError, "%s: failed to get device id for device %d", "captureIdFromIndex",
          index);
    return kInvalidDevice;
  }
  return id;
}

int VideoEngine::setCaptureDevice(int index) {
  trace(TavroRTC::kTraceStateInfo, "%s: index=%d", "setCaptureDevice", index);
  const std::string name = captureIdFromIndex(index);
  if (name == kInvalidDevice) return -1;
  MediaEngineParameterCollection* c = collection();
  if (capturing_) {
    if (index == capture_device_index_) return 0;
    stopLocalRender();
    stopCapture();
    capture_device_index_ = index;
    attachCaptureSource();
    startCapture();
  } else {
    capture_device_index_ = index;
    attachCaptureSource();
  }
  if (c) c->writeString("che.video.local.camera_id", name.c_str());
  return 0;
}

int VideoEngine::setCaptureDevice(const char* uniqueId) {
  trace(TavroRTC::kTraceStateInfo, "%s: deviceId=%s", "setCaptureDevice",
        uniqueId ? uniqueId : "");
  int index = 1;
  if (uniqueId && *uniqueId) {
    const int count = numOfCaptureDevices();
    for (int i = 0; i < count; ++i) {
      char name[512] = {};
      char id[512] = {};
      if (GetDeviceName(i, name, sizeof(name), id, sizeof(id)) == 0 &&
          std::strcmp(id, uniqueId) == 0) {
        index = i;
        break;
      }
    }
  }
  return setCaptureDevice(index);
}

bool VideoEngine::currentDeviceName(std::string* name) {
  const std::string current = captureIdFromIndex(capture_device_index_);
  if (name) *name = current;
  return current != kInvalidDevice;
}

void VideoEngine::normaliseCaptureSize(int* width, int* height) {
  if ((*width > *height ? *width : *height) > 3000) {
    *width /= 2;
    *height /= 2;
  }
  *width -= *width % 4;
  *height -= *height % 4;
}

VideoEngine::ScreenSettings VideoEngine::screenSettings() const {
  std::lock_guard<std::mutex> lock(screen_lock_);
  return screen_;
}

// ---- sharing --------------------------------------------------------------

void VideoEngine::switchToScreenSharing() {
  saved_device_index_ = capture_device_index_.load();
  desktop_capture_.selectScreen(display_id_);
  desktop_capture_.setRegion(0, 0, 0, 0);
  capture_device_index_ = 2048;
  stopLocalRender();
}

void VideoEngine::switchToWindowSharing() {
  saved_device_index_ = capture_device_index_.load();
  ScreenSettings s = screenSettings();
  desktop_capture_.selectWindow(s.windowId);
  desktop_capture_.setRegion(s.regionX, s.regionY, s.regionX + s.regionWidth,
                             s.regionY + s.regionHeight);
  capture_device_index_ = 2049;
  stopLocalRender();
}

void VideoEngine::endSharing() {
  if (capture_source_kind_ != 0) {
    capture_source_kind_ = 3;
    if (IVideoListener* l = listener_) l->onVideoProfile(0, 0, 0, 0);
    capture_device_index_ = 0;
    stopLocalRender();
    return;
  }
  capture_device_index_ = saved_device_index_.load();
}

int VideoEngine::stopScreenCapture() {
  trace(TavroRTC::kTraceStateInfo, "VideoEngine::stopScreenCapture");
  endSharing();
  return 0;
}

// The dimension members: no size gives 1920 x 1080, no rate 5, the bitrate
// comes in kbit/s.
int VideoEngine::readScreenDimension(const void* node) {
  JsonWrapper j(static_cast<cJSON*>(const_cast<void*>(node)), false);
  std::lock_guard<std::mutex> lock(screen_lock_);
  screen_.width = j.getIntValue("dimensionWidth", 0);
  screen_.height = j.getIntValue("dimensionHeight", 0);
  if (screen_.width == 0 || screen_.height == 0) {
    screen_.width = 1920;
    screen_.height = 1080;
  }
  screen_.frameRate = j.getIntValue("frameRate", 0);
  if (screen_.frameRate == 0) screen_.frameRate = 5;
  const int kbps = j.getIntValue("bitRate", 0);
  screen_.bitrate = kbps > 0 ? kbps * 1000 : kbps;
  bool cursor = false;
  if (j.tryGetBooleanValue("captureMouseCursor", cursor)) screen_.captureMouseCursor = cursor;
  return 0;
}

int VideoEngine::readScreenRegion(const void* node) {
  JsonWrapper j(static_cast<cJSON*>(const_cast<void*>(node)), false);
  std::lock_guard<std::mutex> lock(screen_lock_);
  screen_.regionX = j.getIntValue("regionX", 0);
  screen_.regionY = j.getIntValue("regionY", 0);
  screen_.regionWidth = j.getIntValue("regionWidth", 0);
  screen_.regionHeight = j.getIntValue("regionHeight", 0);
  return 0;
}

int VideoEngine::startScreenCaptureScreenNode(const void* node) {
  const int kind = capture_source_kind_;
  if (kind == 1 || kind == 2) {
    trace(TavroRTC::kTraceWarning, "fail to startScreenCaptureScreen, please stop sharing first!");
    return -1;
  }
  if (!node) return -22;
  readScreenRegion(node);
  readScreenDimension(node);
  switchToScreenSharing();
  return 0;
}

int VideoEngine::startScreenCaptureWindowNode(const void* node) {
  const int kind = capture_source_kind_;
  if (kind == 1 || kind == 2) {
    trace(TavroRTC::kTraceWarning, "fail to startScreenCaptureWindow, please stop sharing first!");
    return -1;
  }
  if (!node) return -22;
  JsonWrapper j(static_cast<cJSON*>(const_cast<void*>(node)), false);
  std::string id;
  if (!j.tryGetStringValue("windowId", id)) return -22;
  const int64_t windowId = std::strtoll(id.c_str(), nullptr, 10);
  readScreenRegion(node);
  readScreenDimension(node);
  ScreenSettings s;
  {
    std::lock_guard<std::mutex> lock(screen_lock_);
    screen_.windowId = windowId;
    s = screen_;
  }
  trace(TavroRTC::kTraceStateInfo,
        "VideoEngine::start window capture id: %p x: %d, y: %d, w: %d, h: %d, width : %d, "
        "height : %d, fps: %d, bitrate: %d",
        reinterpret_cast<void*>(static_cast<intptr_t>(windowId)), s.regionX, s.regionY,
        s.regionWidth, s.regionHeight, s.width, s.height, s.frameRate, s.bitrate);
  switchToWindowSharing();
  return 0;
}

int VideoEngine::changeScreenCaptureParametersNode(const void* node) {
  const int kind = capture_source_kind_;
  if (kind == 0 || kind == 3) {
    trace(TavroRTC::kTraceWarning, "fail to updateScreenCaptureParameters, please start sharing first!");
    return -1;
  }
  if (!node) return -22;
  readScreenDimension(node);
  const ScreenSettings s = screenSettings();
  trace(TavroRTC::kTraceStateInfo, "VideoEngine::changeScreenCaptureParameters w: %d, h: %d, f: %d, b: %d",
        s.width, s.height, s.frameRate, s.bitrate);
  if (sharingDevice(capture_device_index_) && capturing_) {
    stopCapture();
    startCapture();
  }
  return 0;
}

int VideoEngine::changeScreenCaptureRegionNode(const void* node) {
  const int kind = capture_source_kind_;
  if (kind == 0 || kind == 3) {
    trace(TavroRTC::kTraceWarning, "fail to updateScreenCaptureRegion, please start sharing first!");
    return -1;
  }
  if (!node) return -22;
  JsonWrapper j(static_cast<cJSON*>(const_cast<void*>(node)), false);
  const int x = j.getIntValue("regionX", 0), y = j.getIntValue("regionY", 0);
  const int w = j.getIntValue("regionWidth", 0), h = j.getIntValue("regionHeight", 0);
  if (w != 0 && h != 0) {
    trace(TavroRTC::kTraceStateInfo, "VideoEngine::changeScreenCaptureRegion x: %d, y: %d, w: %d, h: %d",
          x, y, w, h);
    applyScreenCaptureRegion(x, y, w, h);
  }
  return 0;
}

int VideoEngine::applyScreenCaptureRegion(int x, int y, int width, int height) {
  if (!sharingDevice(capture_device_index_)) return -1;
  {
    std::lock_guard<std::mutex> lock(screen_lock_);
    if (width == 0 || height == 0 ||
        (x == screen_.regionX && y == screen_.regionY && width == screen_.regionWidth &&
         height == screen_.regionHeight))
      return 0;
  }
  if (!isCapturing()) return -1;
  stopCapture();
  {
    std::lock_guard<std::mutex> lock(screen_lock_);
    screen_.regionX = x;
    screen_.regionY = y;
    screen_.regionWidth = width;
    screen_.regionHeight = height;
  }
  desktop_capture_.setRegion(x, y, x + width, y + height);
  return startCapture();
}

namespace {
// Runs a sharing request on the parsed text; -22 when it is no JSON object.
template <typename Op>
int withJson(const char* json, Op op) {
  if (!json) return -22;
  JsonWrapper j(json);
  if (!j.isValid() || !j.isObject()) return -22;
  return op(static_cast<const void*>(j.node()));
}
}  // namespace

int VideoEngine::startScreenCaptureScreen(const char* json) {
  return withJson(json, [this](const void* n) { return startScreenCaptureScreenNode(n); });
}
int VideoEngine::startScreenCaptureWindow(const char* json) {
  return withJson(json, [this](const void* n) { return startScreenCaptureWindowNode(n); });
}
int VideoEngine::changeScreenCaptureParameters(const char* json) {
  return withJson(json, [this](const void* n) { return changeScreenCaptureParametersNode(n); });
}
int VideoEngine::changeScreenCaptureRegion(const char* json) {
  return withJson(json, [this](const void* n) { return changeScreenCaptureRegionNode(n); });
}

// ---- local video ------------------------------------------------------------

int VideoEngine::enableLocalVideo(bool enable) {
  if (!table_.AcquireParticipant(0)) table_.CreateParticipant(0);
  else table_.ReleaseParticipant(0);
  if (Participant* p = table_.AcquireParticipant(0)) {
    p->videoEnabled = enable;
    table_.ReleaseParticipant(0);
  }
  const bool capturing = capturing_;
  TavroRTC::Trace::Add(TavroRTC::kTraceStateInfo, static_cast<TavroRTC::TraceModule>(19), engine_id_,
                       "ChatEngineParameterHelper::enableLocalVideo %d capturing? %d", enable ? 1 : 0,
                       capturing ? 1 : 0);
  if (enable) {
    if (capturing) return 1;
    startCapture();
    return doStartLocalRender();
  }
  if (!capturing) return 0;
  stopLocalRender();
  return stopCapture();
}

int VideoEngine::sendCodecQuery(int* width, int* height, bool* prerotation, int* orientationMode) {
  TavroRTC::VideoCodec codec;
  std::memset(&codec, 0, sizeof(codec));
  const bool ok = send_module_ && send_module_->SendCodec(&codec) == 0;
  *width = ok ? codec.width : 0;
  *height = ok ? codec.height : 0;
  *prerotation = ok && prerotation_;
  *orientationMode = ok ? orientation_mode_.load() : -1;
  return ok ? 0 : -1;
}

bool VideoEngine::cameraCaptureModeCheck() const {
  int mode = 0;
  MediaEngineParameterCollection* c = collection();
  return !(c && c->readInt("che.video.camera_capture_mode", &mode)) || mode == 0 || mode == 2;
}

bool VideoEngine::newAvSyncMethod() const { return readBool("che.audio.new_avsync_method", false); }

void VideoEngine::reportCameraList(const char* chosenId) {
  if (!observer_) return;
  std::vector<IChatEngineObserver::_tagCameraInfo> cameras;
  const int count = numOfCaptureDevices();
  for (int i = 0; i < count; ++i) {
    IChatEngineObserver::_tagCameraInfo camera;
    std::memset(&camera, 0, sizeof(camera));
    if (GetDeviceName(i, camera.name, sizeof(camera.name), camera.uniqueId,
                      sizeof(camera.uniqueId)) != 0)
      continue;
    camera.chosen = chosenId && std::strcmp(camera.uniqueId, chosenId) == 0;
    cameras.push_back(camera);
  }
  observer_->onVideoDeviceDataReport(cameras);
}

float VideoEngine::cameraMaxZoom() {
  const float zoom = camera_capture_.maxZoomFactor();
  char text[32];
  std::snprintf(text, sizeof(text), "%.1f", zoom);
  profileState("iMaxZoom", text);
  return zoom;
}

int VideoEngine::cameraSupport(const char* key, int answer) {
  profileState(key, answer == 0 ? "1" : "0");
  return answer;
}

int VideoEngine::cameraTorchSupported() {
  return cameraSupport("iTorchSupported", camera_capture_.isTorchSupported());
}
int VideoEngine::cameraFocusSupported() {
  return cameraSupport("iFocusSupported", camera_capture_.isFocusSupported());
}
int VideoEngine::cameraExposureSupported() {
  return cameraSupport("iExposureSupported", camera_capture_.isExposureSupported());
}
int VideoEngine::cameraZoomSupported() {
  return cameraSupport("iZoomSupported", camera_capture_.isZoomSupported());
}
int VideoEngine::cameraAutoFaceFocusSupported() {
  return cameraSupport("iAutoFaceFocusSupported", camera_capture_.isAutoFaceFocusSupported());
}

int VideoEngine::setCameraParameter(const char*) {
  trace(TavroRTC::kTraceError, "enter %s", "setCameraParameter");
  trace(TavroRTC::kTraceError, "should not go to there");
  return 0;
}

int VideoEngine::getCameraParameter(const char*) {
  trace(TavroRTC::kTraceError, "enter %s", "getCameraParameter");
  trace(TavroRTC::kTraceError, "should not go to there");
  return 0;
}

}  // namespace media
}  // namespace tavro
