// Small fixtures for the node tests: a temporary folder, the codec log
// captured in a file, a sink node that keeps what reaches it, and ffprobe.
#pragma once

#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "base/config_manager.h"
#include "base/log.h"
#include "core_service/codec/AVIO.h"
#include "core_service/codec/CodecLog.h"

namespace tavro {
namespace Corvel2 {
namespace testing {

struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/codec_nodes_XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
};

inline std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Routes the codec graph's log lines into a file of a temporary folder.
class LogCapture {
 public:
  LogCapture() {
    cfg_.setLogDir(dir_.path);
    base::log_config::set_enabled_level(base::INFO_LOG);
    setCodecLogConfig(&cfg_);
  }
  ~LogCapture() { setCodecLogConfig(nullptr); }

  std::string text() const {
    return readFile(dir_.path + "/" + base::ConfigManager::kLogFileName);
  }
  int count(const std::string& needle) const {
    const std::string t = text();
    int n = 0;
    for (size_t p = t.find(needle); p != std::string::npos; p = t.find(needle, p + 1)) ++n;
    return n;
  }

 private:
  TempDir dir_;
  base::ConfigManager cfg_;
};

// What reached the sink, copied out of the record.
struct Received {
  int32_t codecType;
  uint32_t sid;
  int32_t extra_event;
  int32_t rotation;
  int64_t pts, dts, duration;
  bool key;
  AVRational time_base;
  MyCodecParam param;
  std::vector<uint8_t> bytes;
  const uint8_t* packet_data;  // to tell shared buffers from copies
  bool has_extradata_side;
  int frame_width, frame_height;
  int64_t frame_pts;
  std::string thread;
};

// What a sink keeps; shared, so it outlives the sink node inside a graph.
struct SinkStore {
  std::mutex mutex;
  std::vector<Received> got;
};

class SinkNode : public AVIO {
 public:
  SinkNode() : store_(std::make_shared<SinkStore>()) { start(); }
  int process(StreamInfo*, AVData* in, AVData*) override {
    Received r{};
    r.codecType = in->codecType;
    r.sid = in->sid;
    r.extra_event = in->extra_event;
    r.rotation = in->rotation;
    r.time_base = in->time_base;
    r.param = in->param;
    char name[16] = {0};
    pthread_getname_np(pthread_self(), name, sizeof name);
    r.thread = name;
    if (in->packet && in->packet->data) {
      r.pts = in->packet->pts;
      r.dts = in->packet->dts;
      r.duration = in->packet->duration;
      r.key = in->packet->flags & AV_PKT_FLAG_KEY;
      r.bytes.assign(in->packet->data, in->packet->data + in->packet->size);
      r.packet_data = in->packet->data;
      size_t n = 0;
      r.has_extradata_side =
          av_packet_get_side_data(in->packet, AV_PKT_DATA_NEW_EXTRADATA, &n) != nullptr;
    }
    if (in->frame && in->frame->width > 0) {
      r.frame_width = in->frame->width;
      r.frame_height = in->frame->height;
      r.frame_pts = in->frame->pts;
    }
    std::lock_guard<std::mutex> lk(store_->mutex);
    store_->got.push_back(std::move(r));
    return -1;
  }
  std::vector<Received> got() {
    std::lock_guard<std::mutex> lk(store_->mutex);
    return store_->got;
  }
  void clear() {
    std::lock_guard<std::mutex> lk(store_->mutex);
    store_->got.clear();
  }
  std::shared_ptr<SinkStore> store() const { return store_; }

 private:
  std::shared_ptr<SinkStore> store_;
};

class SinkFacade : public IAVIO {
 public:
  SinkFacade() { node_ = sink_ = new SinkNode(); }
  SinkNode* sink() const { return sink_; }

 private:
  SinkNode* sink_;
};

// key=value lines of ffprobe for the first stream of `kind` ("a" or "v").
inline std::map<std::string, std::string> probe(const std::string& file, const char* kind,
                                                const char* entries) {
  std::map<std::string, std::string> out;
  const std::string cmd = std::string("ffprobe -v error -count_frames -select_streams ") + kind +
                          ":0 -show_entries " + entries + " -of default=nw=1 '" + file + "'";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char line[256];
  while (fgets(line, sizeof line, p)) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    auto eq = s.find('=');
    if (eq != std::string::npos) out[s.substr(0, eq)] = s.substr(eq + 1);
  }
  pclose(p);
  return out;
}

inline void writeAll(const std::string& path, const std::vector<Received>& packets) {
  std::ofstream f(path, std::ios::binary);
  for (const auto& r : packets)
    f.write(reinterpret_cast<const char*>(r.bytes.data()), static_cast<std::streamsize>(r.bytes.size()));
}

}  // namespace testing
}  // namespace Corvel2
}  // namespace tavro
