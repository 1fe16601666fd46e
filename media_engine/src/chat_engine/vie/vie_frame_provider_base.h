// The base of every picture source of the video engine: it keeps the
// registered consumers, hands each picture to them (a copy in a broadcast),
// passes its delay on and collects their preferred format.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "chat_engine/vie/vie_frame_callback.h"
#include "common_video/interface/i420_video_frame.h"
#include "system_wrappers/interface/critical_section_wrapper.h"

namespace TavroRTC {

class ViEFrameProviderBase {
 public:
  ViEFrameProviderBase(int32_t id, int32_t engine_id);
  virtual ~ViEFrameProviderBase();
  ViEFrameProviderBase(const ViEFrameProviderBase&) = delete;
  ViEFrameProviderBase& operator=(const ViEFrameProviderBase&) = delete;

  // -1 when the consumer is already registered.
  virtual int32_t RegisterFrameCallback(int32_t observer_id, ViEFrameCallback* callback);
  virtual int32_t DeregisterFrameCallback(const ViEFrameCallback* callback);
  virtual bool IsFrameCallbackRegistered(const ViEFrameCallback* callback);
  // The source re-reads its consumers' preferences.
  virtual int32_t OnCallbacksChanged() = 0;

  int32_t Id() const { return id_; }
  // target -1: every consumer by its observer id; else only that observer.
  void DeliverFrame(I420VideoFrame* frame, int32_t target = -1, int32_t num_csrcs = 0,
                    const uint32_t* csrcs = nullptr);
  void SetFrameDelay(int32_t delay_ms);
  int32_t FrameDelay() const { return frame_delay_; }
  int32_t GetBestFormat(int32_t* width, int32_t* height, int32_t* frame_rate);
  int NumberOfRegisteredFrameCallbacks();

 protected:
  int32_t TraceId() const;

  int32_t id_;
  int32_t engine_id_;
  std::vector<ViEFrameCallback*> frame_callbacks_;
  std::unique_ptr<CriticalSectionWrapper> provider_lock_;
  std::unique_ptr<I420VideoFrame> extra_frame_;
  int32_t frame_delay_ = 0;
};

}  // namespace TavroRTC
