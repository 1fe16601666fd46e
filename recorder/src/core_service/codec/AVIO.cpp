#include "core_service/codec/AVIO.h"

#include <algorithm>
#include <mutex>

namespace tavro {
namespace Corvel2 {

namespace {

// What a pooled task carries: a copy of the record whose media are new
// references to the caller's buffers, and its own copy of borrowed bytes
// (those die with the Push call).
struct PooledRecord {
  AVData record;
  std::vector<uint8_t> bytes;
};

std::unique_ptr<PooledRecord> copyForPool(const AVData* in) {
  auto copy = std::make_unique<PooledRecord>();
  AVData& r = copy->record;
  if (in->frame) r.frame = av_frame_clone(in->frame);
  if (in->packet) r.packet = av_packet_clone(in->packet);
  r.codecType = in->codecType;
  r.sid = in->sid;
  r.param = in->param;
  r.rotation = in->rotation;
  r.width = in->width;
  r.height = in->height;
  r.time_base = in->time_base;
  r.extra_event = in->extra_event;
  r.pts = in->pts;
  if (in->data && in->size > 0) {
    copy->bytes.assign(in->data, in->data + in->size);
    r.data = copy->bytes.data();
    r.size = in->size;
  }
  return copy;
}

// Opens the stream's gate when the task is done or dropped by a stopped pool.
struct GateOpener {
  explicit GateOpener(StreamGate* g) : gate(g) {}
  ~GateOpener() { gate->release(); }
  StreamGate* gate;
};

}  // namespace

AVIO::AVIO(int workers, const std::string& pool_name) {
  if (workers >= 1) pool_ = std::make_unique<base::ThreadPool>(workers, pool_name);
}

AVIO::~AVIO() {
  stopPool();
  // Children not torn down yet still belong to this node.
  children_.clear();
}

int AVIO::process(StreamInfo*, AVData*, AVData*) { return 0; }

StreamInfo* AVIO::pickStream(const StreamPair& pair, const AVData* data) const {
  StreamInfo* video = pair[0].get();
  StreamInfo* audio = pair[1].get();
  const int32_t ct = data->codecType;
  const int32_t ev = data->extra_event;
  if (isVideoCodecType(ct)) return video->stopped ? nullptr : video;
  if (isAudioCodecType(ct)) {
    if (audio->stopped) return nullptr;
    return ev == EXTRA_EVENT_VIDEO_STOPPED ? video : audio;
  }
  switch (ev) {
    case EXTRA_EVENT_VIDEO_STOPPED:
      return video;
    case EXTRA_EVENT_AUDIO_STOPPED:
    case EXTRA_EVENT_SESSION_STOPPED:
    case EXTRA_EVENT_SPLIT:
      return audio;
    default:
      return nullptr;
  }
}

void AVIO::Push(AVData* data) {
  if (!data) {
    teardown();
    return;
  }
  StreamInfo* si = nullptr;
  {
    std::shared_lock<std::shared_mutex> rl(lock_);
    if (!started_) return;
    auto it = streams_.find(data->sid);
    if (it == streams_.end()) {
      rl.unlock();
      {
        std::unique_lock<std::shared_mutex> wl(lock_);
        if (streams_.find(data->sid) == streams_.end()) {
          auto video = std::make_shared<StreamInfo>();
          video->kind = _ST_VIDEO;
          auto audio = std::make_shared<StreamInfo>();
          audio->kind = _ST_AUDIO;
          streams_.emplace(data->sid, StreamPair{video, audio});
        }
      }
      rl.lock();
      it = streams_.find(data->sid);
    }
    si = pickStream(it->second, data);
    if (!si) return;
  }

  if (pool_) {
    pushPooled(si, data);
    return;
  }
  if (data->extra_event <= 0) {
    std::shared_lock<std::shared_mutex> rl(lock_);
    processLoop(si, data);
  } else {
    std::unique_lock<std::shared_mutex> wl(lock_);
    processLoop(si, data);
  }
}

void AVIO::pushPooled(StreamInfo* si, AVData* data) {
  std::shared_ptr<PooledRecord> copy = copyForPool(data);
  si->gate.acquire();
  auto opener = std::make_shared<GateOpener>(&si->gate);
  pool_->post([this, si, copy, opener] {
    AVData* in = &copy->record;
    if (in->extra_event <= 0) {
      std::shared_lock<std::shared_mutex> rl(lock_);
      processLoop(si, in);
    } else {
      std::unique_lock<std::shared_mutex> wl(lock_);
      processLoop(si, in);
    }
  });
}

namespace {

// The out record's frame and packet come from the stream's spares, emptied,
// as good as new ones; what the record holds at the end goes back.
struct OutRecord {
  explicit OutRecord(StreamInfo* s) : si(s) {}
  ~OutRecord() {
    if (record.frame) {
      av_frame_unref(record.frame);
      AVFrame* none = nullptr;
      if (si->spare_frame.compare_exchange_strong(none, record.frame)) record.frame = nullptr;
    }
    if (record.packet) {
      av_packet_unref(record.packet);
      AVPacket* none = nullptr;
      if (si->spare_packet.compare_exchange_strong(none, record.packet)) record.packet = nullptr;
    }
  }
  void takeShells() {
    record.frame = si->spare_frame.exchange(nullptr);
    record.packet = si->spare_packet.exchange(nullptr);
    if (!record.frame) record.frame = av_frame_alloc();
    if (!record.packet) record.packet = av_packet_alloc();
  }
  StreamInfo* si;
  AVData record;
};

}  // namespace

void AVIO::processLoop(StreamInfo* si, AVData* in) {
  for (;;) {
    OutRecord holder(si);
    AVData& out = holder.record;
    if (in->data) {
      out.data = in->data;
      out.size = in->size;
    } else {
      holder.takeShells();
    }
    const int r = process(si, in, &out);
    if (r < 0) return;
    out.sid = in->sid;
    for (auto& child : children_) child->Push(&out);
    if (r != 1) return;
  }
}

int AVIO::link(AVIO* next) {
  std::unique_lock<std::shared_mutex> wl(lock_);
  if (started_) return -1;
  if (!next || next == this) return -1;
  for (const auto& c : children_) {
    if (c.get() == next) return -1;  // owned once only
  }
  children_.emplace_back(next);
  return 0;
}

int AVIO::start() {
  std::unique_lock<std::shared_mutex> wl(lock_);
  started_ = true;
  return 0;
}

int AVIO::stop() {
  std::unique_lock<std::shared_mutex> wl(lock_);
  started_ = false;
  return 0;
}

void AVIO::stopPool() {
  if (pool_) {
    pool_->stop();  // queued tasks still run and reach the children
    pool_.reset();
  }
}

void AVIO::teardown() {
  stopPool();
  for (auto& child : children_) {
    child->teardown();
    child.reset();
  }
  children_.clear();
}

void AVIO::setStreamStopped(uint32_t sid, STREAM_TYPE type, bool value) {
  std::unique_lock<std::shared_mutex> wl(lock_);
  auto it = streams_.find(sid);
  if (it == streams_.end()) return;
  switch (type) {
    case _ST_ALL:
      it->second[0]->stopped = value;
      it->second[1]->stopped = value;
      break;
    case _ST_VIDEO:
      it->second[0]->stopped = value;
      break;
    case _ST_AUDIO:
      it->second[1]->stopped = value;
      break;
    default:
      break;
  }
}

bool AVIO::isStreamStopped(uint32_t sid, STREAM_TYPE type) {
  std::unique_lock<std::shared_mutex> wl(lock_);
  auto it = streams_.find(sid);
  if (it == streams_.end()) return true;
  switch (type) {
    case _ST_ALL:
      return it->second[0]->stopped && it->second[1]->stopped;
    case _ST_VIDEO:
      return it->second[0]->stopped;
    case _ST_AUDIO:
      return it->second[1]->stopped;
    default:
      return true;
  }
}

std::vector<StreamInfo*> AVIO::streamInfos() {
  std::vector<StreamInfo*> out;
  out.reserve(streams_.size() * 2);
  for (auto& kv : streams_) {
    out.push_back(kv.second[0].get());
    out.push_back(kv.second[1].get());
  }
  return out;
}

IAVIO::~IAVIO() = default;

int IAVIO::link(IAVIO* next) {
  if (!node_ || !next || !next->node_) return -1;
  return node_->link(next->node_);
}

int IAVIO::start() { return node_ ? node_->start() : -1; }

int IAVIO::stop() { return node_ ? node_->stop() : -1; }

void IAVIO::cleanup() {
  if (!node_) return;
  node_->Push(nullptr);
  delete node_;
  node_ = nullptr;
}

}  // namespace Corvel2
}  // namespace tavro
