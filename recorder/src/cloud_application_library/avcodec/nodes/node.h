// Base of every working object of the container library: a node hands what
// it produces to its sinks.
#pragma once

#include <cstdint>
#include <shared_mutex>
#include <vector>

#include "cloud_application_library/avcodec/common/media_packet.h"

namespace tavro {
namespace avcodec {

// Kept by a node for its owner; the library calls nothing on it.
class NodeEvent {
 public:
  virtual ~NodeEvent() = default;
};

class Node {
 public:
  Node() = default;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  virtual ~Node();

  // Sinks are borrowed, kept in insertion order, duplicates allowed.
  virtual int32_t addNode(Node* node);
  // Removes the first occurrence; 0 also when the node was not listed.
  virtual int32_t delNode(Node* node);
  virtual int32_t start();
  virtual int32_t stop();
  // The caller keeps the packet; a node that needs it later copies it.
  virtual int32_t pushMediaPacket(const MediaPacket* packet) = 0;
  virtual void registerNodeEvent(NodeEvent* listener);
  // Serves every sink in order on the caller's thread; a sink must not change
  // this node's sinks from inside its pushMediaPacket.
  virtual void pushToAllSinks(const MediaPacket* packet);

 protected:
  NodeEvent* listener() const { return listener_; }

 private:
  std::vector<Node*> sinks_;
  mutable std::shared_mutex sinks_lock_;
  NodeEvent* listener_ = nullptr;
};

}  // namespace avcodec
}  // namespace tavro
