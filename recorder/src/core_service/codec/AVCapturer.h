// Graph node that turns decoded pictures into still images, at most one per
// user and interval, handed to a capture handler and optionally written to
// files named after the user and the UTC time.
#pragma once

#include <string>

#include "core_service/codec/AVIO.h"

namespace tavro {
namespace Corvel2 {

class AVCapturerHandler {
 public:
  // data and path are valid only during the call.
  virtual void onCapture(unsigned int uid, const unsigned char* data, int len, int width,
                         int height) = 0;
  virtual void onCaptureFile(unsigned int uid, const char* path, int width, int height) = 0;

 protected:
  ~AVCapturerHandler() = default;
};

class AVCapturer : public AVIO {
 public:
  // dir null: no files. ext chooses the image format ("jpg"). An interval
  // below 1 second is taken as 1.
  AVCapturer(AVCapturerHandler* handler, const char* dir, const char* ext, int interval);
  ~AVCapturer() override;

  // A stream's next capture time (picture ms, 0 before the first image) is
  // kept in its state's context.
  int process(StreamInfo* si, AVData* inData, AVData* outData) override;

 private:
  bool has_dir_;
  std::string dir_;
  std::string ext_;
  int interval_;
  AVCapturerHandler* handler_;
};

}  // namespace Corvel2
}  // namespace tavro
