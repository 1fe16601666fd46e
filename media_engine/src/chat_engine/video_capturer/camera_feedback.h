// What the camera source reports to its owner: focus and exposure areas
// of the camera, and capture errors.
#pragma once

namespace tavro {

class CameraFeedback {
 public:
  virtual ~CameraFeedback() = default;
  virtual void OnCameraFocusChanged(int x, int y, int width, int height) = 0;
  virtual void OnCameraExposureChanged(int x, int y, int width, int height) = 0;
};

class CaptureErrorObserver {
 public:
  virtual ~CaptureErrorObserver() = default;
  virtual void OnCaptureError(int state) = 0;
};

}  // namespace tavro
