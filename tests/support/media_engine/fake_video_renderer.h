// A renderer that only tells when it is deleted (renderers are held and
// swapped, never given pictures).
#pragma once

#include <string>

#include "media_engine/engine_call_log.h"
#include "video_track_interface.h"

namespace tavro {
namespace me_test {

class FakeVideoRenderer : public VideoRendererInterface {
 public:
  // Logs "renderer:deleted <name>" when a log is given.
  explicit FakeVideoRenderer(EngineCallLog* log = nullptr, std::string name = "", int kind = 0)
      : log_(log), name_(std::move(name)), kind_(kind) {}
  ~FakeVideoRenderer() override {
    if (log_) log_->Add("renderer:deleted " + name_);
  }
  int type() const override { return kind_; }

 private:
  EngineCallLog* log_;
  const std::string name_;
  const int kind_;
};

}  // namespace me_test
}  // namespace tavro
