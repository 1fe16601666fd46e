// Chooses how a run of small VP8 partitions is grouped into packets: the
// grouping (contiguous, in order) of least cost, a penalty per packet plus
// the spread between the smallest and largest packet. A binary tree of
// partial packings is searched lazily, the costlier branch pruned.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "modules/rtp_rtcp/interface/rtp_header.h"

namespace TavroRTC {

// One partial packing: the left child adds the next partition to the
// current packet, the right child closes it and starts a new one.
class PartitionTreeNode {
 public:
  PartitionTreeNode(PartitionTreeNode* parent, const size_t* sizeVector, int remaining, int thisSize);
  // The root, with the first partition's size and the rest after it.
  static PartitionTreeNode* CreateRootNode(const size_t* sizeVector, int numPartitions);

  int Cost(int penalty) const;
  // Lazily makes the children that fit in maxSize; false when none.
  bool CreateChildren(int maxSize);
  int NumPackets() const;
  PartitionTreeNode* GetOptimalNode(int maxSize, int penalty);

  PartitionTreeNode* parent() const { return parent_; }
  PartitionTreeNode* left() const { return children_[0].get(); }
  PartitionTreeNode* right() const { return children_[1].get(); }
  int thisSize() const { return thisSize_; }
  bool packetStart() const { return packetStart_; }
  void setMaxParentSize(int size) { maxParentSize_ = size; }
  void setMinParentSize(int size) { minParentSize_ = size; }
  void setPacketStart(bool start) { packetStart_ = start; }

 private:
  PartitionTreeNode* parent_;
  std::unique_ptr<PartitionTreeNode> children_[2];
  int thisSize_;
  const size_t* sizeVector_;
  int remainingPartitions_;
  int maxParentSize_ = 0;
  int minParentSize_;
  bool packetStart_ = false;
};

class Vp8PartitionAggregator {
 public:
  typedef std::vector<size_t> ConfigVec;

  Vp8PartitionAggregator(const RTPFragmentationHeader& fragmentation, size_t first_partition_idx,
                         size_t last_partition_idx);
  ~Vp8PartitionAggregator();

  // The packets made before this run.
  void SetPriorMinMax(int min_size, int max_size);
  // One packet index per partition of the run, non-decreasing.
  ConfigVec FindOptimalConfiguration(size_t max_size, size_t penalty);
  void ComputeMinMaxSize(const ConfigVec& config, int* min_size, int* max_size) const;
  // Equal fragments for a partition larger than one packet.
  static size_t CalcNumberOfFragments(size_t large_partition_size, size_t max_payload_size,
                                      size_t penalty, int min_size, int max_size);

 private:
  std::unique_ptr<PartitionTreeNode> root_;
  size_t num_partitions_;
  std::vector<size_t> size_vector_;
  size_t largest_partition_size_ = 0;
};

}  // namespace TavroRTC
