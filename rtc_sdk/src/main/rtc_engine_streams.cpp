// Data streams: limits and send rates on the caller's thread, messages on a
// queue of their own to the call manager.
#include <memory>
#include <string>

#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/main/rtc_context.h"
#include "rtc_sdk/src/main/rtc_engine.h"

namespace tavro {
namespace rtc {
namespace {

constexpr int kMaxStreams = 5;
constexpr size_t kMaxMessage = 1024;
constexpr int32_t kMaxWindowBytes = 6144;
constexpr size_t kMaxStreamMessages = 30;
constexpr int64_t kWindowMs = 1000;

// Drops the records older than the window from the front.
void expire(std::list<DataStreamManager::SendRecord>& window, int32_t& bytes, int64_t now) {
  while (!window.empty() && now - window.front().sentMs > kWindowMs - 1) {
    bytes -= window.front().length;
    window.pop_front();
  }
}

}  // namespace

int RtcEngine::createDataStream(int* streamId, bool reliable, bool ordered) {
  if (!streamId) return -2;
  if (!started_.load() || !context_) return -7;
  if (reliable != ordered) return -4;
  DataStreamManager& streams = context_->dataStreams();
  uint16_t id = 0;
  {
    std::lock_guard<std::mutex> guard(streams.lock);
    if (streams.streams.size() < static_cast<size_t>(kMaxStreams)) {
      ++streams.lastStreamNumber;
      id = streams.lastStreamNumber;
      if (reliable) id += 0x8000;
      if (ordered) id += 0x4000;
      streams.streams.emplace(id, DataStreamManager::DataStream());
    }
  }
  if (id == 0) {
    commons::log(commons::LOG_FILTER_ERROR, "failed to allocate stream id");
    return -116;
  }
  commons::log(commons::LOG_FILTER_INFO, "API call to create data stream, id = %d", static_cast<int>(id));
  std::lock_guard<std::mutex> guard(stream_queue_lock_);
  if (!stream_queue_) {
    base::BaseServiceWorker* worker = context_->worker();
    const commons::io_engine_factory* factory = worker ? worker->getIoEngineFactory() : nullptr;
    if (factory && factory->engine_type == commons::io_engine_factory::kEventEngine && worker->getIoEngine())
      stream_queue_.reset(worker->createAsyncQueue<std::function<void()>>([](std::function<void()>& t) { t(); }));
    if (!stream_queue_) return -22;
    // The worker's own queue runs first in a loop pass.
    stream_queue_->set_priority(3);
  }
  *streamId = id;
  return 0;
}

int RtcEngine::sendStreamMessage(int streamId, const char* data, std::size_t length) {
  if (!data || length == 0) return -2;
  if (length > kMaxMessage) return -114;
  if (!started_.load() || !context_) return -7;
  const uint16_t id = static_cast<uint16_t>(streamId);
  const int number = id & 0x3fff;
  if (!(id & 0x2000) && (number < 1 || number > kMaxStreams)) return -2;
  DataStreamManager& streams = context_->dataStreams();
  uint32_t seq = 0;
  {
    std::lock_guard<std::mutex> guard(streams.lock);
    auto it = streams.streams.find(id);
    if (it == streams.streams.end()) return -2;
    const int64_t now = streams.steadyMs();
    expire(streams.window, streams.windowBytes, now);
    if (streams.windowBytes + static_cast<int32_t>(length) > kMaxWindowBytes) return -115;
    streams.windowBytes += static_cast<int32_t>(length);
    streams.window.push_back(DataStreamManager::SendRecord{now, static_cast<uint16_t>(length)});
    DataStreamManager::DataStream& stream = it->second;
    const int64_t now2 = streams.steadyMs();
    expire(stream.window, stream.windowBytes, now2);
    // The engine-wide record stays: a refused message still counts there.
    if (stream.window.size() >= kMaxStreamMessages) return -12;
    stream.windowBytes += static_cast<int32_t>(length);
    stream.window.push_back(DataStreamManager::SendRecord{now2, static_cast<uint16_t>(length)});
    seq = ++stream.sequence;
  }
  auto message = std::make_shared<std::string>(data, length);
  return do_sendStreamMessage([this, id, seq, message] { sendStreamTask(id, seq, *message); });
}

int RtcEngine::do_sendStreamMessage(std::function<void()>&& task) {
  {
    std::lock_guard<std::mutex> guard(stream_queue_lock_);
    if (stream_queue_) return stream_queue_->async_call(std::move(task), 0);
  }
  return postTask(std::move(task));
}

void RtcEngine::sendStreamTask(uint16_t streamId, uint32_t seq, const std::string& message) {
  CallContext* call = context_->getCallContext();
  if (!call) return;
  commons::cjson::JsonWrapper answer;
  context_->parameters().onGetParameters("[\"rtc.channel_profile\"]", answer);
  if (answer.getIntValue("rtc.channel_profile", 0) == 1 && call->clientRole() == 2) {
    context_->notification().onApiCallExecuted(9, "rtc.api.send_stream_message", nullptr);
    return;
  }
  if (call->callState() == CallContext::kInCall) {
    call->sendStreamMessage(streamId, seq, std::string(message));
    return;
  }
  context_->notification().onApiCallExecuted(113, "rtc.api.send_stream_message", nullptr);
}

void RtcEngine::destroyStreamQueue() {
  std::unique_ptr<StreamQueue> queue;
  {
    std::lock_guard<std::mutex> guard(stream_queue_lock_);
    queue = std::move(stream_queue_);
  }
  if (queue) queue->close();
}

}  // namespace rtc
}  // namespace tavro
