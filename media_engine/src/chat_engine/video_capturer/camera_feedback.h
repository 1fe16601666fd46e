// What the camera source reports to its owner: focus and exposure areas
// of the camera, and capture errors.
#pragma once

namespace tavro {

class CameraFeedback {
 public:
  virtual ~CameraFeedback() = default;
  // A rectangle in normalised capture coordinates (0 to 1).
  virtual void OnCameraFocusChanged(float x, float y, float width, float height) = 0;
  virtual void OnCameraExposureChanged(float x, float y, float width, float height) = 0;
};

class CaptureErrorObserver {
 public:
  virtual ~CaptureErrorObserver() = default;
  virtual void OnCaptureError(int state) = 0;
};

}  // namespace tavro
