#include "modules/rtp_rtcp/source/vp8_partition_aggregator.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "system_wrappers/interface/checks.h"

namespace TavroRTC {

PartitionTreeNode::PartitionTreeNode(PartitionTreeNode* parent, const size_t* sizeVector,
                                     int remaining, int thisSize)
    : parent_(parent),
      thisSize_(thisSize),
      sizeVector_(sizeVector),
      remainingPartitions_(remaining),
      minParentSize_(INT_MAX) {
  TAVRO_CHECK_GE(remaining, 0);
}

PartitionTreeNode* PartitionTreeNode::CreateRootNode(const size_t* sizeVector, int numPartitions) {
  PartitionTreeNode* root =
      new PartitionTreeNode(nullptr, &sizeVector[1], numPartitions - 1, static_cast<int>(sizeVector[0]));
  root->setPacketStart(true);
  return root;
}

int PartitionTreeNode::Cost(int penalty) const {
  TAVRO_CHECK_GE(penalty, 0);
  int cost;
  if (remainingPartitions_ == 0) {
    cost = std::max(maxParentSize_, thisSize_) - std::min(minParentSize_, thisSize_);
  } else {
    cost = std::max(maxParentSize_, thisSize_) - minParentSize_;
  }
  return cost + NumPackets() * penalty;
}

bool PartitionTreeNode::CreateChildren(int maxSize) {
  TAVRO_CHECK_GT(maxSize, 0);
  bool children = false;
  if (remainingPartitions_ > 0) {
    const int next = static_cast<int>(sizeVector_[0]);
    if (thisSize_ + next <= maxSize) {
      TAVRO_CHECK(!children_[0]);
      children_[0].reset(new PartitionTreeNode(this, &sizeVector_[1], remainingPartitions_ - 1,
                                               thisSize_ + next));
      children_[0]->setMaxParentSize(maxParentSize_);
      children_[0]->setMinParentSize(minParentSize_);
      children_[0]->setPacketStart(false);
      children = true;
    }
    if (thisSize_ > 0) {
      TAVRO_CHECK(!children_[1]);
      children_[1].reset(new PartitionTreeNode(this, &sizeVector_[1], remainingPartitions_ - 1, next));
      children_[1]->setMaxParentSize(std::max(maxParentSize_, thisSize_));
      children_[1]->setMinParentSize(std::min(minParentSize_, thisSize_));
      children_[1]->setPacketStart(true);
      children = true;
    }
  }
  return children;
}

int PartitionTreeNode::NumPackets() const {
  if (parent_ == nullptr) return 1;
  return parent_->NumPackets() + (packetStart_ ? 1 : 0);
}

PartitionTreeNode* PartitionTreeNode::GetOptimalNode(int maxSize, int penalty) {
  CreateChildren(maxSize);
  PartitionTreeNode* l = left();
  PartitionTreeNode* r = right();
  if (l == nullptr && r == nullptr) return this;
  if (l == nullptr) return r->GetOptimalNode(maxSize, penalty);
  if (r == nullptr) return l->GetOptimalNode(maxSize, penalty);
  PartitionTreeNode* first = l;
  PartitionTreeNode* second = r;
  if (second->Cost(penalty) < first->Cost(penalty)) std::swap(first, second);
  PartitionTreeNode* best = first->GetOptimalNode(maxSize, penalty);
  if (second->Cost(penalty) <= best->Cost(penalty)) {
    PartitionTreeNode* other = second->GetOptimalNode(maxSize, penalty);
    if (other->Cost(penalty) < best->Cost(penalty)) best = other;
  }
  return best;
}

Vp8PartitionAggregator::Vp8PartitionAggregator(const RTPFragmentationHeader& fragmentation,
                                               size_t first_partition_idx, size_t last_partition_idx)
    : num_partitions_(last_partition_idx - first_partition_idx + 1) {
  TAVRO_CHECK_LE(first_partition_idx, last_partition_idx);
  TAVRO_CHECK_LT(last_partition_idx, static_cast<size_t>(fragmentation.fragmentationVectorSize));
  for (size_t i = first_partition_idx; i <= last_partition_idx; ++i) {
    size_vector_.push_back(fragmentation.fragmentationLength[i]);
    largest_partition_size_ = std::max(largest_partition_size_, size_vector_.back());
  }
  root_.reset(PartitionTreeNode::CreateRootNode(size_vector_.data(), static_cast<int>(num_partitions_)));
}

Vp8PartitionAggregator::~Vp8PartitionAggregator() = default;

void Vp8PartitionAggregator::SetPriorMinMax(int min_size, int max_size) {
  TAVRO_CHECK(root_);
  TAVRO_CHECK_GE(min_size, 0);
  TAVRO_CHECK_GE(max_size, min_size);
  root_->setMinParentSize(min_size);
  root_->setMaxParentSize(max_size);
}

Vp8PartitionAggregator::ConfigVec Vp8PartitionAggregator::FindOptimalConfiguration(size_t max_size,
                                                                                   size_t penalty) {
  TAVRO_CHECK(root_);
  TAVRO_CHECK_GE(max_size, largest_partition_size_);
  PartitionTreeNode* opt = root_->GetOptimalNode(static_cast<int>(max_size), static_cast<int>(penalty));
  ConfigVec config(num_partitions_, 0);
  PartitionTreeNode* node = opt;
  int packet = node->NumPackets() - 1;
  for (size_t i = num_partitions_; i > 0; --i) {
    TAVRO_CHECK_GE(packet, 0);
    TAVRO_CHECK(node != nullptr);
    config[i - 1] = static_cast<size_t>(packet);
    if (node->packetStart()) --packet;
    node = node->parent();
  }
  return config;
}

void Vp8PartitionAggregator::ComputeMinMaxSize(const ConfigVec& config, int* min_size,
                                               int* max_size) const {
  if (*min_size < 0) *min_size = INT_MAX;
  if (*max_size < 0) *max_size = 0;
  size_t i = 0;
  while (i < config.size()) {
    int packet = 0;
    const size_t index = config[i];
    while (i < config.size() && config[i] == index) packet += static_cast<int>(size_vector_[i++]);
    if (packet < *min_size) *min_size = packet;
    if (packet > *max_size) *max_size = packet;
  }
}

size_t Vp8PartitionAggregator::CalcNumberOfFragments(size_t large_partition_size,
                                                     size_t max_payload_size, size_t penalty,
                                                     int min_size, int max_size) {
  TAVRO_CHECK_GT(max_payload_size, 0u);
  const size_t least = (large_partition_size + max_payload_size - 1) / max_payload_size;
  if (min_size < 0 || max_size < 0) return least;
  TAVRO_CHECK_LE(static_cast<size_t>(max_size), max_payload_size);
  TAVRO_CHECK_LE(min_size, max_size);
  const size_t most = min_size > 0
                          ? (large_partition_size + static_cast<size_t>(min_size) - 1) / static_cast<size_t>(min_size)
                          : least;
  size_t best = 0;
  long long best_cost = LLONG_MAX;
  for (size_t n = least; n <= most; ++n) {
    const size_t f = (large_partition_size + n - 1) / n;
    if (f > max_payload_size) continue;
    long long cost = static_cast<long long>(n * penalty);
    if (f < static_cast<size_t>(min_size)) {
      cost += min_size - static_cast<long long>(f);
    } else if (f > static_cast<size_t>(max_size)) {
      cost += static_cast<long long>(f) - max_size;
    }
    if (cost < best_cost) {
      best_cost = cost;
      best = n;
    }
  }
  TAVRO_CHECK_GT(best, 0u);
  return best;
}

}  // namespace TavroRTC
