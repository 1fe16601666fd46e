#include "cloud_application_library/avcodec/nodes/node.h"

#include <algorithm>
#include <mutex>

#include "cloud_application_library/avcodec/common/error_codes.h"

namespace tavro {
namespace avcodec {

Node::~Node() = default;

int32_t Node::addNode(Node* node) {
  if (node == nullptr) return AVCODEC_ERR_NULL;
  std::unique_lock<std::shared_mutex> lock(sinks_lock_);
  sinks_.push_back(node);
  return AVCODEC_OK;
}

int32_t Node::delNode(Node* node) {
  if (node == nullptr) return AVCODEC_ERR_NULL;
  std::unique_lock<std::shared_mutex> lock(sinks_lock_);
  auto it = std::find(sinks_.begin(), sinks_.end(), node);
  if (it != sinks_.end()) sinks_.erase(it);
  return AVCODEC_OK;
}

int32_t Node::start() { return AVCODEC_OK; }

int32_t Node::stop() { return AVCODEC_OK; }

void Node::registerNodeEvent(NodeEvent* listener) { listener_ = listener; }

void Node::pushToAllSinks(const MediaPacket* packet) {
  if (packet == nullptr) return;
  std::shared_lock<std::shared_mutex> lock(sinks_lock_);
  for (Node* sink : sinks_) {
    if (sink != nullptr) sink->pushMediaPacket(packet);
  }
}

}  // namespace avcodec
}  // namespace tavro
