// The engine's switches and small operations that "che.video." keys reach:
// local capture and sending, synchronisation, rotation, the content hint,
// the resolution and rate requests, the camera controls, the file dump,
// the first-frame report and the device index of a device id.
#include <cstring>
#include <string>

#include <cjson/cJSON.h>

#include "chat_engine/parameters/media_engine_parameter_collection.h"
#include "chat_engine/video_engine/video_engine.h"
#include "modules/vbfec/bc_manager.h"
#include "system_wrappers/interface/trace.h"

namespace tavro {
namespace media {

namespace {

// The two number members of a JSON request; false when one is missing.
bool ReadMembers(const void* node, const char* first, double* a, const char* second, double* b) {
  const cJSON* json = static_cast<const cJSON*>(node);
  const cJSON* x = json ? cJSON_GetObjectItemCaseSensitive(json, first) : nullptr;
  const cJSON* y = json ? cJSON_GetObjectItemCaseSensitive(json, second) : nullptr;
  if (!cJSON_IsNumber(x) || !cJSON_IsNumber(y)) return false;
  *a = x->valuedouble;
  *b = y->valuedouble;
  return true;
}

}  // namespace

VideoSendTrackImpl* VideoEngine::CreateVideoSendTrack() {
  trace(TavroRTC::kTraceStateInfo, "%s", "CreateVideoSendTrack");
  return &send_track_;
}

int VideoEngine::EnableLocalVideoCapture(bool enable) {
  trace(TavroRTC::kTraceStateInfo, "%s: enable=%d", "EnableLocalVideoCapture", enable ? 1 : 0);
  local_capture_ = enable;
  if (enable) {
    reportStatus(2, 1);
    startCapture();
  } else {
    reportStatus(2, 2);
    stopLocalRender();
    stopCapture();
  }
  return 0;
}

int VideoEngine::enableLocalVideoSend(bool enable) {
  trace(TavroRTC::kTraceStateInfo, "%s: enable=%d", "enableLocalVideoSend", enable ? 1 : 0);
  local_send_ = enable;
  if (enable) {
    reportStatus(1, 11);
    return 0;
  }
  encoded_stream_bits_ = 0;
  reportStatus(1, 12);
  if (bc_manager_) bc_manager_->SetAudioRateControl(false);
  return 0;
}

int VideoEngine::enableAvSync(bool enable) {
  if (!initialised_) return notInitialised("enableAvSync", -1);
  trace(TavroRTC::kTraceStateInfo, "%s %d", "enableAvSync", enable ? 1 : 0);
  return sync_module_ ? sync_module_->EnableAvSync(enable) : -1;
}

int VideoEngine::setCaptureRotation(int rotation) {
  trace(TavroRTC::kTraceStateInfo, "%s: %d", "setCaptureRotation", rotation);
  capture_rotation_ = rotation;
  return 0;
}

int VideoEngine::setScreenCaptureContentHint(int hint) {
  const char* const name = "setScreenCaptureContentHint";
  // Detailed screen content is sent on the high stream only.
  if (hint == 2 && readInt("che.video.video_content", 0) == 2) {
    EnableLowBitRateStream(0);
    hint_stopped_low_stream_ = true;
    trace(TavroRTC::kTraceStateInfo, "%s:stop low bit stream.", name);
  } else if (readInt("che.video.screen_sharing_subclass", 0) == 2 && hint_stopped_low_stream_) {
    EnableLowBitRateStream(1);
    hint_stopped_low_stream_ = false;
    trace(TavroRTC::kTraceStateInfo, "%s:start low bit stream.", name);
  }
  if (MediaEngineParameterCollection* c = collection())
    c->writeInt("che.video.screen_sharing_subclass", hint);
  return 0;
}

int VideoEngine::setResolutionNode(const void* node) {
  double w = 0, h = 0;
  if (!ReadMembers(node, "width", &w, "height", &h)) return -22;
  const int width = static_cast<int>(w), height = static_cast<int>(h);
  trace(TavroRTC::kTraceStateInfo, "VideoEngine::setResolution %d * %d", width, height);
  return setCodecResolution(width, height);
}

int VideoEngine::setVideoBitrateNode(const void* node) {
  double b = 0, f = 0;
  if (!ReadMembers(node, "bitrate", &b, "frame_rate", &f)) return -22;
  const int bitrate = static_cast<int>(b), frameRate = static_cast<int>(f);
  trace(TavroRTC::kTraceStateInfo, "VideoEngine::setVideoBitrate b/f %d/%d", bitrate, frameRate);
  return setCodecRates(bitrate, frameRate);
}

int VideoEngine::setRenderModeNode(const void* node) {
  double uid = 0, m = 0;
  if (!ReadMembers(node, "uid", &uid, "mode", &m)) return -22;
  const unsigned user = static_cast<unsigned>(uid);
  const int mode = static_cast<int>(m);
  trace(TavroRTC::kTraceStateInfo, "VideoEngine::setRenderMode for uid %u mode %d", user, mode);
  return setRenderMode(user, mode);
}

int VideoEngine::setViewOrientationNode(const void* node) {
  double uid = 0, o = 0;
  if (!ReadMembers(node, "uid", &uid, "orientation", &o)) return -22;
  const unsigned user = static_cast<unsigned>(uid);
  const int orientation = static_cast<int>(o);
  trace(TavroRTC::kTraceStateInfo, "VideoEngine::setViewOrientation for uid %u orientation %d",
        user, orientation);
  return setViewOrientation(user, orientation);
}

int VideoEngine::setFecProtectionFactor(int factor) {
  if (factor > 100000000) return -1;
  return packer_ && packer_->ForwardEncoderSetting(factor) ? 0 : -1;
}

int VideoEngine::setDynamicPacedSending(int mode) {
  // Anything above 2, negative values too, is taken and kept as 2.
  if (static_cast<unsigned>(mode) > 2) {
    mode = 2;
    if (MediaEngineParameterCollection* c = collection())
      c->writeInt("che.video.set_dynamic_paced_sender_enabled", mode);
  }
  trace(TavroRTC::kTraceStateInfo, "dynamic sending rate control set to %d.\n", mode);
  return 0;
}

int VideoEngine::cameraFaceDetection(bool enable) {
  return camera_capture_.setFaceDetection(enable);
}

int VideoEngine::cameraFlash(bool enable) { return camera_capture_.setFlash(enable); }

int VideoEngine::cameraZoom(double factor) {
  return camera_capture_.setZoomFactor(static_cast<float>(factor));
}

int VideoEngine::startVideoFile(const char* fileName) {
  return send_module_ && fileName && *fileName ? send_module_->StartDebugRecording(fileName) : -1;
}

int VideoEngine::stopVideoFile() { return send_module_ ? send_module_->StopDebugRecording() : -1; }

int VideoEngine::setCodecSEI(const char* text, int length) {
  if (!text || length < 0) return -22;
  trace(TavroRTC::kTraceStateInfo, "%s: %s", "setCodecSEI", text);
  if (send_module_)
    send_module_->SetExtraSei(reinterpret_cast<const uint8_t*>(text), static_cast<uint32_t>(length));
  return 0;
}

void VideoEngine::OnFirstFrame(unsigned int uid, int width, int height) {
  IVideoListener* l = listener_;
  if (uid == 0) {
    trace(TavroRTC::kTraceStateInfo, "Local stream (%u) first rendered with resolution %d * %d", uid,
          width, height);
    if (l) l->onLocalFirstFrameDrawed(width, height);
    return;
  }
  trace(TavroRTC::kTraceStateInfo,
        "FIRST_FRAME_ARRIVED: Remote stream (%u) first rendered with resolution %d * %d", uid, width,
        height);
  if (l) l->onRemoteFirstFrameDrawed(0, uid, width, height);
}

int VideoEngine::captureIndexFromDeviceId(const char* id) {
  const std::string device = id ? id : "";
  static const struct {
    const char* name;
    int index;
  } kReserved[] = {{"TavroCapExternalDevice", 1024},
                   {"TavroCapExternalPushDevice", 1025},
                   {"TavroCapWindowShare", 2049},
                   {"TavroCapScreenShare", 2048}};
  for (const auto& r : kReserved)
    if (device == r.name) return r.index;
  const int current = capture_device_index_;
  if (capturing_ && current >= 0 && device == captureIdFromIndex(current)) return current;
  const int count = numOfCaptureDevices();
  for (int i = 0; i < count; ++i) {
    char name[512] = {};
    char unique[512] = {};
    if (GetDeviceName(i, name, sizeof(name), unique, sizeof(unique)) == 0 && device == unique)
      return i;
  }
  trace(TavroRTC::kTraceError, "%s: failed to get device index for device %s",
        "captureIndexFromDeviceId", device.c_str());
  return -1;
}

}  // namespace media
}  // namespace tavro
