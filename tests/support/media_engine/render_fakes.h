// Fakes of the render path's outputs: a render callback and a render
// listener that record what a render stream hands them, and the
// application's render factory, whose renderers record each renderFrame with
// its rotation, mirror flag and luma rows.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "media_engine_api.h"
#include "modules/video_render/include/video_render_defines.h"

namespace tavro {
namespace me_test {

// Waits (real time) on a recorder's condition.
class RecorderWait {
 protected:
  bool WaitUntil(std::unique_lock<std::mutex>& lock, const std::function<bool()>& done,
                 int timeout_ms) {
    return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), done);
  }
  mutable std::mutex mutex_;
  std::condition_variable cv_;
};

struct RenderedPicture {
  uint32_t stream_id;
  int width;
  int height;
  int64_t render_time_ms;
  uint32_t timestamp;
  std::vector<uint8_t> y;  // the visible rows, width bytes each
  uint8_t u0;
  uint8_t v0;
};

class RecordingRenderCallback : public TavroRTC::VideoRenderCallback, public RecorderWait {
 public:
  int32_t RenderFrame(uint32_t stream_id, TavroRTC::I420VideoFrame& frame) override {
    RenderedPicture picture{stream_id, frame.width(), frame.height(), frame.render_time_ms(),
                            frame.timestamp(), {}, 0, 0};
    if (frame.texture_handle() == nullptr && !frame.IsZeroSize()) {
      for (int row = 0; row < frame.height(); ++row) {
        const uint8_t* line = frame.buffer(TavroRTC::kYPlane) + row * frame.stride(TavroRTC::kYPlane);
        picture.y.insert(picture.y.end(), line, line + frame.width());
      }
      picture.u0 = frame.buffer(TavroRTC::kUPlane)[0];
      picture.v0 = frame.buffer(TavroRTC::kVPlane)[0];
    }
    std::lock_guard<std::mutex> lock(mutex_);
    pictures_.push_back(picture);
    cv_.notify_all();
    return 0;
  }
  bool QueryViewSizeChange(int* width, int* height) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (view_size_answers_.empty()) return false;
    *width = view_size_answers_.front().first;
    *height = view_size_answers_.front().second;
    view_size_answers_.erase(view_size_answers_.begin());
    return true;
  }
  bool QueryRendererReset(int*) override { return false; }
  int32_t getRenderType() override { return 0; }
  void setRenderListener(TavroRTC::VideoRenderListener*) override {}
  void SetStatisticsDump(TavroRTC::RenderStatsDumper* dump) override {
    std::lock_guard<std::mutex> lock(mutex_);
    offered_dump_ = dump;
  }

  // The next QueryViewSizeChange answers true with this size.
  void AnswerViewSize(int width, int height) {
    std::lock_guard<std::mutex> lock(mutex_);
    view_size_answers_.emplace_back(width, height);
  }
  std::vector<RenderedPicture> Pictures() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pictures_;
  }
  bool WaitForPictures(size_t count, int timeout_ms = 5000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return WaitUntil(lock, [&] { return pictures_.size() >= count; }, timeout_ms);
  }
  TavroRTC::RenderStatsDumper* OfferedDump() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return offered_dump_;
  }

 private:
  std::vector<RenderedPicture> pictures_;
  std::vector<std::pair<int, int>> view_size_answers_;
  TavroRTC::RenderStatsDumper* offered_dump_ = nullptr;
};

// Each notification as one line, e.g. "frozen 5 1" or "rendered 5 64x48 delay 40".
class RecordingRenderListener : public TavroRTC::VideoRenderListener, public RecorderWait {
 public:
  void OnFirstFrameRendered(uint32_t stream_id, int width, int height) override {
    Add("first " + std::to_string(stream_id) + " " + Size(width, height));
  }
  void OnFrameRendered(uint32_t stream_id, int width, int height, int delay, int64_t) override {
    Add("rendered " + std::to_string(stream_id) + " " + Size(width, height) + " delay " +
        std::to_string(delay));
  }
  void OnViewSizeChanged(uint32_t user, int width, int height) override {
    Add("view " + std::to_string(user) + " " + Size(width, height));
  }
  void OnFrameSize(uint32_t user, int width, int height) override {
    Add("size " + std::to_string(user) + " " + Size(width, height));
  }
  void OnFrameIncoming(uint32_t stream_id) override { Add("incoming " + std::to_string(stream_id)); }
  void OnRendererReset(uint32_t user, int value) override {
    Add("reset " + std::to_string(user) + " " + std::to_string(value));
  }
  void OnStreamFrozen(uint32_t stream_id, bool frozen) override {
    Add("frozen " + std::to_string(stream_id) + " " + (frozen ? "1" : "0"));
  }

  std::vector<std::string> Events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  // Events that start with `prefix`.
  std::vector<std::string> Matching(const std::string& prefix) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> found;
    for (const std::string& event : events_) {
      if (event.compare(0, prefix.size(), prefix) == 0) found.push_back(event);
    }
    return found;
  }
  bool WaitFor(const std::string& event, int timeout_ms = 5000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return WaitUntil(lock, [&] {
      for (const std::string& e : events_) if (e == event) return true;
      return false;
    }, timeout_ms);
  }

 private:
  static std::string Size(int width, int height) {
    return std::to_string(width) + "x" + std::to_string(height);
  }
  void Add(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event);
    cv_.notify_all();
  }
  std::vector<std::string> events_;
};

struct ExternalRenderCall {
  int width;
  int height;
  unsigned int timestamp;
  int rotation;
  bool mirrored;
  std::vector<uint8_t> y;  // the luma rows as drawn, stride = width
};

class RecordingRenderFactory;

class RecordingExternalRenderer final : public media::IExternalVideoRenderer {
 public:
  RecordingExternalRenderer(RecordingRenderFactory* factory,
                            const media::ExternalVideoRenderContext& context)
      : factory_(factory), context_(context) {}
  void release() override;
  int initialize() override;
  int renderFrame(media::IExternalVideoRenderFrame* frame, int rotation, bool mirrored) override;

  const media::ExternalVideoRenderContext& context() const { return context_; }
  std::vector<ExternalRenderCall> Calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

 private:
  ~RecordingExternalRenderer() = default;
  RecordingRenderFactory* factory_;
  media::ExternalVideoRenderContext context_;
  mutable std::mutex mutex_;
  std::vector<ExternalRenderCall> calls_;
};

class RecordingRenderFactory : public media::IExternalVideoRenderFactory {
 public:
  ~RecordingRenderFactory() {
    for (RecordingExternalRenderer* renderer : live_) renderer->release();
  }
  media::IExternalVideoRenderer* createRenderer(
      const media::ExternalVideoRenderContext& context) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++created_;
    if (refuse_create_) return nullptr;
    auto* renderer = new RecordingExternalRenderer(this, context);
    live_.push_back(renderer);
    return renderer;
  }

  void RefuseCreate(bool refuse) { refuse_create_ = refuse; }
  void SetInitializeResult(int result) { initialize_result_ = result; }
  int InitializeResult() const { return initialize_result_; }
  int Created() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return created_;
  }
  int Released() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return released_;
  }
  // The renderers not released yet, oldest first.
  std::vector<RecordingExternalRenderer*> Live() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return live_;
  }
  void Forget(RecordingExternalRenderer* renderer) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++released_;
    for (auto it = live_.begin(); it != live_.end(); ++it) {
      if (*it == renderer) {
        live_.erase(it);
        break;
      }
    }
  }

 private:
  mutable std::mutex mutex_;
  bool refuse_create_ = false;
  int initialize_result_ = 0;
  int created_ = 0;
  int released_ = 0;
  std::vector<RecordingExternalRenderer*> live_;
};

inline void RecordingExternalRenderer::release() {
  factory_->Forget(this);
  delete this;
}
inline int RecordingExternalRenderer::initialize() { return factory_->InitializeResult(); }
inline int RecordingExternalRenderer::renderFrame(media::IExternalVideoRenderFrame* frame,
                                                  int rotation, bool mirrored) {
  std::vector<uint8_t> y;
  if (!frame->IsZeroSize() && frame->buffer(0)) {
    const int w = frame->width(), h = frame->height(), stride = frame->stride(0);
    y.resize(static_cast<size_t>(w) * h);
    for (int row = 0; row < h; ++row)
      std::copy(frame->buffer(0) + row * stride, frame->buffer(0) + row * stride + w, y.begin() + row * w);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back({frame->width(), frame->height(), frame->timestamp(), rotation, mirrored, std::move(y)});
  return 0;
}

}  // namespace me_test
}  // namespace tavro
