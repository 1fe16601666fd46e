#include "media_engine/fake_video_coding_module.h"

#include <chrono>

namespace tavro {
namespace me_test {

namespace {
EngineCallLog* g_vcm_creator_log = nullptr;
std::vector<FakeVideoCodingModule*>* g_vcm_creator_made = nullptr;

TavroRTC::VideoCodingModule* CreateFakeVcm(const TavroRTC::Config*, int32_t id) {
  auto* module = new FakeVideoCodingModule(static_cast<uint32_t>(id), g_vcm_creator_log);
  if (g_vcm_creator_made) g_vcm_creator_made->push_back(module);
  return module;
}
}  // namespace

void FakeVideoCodingModule::InstallCreator(EngineCallLog* log,
                                           std::vector<FakeVideoCodingModule*>* made) {
  g_vcm_creator_log = log;
  g_vcm_creator_made = made;
  TavroRTC::VideoCodingModule::SetCreator(log ? &CreateFakeVcm : nullptr);
}

int32_t FakeVideoCodingModule::RegisterReceiveCallback(TavroRTC::VCMReceiveCallback* callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  callback_ = callback;
  return 0;
}

void FakeVideoCodingModule::InjectDecodedFrame(const TavroRTC::I420VideoFrame& frame) {
  auto copy = std::make_unique<TavroRTC::I420VideoFrame>();
  copy->CopyFrame(frame);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    decoded_.push_back(std::move(copy));
  }
  cv_.notify_all();
}

int32_t FakeVideoCodingModule::Decode(uint16_t maxWaitMs) { return DeliverNext(maxWaitMs); }

int32_t FakeVideoCodingModule::DecodeLiveFrame(uint16_t maxWaitMs) { return DeliverNext(maxWaitMs); }

void FakeVideoCodingModule::EndDecodeWaits() {
  FakeVideoCodingModuleRecorder::EndDecodeWaits();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    waits_ended_ = true;
  }
  cv_.notify_all();
}

int32_t FakeVideoCodingModule::DeliverNext(uint16_t maxWaitMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!cv_.wait_for(lock, std::chrono::milliseconds(maxWaitMs),
                    [this] { return !decoded_.empty() || waits_ended_; }) ||
      decoded_.empty()) {
    return TavroRTC::kVCMFrameNotReady;
  }
  std::unique_ptr<TavroRTC::I420VideoFrame> frame = std::move(decoded_.front());
  decoded_.pop_front();
  TavroRTC::VCMReceiveCallback* callback = callback_;
  lock.unlock();
  if (callback) callback->FrameToRender(id_, *frame);  // on the thread calling Decode
  return 0;
}

int32_t FakeVideoCodingModule::RegisterTransportCallback(
    TavroRTC::VCMPacketizationCallback* transport) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    transport_ = transport;
  }
  return FakeVideoCodingModuleRecorder::RegisterTransportCallback(transport);
}

int32_t FakeVideoCodingModule::AddVideoFrame(const TavroRTC::I420VideoFrame& frame,
                                             const TavroRTC::VideoContentMetrics*,
                                             const TavroRTC::CodecSpecificInfo*) {
  if (frame.IsZeroSize()) return -1;
  const int w = frame.width(), h = frame.height();
  std::vector<uint8_t> encoded(static_cast<size_t>(w) * h);
  const uint8_t* y = frame.buffer(TavroRTC::kYPlane);
  const int stride = frame.stride(TavroRTC::kYPlane);
  for (int row = 0; row < h; ++row) {
    std::copy(y + static_cast<size_t>(row) * stride, y + static_cast<size_t>(row) * stride + w,
              encoded.begin() + static_cast<size_t>(row) * w);
  }
  TavroRTC::VCMPacketizationCallback* transport;
  uint32_t number;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    transport = transport_;
    number = frames_encoded_++;
    bytes_encoded_ += static_cast<int64_t>(encoded.size());
    last_width_ = w;
    last_height_ = h;
    last_luma_ = encoded;
  }
  const int interval = key_frame_interval > 0 ? key_frame_interval : 1;
  const int type = (number % static_cast<uint32_t>(interval)) == 0 ? 3 : 4;
  if (transport) {
    transport->SendData(type, frame.timestamp(), frame.render_time_ms(), encoded.data(),
                        static_cast<uint32_t>(encoded.size()), w, h, frame.rotation(), number,
                        30, 0);
  }
  return 0;
}

int32_t FakeVideoCodingModule::GetEncoderStatistics(TavroRTC::VCMEncoderStatistics* statistics) {
  if (statistics == nullptr) return -1;
  std::lock_guard<std::mutex> lock(mutex_);
  for (int32_t& v : statistics->value) v = 0;
  statistics->value[0] = encode_errors;
  encode_errors = 0;
  statistics->value[2] = 30;  // quantiser ("enc 3")
  statistics->value[12] = static_cast<int32_t>(frames_encoded_);  // "enc 13"
  statistics->value[15] = static_cast<int32_t>(bytes_encoded_);  // "enc 16"
  statistics->value[19] = encoder_error_index;                    // "enc 20"
  return 0;
}

}  // namespace me_test
}  // namespace tavro
