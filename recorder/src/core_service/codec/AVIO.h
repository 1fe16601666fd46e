// Base of every codec-graph node, and the facade base the service holds.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core_service/codec/AVData.h"
#include "core_service/codec/CodecHelpers.h"
#include "core_service/codec/ThreadPool.h"

namespace tavro {
namespace Corvel2 {

class AVIO {
 public:
  explicit AVIO(int workers = 0, const std::string& pool_name = "codecPool");
  virtual ~AVIO();
  AVIO(const AVIO&) = delete;
  AVIO& operator=(const AVIO&) = delete;

  // The only entry for records; the caller keeps ownership of data.
  // A null pointer tears the node down.
  void Push(AVData* data);

  // -1: nothing to pass on; 0: pass outData on, done with inData;
  // 1: pass outData on and call again with the same input.
  virtual int process(StreamInfo* si, AVData* inData, AVData* outData);

  // Appends next below this node, which takes ownership; -1 when started.
  int link(AVIO* next);
  int start();
  int stop();
  // Stops the pool, then tears down and deletes every linked node.
  void teardown();

  void setStreamStopped(uint32_t sid, STREAM_TYPE type, bool value);
  bool isStreamStopped(uint32_t sid, STREAM_TYPE type);

  // Sids ascending, video before audio. Takes no lock: for destructors and
  // callers that know nothing is being pushed.
  std::vector<StreamInfo*> streamInfos();

 protected:
  using StreamPair = std::vector<std::shared_ptr<StreamInfo>>;

  std::map<uint32_t, StreamPair> streams_;
  std::vector<std::unique_ptr<AVIO>> children_;
  std::shared_mutex lock_;
  bool started_ = false;
  std::unique_ptr<base::ThreadPool> pool_;

  // For destructors of nodes with per-stream state: no task may still be
  // running when that state goes.
  void stopPool();

 private:
  StreamInfo* pickStream(const StreamPair& pair, const AVData* data) const;
  void processLoop(StreamInfo* si, AVData* in);
  void pushPooled(StreamInfo* si, AVData* data);
};

// Holds one node; links, starts and tears down the graph below it. Never
// destroys its node: that belongs to its parent or to whoever calls cleanup.
class IAVIO {
 public:
  IAVIO() = default;
  virtual ~IAVIO();
  IAVIO(const IAVIO&) = delete;
  IAVIO& operator=(const IAVIO&) = delete;

  int link(IAVIO* next);
  int start();
  int stop();
  // Tears the node down and deletes it; the facade holds no node afterwards.
  void cleanup();

  AVIO* node() const { return node_; }

 protected:
  AVIO* node_ = nullptr;
};

}  // namespace Corvel2
}  // namespace tavro
